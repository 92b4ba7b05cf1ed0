/*
 * report.cpp --
 *
 *	The one place that names every failure of every command: its error
 *	code and its message. The encode command writes the messages to
 *	standard error as they happen, in the exact lines its users know;
 *	render and matrix keep quiet and put the message in the result; the
 *	setters refuse without a word. Every command sets -errorcode to
 *	{VORNEL CODE message} for its first failure.
 */

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "command.h"

/*
 * How a failure's system error is shown: not at all, after the message
 * and ": " (perror with the message as prefix), or on a line of its own
 * (the message, then perror with no prefix).
 */
enum class ErrnoForm { none, same_line, own_line };

struct FailureInfo {
    const char *code;
    const char *format;         /* printf format; NULL: Tcl's result */
    ErrnoForm errno_form;
    int silent;                 /* never written to standard error */
};

/*
 * Indexed by Failure. The code of encode_refused follows errno and is
 * chosen in report_failure.
 */
static const FailureInfo failure_table[] = {
    {"TOOLARGE", "Failed to encode the input data: Input data too large",
            ErrnoForm::none, 0},
    {"ENCODE", "Failed to encode the input data", ErrnoForm::same_line, 0},
    {"ENCODE", "Failed to encode the input data.", ErrnoForm::none, 0},
    {"NOMEM", "Failed to allocate memory.", ErrnoForm::none, 0},
    {"CREATE", "Failed to create file: %s", ErrnoForm::own_line, 0},
    {"WRITE", "Failed to write file: %s", ErrnoForm::own_line, 0},
    {"PNG", "Failed to initialize PNG writer.", ErrnoForm::none, 0},
    {"PNG", "Failed to initialize PNG write.", ErrnoForm::none, 0},
    {"PNG", "Failed to write PNG image.", ErrnoForm::none, 0},
    {"IMAGESIZE", "Image too large: a side of %lld exceeds %lld.",
            ErrnoForm::none, 0},
    {"RESOLUTION", "Resolution too high: %d dots per inch.",
            ErrnoForm::none, 0},
    {"TYPE", "Unknown image type.", ErrnoForm::none, 0},
    {"NAME", "An output filename must be specified to store the structured images.",
            ErrnoForm::none, 0},
    {"ENCODING", "Failed to encode the input data: unexpected character at index %d: 'U+%06X'",
            ErrnoForm::none, 0},

    {"SETTINGS", "Micro QR Code version %d: must be from 1 to 4",
            ErrnoForm::none, 1},
    {"SETTINGS", "version %d: must be from 0 to 40", ErrnoForm::none, 1},
    {"SETTINGS", "structured append is not available for Micro QR Code",
            ErrnoForm::none, 1},

    {"VALUE", "bad %s \"%s\": must be a positive integer", ErrnoForm::none, 1},
    {"VALUE", "bad version \"%s\": must be from 0 to %d%s", ErrnoForm::none, 1},
    {"VALUE", "bad level \"%s\": must be 0, 1, 2, 3, L, M, Q, or H",
            ErrnoForm::none, 1},
    {"VALUE", "bad colour \"%s\": must be RRGGBB or RRGGBBAA%s",
            ErrnoForm::none, 1},

    {"USAGE", NULL, ErrnoForm::none, 1},
    {"VALUE", NULL, ErrnoForm::none, 1},
    {"OPTION", NULL, ErrnoForm::none, 1},
};

/*
 * A formatted message: in text, which points at fixed or, for a long
 * one, at memory from Tcl's allocator (which never returns NULL).
 */
struct Message {
    char fixed[256];
    char *text;
};

static void
format_message(Message *m, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    m->text = m->fixed;
    int length = vsnprintf(m->fixed, sizeof m->fixed, format, args);
    if (length >= (int) sizeof m->fixed) {
        m->text = (char *) Tcl_Alloc((unsigned) length + 1);
        vsnprintf(m->text, (size_t) length + 1, format, again);
    } else if (length < 0) {
        m->fixed[0] = '\0';
    }
    va_end(again);
}

static void
free_message(Message *m)
{
    if (m->text != m->fixed) {
        Tcl_Free(m->text);
    }
}

/*
 * A message as a Tcl string. The text of the system error comes in the
 * system's encoding; the rest is ASCII or already Tcl's own form.
 */
static Tcl_Obj *
message_object(const char *text, const char *system_text)
{
    Tcl_Obj *message = Tcl_NewStringObj(text, -1);
    if (system_text != NULL) {
        Tcl_DString converted;
        Tcl_ExternalToUtfDString(NULL, system_text, -1, &converted);
        Tcl_AppendToObj(message, ": ", 2);
        Tcl_AppendToObj(message, Tcl_DStringValue(&converted),
                Tcl_DStringLength(&converted));
        Tcl_DStringFree(&converted);
    }
    return message;
}

void
report_init(Report *report, int quiet)
{
    report->quiet = quiet;
    report->code = NULL;
    report->message = NULL;
}

/*
 * The code of a library refusal that is not ERANGE.
 */
static const char *
refusal_code(int err)
{
    switch (err) {
    case EINVAL:
        return "INVALID";
    case ENOMEM:
        return "NOMEM";
    default:
        return "ENCODE";
    }
}

/*
 *----------------------------------------------------------------------
 *
 * report_failure --
 *
 *	Records one failure; see output.h.
 *
 * Side effects:
 *	May write to standard error. errno is left as it was.
 *
 *----------------------------------------------------------------------
 */

void
report_failure(Report *report, Failure kind, ...)
{
    const int err = errno;
    const FailureInfo &info = failure_table[(int) kind];

    Message m;
    va_list args;
    va_start(args, kind);
    format_message(&m, info.format != NULL ? info.format : "", args);
    va_end(args);

    if (!report->quiet && !info.silent) {
        switch (info.errno_form) {
        case ErrnoForm::none:
            fprintf(stderr, "%s\n", m.text);
            break;
        case ErrnoForm::same_line:
            errno = err;
            perror(m.text);
            break;
        case ErrnoForm::own_line:
            fprintf(stderr, "%s\n", m.text);
            errno = err;
            perror(NULL);
            break;
        }
    }

    if (report->code == NULL) {
        report->code = kind == Failure::encode_refused ? refusal_code(err)
                                                       : info.code;
        /* Encodes run in several threads at once: strerror_r, not strerror. */
        char buffer[256];
        report->message = message_object(m.text,
                info.errno_form == ErrnoForm::none ? NULL
                        : strerror_r(err, buffer, sizeof buffer));
        Tcl_IncrRefCount(report->message);
    }
    free_message(&m);
    errno = err;
}

void
report_encode_failure(Report *report)
{
    report_failure(report, errno == ERANGE ? Failure::too_large
                                           : Failure::encode_refused);
}

int
report_finish(Report *report, Tcl_Interp *interp, int to_result)
{
    if (report->code == NULL) {
        /* Every failing path reports; this keeps -errorcode meaningful. */
        report->code = "ENCODE";
        report->message = message_object("Failed to encode the input data.", NULL);
        Tcl_IncrRefCount(report->message);
    }
    Tcl_SetErrorCode(interp, "VORNEL", report->code,
            Tcl_GetString(report->message), (char *) NULL);
    if (to_result) {
        Tcl_SetObjResult(interp, report->message);
    }
    report_clear(report);
    return TCL_ERROR;
}

void
report_clear(Report *report)
{
    if (report->message != NULL) {
        Tcl_DecrRefCount(report->message);
    }
    report->code = NULL;
    report->message = NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * command_failure --
 *
 *	A failure of a command without a Report; see command.h.
 *
 *----------------------------------------------------------------------
 */

int
command_failure(Tcl_Interp *interp, int to_result, Failure kind, ...)
{
    const FailureInfo &info = failure_table[(int) kind];
    if (info.format == NULL) {
        Tcl_SetErrorCode(interp, "VORNEL", info.code,
                Tcl_GetStringResult(interp), (char *) NULL);
        return TCL_ERROR;
    }

    Message m;
    va_list args;
    va_start(args, kind);
    format_message(&m, info.format, args);
    va_end(args);
    Tcl_Obj *message = message_object(m.text, NULL);
    free_message(&m);

    Tcl_IncrRefCount(message);
    Tcl_SetErrorCode(interp, "VORNEL", info.code, Tcl_GetString(message),
            (char *) NULL);
    if (to_result) {
        Tcl_SetObjResult(interp, message);
    }
    Tcl_DecrRefCount(message);
    return TCL_ERROR;
}

int
usage_error(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *usage)
{
    Tcl_WrongNumArgs(interp, 1, objv, usage);
    return command_failure(interp, 0, Failure::usage);
}

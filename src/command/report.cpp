/*
 * report.cpp --
 *
 *	The one place that names every failure of every command: its error
 *	code and its message. The encode command writes the messages to
 *	standard error as they happen, in the exact lines its users know;
 *	render and matrix keep quiet and put the message in the result. Every
 *	command sets -errorcode to {VORNEL CODE message} for its first
 *	failure.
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
    const char *format;         /* printf format of the message */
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
    {"SETTINGS", "%s", ErrnoForm::none, 1},
    {"VALUE", "%s", ErrnoForm::none, 1},
    {"USAGE", "%s", ErrnoForm::none, 1},
};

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

    va_list args;
    va_start(args, kind);
    char fixed[256];
    char *text = fixed;
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(fixed, sizeof fixed, info.format, args);
    if (length >= (int) sizeof fixed) {
        /* A long file name: Tcl's allocator, which never returns NULL. */
        text = Tcl_Alloc((unsigned) length + 1);
        vsnprintf(text, (size_t) length + 1, info.format, again);
    } else if (length < 0) {
        fixed[0] = '\0';
    }
    va_end(again);
    va_end(args);

    if (!report->quiet && !info.silent) {
        switch (info.errno_form) {
        case ErrnoForm::none:
            fprintf(stderr, "%s\n", text);
            break;
        case ErrnoForm::same_line:
            errno = err;
            perror(text);
            break;
        case ErrnoForm::own_line:
            fprintf(stderr, "%s\n", text);
            errno = err;
            perror(NULL);
            break;
        }
    }

    if (report->code == NULL) {
        report->code = kind == Failure::encode_refused ? refusal_code(err)
                                                       : info.code;
        report->message = message_object(text,
                info.errno_form == ErrnoForm::none ? NULL : strerror(err));
        Tcl_IncrRefCount(report->message);
    }
    if (text != fixed) {
        Tcl_Free(text);
    }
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
 * The -errorcode of a failure whose message is already in the result.
 */
int
code_error(Tcl_Interp *interp, const char *code)
{
    Tcl_SetErrorCode(interp, "VORNEL", code, Tcl_GetStringResult(interp),
            (char *) NULL);
    return TCL_ERROR;
}

int
usage_error(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *usage)
{
    Tcl_WrongNumArgs(interp, 1, objv, usage);
    return code_error(interp, "USAGE");
}

int
value_error(Tcl_Interp *interp, int to_result, Tcl_Obj *message)
{
    Tcl_IncrRefCount(message);
    Tcl_SetErrorCode(interp, "VORNEL", "VALUE", Tcl_GetString(message),
            (char *) NULL);
    if (to_result) {
        Tcl_SetObjResult(interp, message);
    }
    Tcl_DecrRefCount(message);
    return TCL_ERROR;
}

/*
 * report.cpp --
 *
 *	The one translator of failures: a Fault from the pipeline, the
 *	writers, the output target or the command layer itself becomes the
 *	message of its kind (failure.h lists them all), written to standard
 *	error by encode in the exact lines its users know, put in the result
 *	by render and matrix, and in -errorcode {VORNEL CODE message} by every
 *	command. Calls nothing of the package's own.
 */

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "command.h"

enum class ErrnoForm { NONE, SAME, OWN };

struct FailureInfo {
    const char *code;
    const char *format;
    ErrnoForm errno_form;
    int spoken;
};

#define VORNEL_FAILURE_INFO(name, code, arguments, format, form, spoken) \
    {code, format, ErrnoForm::form, spoken},

/*
 * Indexed by Failure, none first.
 */
static const FailureInfo failure_table[] = {
    {"ENCODE", "Failed to encode the input data.", ErrnoForm::NONE, 1},
    VORNEL_FAILURES(VORNEL_FAILURE_INFO)
};
static_assert(sizeof failure_table / sizeof failure_table[0] == FAILURE_COUNT,
        "a row for every failure");

/*
 *----------------------------------------------------------------------
 *
 * format_fault --
 *
 *	Appends the message of fault to text: its format with each %s
 *	taking the next of the record's texts and each numeric conversion
 *	the next of its numbers (printed as long long, with the conversion's
 *	flags and width). That the format takes what the record holds is
 *	checked as the library is compiled (failure.h).
 *
 *----------------------------------------------------------------------
 */

static void
format_fault(const char *format, const Fault *fault, Tcl_DString *text)
{
    int texts = 0, numbers = 0;
    for (const char *f = format; *f != '\0'; f++) {
        if (*f != '%') {
            Tcl_DStringAppend(text, f, 1);
            continue;
        }
        const char *start = f++;
        if (*f == '%') {
            Tcl_DStringAppend(text, "%", 1);
            continue;
        }
        while (*f != '\0' && strchr("-+ #0123456789", *f) != NULL) {
            f++;
        }
        const char *flags_end = f;
        while (*f == 'l' || *f == 'h') {
            f++;
        }
        if (*f == 's') {
            const char *arg = texts < FAULT_TEXTS ? fault->text[texts++] : NULL;
            Tcl_DStringAppend(text, arg != NULL ? arg : "", -1);
            continue;
        }
        /* A number: the conversion again, for long long. */
        char conversion[24];
        int length = (int) (flags_end - start);
        if (length > 16 || *f == '\0') {
            break;
        }
        memcpy(conversion, start, (size_t) length);
        conversion[length] = 'l';
        conversion[length + 1] = 'l';
        conversion[length + 2] = *f;
        conversion[length + 3] = '\0';
        char digits[64];
        long long n = numbers < FAULT_NUMBERS ? fault->number[numbers++] : 0;
        snprintf(digits, sizeof digits, conversion, n);
        Tcl_DStringAppend(text, digits, -1);
    }
}

/*
 * The message of a fault as a Tcl string, with the system's reason
 * after ": " for the kinds that show it. The text of the system error
 * comes in the system's encoding; the rest is ASCII or already Tcl's own
 * form.
 */
static Tcl_Obj *
message_object(const FailureInfo &info, const Fault *fault, const char *message)
{
    Tcl_Obj *object = Tcl_NewStringObj(message, -1);
    if (info.errno_form != ErrnoForm::NONE) {
        /*
         * Encodes run in several threads at once: strerror_r (the GNU
         * form, which returns the text), or strerror_s on Windows, not
         * strerror.
         */
        char buffer[256];
#ifdef _WIN32
        if (strerror_s(buffer, sizeof buffer, fault->err) != 0) {
            buffer[0] = '\0';
        }
        const char *reason = buffer;
#else
        const char *reason = strerror_r(fault->err, buffer, sizeof buffer);
#endif
        Tcl_DString converted;
        Tcl_ExternalToUtfDString(NULL, reason, -1, &converted);
        Tcl_AppendToObj(object, ": ", 2);
        Tcl_AppendToObj(object, Tcl_DStringValue(&converted),
                Tcl_DStringLength(&converted));
        Tcl_DStringFree(&converted);
    }
    return object;
}

/*
 * Writes a failure to standard error as encode has always written it:
 * what the library printed of its own, then the message, with the
 * system's reason as perror gives it.
 */
static void
speak(const FailureInfo &info, const Fault *fault, const char *message)
{
    if (fault->library != NULL) {
        fputs(fault->library, stderr);
    }
    switch (info.errno_form) {
    case ErrnoForm::NONE:
        fprintf(stderr, "%s\n", message);
        break;
    case ErrnoForm::SAME:
        errno = fault->err;
        perror(message);
        break;
    case ErrnoForm::OWN:
        fprintf(stderr, "%s\n", message);
        errno = fault->err;
        perror(NULL);
        break;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * report_failures --
 *
 *	See command.h.
 *
 * Results:
 *	TCL_ERROR.
 *
 * Side effects:
 *	May write to standard error; sets -errorcode and, in the result
 *	manner, the result. errno is left as it was.
 *
 *----------------------------------------------------------------------
 */

/*
 * The code of a fault: its kind's, but NOMEM for a file that could not
 * be created or written because memory ran out, so that a script tells
 * memory from a file's trouble by the code alone.
 */
static const char *
code_of(const FailureInfo &info, const Fault *fault)
{
    if ((fault->kind == Failure::create_file || fault->kind == Failure::write_file)
            && fault->err == ENOMEM) {
        return "NOMEM";
    }
    return info.code;
}

int
report_failures(Tcl_Interp *interp, const Fault *faults, int count,
        Manner manner)
{
    const int saved_errno = errno;
    for (int i = 0; i < count; i++) {
        const FailureInfo &info = failure_table[(int) faults[i].kind];
        if (info.format == NULL) {
            /* Tcl's own helper worded it and left it in the result. */
            if (i == 0) {
                Tcl_SetErrorCode(interp, "VORNEL", info.code,
                        Tcl_GetStringResult(interp), (char *) NULL);
            }
            continue;
        }
        Tcl_DString message;
        Tcl_DStringInit(&message);
        format_fault(info.format, &faults[i], &message);
        if (manner == Manner::encode && info.spoken) {
            speak(info, &faults[i], Tcl_DStringValue(&message));
        }
        if (i == 0) {
            Tcl_Obj *object = message_object(info, &faults[i],
                    Tcl_DStringValue(&message));
            Tcl_IncrRefCount(object);
            Tcl_SetErrorCode(interp, "VORNEL", code_of(info, &faults[i]),
                    Tcl_GetString(object), (char *) NULL);
            if (manner == Manner::result) {
                Tcl_SetObjResult(interp, object);
            }
            Tcl_DecrRefCount(object);
        }
        Tcl_DStringFree(&message);
    }
    errno = saved_errno;
    return TCL_ERROR;
}

Tcl_Obj *
describe_fault(const Fault *fault, const char **code)
{
    const FailureInfo &info = failure_table[(int) fault->kind];
    Tcl_DString message;
    Tcl_DStringInit(&message);
    format_fault(info.format != NULL ? info.format : "", fault, &message);
    Tcl_Obj *object = message_object(info, fault, Tcl_DStringValue(&message));
    Tcl_DStringFree(&message);
    *code = code_of(info, fault);
    return object;
}

int
fail(Tcl_Interp *interp, Manner manner, Failure kind)
{
    Fault fault = fault_of(kind);
    return report_failures(interp, &fault, 1, manner);
}

int
fail(Tcl_Interp *interp, Manner manner, const Fault &fault)
{
    return report_failures(interp, &fault, 1, manner);
}

int
usage_error(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *usage)
{
    Tcl_WrongNumArgs(interp, 1, objv, usage);
    return fail(interp, Manner::silent, Failure::usage);
}

/*
 * failure.h --
 *
 *	Every way a command can fail, in one list, and the plain record in
 *	which the pipeline, the writers and the output target hand a failure
 *	up to the command layer. Free of Tcl: the command layer alone turns a
 *	record into the message on standard error, the result and -errorcode
 *	(report.cpp), from this list.
 */

#ifndef VORNEL_FAILURE_H
#define VORNEL_FAILURE_H

#include <stddef.h>

#include <type_traits>

/*
 * X(name, code, arguments, format, errno form, spoken): code is the second
 * word of -errorcode {VORNEL CODE message}; arguments are what the
 * message takes, in its order, one letter each: t a text (a %s), n a
 * number (an integer conversion of any flags and width, printed from a
 * long long); format is the message, a printf format (NULL: the message
 * is the one Tcl's own helper left in the result, and takes nothing).
 * The compiler checks each format against its arguments (below), and
 * fault_with each fault's arguments against its kind's. The errno form
 * says how the system's reason follows: not at all (NONE), after ": " on
 * the same line (SAME, as perror with the message as prefix) or, on
 * standard error, on a line of its own (OWN; the result joins it with
 * ": "). A kind that is not spoken is never written to standard error:
 * encode refuses contradicting settings, and the setters refuse values,
 * without a word.
 */
#define VORNEL_FAILURES(X)                                                    \
    X(too_large, "TOOLARGE", "",                                              \
            "Failed to encode the input data: Input data too large", NONE, 1) \
    X(too_large_qr, "TOOLARGE", "ntnt",                                       \
            "Failed to encode the input data: Input data too large: %lld %s; a version-40 symbol holds %lld at level %s", \
            NONE, 0)                                                          \
    X(too_large_micro, "TOOLARGE", "ntnnt",                                   \
            "Failed to encode the input data: Input data too large: %lld %s; a Micro QR Code M%lld symbol holds %lld at level %s", \
            NONE, 0)                                                          \
    X(too_large_series, "TOOLARGE", "ntnnt",                                  \
            "Failed to encode the input data: Input data too large: %lld %s; 16 symbols of version %lld hold %lld at level %s", \
            NONE, 0)                                                          \
    X(empty_text, "EMPTY", "",                                                \
            "Failed to encode the input data: the text is empty",             \
            NONE, 0)                                                          \
    X(micro_level, "LEVEL", "tnt",                                            \
            "level %s is not available for Micro QR Code M%d, which offers %s", \
            NONE, 0)                                                          \
    X(series_version, "SERIES", "",                                           \
            "structured append needs a version from 1 to 40, not 0", NONE, 0) \
    X(encode_invalid, "INVALID", "",                                          \
            "Failed to encode the input data", SAME, 1)                       \
    X(encode_nomem, "NOMEM", "", "Failed to encode the input data", SAME, 1)  \
    X(encode_refused, "ENCODE", "",                                           \
            "Failed to encode the input data", SAME, 1)                       \
    X(encode_entry, "ENCODE", "", "Failed to encode the input data.", NONE, 1) \
    X(no_memory, "NOMEM", "", "Failed to allocate memory.", NONE, 1)          \
    X(create_file, "CREATE", "t", "Failed to create file: %s", OWN, 1)        \
    X(write_file, "WRITE", "t", "Failed to write file: %s", OWN, 1)           \
    X(png_writer, "PNG", "", "Failed to initialize PNG writer.", NONE, 1)     \
    X(png_info, "PNG", "", "Failed to initialize PNG write.", NONE, 1)        \
    X(png_write, "PNG", "", "Failed to write PNG image.", NONE, 1)            \
    X(image_size, "IMAGESIZE", "nn",                                          \
            "Image too large: a side of %lld exceeds %lld.", NONE, 1)         \
    X(resolution, "RESOLUTION", "n", "Resolution too high: %d dots per inch.", \
            NONE, 1)                                                          \
    X(unknown_type, "TYPE", "", "Unknown image type.", NONE, 1)               \
    X(no_filename, "NAME", "",                                                \
            "An output filename must be specified to store the structured images.", \
            NONE, 1)                                                          \
    X(bad_character, "ENCODING", "nn",                                        \
            "Failed to encode the input data: unexpected character at index %d: 'U+%06X'", \
            NONE, 1)                                                          \
    X(micro_version, "SETTINGS", "n",                                         \
            "Micro QR Code version %d: must be from 1 to 4",                  \
            NONE, 0)                                                          \
    X(qr_version, "SETTINGS", "n",                                            \
            "version %d: must be from 0 to 40", NONE, 0)                      \
    X(micro_structured, "SETTINGS", "",                                       \
            "structured append is not available for Micro QR Code", NONE, 0)  \
    X(eci_micro, "ECI", "",                                                   \
            "-eci utf8 is not available for Micro QR Code, which has no ECI", \
            NONE, 0)                                                          \
    X(eci_latin1, "ECI", "nn",                                                \
            "-eci auto with Micro QR Code: the character at index %d ('U+%06X') is not in ISO-8859-1, and Micro QR Code has no ECI", \
            NONE, 0)                                                          \
    X(eci_kanji, "ECI", "",                                                   \
            "-eci and the Kanji hint exclude each other: with -eci the text goes as 8-bit data", \
            NONE, 0)                                                          \
    X(bad_positive, "VALUE", "tt",                                            \
            "bad %s \"%s\": must be a positive integer",                      \
            NONE, 0)                                                          \
    X(bad_range, "VALUE", "ttnnt", "bad %s \"%s\": must be from %d to %d%s",  \
            NONE, 0)                                                          \
    X(bad_level, "VALUE", "t",                                                \
            "bad level \"%s\": must be 0, 1, 2, 3, L, M, Q, or H",            \
            NONE, 0)                                                          \
    X(bad_colour, "VALUE", "tt",                                              \
            "bad colour \"%s\": must be RRGGBB or RRGGBBAA%s",                \
            NONE, 0)                                                          \
    X(bad_fraction, "VALUE", "tt",                                            \
            "bad %s \"%s\": must be a number from 0.05 to 0.4", NONE, 0)      \
    X(bad_kind, "VALUE", "t",                                                 \
            "bad kind \"%s\": must be finder, eye, alignment, timing, format, version or data", \
            NONE, 0)                                                          \
    X(bad_colours, "VALUE", "",                                               \
            "bad -colours: must be a list of kinds and colours", NONE, 0)     \
    X(batch_names, "VALUE", "nn",                                             \
            "%lld texts but %lld names: give one name for each text", NONE, 0) \
    X(batch_stdout, "VALUE", "n",                                             \
            "bad name \"-\" at index %lld: a batch writes files, not standard output", \
            NONE, 0)                                                          \
    X(batch_duplicate, "VALUE", "tnn",                                        \
            "bad name \"%s\" at index %lld: the same file as the name at index %lld", \
            NONE, 0)                                                          \
    X(batch_datauri, "VALUE", "",                                             \
            "-datauri 1 makes renderings: a batch with names writes files",   \
            NONE, 0)                                                          \
    X(safe_names, "SAFE", "",                                                 \
            "a safe interpreter writes no files: qrencode::batch takes no names there", \
            NONE, 0)                                                          \
    X(batch, "BATCH", "nnnt",                                                 \
            "%lld of %lld items failed; the first, item %lld: %s", NONE, 0)   \
    X(batch_no_memory, "NOMEM", "nn",                                         \
            "Failed to allocate memory: the batch stopped after %lld of %lld items.", \
            NONE, 0)                                                          \
    X(batch_exit, "EXIT", "nn",                                               \
            "the process exits: the batch stopped after %lld of %lld items",  \
            NONE, 0)                                                          \
    X(batch_empty_name, "VALUE", "n",                                         \
            "bad name \"\" at index %lld: a file needs a name", NONE, 0)      \
    X(safe_pixels, "IMAGESIZE", "nn",                                         \
            "Image too large: %lld pixels exceed the %lld of a safe interpreter.", \
            NONE, 0)                                                          \
    X(safe_bytes, "IMAGESIZE", "nn",                                          \
            "Rendering too large: %lld bytes or more exceed the %lld of a safe interpreter.", \
            NONE, 0)                                                          \
    X(payload_missing, "MISSING", "ttt", "the %s payload%s needs %s", NONE, 0) \
    X(payload_repeated, "REPEATED", "tt",                                     \
            "%s given more than once: the %s payload takes one", NONE, 0)     \
    X(payload_conflict, "CONFLICT", "ttt",                                    \
            "%s and %s exclude each other in the %s payload", NONE, 0)        \
    X(payload_length, "TOOLONG", "tnttn",                                     \
            "%s of %lld %s: the %s payload takes at most %lld", NONE, 0)      \
    X(payload_size, "TOOLONG", "tnn",                                         \
            "the %s payload of %lld bytes: its format takes at most %lld",    \
            NONE, 0)                                                          \
    X(payload_character, "CHARACTER", "nntt",                                 \
            "bad character U+%04X at index %lld of %s: %s", NONE, 0)          \
    X(payload_degrees, "NUMBER", "ttnn",                                      \
            "bad %s \"%s\": must be a number from %d to %d", NONE, 0)         \
    X(payload_amount, "NUMBER", "tt",                                         \
            "bad %s \"%s\": must be from 0.01 to 999999999.99, with at most two decimals", \
            NONE, 0)                                                          \
    X(payload_phone, "NUMBER", "tt",                                          \
            "bad %s \"%s\": a phone number needs a digit",                    \
            NONE, 0)                                                          \
    X(payload_context, "NUMBER", "tt",                                        \
            "bad %s \"%s\": must be a domain name or a global number (+ and digits)", \
            NONE, 0)                                                          \
    X(payload_date, "NUMBER", "tt",                                           \
            "bad %s \"%s\": must be a date YYYY-MM-DD", NONE, 0)              \
    X(payload_iban, "IBAN", "tt",                                             \
            "bad %s \"%s\": must be two letters, two check digits and up to 30 letters or digits", \
            NONE, 0)                                                          \
    X(payload_iban_country, "IBAN", "ttt",                                    \
            "bad %s \"%s\": %s is no country of the IBAN registry (ISO 13616)", \
            NONE, 0)                                                          \
    X(payload_iban_length, "IBAN", "tttnn",                                   \
            "bad %s \"%s\": an IBAN of %s has %lld characters, not %lld",     \
            NONE, 0)                                                          \
    X(payload_checksum, "IBAN", "ttn",                                        \
            "bad %s \"%s\": its checksum is wrong (mod 97 gives %d, not 1)",  \
            NONE, 0)                                                          \
    X(payload_bic, "BIC", "tt",                                               \
            "bad %s \"%s\": must be 8 or 11 letters or digits, the first six letters", \
            NONE, 0)                                                          \
    X(contrast_low, "CONTRAST", "tnn",                                        \
            "bad colour for %s: a contrast of %lld.%02lld:1 with the background, under 3:1", \
            NONE, 0)                                                          \
    X(contrast_light, "CONTRAST", "t",                                        \
            "bad colour for %s: lighter than the background", NONE, 0)        \
    X(logo_margin, "LOGO", "nntnn",                                           \
            "logo covers %lld codewords of block %lld; level %s at version %lld allows at most %lld", \
            NONE, 0)                                                          \
    X(logo_pattern, "LOGO", "tn",                                             \
            "logo covers %s modules of version %lld: a smaller -logosize leaves them", \
            NONE, 0)                                                          \
    X(logo_micro, "LOGO", "",                                                 \
            "-logo is not available for Micro QR Code", NONE, 0)              \
    X(logo_series, "LOGO", "",                                                \
            "-logo is not available for a structured-append series", NONE, 0) \
    X(logo_bad, "LOGO", "t", "bad logo: %s", NONE, 0)                         \
    X(logo_large, "LOGO", "nnn",                                              \
            "bad logo: %lld x %lld pixels, more than %lld on a side", NONE, 0) \
    X(style_text, "STYLE", "",                                                \
            "text types draw square modules only", NONE, 0)                   \
    X(style_type, "STYLE", "t",                                               \
            "%s draws square modules only", NONE, 0)                          \
    X(style_alpha, "STYLE", "t",                                              \
            "eps has no transparency: the colour of %s must be opaque", NONE, 0) \
    X(usage, "USAGE", "", NULL, NONE, 0)                                      \
    X(tcl_value, "VALUE", "", NULL, NONE, 0)                                  \
    X(tcl_option, "OPTION", "", NULL, NONE, 0)

#define VORNEL_FAILURE_NAME(name, code, arguments, format, form, spoken) name,

enum class Failure {
    none,                       /* no failure: the record is empty */
    VORNEL_FAILURES(VORNEL_FAILURE_NAME)
};

#define VORNEL_FAILURE_ONE(name, code, arguments, format, form, spoken) +1
constexpr int FAILURE_COUNT = 1 VORNEL_FAILURES(VORNEL_FAILURE_ONE);

/*
 * A fault holds at most this many texts and this many numbers.
 */
constexpr int FAULT_TEXTS = 3;
constexpr int FAULT_NUMBERS = 4;

/*
 * One failure: its kind, the system's error number for the kinds that
 * show it, and the arguments of its message, texts and numbers each in
 * the message's order (texts borrowed: they live until the command layer
 * has reported it). library is NULL, or what a library printed of its own
 * before the failure (libpng's "libpng error: ..." lines, kept by the
 * PNG writer in its run's buffer: see Output.library), which encode
 * writes to standard error ahead of the message.
 */
struct Fault {
    Failure kind;
    int err;
    const char *text[FAULT_TEXTS];
    long long number[FAULT_NUMBERS];
    const char *library;
};

/*
 * A fault of a kind whose message takes no arguments (fault_with fills
 * the others).
 */
inline Fault
fault_of(Failure kind, int err = 0)
{
    Fault fault = {};
    fault.kind = kind;
    fault.err = err;
    return fault;
}

/*
 * 1 when the printf format takes exactly the arguments, letter by letter
 * as VORNEL_FAILURES declares them, and no more texts and numbers than a
 * Fault holds. Read only by the compiler.
 */
constexpr bool
conversions_match(const char *format, const char *arguments)
{
    if (format == nullptr) {
        return *arguments == '\0';
    }
    int texts = 0, numbers = 0;
    for (const char *f = format; *f != '\0'; f++) {
        if (*f != '%') {
            continue;
        }
        f++;
        if (*f == '%') {
            continue;
        }
        while (*f == '-' || *f == '+' || *f == ' ' || *f == '#'
                || (*f >= '0' && *f <= '9')) {
            f++;
        }
        while (*f == 'l' || *f == 'h') {
            f++;
        }
        char wanted = *f == 's' ? 't'
                : (*f == 'd' || *f == 'i' || *f == 'u' || *f == 'x'
                        || *f == 'X') ? 'n' : '?';
        if (wanted == '?' || *arguments != wanted) {
            return false;
        }
        arguments++;
        (wanted == 't' ? texts : numbers)++;
    }
    return *arguments == '\0' && texts <= FAULT_TEXTS
            && numbers <= FAULT_NUMBERS;
}

#define VORNEL_FAILURE_CHECK(name, code, arguments, format, form, spoken) \
    static_assert(conversions_match(format, arguments),                    \
            "the message of " #name " takes exactly the arguments " #arguments);
VORNEL_FAILURES(VORNEL_FAILURE_CHECK)

#define VORNEL_FAILURE_ARGUMENTS(name, code, arguments, format, form, spoken) \
    arguments,

/*
 * The arguments of each kind, indexed by Failure, none first.
 */
inline constexpr const char *failure_arguments[FAILURE_COUNT] = {
    "", VORNEL_FAILURES(VORNEL_FAILURE_ARGUMENTS)
};

/*
 * The letter of an argument of type A: t for a text, n for a number of
 * any integer type, ? for anything else.
 */
template <typename A>
constexpr char
argument_letter()
{
    return std::is_integral<A>::value ? 'n'
            : std::is_convertible<A, const char *>::value ? 't' : '?';
}

template <typename... A>
constexpr bool
arguments_fit(const char *arguments)
{
    const char given[] = {argument_letter<A>()..., '\0'};
    for (size_t i = 0; i < sizeof...(A); i++) {
        if (arguments[i] != given[i]) {
            return false;
        }
    }
    return arguments[sizeof...(A)] == '\0';
}

inline void
put_argument(Fault *fault, int *texts, int *, const char *text)
{
    fault->text[(*texts)++] = text;
}

inline void
put_argument(Fault *fault, int *, int *numbers, long long number)
{
    fault->number[(*numbers)++] = number;
}

/*
 *----------------------------------------------------------------------
 *
 * fault_with --
 *
 *	A fault of kind K with the arguments of its message, in the
 *	message's order: the compiler refuses arguments that are not the
 *	texts and numbers that K declares, in number, kind and order.
 *
 *----------------------------------------------------------------------
 */

template <Failure K, typename... A>
inline Fault
fault_with(A... arguments)
{
    static_assert(arguments_fit<A...>(failure_arguments[(int) K]),
            "the arguments of the fault are those its kind declares");
    Fault fault = fault_of(K);
    int texts = 0, numbers = 0;
    (put_argument(&fault, &texts, &numbers, arguments), ...);
    (void) texts;
    (void) numbers;
    return fault;
}

inline int
failed(const Fault &fault)
{
    return fault.kind != Failure::none;
}

#endif /* VORNEL_FAILURE_H */

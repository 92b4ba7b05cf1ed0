/*
 * command.h --
 *
 *	Internal interfaces of the command layer: the command procedures
 *	that Vornel_Init registers, the table of per-call options, the copy
 *	of the settings and the text that one call works from, file names,
 *	and the one translator of failures into messages, results and
 *	-errorcode.
 *
 *	Calls run one way: the command procedures (encode.cpp, render.cpp,
 *	setters.cpp) call options.cpp, input.cpp, report.cpp and the
 *	pipeline; none of those calls back.
 */

#ifndef VORNEL_COMMAND_H
#define VORNEL_COMMAND_H

#include "settings.h"
#include "pipeline.h"
#include "capacity.h"

/* Setter commands, setters.cpp. */
Tcl_ObjCmdProc Vornel_Set8bitModeObjCmd;
Tcl_ObjCmdProc Vornel_SetCaseSensitiveObjCmd;
Tcl_ObjCmdProc Vornel_SetKanjiObjCmd;
Tcl_ObjCmdProc Vornel_SetMicroObjCmd;
Tcl_ObjCmdProc Vornel_SetDpiObjCmd;
Tcl_ObjCmdProc Vornel_SetLevelObjCmd;
Tcl_ObjCmdProc Vornel_SetSizeObjCmd;
Tcl_ObjCmdProc Vornel_SetStructuredObjCmd;
Tcl_ObjCmdProc Vornel_SetFiletypeObjCmd;
Tcl_ObjCmdProc Vornel_SetVersionObjCmd;
Tcl_ObjCmdProc Vornel_SetForegroundObjCmd;
Tcl_ObjCmdProc Vornel_SetBackgroundObjCmd;

/* The encode command, encode.cpp. */
Tcl_ObjCmdProc Vornel_EncodeObjCmd;

/* Many texts at once on worker threads, batch.cpp. */
Tcl_ObjCmdProc Vornel_BatchObjCmd;

/* The text of a common payload (Wi-Fi, contacts, ...), payload.cpp. */
Tcl_ObjCmdProc Vornel_PayloadObjCmd;

/* Rendering to the result, the module matrix, the settings; render.cpp. */
Tcl_ObjCmdProc Vornel_RenderObjCmd;
Tcl_ObjCmdProc Vornel_MatrixObjCmd;
Tcl_ObjCmdProc Vornel_SettingsObjCmd;

/*
 * The one table of per-call options (options.cpp): what each takes, the
 * field of the settings it sets and the commands that take it. It drives
 * the option parsing of those commands and the settings dict; an option
 * with a setter has a key in the dict, at its place there (micro before
 * version: setversion checks its value against micro as it stands).
 * Adding an option is one row here, and its field in EncoderSettings
 * when it sets a new one.
 */
enum class OptionKind {
    filetype,           /* a name of filetype_table, exactly */
    integer,            /* an integer from low to high */
    level,              /* 0 to 3, or L, M, Q, H */
    boolean,            /* any Tcl boolean: the field gets low or high */
    colour,             /* RRGGBB or RRGGBBAA, with or without # */
    word,               /* any word (a script, a variable name) */
    fraction,           /* a number from low to high thousandths */
    choice              /* one of Option.words, exactly: its index */
};

/* The commands that take options, as bits of Option.commands. */
enum { FOR_RENDER = 1, FOR_MATRIX = 2, FOR_BATCH = 4 };

/* Option.field of an option that sets no setting: its command reads it. */
constexpr size_t NO_FIELD = (size_t) -1;

struct Option {
    const char *name;
    OptionKind kind;
    size_t field;               /* offset in EncoderSettings */
    int low, high;              /* integer: the range; boolean: false, true */
    int commands;               /* FOR_ bits */
    const char *setter;         /* its setter under qrencode::; NULL: none */
    int listed;                 /* place in the settings dict */
    const char *const *words = nullptr;  /* choice: the words, NULL-ended */
};

constexpr int OPTION_COUNT = 24;
extern const Option option_table[OPTION_COUNT];

/*
 * The options of one call, already checked: value[i] holds the value of
 * option_table[i] when given[i] is set.
 */
struct Overrides {
    int given[OPTION_COUNT];
    int value[OPTION_COUNT];
    Colour colour[OPTION_COUNT];
    double real[OPTION_COUNT];
    Tcl_Obj *word[OPTION_COUNT];        /* borrowed from the command's words */
};

/*
 * The rows of option_table of the options that set no setting, which
 * batch reads itself; options.cpp checks each against the row's name as
 * it is compiled.
 */
enum OptionRow {
    ROW_JOBS = 16, ROW_PROGRESS = 17, ROW_FAILURES = 18, ROW_SHAPE = 19,
    ROW_FINDER = 20, ROW_COLOURS = 21, ROW_LOGO = 22, ROW_LOGOSIZE = 23
};

/*
 * The value of an option that sets no setting, by its row: the integer
 * (fallback when not given) or the word (NULL when not given).
 */
int option_number(const Overrides *o, OptionRow row, int fallback);
Tcl_Obj *option_word(const Overrides *o, OptionRow row);
double option_real(const Overrides *o, OptionRow row, double fallback);

/*
 * Reads count words of option-value pairs of the command whose FOR_ bit
 * is command into *o. Returns TCL_OK, or TCL_ERROR with the message as
 * the result and -errorcode set.
 */
int parse_options(Tcl_Interp *interp, int command, int count,
        Tcl_Obj *const words[], Overrides *o);

/*
 * The index in filetype_table of the file type whose name the word is in
 * any ASCII case, as -type and setfiletype take it; -1 for any other
 * word (options.cpp).
 */
int filetype_named(Tcl_Obj *name);

/*
 * Stores the given options in *s.
 */
void apply_overrides(EncoderSettings *s, const Overrides *o);

/*
 * The settings as the dict of qrencode::settings.
 */
Tcl_Obj *settings_dict(const EncoderSettings *s);

/*
 * The style of one call (style.h), built from its options by take_style:
 * the Style that EncoderSettings.style points at, its logo, a copy of the
 * logo's bytes (so that no script can change them while workers read
 * them) and room for libpng's reason when the logo is refused.
 */
struct LogoEntry;

struct CallStyle {
    Style style;
    Logo logo;
    unsigned char *png;
    LogoEntry *cached;          /* the logo of the cache this call holds,
                                 * else NULL: logo and png are its own */
    char reason[200];
};

/*
 * Sets up an empty CallStyle, which release_style may free whatever
 * happens before take_style.
 */
void init_style(CallStyle *call);

/*
 * Reads -shape, -finder, -colours, -logo and -logosize of the options
 * into *call and points s->style at call->style when one was given; a
 * logo is decoded here, once for the call, or taken decoded from the
 * cache of recent logos when a call before gave the same bytes. Returns an empty Fault, or
 * the refusal of a value (bad_colours, bad_kind, bad_colour, logo_bad,
 * logo_large). release_style frees what it took, whatever it returned
 * (input.cpp).
 */
Fault take_style(const Overrides *o, EncoderSettings *s, CallStyle *call);
void release_style(CallStyle *call);

/*
 * What a styled call refuses of the settings before any symbol is made:
 * a logo for Micro QR Code or a series; when drawing, a file type that
 * draws square modules only, and a named colour too close to the
 * background or lighter than it (input.cpp).
 */
Fault check_style(const EncoderSettings *s, int drawing);

/*
 * The text and its conversions; every DString is freed by
 * release_input, whichever were used.
 */
struct InputBuffers {
    Tcl_DString utf8;
    Tcl_DString shiftjis;
    Tcl_DString check;
    Tcl_DString latin1;
};

/*
 * Copies the process settings into *copy under encode_lock, applies the
 * overrides (NULL: none) to the copy, and checks that version, micro,
 * structured, the Kanji hint and -eci agree. With side_effects the quiet
 * zone is stored in the process settings once the version passes, as
 * every encode does (note_side_effects). Returns an empty Fault, or the
 * contradiction (input.cpp).
 */
Fault take_settings(EncoderSettings *copy, const Overrides *overrides,
        int side_effects);

/*
 * What render, matrix and batch refuse of the settings before the
 * library sees them, naming the cause (encode leaves them to the
 * library, whose refusal it reports): a level that the Micro QR Code
 * version lacks, structured append with version 0. Returns an empty
 * Fault or the refusal (input.cpp).
 */
Fault check_symbol_settings(const EncoderSettings *s);

/*
 * Turns a text into the bytes libqrencode gets under settings s. A text
 * longer than any symbol of those settings can hold is refused before
 * it is converted (too_large as told says), and so is a character with
 * no UTF-8 form, and for -eci auto with Micro QR Code one with no
 * Latin-1 form. Returns an empty Fault or the refusal; release_input
 * frees the buffers either way (input.cpp).
 */
Fault prepare_input(Tcl_Obj *text, const EncoderSettings *s, TooLarge told,
        InputBuffers *buffers, EncodeInput *input);
void release_input(InputBuffers *buffers);

/*
 * Puts the UTF-8 form of length bytes of Tcl's internal form in utf8
 * (initialised by the caller, who frees it either way). Returns -1, or
 * when a character has no UTF-8 form (a lone surrogate) its index,
 * counted as Tcl's string index counts, with its code point in
 * *character (input.cpp). prepare_input and payload both convert so.
 */
long long strict_utf8(const char *text, Tcl_Size length, Tcl_DString *utf8,
        int *character);

/*
 * The file names of one encode: the name itself for one symbol, the
 * numbered names of a series (base-NN and the format's suffix when the
 * name ends in it, in the caller's case). names are the script's, native
 * the forms fopen takes, as Tcl's own open would hand them over (NULL
 * for a name with none).
 */
struct FileNames {
    int count;
    Tcl_Obj *name[MAX_SERIES];
    Tcl_DString native_form[MAX_SERIES];
    const char *names[MAX_SERIES];
    const char *native[MAX_SERIES];
};

void name_files(FileNames *files, Tcl_Obj *filename, const FileType &type,
        int count, int series);
void release_names(FileNames *files);

/*
 * The value of a run of the memory sink (render) or the modules sink
 * (matrix): one symbol's rendering or dict, or a list of them for a
 * series; frees the run's buffers as it goes (values.cpp).
 */
Fault run_value(Run *run, const EncoderSettings *s, int render,
        Tcl_Obj **value);

/*
 * 1 when a value of size bytes can be made now: Tcl ends the process
 * when one of its own allocations fails, so a large copy into a Tcl
 * value is tried first with an allocation that may fail, freed at once,
 * with room to spare for the small allocations that follow (values.cpp).
 */
int value_room(size_t size);

/*
 * The side effects of an encode on the process settings (encode, and
 * render without options outside a safe interpreter), the one place that
 * makes them (input.cpp). run NULL, when take_settings has taken the copy
 * s and its version passed: the quiet zone that s draws with
 * (quiet_zone_of) into quiet_zone. With the run of s: the module size 1
 * when a writer of a one-cell type ran, as those types have always done
 * (their geometry draws at 1 already); nothing otherwise.
 */
void note_side_effects(const EncoderSettings *s, const Run *run);

/*
 * What a safe interpreter may have drawn: a PNG image of at most
 * SAFE_PIXELS pixels, a text rendering of at most SAFE_BYTES bytes.
 * safe_size refuses symbols above those with IMAGESIZE before any is
 * drawn, from their sides alone; Tcl-free, so that batch workers call it
 * (render.cpp).
 */
constexpr long long SAFE_PIXELS = 64LL * 1024 * 1024;
constexpr long long SAFE_BYTES = 16LL * 1024 * 1024;
Fault safe_size(const Symbols *symbols, const EncoderSettings *s);

/*
 * Makes the process's registry of batches, once, in static storage;
 * Vornel_Init calls it before any batch can run. 0 when it could not be
 * made (workers.cpp).
 */
int make_batch_registry();

/*
 * How failures reach the script (report.cpp). encode: every failure's
 * message on standard error as it comes (but the silent kinds), the
 * result left as it is. result: the first failure's message as the
 * result. silent: neither. In every manner -errorcode is
 * {VORNEL CODE message} of the first failure; for the kinds that Tcl's
 * own helpers word, the message is the one they left in the result.
 */
enum class Manner { encode, result, silent };

/*
 * Reports count failures (at least one). Returns TCL_ERROR.
 */
int report_failures(Tcl_Interp *interp, const Fault *faults, int count,
        Manner manner);

/*
 * The code and the message of a fault, as report_failures would give
 * them; the message is a new object that nobody holds yet.
 */
Tcl_Obj *describe_fault(const Fault *fault, const char **code);

/*
 * Reports one failure: of a kind whose message takes no arguments, or a
 * fault made by fault_with; usage_error calls Tcl_WrongNumArgs first.
 * All return TCL_ERROR.
 */
int fail(Tcl_Interp *interp, Manner manner, Failure kind);
int fail(Tcl_Interp *interp, Manner manner, const Fault &fault);
int usage_error(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *usage);

#endif /* VORNEL_COMMAND_H */

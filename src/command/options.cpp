/*
 * options.cpp --
 *
 *	The per-call options of render, matrix and batch: one table, read by the
 *	option parsing, by the copy of the settings that a call works from
 *	and by the settings dict. An option is one row: its name, what it
 *	takes, and the field of the settings it sets.
 */

#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "command.h"

#define FIELD(name) offsetof(EncoderSettings, name)
#define ALL_COMMANDS (FOR_RENDER | FOR_MATRIX | FOR_BATCH)

/* -eci, in the order of enum Eci. */
static constexpr const char *eci_words[] = {"none", "utf8", "auto", NULL};

/* -shape and -finder, in the order of enum Shape and FinderShape. */
static constexpr const char *shape_words[] = {
    "square", "dot", "rounded", "gapped", NULL
};
static constexpr const char *finder_words[] = {
    "square", "rounded", "dot", NULL
};

constexpr Option option_table[OPTION_COUNT] = {
    /* name, kind, field, low, high, commands, setter, place in settings */
    {"-type", OptionKind::filetype, FIELD(filetype), 0, 0, ALL_COMMANDS,
            "setfiletype", 0},
    {"-size", OptionKind::integer, FIELD(size), 1, INT_MAX, ALL_COMMANDS,
            "setsize", 1},
    {"-dpi", OptionKind::integer, FIELD(dpi), 1, INT_MAX, ALL_COMMANDS,
            "setdpi", 2},
    {"-level", OptionKind::level, FIELD(level), 0, 3, ALL_COMMANDS,
            "setlevel", 3},
    {"-version", OptionKind::integer, FIELD(version), 0, 40, ALL_COMMANDS,
            "setversion", 5},
    {"-micro", OptionKind::boolean, FIELD(micro), 0, 1, ALL_COMMANDS,
            "setmicro", 4},
    {"-eightbit", OptionKind::boolean, FIELD(mode_8bit), 0, 1, ALL_COMMANDS,
            "set8bit_mode", 6},
    {"-kanji", OptionKind::boolean, FIELD(string_mode), QR_MODE_8,
            QR_MODE_KANJI, ALL_COMMANDS, "setkanji", 7},
    {"-casesensitive", OptionKind::boolean, FIELD(casesensitive), 0, 1,
            ALL_COMMANDS, "setcasesensitive", 8},
    {"-structured", OptionKind::boolean, FIELD(structured), 0, 1,
            ALL_COMMANDS, "setstructured", 9},
    {"-foreground", OptionKind::colour, FIELD(foreground), 0, 0,
            ALL_COMMANDS, "setforeground", 10},
    {"-background", OptionKind::colour, FIELD(background), 0, 0,
            ALL_COMMANDS, "setbackground", 11},
    {"-margin", OptionKind::integer, FIELD(margin), 0, 64, ALL_COMMANDS,
            NULL, -1},
    {"-eci", OptionKind::choice, FIELD(eci), 0, 0, ALL_COMMANDS, NULL, -1,
            eci_words},
    {"-boost", OptionKind::boolean, FIELD(boost), 0, 1, ALL_COMMANDS, NULL,
            -1},
    {"-datauri", OptionKind::boolean, FIELD(datauri), 0, 1,
            FOR_RENDER | FOR_BATCH, NULL, -1},
    {"-jobs", OptionKind::integer, NO_FIELD, 1, 1024, FOR_BATCH, NULL, -1},
    {"-progress", OptionKind::word, NO_FIELD, 0, 0, FOR_BATCH, NULL, -1},
    {"-failures", OptionKind::word, NO_FIELD, 0, 0, FOR_BATCH, NULL, -1},
    {"-shape", OptionKind::choice, NO_FIELD, 0, 0, FOR_RENDER | FOR_BATCH,
            NULL, -1, shape_words},
    {"-finder", OptionKind::choice, NO_FIELD, 0, 0, FOR_RENDER | FOR_BATCH,
            NULL, -1, finder_words},
    {"-colours", OptionKind::word, NO_FIELD, 0, 0, FOR_RENDER | FOR_BATCH,
            NULL, -1},
    {"-logo", OptionKind::word, NO_FIELD, 0, 0, ALL_COMMANDS, NULL, -1},
    {"-logosize", OptionKind::fraction, NO_FIELD, 50, 400, ALL_COMMANDS, NULL,
            -1},
};

static_assert(sizeof option_table / sizeof option_table[0] == OPTION_COUNT,
        "OPTION_COUNT rows");

/*
 * The options with a setter take the places 0, 1, ... of the settings
 * dict, each its own, and the others none (-1): checked as the library
 * is compiled, so that a row added or moved cannot leave a place empty
 * or give one twice.
 */
static constexpr bool
places_in_order(const Option *table, int count)
{
    int taken[OPTION_COUNT] = {};
    int places = 0;
    for (int i = 0; i < count; i++) {
        if (table[i].setter == nullptr) {
            if (table[i].listed != -1) {
                return false;
            }
            continue;
        }
        places++;
        if (table[i].listed < 0 || table[i].listed >= count
                || taken[table[i].listed]++) {
            return false;
        }
    }
    for (int place = 0; place < places; place++) {
        if (!taken[place]) {
            return false;
        }
    }
    return true;
}

static_assert(places_in_order(option_table, OPTION_COUNT),
        "the options with a setter hold the places of the settings dict once each");

/*
 * The names of the options that one command takes, in table order and
 * NULL-terminated as Tcl_GetIndexFromObj wants them (so that its refusal
 * lists exactly those), and the table row of each.
 */
struct OptionNames {
    const char *name[OPTION_COUNT + 1];
    int row[OPTION_COUNT];
};

static constexpr OptionNames
names_for(int command)
{
    OptionNames names = {};
    int count = 0;
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (option_table[i].commands & command) {
            names.name[count] = option_table[i].name;
            names.row[count++] = i;
        }
    }
    names.name[count] = NULL;
    return names;
}

/*
 * The lists of the commands, made as the library is compiled: no thread
 * ever sees one half made.
 */
static constexpr OptionNames render_names = names_for(FOR_RENDER);
static constexpr OptionNames matrix_names = names_for(FOR_MATRIX);
static constexpr OptionNames batch_names = names_for(FOR_BATCH);

static const OptionNames &
option_names(int command)
{
    return command == FOR_MATRIX ? matrix_names
            : command == FOR_BATCH ? batch_names : render_names;
}

/*
 * The field of option i in *s, as the type its kind stores.
 */
static char *
field_of(EncoderSettings *s, int i)
{
    return (char *) s + option_table[i].field;
}

static const char *
field_of(const EncoderSettings *s, int i)
{
    return (const char *) s + option_table[i].field;
}

/*
 * The value with its ASCII letters in the case asked for (upper or
 * lower), as a new object that nobody holds yet.
 */
static Tcl_Obj *
in_case(Tcl_Obj *value, int upper)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(value, &length);
    Tcl_Obj *copy = Tcl_NewStringObj(text, length);
    char *c = Tcl_GetString(copy);
    for (Tcl_Size i = 0; i < length; i++) {
        if (upper && c[i] >= 'a' && c[i] <= 'z') {
            c[i] = (char) (c[i] - 'a' + 'A');
        } else if (!upper && c[i] >= 'A' && c[i] <= 'Z') {
            c[i] = (char) (c[i] - 'A' + 'a');
        }
    }
    return copy;
}

/*
 * Looks a value up in a table of names without regard to ASCII case, as
 * the setters compare (the table's names are all in the given case).
 * Returns TCL_OK with the index in *index, or TCL_ERROR with Tcl's own
 * refusal of the value as the script wrote it in the result (interp may
 * be NULL).
 */
static int
index_in_any_case(Tcl_Interp *interp, Tcl_Obj *value, const void *table,
        size_t row_size, const char *what, int upper, int *index)
{
    Tcl_Obj *folded = in_case(value, upper);
    Tcl_IncrRefCount(folded);
    int status = Tcl_GetIndexFromObjStruct(NULL, folded, table, (int) row_size,
            what, TCL_EXACT, index);
    Tcl_DecrRefCount(folded);
    if (status != TCL_OK) {
        status = Tcl_GetIndexFromObjStruct(interp, value, table,
                (int) row_size, what, TCL_EXACT, index);
    }
    return status;
}

int
filetype_named(Tcl_Obj *name)
{
    int index;
    return index_in_any_case(NULL, name, filetype_table, sizeof(FileType),
            "type", 0, &index) == TCL_OK ? index : -1;
}

/*
 * -level: 0 to 3, or the letter of the level in either case.
 */
static int
parse_level(Tcl_Interp *interp, Tcl_Obj *value, int *level)
{
    int n;
    if (Tcl_GetIntFromObj(NULL, value, &n) == TCL_OK && n >= 0 && n <= 3) {
        *level = n;
        return TCL_OK;
    }
    if (index_in_any_case(NULL, value, level_letters, sizeof(char *), "level", 1,
            level) == TCL_OK) {
        return TCL_OK;
    }
    return fail(interp, Manner::result,
            fault_with<Failure::bad_level>(Tcl_GetString(value)));
}

/*
 * The refusal of an integer value outside low..high: below 1 for a
 * positive option in the words it has always had, else with the range.
 */
static int
refuse_range(Tcl_Interp *interp, const Option &option, Tcl_Obj *value,
        int below)
{
    if (below && option.low == 1 && option.high == INT_MAX) {
        return fail(interp, Manner::result, fault_with<Failure::bad_positive>(
                option.name + 1, Tcl_GetString(value)));
    }
    return fail(interp, Manner::result, fault_with<Failure::bad_range>(
            option.name + 1, Tcl_GetString(value), option.low, option.high,
            ""));
}

/*
 * 1 when the error just left in interp is Tcl's refusal of an integer
 * too large to represent (-errorcode ARITH IOVERFLOW ...).
 */
static int
overflowed(Tcl_Interp *interp)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = NULL, *second = NULL;
    Tcl_DictObjGet(NULL, options, key, &code);
    if (code != NULL) {
        Tcl_ListObjIndex(NULL, code, 1, &second);
    }
    int result = second != NULL && strcmp(Tcl_GetString(second), "IOVERFLOW") == 0;
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * parse_integer --
 *
 *	Reads an integer option as a wide integer, so that no value wraps
 *	into the range (Tcl 8.6 takes 4294967297 as an int of 1), and an
 *	integer too large even for that is refused as out of range too:
 *	Tcl marks it with ARITH IOVERFLOW, which no other text gets.
 *
 * Results:
 *	TCL_OK with the value in *n, or TCL_ERROR with the message.
 *
 *----------------------------------------------------------------------
 */

static int
parse_integer(Tcl_Interp *interp, const Option &option, Tcl_Obj *value,
        int *n)
{
    Tcl_WideInt wide;
    if (Tcl_GetWideIntFromObj(interp, value, &wide) != TCL_OK) {
        if (overflowed(interp)) {
            const char *text = Tcl_GetString(value);
            while (*text == ' ' || *text == '\t' || *text == '\n') {
                text++;
            }
            Tcl_ResetResult(interp);
            return refuse_range(interp, option, value, *text == '-');
        }
        return fail(interp, Manner::result, Failure::tcl_value);
    }
    if (wide < option.low || wide > option.high) {
        return refuse_range(interp, option, value, wide < option.low);
    }
    *n = (int) wide;
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * parse_value --
 *
 *	Reads the value of option i, strictly: nothing is mapped to a
 *	fallback as the setters do, though names are taken in any case as
 *	the setters take them.
 *
 * Results:
 *	TCL_OK with the value in *n, *colour or *real, or TCL_ERROR with the
 *	message as the result and -errorcode {VORNEL VALUE message}.
 *
 *----------------------------------------------------------------------
 */

static int
parse_value(Tcl_Interp *interp, int i, Tcl_Obj *value, int *n,
        Colour *colour, double *real)
{
    const Option &option = option_table[i];
    switch (option.kind) {
    case OptionKind::filetype:
        if (index_in_any_case(interp, value, filetype_table, sizeof(FileType),
                "type", 0, n) != TCL_OK) {
            return fail(interp, Manner::result, Failure::tcl_value);
        }
        return TCL_OK;
    case OptionKind::integer:
        return parse_integer(interp, option, value, n);
    case OptionKind::level:
        return parse_level(interp, value, n);
    case OptionKind::boolean: {
        int b;
        if (Tcl_GetBooleanFromObj(interp, value, &b) != TCL_OK) {
            return fail(interp, Manner::result, Failure::tcl_value);
        }
        *n = b ? option.high : option.low;
        return TCL_OK;
    }
    case OptionKind::colour: {
        const char *text = Tcl_GetString(value);
        if (parse_colour(text[0] == '#' ? text + 1 : text, colour) != 0) {
            return fail(interp, Manner::result, fault_with<Failure::bad_colour>(
                    text, ", with or without a leading #"));
        }
        return TCL_OK;
    }
    case OptionKind::word:
        return TCL_OK;
    case OptionKind::fraction: {
        /* Thousandths: 0.05 to 0.4 are 50 to 400. */
        double d;
        if (Tcl_GetDoubleFromObj(NULL, value, &d) != TCL_OK
                || !(d * 1000.0 >= option.low - 1e-6)
                || !(d * 1000.0 <= option.high + 1e-6)) {
            return fail(interp, Manner::result, fault_with<Failure::bad_fraction>(
                    option.name + 1, Tcl_GetString(value)));
        }
        *real = d;
        return TCL_OK;
    }
    case OptionKind::choice:
        if (index_in_any_case(interp, value, option.words, sizeof(char *),
                option.name + 1, 0, n) != TCL_OK) {
            return fail(interp, Manner::result, Failure::tcl_value);
        }
        return TCL_OK;
    }
    return TCL_OK;
}

/*
 * The option that a word names when it is a prefix of several of the
 * command's options of which exactly one has a setter: that one. The
 * options without a setter came later, and a prefix that named an option
 * before them names it still (-d is -dpi, not -datauri). -1 for any
 * other word, which Tcl's own matching reads (and words the refusal of).
 */
static int
settled_prefix(const OptionNames &names, Tcl_Obj *word)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(word, &length);
    int found = -1, matches = 0;
    for (int k = 0; names.name[k] != NULL; k++) {
        if (strncmp(names.name[k], text, (size_t) length) != 0) {
            continue;
        }
        if (names.name[k][length] == '\0') {
            return -1;          /* the whole name */
        }
        matches++;
        if (option_table[names.row[k]].setter != NULL) {
            if (found >= 0) {
                return -1;
            }
            found = k;
        }
    }
    return matches > 1 ? found : -1;
}

int
parse_options(Tcl_Interp *interp, int command, int count,
        Tcl_Obj *const words[], Overrides *o)
{
    const OptionNames &names = option_names(command);
    memset(o, 0, sizeof *o);
    for (int i = 0; i + 1 < count; i += 2) {
        int k = settled_prefix(names, words[i]);
        if (k < 0 && Tcl_GetIndexFromObj(interp, words[i], names.name,
                "option", 0, &k) != TCL_OK) {
            return fail(interp, Manner::result, Failure::tcl_option);
        }
        const int index = names.row[k];
        if (parse_value(interp, index, words[i + 1], &o->value[index],
                &o->colour[index], &o->real[index]) != TCL_OK) {
            return TCL_ERROR;
        }
        o->given[index] = 1;
        o->word[index] = words[i + 1];
    }
    return TCL_OK;
}

void
apply_overrides(EncoderSettings *s, const Overrides *o)
{
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (!o->given[i] || option_table[i].field == NO_FIELD) {
            continue;
        }
        char *field = field_of(s, i);
        switch (option_table[i].kind) {
        case OptionKind::filetype:
            *(filetype *) field = (filetype) o->value[i];
            break;
        case OptionKind::colour:
            *(Colour *) field = o->colour[i];
            break;
        default:
            *(int *) field = o->value[i];
            break;
        }
    }
}

/*
 * Whether row of option_table is the option name of the kind given,
 * which sets no setting: the rows that batch reads by OptionRow.
 */
static constexpr bool
row_is(int row, const char *name, OptionKind kind)
{
    const char *a = option_table[row].name;
    while (*a != '\0' && *a == *name) {
        a++;
        name++;
    }
    return *a == *name && option_table[row].kind == kind
            && option_table[row].field == NO_FIELD;
}

static_assert(row_is(ROW_JOBS, "-jobs", OptionKind::integer),
        "ROW_JOBS is the row of -jobs");
static_assert(row_is(ROW_PROGRESS, "-progress", OptionKind::word),
        "ROW_PROGRESS is the row of -progress");
static_assert(row_is(ROW_FAILURES, "-failures", OptionKind::word),
        "ROW_FAILURES is the row of -failures");
static_assert(row_is(ROW_SHAPE, "-shape", OptionKind::choice)
        && row_is(ROW_FINDER, "-finder", OptionKind::choice)
        && row_is(ROW_COLOURS, "-colours", OptionKind::word)
        && row_is(ROW_LOGO, "-logo", OptionKind::word)
        && row_is(ROW_LOGOSIZE, "-logosize", OptionKind::fraction),
        "the rows of the style options");

int
option_number(const Overrides *o, OptionRow row, int fallback)
{
    return o->given[row] ? o->value[row] : fallback;
}

Tcl_Obj *
option_word(const Overrides *o, OptionRow row)
{
    return o->given[row] ? o->word[row] : NULL;
}

double
option_real(const Overrides *o, OptionRow row, double fallback)
{
    return o->given[row] ? o->real[row] : fallback;
}

/*
 *----------------------------------------------------------------------
 *
 * settings_dict --
 *
 *	The settings as a dict keyed by the options that have a setter, in
 *	their places, with values that the options and the setters take
 *	back: level 0 to 3, booleans 0 or 1, colours RRGGBBAA.
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *
settings_dict(const EncoderSettings *s)
{
    Tcl_Obj *keys[OPTION_COUNT], *values[OPTION_COUNT];
    int listed = 0;
    for (int i = 0; i < OPTION_COUNT; i++) {
        const Option &option = option_table[i];
        if (option.setter == NULL) {
            continue;
        }
        const char *field = field_of(s, i);
        Tcl_Obj *value;
        switch (option.kind) {
        case OptionKind::filetype:
            value = Tcl_NewStringObj(
                    filetype_table[(int) *(const filetype *) field].name, -1);
            break;
        case OptionKind::colour: {
            const Colour &c = *(const Colour *) field;
            value = Tcl_ObjPrintf("%02x%02x%02x%02x", c.red, c.green, c.blue,
                    c.alpha);
            break;
        }
        case OptionKind::boolean:
            value = Tcl_NewIntObj(*(const int *) field == option.high);
            break;
        default:
            value = Tcl_NewIntObj(*(const int *) field);
            break;
        }
        keys[option.listed] = Tcl_NewStringObj(option.name, -1);
        values[option.listed] = value;
        listed++;
    }
    Tcl_Obj *dict = Tcl_NewDictObj();
    for (int i = 0; i < listed; i++) {
        Tcl_DictObjPut(NULL, dict, keys[i], values[i]);
    }
    return dict;
}

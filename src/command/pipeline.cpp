/*
 * pipeline.cpp --
 *
 *	The symbol pipeline: the one libqrencode call that the settings
 *	select, and the walk that hands each symbol of the result to its
 *	sink through the writer of the file type. Free of Tcl, so that it
 *	runs in any thread.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "pipeline.h"

/*
 *----------------------------------------------------------------------
 *
 * encode_symbol --
 *
 *	Makes the one libqrencode call for a single symbol, and holds a
 *	Micro QR Code symbol to the version asked for.
 *
 * Results:
 *	The symbol, or NULL with errno set: ERANGE when the text does not
 *	fit, EINVAL for a refused argument, ENOMEM when memory ran out.
 *
 *----------------------------------------------------------------------
 */

static Symbol *
encode_symbol(const EncodeInput *input, const EncoderSettings *s)
{
    QRecLevel level = (QRecLevel) s->level;
    const unsigned char *bytes = (const unsigned char *) input->data;

    if (!s->micro) {
        return (s->mode_8bit || input->use_data)
                ? QRcode_encodeData(input->length, bytes, s->version, level)
                : QRcode_encodeString(input->data, s->version, level,
                        input->hint, s->casesensitive);
    }

    /*
     * A Micro QR Code version is exact, but libqrencode takes it as the
     * smallest to try and moves up to M4 when the text or the level does
     * not fit. A level the version lacks is refused here; a symbol of
     * another version means the text was too large for this one.
     */
    static const int highest_level[5] = {
        -1, QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_M, QR_ECLEVEL_Q
    };
    if (s->level > highest_level[s->version]) {
        errno = EINVAL;
        return NULL;
    }
    errno = 0;
    Symbol *symbol = (s->mode_8bit || input->use_data)
            ? QRcode_encodeDataMQR(input->length, bytes, s->version, level)
            : QRcode_encodeStringMQR(input->data, s->version, level,
                    input->hint, s->casesensitive);
    if (symbol != NULL && symbol->version != s->version) {
        /* The attempt at the asked version left its reason in errno. */
        int err = errno == ENOMEM ? ENOMEM : ERANGE;
        QRcode_free(symbol);
        errno = err;
        return NULL;
    }
    return symbol;
}

/*
 * The structured libqrencode call: the list, or NULL with errno set by
 * the library.
 */
static SymbolList *
encode_series(const EncodeInput *input, const EncoderSettings *s)
{
    QRecLevel level = (QRecLevel) s->level;

    if (s->mode_8bit || input->use_data) {
        return QRcode_encodeDataStructured(input->length,
                (const unsigned char *) input->data, s->version, level);
    }
    return QRcode_encodeStringStructured(input->data, s->version, level,
            input->hint, s->casesensitive);
}

/*
 * The failure of a library call from the errno it left.
 */
static Fault
refusal(int err)
{
    switch (err) {
    case ERANGE:
        return fault_of(Failure::too_large, err);
    case EINVAL:
        return fault_of(Failure::encode_invalid, err);
    case ENOMEM:
        return fault_of(Failure::encode_nomem, err);
    default:
        return fault_of(Failure::encode_refused, err);
    }
}

Fault
make_symbols(const EncodeInput *input, const EncoderSettings *s,
        Symbols *symbols)
{
    memset(symbols, 0, sizeof *symbols);
    if (!s->structured) {
        symbols->single = encode_symbol(input, s);
        if (symbols->single == NULL) {
            return refusal(errno);
        }
        symbols->count = 1;
        symbols->symbol[0] = symbols->single;
        return fault_of(Failure::none);
    }
    symbols->list = encode_series(input, s);
    if (symbols->list == NULL) {
        return refusal(errno);
    }
    for (SymbolList *entry = symbols->list;
            entry != NULL && symbols->count < MAX_SERIES; entry = entry->next) {
        symbols->symbol[symbols->count++] = entry->code;
    }
    return fault_of(Failure::none);
}

void
release_symbols(Symbols *symbols)
{
    if (symbols->single != NULL) {
        QRcode_free(symbols->single);
    }
    if (symbols->list != NULL) {
        QRcode_List_free(symbols->list);
    }
    memset(symbols, 0, sizeof *symbols);
}

/*
 * The modules of a symbol as width × width bytes '0' and '1' in *data.
 * 0, or 1 when memory ran out.
 */
static int
module_bytes(const Symbol *symbol, char **data, size_t *length)
{
    const size_t count = (size_t) symbol->width * (size_t) symbol->width;
    char *bytes = (char *) malloc(count);
    if (bytes == NULL) {
        return 1;
    }
    for (size_t i = 0; i < count; i++) {
        bytes[i] = (char) ('0' + (symbol->data[i] & 1));
    }
    *data = bytes;
    *length = count;
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * draw_one --
 *
 *	Hands symbol i to the sink.
 *
 * Results:
 *	An empty Fault with *drawn filled, or the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
draw_one(const Symbol *symbol, int i, const EncoderSettings *s,
        const Destination *dest, const char *native, Drawn *drawn, int *wrote)
{
    memset(drawn, 0, sizeof *drawn);
    drawn->version = symbol->version;
    drawn->level = s->level;
    drawn->width = symbol->width;
    drawn->margin = s->quiet_zone;

    if (dest->sink == Sink::modules) {
        return module_bytes(symbol, &drawn->data, &drawn->length) == 0
                ? fault_of(Failure::none) : fault_of(Failure::no_memory);
    }

    const FileType &type = filetype_table[(int) s->filetype];
    Output out;
    if (dest->sink == Sink::memory) {
        output_init_memory(&out);
    } else {
        output_init_file(&out, dest->names[i], native);
        out.exclusive = dest->whole;
    }
    *wrote = 1;
    Fault fault = type.writer(symbol, s, type.variant, &out);
    if (failed(fault) || dest->sink != Sink::memory) {
        release_output(&out);
        return fault;
    }
    /* The buffer goes to the caller as it stands. */
    drawn->data = out.data;
    drawn->length = out.length;
    return fault;
}

/*
 * Walks the symbols; see draw_symbols. native[i] is the name that
 * symbol i is opened as.
 */
static void
walk(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, const char *const native[], Run *run)
{
    for (int i = 0; i < symbols->count; i++) {
        if (symbols->symbol[i] == NULL) {
            run->fault[run->faults++] = fault_of(Failure::encode_entry);
            return;
        }
        Drawn drawn;
        Fault fault = draw_one(symbols->symbol[i], i, s, dest,
                native != NULL ? native[i] : NULL, &drawn, &run->wrote);
        if (failed(fault)) {
            run->fault[run->faults++] = fault;
            if (!dest->keep_going) {
                return;
            }
            continue;
        }
        run->drawn[run->count++] = drawn;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * draw_whole --
 *
 *	Writes the files of a text whole or not at all: each symbol to a
 *	temporary name beside its own (a file that did not exist, so that
 *	nothing else is written through), and once all are written each is
 *	put in the place of its name. The first failure stops the walk and
 *	every file made is removed, those already put in place included.
 *
 *----------------------------------------------------------------------
 */

static void
draw_whole(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Run *run)
{
    char *temporary[MAX_SERIES] = {NULL};
    int made = 0;
    for (; made < symbols->count; made++) {
        if (dest->native[made] == NULL) {
            continue;   /* no such name: its open fails and says so */
        }
        temporary[made] = temporary_name(dest->native[made]);
        if (temporary[made] == NULL) {
            run->fault[run->faults++] = fault_of(Failure::no_memory);
            break;
        }
    }
    if (run->faults == 0) {
        walk(symbols, s, dest, temporary, run);
    }
    int placed = 0;
    for (; run->faults == 0 && placed < symbols->count; placed++) {
        if (replace_file(temporary[placed], dest->native[placed]) != 0) {
            Fault fault = fault_of(Failure::write_file, errno);
            fault.text[0] = dest->names[placed];
            run->fault[run->faults++] = fault;
            break;
        }
    }
    for (int i = 0; i < symbols->count; i++) {
        if (run->faults != 0 && temporary[i] != NULL) {
            remove_file(i < placed ? dest->native[i] : temporary[i]);
        }
        free(temporary[i]);
    }
}

void
draw_symbols(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Run *run)
{
    memset(run, 0, sizeof *run);
    if ((int) s->filetype < 0 || (int) s->filetype >= FILETYPE_COUNT) {
        run->fault[run->faults++] = fault_of(Failure::unknown_type);
        return;
    }
    if (dest->sink == Sink::files && dest->whole) {
        draw_whole(symbols, s, dest, run);
    } else {
        walk(symbols, s, dest, dest->sink == Sink::files ? dest->native : NULL,
                run);
    }
}

void
release_run(Run *run)
{
    for (int i = 0; i < run->count; i++) {
        free(run->drawn[i].data);
        run->drawn[i].data = NULL;
    }
}

/*
 * layers.cpp --
 *
 *	The layers of a styled symbol as the vector writers draw them (see
 *	layers.h): a plan of its modules, its finder patterns, the patches
 *	over its logo, and the contours of its rounded groups, traced once
 *	for the SVG and the EPS writer alike.
 */

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "layers.h"

static int
same_colour(const Colour &a, const Colour &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue
            && a.alpha == b.alpha;
}

/*
 * The layer of colour c among colours first to *count - 1, added at the
 * end when none has it; kind is what a new layer records as its first
 * kind.
 */
static int
layer_of(Colour *colour, int *first_kind, int first, int *count,
        const Colour &c, int kind)
{
    for (int i = first; i < *count; i++) {
        if (same_colour(colour[i], c)) {
            return i;
        }
    }
    colour[*count] = c;
    first_kind[*count] = kind;
    return (*count)++;
}

/*
 * Marks with mark the modules 4-connected to the modules already in
 * queue[0] to queue[n - 1] (marked) for which joins(from, to) holds, and
 * puts them in queue too. Returns the count in queue.
 */
template <typename Joins>
static int
flood(unsigned char *plan, int width, int *queue, int n, unsigned char mark,
        Joins joins)
{
    for (int head = 0; head < n; head++) {
        const int c = queue[head];
        const int x = c % width, y = c / width;
        const int next[4] = {x > 0 ? c - 1 : -1, x < width - 1 ? c + 1 : -1,
                y > 0 ? c - width : -1, y < width - 1 ? c + width : -1};
        for (int to : next) {
            if (to >= 0 && !(plan[to] & mark) && joins(c, to)) {
                plan[to] |= mark;
                queue[n++] = to;
            }
        }
    }
    return n;
}

/*
 *----------------------------------------------------------------------
 *
 * styled_plan --
 *
 *	Fills plan (width × width) for a styled symbol, the colour of each
 *	layer into colour and its first kind (in the table's order) into
 *	first_kind, the first layer drawn over the logo into *late_first,
 *	and the layers of the finder patterns' rings and eyes into
 *	finder_layers[0] and [1]. Over the logo go the alignment patterns
 *	that its square reaches, with every dark module of their colour
 *	4-connected to them, so that no group of one colour is split
 *	between two paths.
 *
 * Results:
 *	The number of layers, or -1 when memory ran out.
 *
 *----------------------------------------------------------------------
 */

int
styled_plan(const Symbol *symbol, const Geometry *g, const EncoderSettings *s,
        unsigned char *plan, Colour *colour, int *first_kind, int *late_first,
        int *finder_layers)
{
    const int width = symbol->width;
    const int n = width * width;
    const unsigned char *kinds = g->kinds;
    /* The kinds with a dark module, as bits of a word: without a branch
     * per module, which would be mispredicted on about half of them, and
     * without a store per module to a table of kinds, each of which
     * would wait for the one before. */
    static_assert(KIND_COUNT <= 32, "a bit for each kind");
    uint32_t dark_kinds = 0;
    for (int i = 0; i < n; i++) {
        dark_kinds |= (uint32_t) (symbol->data[i] & 1) << kinds[i];
    }
    unsigned char present[KIND_COUNT];
    for (int k = 0; k < KIND_COUNT; k++) {
        present[k] = dark_kinds >> k & 1;
    }
    int layer[KIND_COUNT];
    int count = 0;
    for (int k = 0; k < KIND_COUNT; k++) {
        if (k != KIND_LOGO && (present[k] || k == KIND_FINDER || k == KIND_EYE)) {
            layer[k] = layer_of(colour, first_kind, 0, &count,
                    kind_colour(g->style, s, k), k);
        }
    }
    finder_layers[0] = layer[KIND_FINDER];
    finder_layers[1] = layer[KIND_EYE];
    unsigned char drawn[KIND_COUNT];
    for (int k = 0; k < KIND_COUNT; k++) {
        drawn[k] = k == KIND_FINDER || k == KIND_EYE || k == KIND_LOGO
                || !present[k] ? 0 : (unsigned char) (layer[k] + 1);
    }
    for (int i = 0; i < n; i++) {
        plan[i] = (unsigned char) (drawn[kinds[i]] & -(symbol->data[i] & 1));
    }
    *late_first = count;
    if (g->logo_side <= 0) {
        return count;
    }

    int *queue = (int *) malloc((size_t) n * sizeof *queue);
    if (queue == NULL) {
        return -1;
    }
    /* The alignment patterns with a module in the logo's square. */
    int m = 0;
    const int first = g->logo_first, end = first + g->logo_side;
    for (int y = first; y < end; y++) {
        for (int x = first; x < end; x++) {
            const int c = y * width + x;
            if (kinds[c] == KIND_ALIGNMENT && !(plan[c] & PLAN_PATCH)) {
                plan[c] |= PLAN_PATCH;
                queue[m++] = c;
            }
        }
    }
    m = flood(plan, width, queue, m, PLAN_PATCH, [&](int, int to) {
        return kinds[to] == KIND_ALIGNMENT;
    });
    /* Their dark modules and the groups of one colour they belong to. */
    int late = 0;
    for (int i = 0; i < m; i++) {
        if (plan[queue[i]] & PLAN_LAYER) {
            plan[queue[i]] |= PLAN_LATE;
            queue[late++] = queue[i];
        }
    }
    late = flood(plan, width, queue, late, PLAN_LATE, [&](int from, int to) {
        return (plan[to] & PLAN_LAYER) == (plan[from] & PLAN_LAYER);
    });
    int moved[STYLED_LAYERS] = {};
    for (int i = 0; i < late; i++) {
        const int below = (plan[queue[i]] & PLAN_LAYER) - 1;
        if (moved[below] == 0) {
            moved[below] = 1 + layer_of(colour, first_kind, *late_first,
                    &count, colour[below], first_kind[below]);
        }
    }
    for (int i = 0; i < late; i++) {
        const int c = queue[i];
        plan[c] = (unsigned char) ((plan[c] & PLAN_PATCH)
                | moved[(plan[c] & PLAN_LAYER) - 1]);
    }
    free(queue);
    return count;
}

/*
 * The top-left corners of the finder patterns of a symbol (x, y pairs
 * into corners, room for three), found from the kinds: QR Code has one
 * at three corners, Micro QR Code one at the top left. Returns how many.
 */
int
styled_finders(const Symbol *symbol, const unsigned char *kinds, int *corners)
{
    const int width = symbol->width;
    int count = 0;
    const int at[3][2] = {{0, 0}, {width - 7, 0}, {0, width - 7}};
    for (const auto &a : at) {
        if (kinds[a[1] * width + a[0] + 3] == KIND_FINDER
                && kinds[(a[1] + 3) * width + a[0] + 3] == KIND_EYE) {
            corners[2 * count] = a[0];
            corners[2 * count + 1] = a[1];
            count++;
        }
    }
    return count;
}

/*
 * The dark modules that each layer draws, as indices (y × width + x) in
 * the order of the rows: those of layer l from cells[start[l]] to
 * cells[start[l + 1] - 1], start with room for layers + 1. Found by
 * counting trailing zeros of the rows' words (row_word), so that light
 * modules cost nothing. NULL when memory ran out.
 */
/* Calls visit(c) for each dark module c (y × width + x) in row order. */
template <typename Visit>
static void
each_dark(const Symbol *symbol, Visit visit)
{
    const int width = symbol->width;
    for (int y = 0; y < width; y++) {
        for (int k = 0; 64 * k < width; k++) {
            for (uint64_t w = row_word(symbol, y, k); w != 0; w &= w - 1) {
                visit(y * width + 64 * k + __builtin_ctzll(w));
            }
        }
    }
}

int *
styled_cells(const Symbol *symbol, const unsigned char *plan, int layers,
        int *start)
{
    const int width = symbol->width;
    int *cells = (int *) malloc((size_t) width * width * sizeof *cells);
    if (cells == NULL) {
        return NULL;
    }
    /* Where each layer's next module goes: plan's 0 (not drawn) after
     * the layers. */
    int next[STYLED_LAYERS + 1] = {};
    /* Counted in four tables, module by module in turn, so that a count
     * seldom waits for the store of the one before it. */
    int counts[4][STYLED_LAYERS + 1] = {};
    int turn = 0;
    each_dark(symbol, [&](int c) { counts[turn++ & 3][plan[c] & PLAN_LAYER]++; });
    for (int l = 0; l <= STYLED_LAYERS; l++) {
        next[l] = counts[0][l] + counts[1][l] + counts[2][l] + counts[3][l];
    }
    start[0] = 0;
    for (int l = 0; l < layers; l++) {
        start[l + 1] = start[l] + next[l + 1];
    }
    next[0] = start[layers];
    for (int l = 1; l <= layers; l++) {
        next[l] = start[l - 1];
    }
    each_dark(symbol, [&](int c) { cells[next[plan[c] & PLAN_LAYER]++] = c; });
    return cells;
}

/*
 * The patches of a plan: the squares of the alignment patterns that the
 * logo's square reaches (modules marked PLAN_PATCH), as x, y, width and
 * height in modules from the symbol's corner, into boxes (room for
 * STYLED_PATCHES). An alignment pattern is 5 modules a side, so every
 * patch lies within 4 modules of the logo's square. Returns how many.
 */
int
styled_patches(const unsigned char *plan, const Geometry *g, int width,
        int *boxes)
{
    const int from = g->logo_first > 4 ? g->logo_first - 4 : 0;
    const int to = g->logo_first + g->logo_side + 4 < width
            ? g->logo_first + g->logo_side + 4 : width;
    int count = 0;
    for (int y = from; y < to; y++) {
        const unsigned char *row = plan + y * width;
        for (int x = from; x < to && count < STYLED_PATCHES; x++) {
            if (!(row[x] & PLAN_PATCH) || (x > 0 && (row[x - 1] & PLAN_PATCH))
                    || (y > 0 && (row[x - width] & PLAN_PATCH))) {
                continue;
            }
            int *box = boxes + 4 * count++;
            box[0] = x;
            box[1] = y;
            for (box[2] = 1; x + box[2] < width
                    && (row[x + box[2]] & PLAN_PATCH); box[2]++) {
            }
            for (box[3] = 1; y + box[3] < width
                    && (row[x + box[3] * width] & PLAN_PATCH); box[3]++) {
            }
        }
    }
    return count;
}

/*
 * The number quarters / 4 as the shortest text: "3", "3.5", ".25",
 * "-.75".
 */
char *
styled_quarters(char *p, int quarters)
{
    static const char fraction[4][4] = {"", ".25", ".5", ".75"};
    if (quarters < 0) {
        *p++ = '-';
        quarters = -quarters;
    }
    if (quarters >= 4 || quarters == 0) {
        p = put_decimal(p, quarters / 4);
    }
    return put_text(p, fraction[quarters & 3]);
}


/*
 *----------------------------------------------------------------------
 *
 * styled_trace --
 *
 *	Traces the boundaries of each 4-connected group of the modules of
 *	layer (0 the first) in plan, which are cells[0] to cells[count - 1]
 *	(styled_cells): the outer one and those of its holes,
 *	each followed with the group on its right (clockwise on the page
 *	for the outer boundary, counter-clockwise for a hole), so that
 *	either fill rule fills the group. Where two modules of the layer
 *	touch at a corner only, the boundary turns towards the group it
 *	follows, so that they stay apart. A corner is rounded where it is
 *	convex and both modules beside it, across its two edges, are light
 *	(no dark module, outside the symbol or under the logo): what a
 *	square with its corners rounded there draws, so that the groups'
 *	outlines are those of their modules joined.
 *
 * Results:
 *	0, or 1 when memory ran out or visit stopped.
 *
 *----------------------------------------------------------------------
 */

int
styled_trace(const Symbol *symbol, const unsigned char *kinds,
        const unsigned char *plan, int layer, const int *cells, int count,
        LoopVisit *visit, void *context)
{
    const int width = symbol->width;
    /* The grids have a frame of one module outside the symbol, so that
     * no step asks whether it left it: member (of the layer), light, and
     * done (bits 0 to 3: the side has been followed; bit 4: in a group). */
    const int stride = width + 2;
    const size_t cells_framed = (size_t) stride * stride;
    unsigned char *grids = (unsigned char *) calloc(cells_framed, 3);
    int *queue = (int *) malloc(cells_framed * sizeof *queue);
    size_t room = 256;
    int *corners = (int *) malloc(room * 3 * sizeof *corners);
    int stopped = grids == NULL || queue == NULL || corners == NULL;
    unsigned char *member = grids, *light = grids + cells_framed;
    unsigned char *done = light + cells_framed;
    const unsigned char want = (unsigned char) (layer + 1);
    if (!stopped) {
        memset(light, 1, cells_framed);
        for (int y = 0; y < width; y++) {
            const int row = y * width, framed = (y + 1) * stride + 1;
            for (int x = 0; x < width; x++) {
                member[framed + x] = (plan[row + x] & PLAN_LAYER) == want;
                light[framed + x] = !(symbol->data[row + x] & 1)
                        | (kinds[row + x] == KIND_LOGO);
            }
        }
    }
    /* Sides 0 to 3: top, right, bottom, left. Each is followed with its
     * module on the right: travel is the step along it, across the step
     * to the module beyond it, end its end's corner of the module. */
    static const int travel_x[4] = {1, 0, -1, 0}, travel_y[4] = {0, 1, 0, -1};
    static const int across_x[4] = {0, 1, 0, -1}, across_y[4] = {-1, 0, 1, 0};
    static const int end_x[4] = {1, 1, 0, 0}, end_y[4] = {0, 1, 1, 0};
    /* The turn to the next side by whether the module ahead (a) and the
     * one diagonally ahead (b) are members, a * 2 + b: a corner of this
     * module (convex), straight on, or on along b (concave). */
    static const int turn[4] = {1, 1, 0, 3};
    int travel[4], across[4];
    for (int i = 0; i < 4; i++) {
        travel[i] = travel_y[i] * stride + travel_x[i];
        across[i] = across_y[i] * stride + across_x[i];
    }

    for (int j = 0; j < count && !stopped; j++) {
        const int first = (cells[j] / width + 1) * stride + cells[j] % width + 1;
        if (done[first] & 16) {
            continue;
        }
        done[first] |= 16;
        queue[0] = first;
        int size = 1;
        for (int head = 0; head < size; head++) {
            for (int side = 0; side < 4; side++) {
                const int to = queue[head] + across[side];
                if (member[to] && !(done[to] & 16)) {
                    done[to] |= 16;
                    queue[size++] = to;
                }
            }
        }
        for (int i = 0; i < size && !stopped; i++) {
            const int c0 = queue[i];
            for (int side = 0; side < 4 && !stopped; side++) {
                if ((done[c0] >> side & 1) || member[c0 + across[side]]) {
                    continue;
                }
                int c = c0, sd = side;
                int x = c0 % stride - 1, y = c0 / stride - 1;
                size_t n = 0;
                do {
                    if (n == room) {
                        room *= 2;
                        int *more = (int *) realloc(corners,
                                room * 3 * sizeof *corners);
                        if (more == NULL) {
                            stopped = 1;
                            break;
                        }
                        corners = more;
                    }
                    done[c] |= (unsigned char) (1 << sd);
                    const int a = member[c + travel[sd]];
                    const int b = member[c + travel[sd] + across[sd]];
                    /* Rounded: convex, and light across both edges. */
                    int *corner = corners + 3 * n;
                    corner[0] = x + end_x[sd];
                    corner[1] = y + end_y[sd];
                    corner[2] = (a ^ 1) & light[c + travel[sd]]
                            & light[c + across[sd]];
                    n += !(a & !b);
                    c += a * (travel[sd] + b * across[sd]);
                    x += a * (travel_x[sd] + b * across_x[sd]);
                    y += a * (travel_y[sd] + b * across_y[sd]);
                    sd = (sd + turn[2 * a + b]) & 3;
                } while (c != c0 || sd != side);
                stopped = stopped || visit(corners, (int) n, context);
            }
        }
        stopped = stopped || visit(corners, 0, context);
    }
    free(grids);
    free(queue);
    free(corners);
    return stopped;
}


int
make_layers(const Symbol *symbol, const Geometry *g, const EncoderSettings *s,
        Layers *l)
{
    const int width = symbol->width;
    l->cells = NULL;
    l->plan = (unsigned char *) malloc((size_t) width * width);
    if (l->plan == NULL) {
        return 1;
    }
    l->layers = styled_plan(symbol, g, s, l->plan, l->colour, l->first_kind,
            &l->late_first, l->finder_layers);
    if (l->layers >= 0) {
        l->finder_count = styled_finders(symbol, g->kinds, l->finders);
        l->cells = styled_cells(symbol, l->plan, l->layers, l->start);
    }
    if (l->cells == NULL) {
        free(l->plan);
        l->plan = NULL;
        return 1;
    }
    return 0;
}

void
release_layers(Layers *l)
{
    free(l->plan);
    free(l->cells);
    l->plan = NULL;
    l->cells = NULL;
}

/*
 * layers.h --
 *
 *	What the vector writers (SVG and EPS) share of a styled symbol
 *	(style.h), free of Tcl: the plan of its modules in layers of one
 *	colour each, the corners of its finder patterns, the modules of
 *	each layer, the patches drawn again over its logo, the contours of
 *	its rounded groups, and numbers in quarters of a module. layers.cpp
 *	tells what each function does.
 */

#ifndef VORNEL_LAYERS_H
#define VORNEL_LAYERS_H

#include "output.h"

/*
 * A plan gives each module of the symbol what it is drawn as: bits 0 to 4
 * the layer its dark module is drawn in, 1 + the layer's index, or 0 when
 * it is not drawn as a module (light, under the logo, or of a finder
 * pattern, which is drawn whole); PLAN_PATCH marks the modules of an
 * alignment pattern that the logo's square reaches, drawn again over the
 * logo. A layer is one colour, drawn as one path or group: the layers
 * below the logo first (one per colour that the symbol's kinds take),
 * then those drawn over it, from late_first on.
 */
enum { PLAN_LAYER = 0x1f, PLAN_LATE = 0x40, PLAN_PATCH = 0x80 };
enum { STYLED_LAYERS = 2 * GROUP_COUNT };
/* The most patches: the logo's square is at most 0.4 of the symbol's
 * side and alignment patterns stand 16 or more modules apart. */
enum { STYLED_PATCHES = 25 };

/*
 * What styled_trace hands over: the corners of one closed boundary, x, y
 * (in modules from the symbol's corner) and whether it is rounded, count
 * of them, in the order of the boundary; count 0 after the last boundary
 * of a group. Returns 0, or 1 to stop.
 */
typedef int LoopVisit(const int *corners, int count, void *context);

int styled_plan(const Symbol *symbol, const Geometry *g,
        const EncoderSettings *s, unsigned char *plan, Colour *colour,
        int *first_kind, int *late_first, int *finder_layers);
int styled_finders(const Symbol *symbol, const unsigned char *kinds,
        int *corners);
int *styled_cells(const Symbol *symbol, const unsigned char *plan, int layers,
        int *start);
int styled_patches(const unsigned char *plan, const Geometry *g, int width,
        int *boxes);
int styled_trace(const Symbol *symbol, const unsigned char *kinds,
        const unsigned char *plan, int layer, const int *cells, int count,
        LoopVisit *visit, void *context);
char *styled_quarters(char *p, int quarters);

/*
 * The layers of one styled symbol as a writer draws them: its plan, the
 * colour and first kind of each layer, the layer first drawn over the
 * logo, those of the finders' rings and eyes, the finders' corners, and
 * the modules of each layer (styled_cells).
 */
struct Layers {
    unsigned char *plan;
    Colour colour[STYLED_LAYERS];
    int first_kind[STYLED_LAYERS];
    int layers;
    int late_first;
    int finder_layers[2];
    int finders[6];
    int finder_count;
    int *cells;
    int start[STYLED_LAYERS + 1];
};

/*
 * Makes the layers of a styled symbol (styled_plan, styled_finders,
 * styled_cells). 0, or 1 when memory ran out, with nothing left to
 * free; release_layers frees what a made Layers holds.
 */
int make_layers(const Symbol *symbol, const Geometry *g,
        const EncoderSettings *s, Layers *l);
void release_layers(Layers *l);

#endif /* VORNEL_LAYERS_H */

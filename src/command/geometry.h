/*
 * geometry.h --
 *
 *	How one symbol is laid out when it is drawn, free of Tcl: its quiet
 *	zone, its side with the margin, the size of a module and the side of
 *	the image. The pipeline works it out once per symbol from the
 *	symbol and the settings (symbol_geometry) and hands it to the writer
 *	with the symbol; every writer and the bitmap helpers of output.h read
 *	their sides and offsets from it and from nothing else. A fact about
 *	drawing one symbol that more than one writer needs belongs here.
 */

#ifndef VORNEL_GEOMETRY_H
#define VORNEL_GEOMETRY_H

#include "record.h"
#include "failure.h"
#include "style.h"

struct Geometry {
    int quiet_zone;             /* modules of margin on each side */
    int side;                   /* modules on a side, margin included */
    int module_size;            /* pixels (points) on a side of a module:
                                 * the size setting, 1 for the one-cell
                                 * types, whose text draws every module as
                                 * a character cell */
    long long image_side;       /* side × module_size: the image's side in
                                 * pixels (points); may exceed an int */
    long long image_margin;     /* quiet_zone × module_size: pixels (points)
                                 * from the image's edge to the symbol's */
    const Style *style;         /* how the modules are drawn (style.h); NULL:
                                 * squares in the foreground, as always */
    const unsigned char *kinds; /* with a style: the ModuleKind of each
                                 * module, width × width, row by row from
                                 * the top; else NULL */
    int logo_first;             /* the square cleared for the logo: its
                                 * first row and column, in modules from
                                 * the symbol's corner (no quiet zone) */
    int logo_side;              /* its side in modules; 0: no logo */
};

/*
 * The quiet zone of every symbol drawn with the settings: the margin asked
 * for (-margin), else the standard one, 2 modules for Micro QR Code and 4
 * for QR Code. Needs no symbol: the command layer stores it in the process
 * settings when it takes them, as every encode does.
 */
int quiet_zone_of(const EncoderSettings *s);

/*
 * The geometry of symbol drawn with the settings, in the file type of
 * s->filetype (a member of filetype_table).
 */
Geometry symbol_geometry(const Symbol *symbol, const EncoderSettings *s);

/*
 * An empty Fault when the image side is at most limit (what the writer's
 * format or library can hold, at most INT_MAX, so that it fits an int),
 * else image_size with the side and the limit.
 */
Fault check_image_side(const Geometry *g, long long limit);

#endif /* VORNEL_GEOMETRY_H */

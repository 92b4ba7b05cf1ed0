/*
 * geometry.cpp --
 *
 *	The layout of one symbol as it is drawn (see geometry.h): the one
 *	place where the quiet zone, the module size and the image side are
 *	worked out.
 */

#include "geometry.h"

int
quiet_zone_of(const EncoderSettings *s)
{
    return s->margin >= 0 ? s->margin : s->micro ? 2 : 4;
}

Geometry
symbol_geometry(const Symbol *symbol, const EncoderSettings *s)
{
    Geometry g;
    g.quiet_zone = quiet_zone_of(s);
    g.side = symbol->width + 2 * g.quiet_zone;
    g.module_size = filetype_table[(int) s->filetype].one_cell ? 1 : s->size;
    g.image_side = (long long) g.side * g.module_size;
    g.image_margin = (long long) g.quiet_zone * g.module_size;
    g.style = style_plain(s->style) ? NULL : s->style;
    g.kinds = NULL;
    g.logo_first = 0;
    g.logo_side = 0;
    if (g.style != NULL && g.style->logo != NULL) {
        g.logo_side = logo_square(symbol->width, g.style->logosize,
                &g.logo_first);
    }
    return g;
}

Fault
check_image_side(const Geometry *g, long long limit)
{
    if (g->image_side > limit) {
        return fault_with<Failure::image_size>(g->image_side, limit);
    }
    return fault_of(Failure::none);
}

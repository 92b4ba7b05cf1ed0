/*
 * settings.h --
 *
 *	The process-wide settings of the qrencode commands and the lock that
 *	guards them. One record and one lock serve every interpreter and
 *	thread of the process. Setters change a field under the lock; an
 *	encode copies the whole record under the lock and then works from its
 *	copy, so a symbol is always made from one consistent set of settings
 *	while encodes in other threads run at the same time. The record's
 *	type, the file types and their table are in record.h, which the
 *	Tcl-free pipeline and writers share.
 */

#ifndef VORNEL_SETTINGS_H
#define VORNEL_SETTINGS_H

#include <tcl.h>

#include "record.h"

/*
 * Tcl 9 hands lengths back as Tcl_Size; Tcl 8.6 uses int.
 */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#endif

#define VORNEL_NS "qrencode::"          /* prefix of every command name */

/*
 * The settings and the lock, defined in settings.cpp. A Tcl_Mutex is
 * created by Tcl on its first lock and never freed.
 */
extern EncoderSettings encoder_settings;
extern Tcl_Mutex encode_lock;

/*
 * Reads "RRGGBB" or "RRGGBBAA" (hexadecimal, either case) into *colour.
 * Returns 0 when accepted, -1 otherwise; a refused text leaves *colour
 * unchanged.
 */
int parse_colour(const char *text, Colour *colour);

#endif /* VORNEL_SETTINGS_H */

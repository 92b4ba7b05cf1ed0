/*
 * placement.h --
 *
 *	Files written whole, for the pipeline's whole-item sink (draw_whole,
 *	batch's items): what is at a name, the temporary names beside it,
 *	and the step that puts an item's new files in place or every name
 *	back as it was. Free of Tcl; defined in output.cpp beside the output
 *	target, which opens a placement's new file (Output.placement). The
 *	writers do not include it: they write to an Output and never learn
 *	whether it is placed.
 */

#ifndef VORNEL_PLACEMENT_H
#define VORNEL_PLACEMENT_H

#include "output.h"

/*
 * A file that is written whole: what is at its name decides how.
 *   fresh:   nothing is there; a new file takes the name.
 *   replace: a regular file is there, or a symbolic link reaches one (the
 *            link stays, the file it names is replaced, in its folder);
 *            the new file takes its mode, and its owner and group where
 *            the process may set them.
 *   through: a FIFO, a device or anything else that is no regular file
 *            is written through, as encode writes it, without a
 *            temporary file: such a name cannot be written whole.
 * A new file is written under a short temporary name in the folder of the
 * name it takes (vornel-PID-N.tmp, PID the process's id), so that a name
 * of any length the system takes has room for it.
 */
enum class Place { fresh, replace, through };

struct Placement {
    Place kind;
    int created;                /* 1: the file at target was made here,
                                 * through a dangling link */
    const char *name;           /* the script's name, for messages */
    char *target;               /* the name the new file takes (malloc) */
    char *temporary;            /* the new file until it is placed */
    char *aside;                /* the old file while the item is placed */
    int made;                   /* 1: the temporary file was made */
    int held;                   /* where the old state is: see place_files */
    int fd;                     /* through: the open name; else -1 */
#ifdef _WIN32
    void *handle;               /* through: the open name; else NULL */
#else
    unsigned mode;              /* replace: the mode, owner and group */
    long uid, gid;              /* that the new file takes */
#endif
};

/*
 * Finds what is at native (the script's name) and fills *p: opens the
 * name as open() opens it, following links, without blocking (a FIFO
 * with no reader is refused), and finds the file it reached through the
 * descriptor. Returns an empty Fault, or create_file with errno; either
 * way drop_placement frees *p.
 */
Fault find_target(const char *name, const char *native, Placement *p);

/*
 * Puts the new files of one item in place, in one short step once all
 * are written: an old file stays until the last of them is in place
 * (exchanged with the new file where the system can, else hard-linked
 * or moved aside), and on a failure every name is put back as it was.
 * Returns an empty Fault, or write_file with errno naming the file that
 * could not be placed.
 */
Fault place_files(Placement p[], int count);

/*
 * Removes what the item left under temporary names (its new files when
 * it failed, the old ones once it was placed; a file made through a
 * dangling link when it failed), closes what is open and frees *p.
 */
void drop_placement(Placement *p, int placed);

#endif /* VORNEL_PLACEMENT_H */

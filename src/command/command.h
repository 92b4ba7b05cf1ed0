/*
 * command.h --
 *
 *	Internal interfaces of the command layer: the command procedures
 *	that Vornel_Init registers, the text handed to libqrencode, and
 *	structured-append output.
 */

#ifndef VORNEL_COMMAND_H
#define VORNEL_COMMAND_H

#include "settings.h"

/*
 * The bytes of a text as libqrencode gets them. data holds length bytes
 * and a terminating NUL; use_data is 1 when the text holds a NUL byte,
 * which only the 8-bit data calls can carry; hint is the mode hint for
 * the string calls (the Kanji hint only when data is Shift-JIS).
 */
struct EncodeInput {
    const char *data;
    int length;
    int use_data;
    QRencodeMode hint;
};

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

/*
 * Writes why libqrencode returned nothing, from errno: the too-large
 * message for ERANGE, else the system's text through perror.
 */
void report_encode_failure(void);

/*
 * Writes the structured-append series of input to numbered files named
 * after filename, series.cpp. Runs with encode_lock held. Returns 0 on
 * success, 1 on failure (message on standard error).
 */
int emit_series(const EncodeInput *input, const char *filename);

#endif /* VORNEL_COMMAND_H */

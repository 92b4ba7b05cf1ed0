/*
 * capacity.h --
 *
 *	Why a text does not fit, for the commands that say why (render,
 *	matrix, batch), free of Tcl (capacity.cpp).
 */

#ifndef VORNEL_CAPACITY_H
#define VORNEL_CAPACITY_H

#include "pipeline.h"

/*
 * The reason a text does not fit: the text's length in the units of its
 * kind (digits, alphanumeric characters, Kanji or bytes) and what the
 * largest symbol the settings allow holds of that kind (version 40, the
 * Micro QR Code version, or a series of MAX_SERIES symbols of the
 * version). Returns a too_large_qr, too_large_micro or too_large_series
 * fault, or too_large alone when there is no capacity to tell. input may
 * hold Tcl's internal form of a text that was refused before its
 * conversion, with length its UTF-8 length: only its ASCII bytes are
 * told apart.
 */
Fault explain_too_large(const EncodeInput *input, const EncoderSettings *s);

#endif /* VORNEL_CAPACITY_H */

// HTFormat: formats, conversions and presentations, the accept lists and the
// ranking of variants against them, the stream stack that builds the chain of
// converting streams from a document's format to the wanted one, the copy
// loops that pump a socket or a file into such a chain. The input socket
// through which every peer is read is declared in HTInputSocket.h.
#pragma once
#include <cstdio>

#include "HTAccess.h"
#include "HTAtom.h"
#include "HTInputSocket.h"
#include "HTList.h"
#include "HTMIME.h"
#include "HTStream.h"
#include "HTUtils.h"

// Builds the head of a chain whose end writes into output_stream; NULL when
// it cannot build one. param is a presentation's command (NULL for
// conversions).
typedef HTStream* HTConverter(HTRequest* request, void* param, HTAtom* input_format,
                              HTAtom* output_format, HTStream* output_stream);

// One possible conversion.
struct HTPresentation {
    HTAtom* rep;          // input format, may be a template
    HTAtom* rep_out;      // output format, may be a template
    HTConverter* converter;
    char* command;        // owned: external command of a presentation, or NULL
    float quality;
    float secs;
    float secs_per_byte;
};

// An accepted encoding or language.
struct HTAcceptNode {
    HTAtom* atom;
    float quality;
};

struct HTContentDesc;  // a variant of a document (HTFile.h)

extern HTList* HTGlobalConversions;  // NULL until the first registration
extern float HTTimeScale;            // 1e10; 0 switches the time cost off
extern BOOL HTSourceMode;            // copy every document as raw bytes

// Registration.
void HTSetPresentation(HTList* list, const char* representation, const char* command,
                       float quality, float secs, float secs_per_byte);
void HTSetConversion(HTList* list, const char* rep_in, const char* rep_out, HTConverter* converter,
                     float quality, float secs, float secs_per_byte);
void HTPresentation_deleteAll(HTList* list);
// Accept lists own their nodes: each is freed with HTAcceptNode_free (the
// atom is shared and stays). NULL is ignored.
void HTAcceptNode_free(HTAcceptNode* node);
// Lower-cases `encoding` in place before it is added.
void HTAcceptEncoding(HTList* list, char* encoding, float quality);
void HTAcceptLanguage(HTList* list, const char* language, float quality);

// Matching and values. Content types are compared as media types: type and
// subtype without regard to case, without parameters.
// The media type of a content type: "Text/HTML; charset=utf-8" gives
// "text/html". A type that is already one is returned as it is, and so is a
// type with nothing before its parameters.
HTAtom* HTMediaType(HTAtom* type);
BOOL HTMIMEMatch(HTAtom* tmplate, HTAtom* actual);
BOOL HTLanguageMatch(HTAtom* tmplate, HTAtom* actual);
float HTTypeValue(HTAtom* type, HTList* presentations);
float HTLanguageValue(HTAtom* language, HTList* accepted);
float HTEncodingValue(HTAtom* encoding, HTList* accepted);
BOOL HTFewerStars(HTAtom* a, HTAtom* b);
BOOL HTRank(HTList* variants, HTList* accepted_types, HTList* accepted_languages,
            HTList* accepted_encodings);

// The stream stack. Data that already has the output format goes out as it
// came, unless a conversion is registered for exactly that type into itself.
HTStream* HTStreamStack(HTAtom* rep_in, HTRequest* request, BOOL guess);
// Whether the stream stack (without guessing) would give data of rep_in, for
// the request's output format, to a converter that reads it; NO when the
// data would go out, or into a file, as it came, or no stream can be built.
BOOL HTStreamStack_reads(HTAtom* rep_in, HTRequest* request);
// The value of converting rep_in to rep_out by the first matching entry of
// the list, then of the global conversions: initial_value times its quality,
// less its time cost for `length` bytes; 0 when no conversion is needed,
// -1e30 when none matches. Only the tests call it.
float HTStackValue(HTList* list, HTAtom* rep_in, HTAtom* rep_out, float initial_value, long length);

// Pumps. None closes the socket or the file, and none ends the sink: the
// caller frees it after a complete copy and aborts it after a failure. The
// result is the number of bytes passed to the sink (at most INT_MAX), or -1
// when a read failed (errno then tells why); reads interrupted by a signal
// are retried. The text loop drops the CR of each CR LF and passes a lone CR
// as a LF, handing each run of bytes between dropped CRs to one write; the
// dot-terminated loop drops every CR and hands on one byte at a time.
int HTCopySocketToStream(int socket, HTStream* sink);
int HTCopyFileToStream(FILE* fp, HTStream* sink);
int HTCopyTextToStream(int socket, HTStream* sink);
int HTCopyDotTerminated(int socket, HTStream* sink);
// Build the stream stack for rep_in, pump the input into it and free it:
// HT_LOADED. Apart from dot-terminated data, only "text/..." input is
// copied as text (without CRs); other types pass byte for byte. HT_ERROR
// when the request already carries a fatal error or no stream could be built
// (nothing is read, and the output stream stays the caller's), and for a cut
// transfer: a read error aborts the stream and leaves a system-call entry on
// the request's error stack. Once a stack was built, it is ended here and
// request->output_stream is NULL on return (HTRequest_endChain).
int HTParseSocket(HTAtom* rep_in, int socket, HTRequest* request);
int HTParseFile(HTAtom* rep_in, FILE* fp, HTRequest* request);

// CR LF to LF.
HTStream* HTNetToText(HTStream* sink);

// HTFormat: formats, conversions and presentations, the accept lists and the
// ranking of variants against them, the stream stack that builds the chain of
// converting streams from a document's format to the wanted one, the copy
// loops that pump a socket or a file into such a chain, and the input socket
// through which every peer is read.
#pragma once
#include <cstdio>

#include "HTAccess.h"
#include "HTAtom.h"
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

// ---------------------------------------------------------------------------
// Input socket: a 4096-byte read buffer on a socket.

constexpr int INPUT_BUFFER_SIZE = 4096;

// The longest line the line readers return (bytes, without the line end).
constexpr int HT_MAX_LINE_LENGTH = 65536;

struct HTInputSocket {
    char input_buffer[INPUT_BUFFER_SIZE];
    char* input_pointer;  // next unread byte
    char* input_limit;    // end of the valid bytes
    int input_file_number;
    BOOL buffering;
    char* side_buffer;
    int side_buffer_size;
    char* side_cursor;
    // 0 while reading goes on; else why it stopped for good: the errno of a
    // failed read, or EMSGSIZE after a line longer than HT_MAX_LINE_LENGTH
    // (which also drops what was buffered). Once set, no further read is made:
    // what is still buffered is delivered, then every reading operation
    // answers as at the end of the data.
    int error;
};

HTInputSocket* HTInputSocket_new(int socket);
void HTInputSocket_free(HTInputSocket* isoc);  // the socket stays open
// The next byte (0-255), CRs skipped; -1 at the end of the data or an error.
int HTInputSocket_getCharacter(HTInputSocket* isoc);
// What is buffered, else one read of at most *length bytes; *length becomes
// the size delivered (0 with a NULL result at the end of the data).
char* HTInputSocket_getBlock(HTInputSocket* isoc, int* length);
int HTInputSocket_refill(HTInputSocket* isoc);
// The next line (a new string, without CR LF or LF); NULL at the end of the
// data when nothing of a new line was read, at a NUL byte (which stays
// unread), and for a line longer than HT_MAX_LINE_LENGTH, after which the
// input socket is in its error state.
char* HTInputSocket_getLine(HTInputSocket* isoc);
// Reads a header section (HTMIMEHeaderReader) from the input: what is
// buffered first, then further reads, until the section ended or was
// refused, or the data ended (then the reader is finished: the lines that
// came are complete, and the section stays unended). What follows the
// section stays buffered for the next reader. The reader's state.
HTMIMEHeaderCheck HTInputSocket_readHeader(HTInputSocket* isoc, HTMIMEHeaderReader* reader);
// The first line of an HTTP reply that begins with what is meant as a status
// line (HTStartsStatusLine), whether or not it fits one (HTReadStatusLine
// tells); NULL (nothing consumed) when the data does not begin so. Reads
// until 20 bytes, a LF or the end of the data are buffered before it
// decides.
char* HTInputSocket_getStatusLine(HTInputSocket* isoc);
BOOL HTInputSocket_seemsBinary(HTInputSocket* isoc);  // high bit in the first 20 bytes
// Whether a copy has passed on all that its sink wants; context is the
// caller's.
typedef BOOL HTCopyDone(void* context);
// Copies the rest of the input into the sink as HTCopySocketToStream does:
// what is buffered first, then the socket in large reads, until the data
// ends or, when `done` is given, until it says YES (asked before each
// read). The count passed to the sink, or -1 after a read error, also one
// the input met before (errno tells why; the input is then in its error
// state).
int HTInputSocket_copyToStream(HTInputSocket* isoc, HTStream* sink, HTCopyDone* done, void* context);
// Copies the rest of the socket into fp through buffer (4096 bytes): 0 at
// the end of the data, 2 after a read error.
int HTOutputBinary(char* buffer, int socket, FILE* fp);
void HTInputSocket_startBuffering(HTInputSocket* isoc);
void HTInputSocket_stopBuffering(HTInputSocket* isoc);
int HTInputSocket_getBuffer(HTInputSocket* isoc, char** text);

// How a request body read with HTInputSocket_readBody ended.
enum HTBodyResult { HT_BODY_WHOLE, HT_BODY_CUT, HT_BODY_REFUSED };
// Takes one block of a body; NO when it cannot take it (nor any more).
typedef BOOL HTBodyTaker(void* context, const char* block, int length);
// Bytes of a body that buy one second more: a body that keeps coming at
// this rate is never cut by its time-out, one that drips or stalls is.
constexpr long HT_BODY_MIN_RATE = 500;
// Hands the next `length` bytes of the input (a request body) to take, a
// block at a time as they arrive, waiting `seconds` at most in all, and a
// second more for every HT_BODY_MIN_RATE bytes that arrive, but never more
// than `seconds` for the next block (0: no bound). The time take spends is
// not counted. Bytes after the body stay unread. HT_BODY_REFUSED when take
// refused a block. HT_BODY_CUT when the input ended or failed first, or the
// time ran out: after the time ran out the input is in its error state
// (ETIMEDOUT).
HTBodyResult HTInputSocket_readBody(HTInputSocket* isoc, long long length, long seconds, HTBodyTaker* take,
                                    void* context);

// CR LF to LF.
HTStream* HTNetToText(HTStream* sink);

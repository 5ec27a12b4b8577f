// HTInputSocket: the input socket through which every peer is read: a
// 4096-byte read buffer on a socket, its line, header-section and status-line
// readers, the copy of what is left into a stream, and the reading of a
// request body in bounded time.
#pragma once
#include <cstdio>

#include "HTMIME.h"
#include "HTStream.h"
#include "HTUtils.h"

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
// the end of the data, 2 after a read error. Only the tests call it.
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

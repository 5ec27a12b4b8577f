// HTWriter: the stream that buffers output for a socket; the server's reply
// to its client goes through one. Writes never raise SIGPIPE and send
// everything; after a failed write the stream drops further output.
#pragma once
#include <cstddef>

#include "HTStream.h"

// Called when a write finds the connection closed by the peer (EPIPE or
// ECONNRESET), before the stream starts dropping output; NULL: nothing is
// called. The server sets it to end a serving process as a broken pipe does.
extern void (*HTWriter_brokenPipe)();

// The bytes the socket writers of this process have handed to their sockets
// since the count was last set back: what a reply cut short really sent.
// Both may be called in a signal handler.
long long HTWriter_sentBytes();
void HTWriter_resetSentBytes();

// A SocketWriter (class "SocketWriter") that closes the socket when freed.
HTStream* HTWriter_new(int socket);
// The same constructor under its second name, which no program calls.
HTStream* HTWriter_newPlain(int socket);
// A SocketWriter that leaves the socket open when freed.
HTStream* HTWriter_newNoClose(int socket);

// Writes the whole block to a socket, or to another descriptor set not to
// block (a pipe), resuming after short writes, and waits for the peer to
// take it *left_ms milliseconds at most in all: the time waited is taken
// off (LONG_MAX: no bound). The bytes written, or -1 with errno set
// (ETIMEDOUT when the time ran out, EPIPE when the peer is gone). A socket
// write never raises SIGPIPE; a pipe's does, as write() does.
int HTWriter_writeWithin(int fd, const char* data, size_t length, long* left_ms);

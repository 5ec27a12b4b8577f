// HTWriter: the stream that buffers output for a socket; the server's reply
// to its client goes through one. Writes never raise SIGPIPE and send
// everything; after a failed write the stream drops further output.
#pragma once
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
// The same constructor under its second name.
HTStream* HTWriter_newPlain(int socket);
// A SocketWriter that leaves the socket open when freed.
HTStream* HTWriter_newNoClose(int socket);

// rfc931: the ident client. Asks the identification service (RFC 931/1413)
// of a client's host who owns the client's end of a connection.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

// Port of the identification service (113); tests point it elsewhere.
extern int rfc931_port;
// Seconds a lookup may take at most (30).
extern int rfc931_timeout;

// The user that owns the connection between remote (the client's end) and
// local (the server's end), from a buffer that the next lookup overwrites,
// or "unknown". Never takes longer than rfc931_timeout seconds.
const char* rfc931_lookup(const sockaddr_in* remote, const sockaddr_in* local);

// Binds the socket to local, then connects it to remote: the connect result
// (a non-blocking socket gives -1 with EINPROGRESS), or -1 when the bind
// fails.
int ident_connect(int socket, const sockaddr* local, const sockaddr* remote, socklen_t length);

// HTTP: the client of the "http" protocol. It sends one HTTP/1.0 request
// built from the request record and the library settings and reads the
// status line by the one reader of status lines (HTReadStatusLine), passing
// over interim 1xx replies for the final one: a reply that does not begin
// with what is meant as a status line is an HTTP/0.9 body, one whose status
// line does not fit is a bad reply. Then it acts on the code: delivers the
// body through the stream stack (a MIME message whose body ends before its
// Content-Length fails the load), follows redirections (301, 302, 303, 307,
// 308) up to a limit, and after a 401 has the client-authorization module ask
// for credentials and load again. In proxy mode it sends the header block the
// server prepared, forwards the client's request body and passes the
// origin's reply on once its header section is checked (HTTPProxyReply), up
// to the end of the body its Content-Length names; a reply cut short of that
// fails the load, its chain aborted. The loader is in HTTP.cpp, the reading
// of a reply in HTTPReply.cpp and the proxy's forwarder in HTTPProxy.cpp.
#pragma once
#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTFormat.h"
#include "HTTCP.h"

// One per load, stored in the request's `connection` while it lasts.
struct HTTPConnection : HTNetConnection {
    int reserved;  // stays 0
};

// The load function of "http": an HTLoadStatus, or the negative result of a
// failed system call or error entry (the reason is on the error stack).
// A chain it built on the request's output stream is ended (free after
// success, abort after failure) and `output_stream` set to NULL; when it
// fails before building one, the output stream stays the caller's.
int HTLoadHTTP(HTRequest* request);

// Sends the request for `url` on the connection's socket: the bytes written,
// negative on failure. Path and Referer bytes up to 0x20 and 0x7F go out
// percent-encoded; a Referer carries no user information and no fragment.
int HTTPSendRequest(HTRequest* request, HTTPConnection* connection, const char* url);

// Delivers the rest of the connection (what its input holds first) through a
// stream for `format`: HT_LOADED, or HT_ERROR when no stream could be built
// or the transfer was cut (the stream is then aborted): by a read error, or,
// for "kiv/mime", inside the header section or (but for HEAD) before as many
// body bytes as Content-Length names. With use_cache and HTCacheDir set, a
// cache copy is written beside it.
int HTTPBodyToStream(HTRequest* request, HTTPConnection* connection, HTAtom* format, BOOL use_cache);

// In proxy mode, once the request went out: reads the origin's reply from
// the connection's socket and passes it into the request's output stream,
// its whole header section read and checked first. Refused before anything
// goes out: a reply without a status line or with one that does not fit
// (HTReadStatusLine), a section the one reader of header sections refuses,
// a Content-Length that is not one decimal number or lines of it that
// disagree, a folded line, a line without a colon, a control byte in a
// field's value, a body in a transfer coding, a switch of protocols, and a
// reply cut inside its header. What goes on is a status line of the
// proxy's own version (HTTP/1.0) with the origin's code and reason, the
// origin's lines as they came (of equal Content-Length lines the first
// alone), and the body no further than its Content-Length names; a reply
// without a body (to HEAD, a 204 or 304) ends at its header. Interim
// replies (1xx) are dropped: the final reply that follows goes on, and
// without one the reply is refused. Cleans the connection up. HT_LOADED;
// else a negative result with the reason on the error stack: a refused
// reply leaves the output stream to the caller, one cut after its header
// aborts it.
int HTTPProxyReply(HTRequest* request, HTTPConnection* connection);

// Reads the rest of the header of a redirection (301, 302, 303, 307, 308)
// for its first Location (or URI) field: the anchor of that address resolved
// against the document's own, or NULL (an error entry says why: no such
// field, a header section the reader refuses, another kind of address).
// Only http, ftp, gopher and news addresses are followed.
HTAnchor* HTTPRedirect(HTRequest* request, HTTPConnection* connection, int code);

// Reads the rest of the header of a 401 reply into the request: the offered
// schemes (`auth_offered`), their parameters (`auth_params`) and the
// protection template (`auth_template`), replacing what it held. NO, with
// none offered and an error entry saying why, for a header section the
// reader refuses.
BOOL parse_401_headers(HTRequest* request, HTInputSocket* input);

// Closes the connection's socket (when it has one), frees its input and the
// record, and clears the request's `connection`: the result of the close, 0
// without a socket, -1 for NULL.
int HTTPCleanup(HTTPConnection* connection);

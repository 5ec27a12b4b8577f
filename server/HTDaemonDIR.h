// HTDaemonDIR: what shapes the server's answers outside the normal flow of a
// document: the filter streams for HEAD and for proxied replies, the single
// error reply that every refusal goes through, the error page made from a
// request's error stack, and the server's non-interactive dialogue hooks.
// Request handling lives here too: one request served on one connection.
#pragma once
#include <string>

#include "HTAccess.h"
#include "HTStream.h"
#include "HTUtils.h"

// The address that error pages link to as the server's home page.
extern const char* const ServerHomeAddress;

// HEAD: passes the header section (up to the empty line) and drops the rest;
// the reply's contentLength becomes 0 at the end.
HTStream* HTHeadStream(HTStream* target);
// Proxied http: replies: passes everything, counting the bytes after the
// header section into the reply's contentLength at the end.
HTStream* HTBodyStream(HTStream* target);

// Logs the error and sends an error page with this status (the message is
// also the reason phrase) into the request's output stream, which it ends and
// clears; without a request or an output stream it only logs. The message is
// markup: text from the client in it must be escaped (HTEscapeHTML) by the
// caller. HT_LOADED.
int HTLoadError(HTRequest* request, int status, const char* message);
// HTLoadError with the message made from a format holding one "%s", which is
// filled with client_text escaped for HTML ("-null-" for NULL).
int HTLoadErrorFor(HTRequest* request, int status, const char* format, const char* client_text);

// Safe stream calls: -1 when s (or text) is NULL, else 0.
int stream_put_string(HTStream* s, const char* text);
int stream_free(HTStream* s);

// Text made safe for HTML content and quoted attribute values: & < > " as
// entities. A new string; NULL stays NULL.
char* HTEscapeHTML(const char* text);
// Text made safe for a trace or log line: bytes outside 0x20-0x7E as \xnn
// (lower-case digits, as in the server's logs).
std::string HTPrintable(const char* text);

// ---------------------------------------------------------------------------
// Request handling

// Serves one request on the connection: reads it, has it translated and
// authorized, runs as the user the protection names, answers by the way
// that applies and writes the access-log line. Always 0.
int HTHandle(int socket);
// How the switch to the request's user and group went.
enum HTRunAs : int {
    RUN_AS_DONE = 0,      // switched, or nothing to switch (not root)
    RUN_AS_FAILED = 1,    // the group or user id could not be set
    RUN_AS_OTHER_IDS = 2  // a later pass of the request needs other ids than it runs as
};
// Run-as step of request handling: when the process runs as root it becomes
// the authenticated user (SetUid, never an account with uid or gid 0) or the
// protection's user and group.
HTRunAs run_as_request_user();
// Empties the per-request records (HTReq, HTReply) and the library's proxy
// header block.
void reset_request_state();
// Derives HTReq.path (decoded, simplified, dot segments resolved) and
// HTReq.keywords from HTReq.url; a path that would climb above the root is
// refused as DOT-DOT IN URL.
void split_request_url();
// A path with every run of slashes made one slash; in an address with a
// scheme and host (http://host//a), the path after the host.
std::string collapse_slashes(const char* name);
// The proxy path: fetches HTReq.translated for the client (through the cache
// when there is one) into the request's output stream. HT_LOADED when the
// document reached the client, HT_ERROR when an error reply went out in its
// place or the transfer failed, HT_BAD_ARGUMENT without a request.
int serve_proxy_request(HTRequest* request);

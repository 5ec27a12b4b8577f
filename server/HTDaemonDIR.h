// HTDaemonDIR: what shapes the server's answers outside the normal flow of a
// document: the filter streams for HEAD and for proxied replies, the single
// error reply that every refusal goes through, the error page made from a
// request's error stack, and the escaping of text for pages and log lines.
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
// Sends the error page as HTLoadError does for a request the server does
// not carry out by its choice, not by a fault: the error-log line carries
// tag in place of [ERROR], the request's address and why.
int HTLoadRefusal(HTRequest* request, int status, const char* message, const char* tag, const char* why);
// HTLoadError with the message made from a format holding one "%s", which is
// filled with client_text escaped for HTML ("-null-" for NULL).
int HTLoadErrorFor(HTRequest* request, int status, const char* format, const char* client_text);
// Sends the error page made from the request's error stack into its output
// stream, which it ends and clears; when a document had begun there (its
// chain has ended the stream) the stream is only cleared. The reply's status
// follows the first error shown; a proxied reply that the loader refused
// gets its error-log line, with the reason. The server's HTErrorMsg hook is
// this.
void HTErrorStackReply(HTRequest* request);

// Safe stream calls: -1 when s (or text) is NULL, else 0.
int stream_put_string(HTStream* s, const char* text);
int stream_free(HTStream* s);

// Text made safe for HTML content and quoted attribute values: & < > " as
// entities. A new string; NULL stays NULL.
char* HTEscapeHTML(const char* text);
// Text made safe for a trace or log line: bytes outside 0x20-0x7E as \xnn
// (lower-case digits, as in the server's logs), but for the UTF-8 letters
// that may be shown as they are.
std::string HTPrintable(const char* text);

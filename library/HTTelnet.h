// HTTelnet: the "telnet", "tn3270" and "rlogin" schemes. A session is handed
// to the program of the scheme's name for a local user, explained for a
// remote one, and refused when the caller wants a stream.
#pragma once
#include "HTUtils.h"

struct HTRequest;

// HT_NO_DATA after a session was started or explained; HT_NO_ACCESS_MODULE
// when the request has an output stream; an HTErr_BadRequest entry's
// result, and no session, for an address that does not fit the grammar of
// an address (HTAddress_new); an HTErr_NoRemoteHost entry's result, and no
// session, for an IPv6 host (HTRequest_refuseIPv6).
int HTLoadTelnet(HTRequest* request);
// Starts or explains a session for the host part "[user[:password]@]host[:port]"
// of an address of this access scheme, read as the authority of an
// address (a password goes nowhere; an IPv6 host is not passed on);
// HT_NO_DATA.
int HTTelnet_session(const char* access, const char* host_part);
// Cleans a user name, host name or port in place for use on a command line:
// leading '-' and '+' go, then everything but letters, digits and . _ + -.
void HTTelnet_safe(char* text);

// HTTCP: the library's layer over sockets and the resolver: the local host's
// full name and domain, the weighted cache of host addresses, connecting and
// accepting.
#pragma once
#include "HTUtils.h"

// The full local host name (lower case, without a trailing dot), computed
// once; NULL when the system gives none.
const char* HTGetHostName();
void HTSetHostName(const char* host);
// The part of the full host name after its first dot; NULL when there is no
// name or the name has no dot.
const char* HTGetDomainName();
// Completes a host name as HTGetHostName does with the system's: a name
// without a dot gets the "domain" of the resolver configuration ("resolv",
// else "resolv.conf", in the directory named by ETC, default "/etc/"); the
// result is lower case without one trailing dot. A new string; NULL for NULL.
char* HTTCP_fullHostName(const char* name);
// Forgets the kept host name, so that the next HTGetHostName asks the system
// and the resolver configuration again: for tests, and for re-reading after
// a configuration change.
void HTTCP_resetHostName();

// The system's text for the current errno.
const char* HTErrnoText();
// Traces a failed system call with its errno; returns minus errno.
int HTReportErrno(const char* syscall);

// HTTCP: the library's layer over sockets and the resolver: the local host's
// full name and domain, the weighted cache of host addresses, connecting and
// accepting.
#pragma once
#include <netdb.h>
#include <netinet/in.h>

#include <ctime>

#include "HTAtom.h"
#include "HTHostHooks.h"
#include "HTUtils.h"

struct HTInputSocket;
struct HTRequest;

// The common head of every protocol's connection record.
struct HTNetConnection {
    int socket;            // -1 when none
    HTInputSocket* input;  // or NULL
    int tries;             // connection attempts made on a multi-homed host
    BOOL dot_terminated;   // data ends with a line holding a single "."
    HTRequest* request;    // whose error stack receives connection errors
};

// One cached host and all its addresses, each with a weight.
struct HTTCPCacheElement {
    HTAtom* host;        // host name without port
    int hits;            // lookups answered from this entry
    int addrlength;      // bytes of one address
    int homes;           // number of addresses
    int home;            // index of the address in use
    char** addresses;    // homes + 1 pointers, NULL-terminated
    float* weights;      // homes weights, all 0 at first
};

// The host cache: HTTCPCacheElement records, newest first; NULL until the
// first entry is made.
extern HTList* HTTCPCache;
extern int HTTCPCacheSize;   // bound on cached hosts (512)
extern int HTTCPCacheCount;  // hosts cached now

// The accept loop of HTDoAccept: how many tries (30) and the seconds slept
// after each failed one (1).
extern int HTAcceptTries;
extern unsigned int HTAcceptWaitSeconds;

// Reads a decimal number at *cursor (advancing it past all its digits);
// *status becomes -3 when there is no digit and -4 when the value is above
// max (both give 0), else it is left alone.
unsigned int HTParseCardinal(int* status, char** cursor, unsigned int max);

void HTTCPCacheRemoveElement(HTTCPCacheElement* element);
// A port after a colon is ignored.
void HTTCPCacheRemoveHost(const char* host);
// Removes the entry with the fewest hits (the oldest of equals).
void HTTCPCacheGarbage();
// Caches a host with the IPv4 addresses of a resolver answer (duplicates are
// kept once); NULL with a trace when an argument is NULL or the answer holds
// no IPv4 address.
HTTCPCacheElement* HTTCPCacheAddElement(HTAtom* host, const struct addrinfo* answer);
// Adds a connect time (seconds) to the weight of the address in use of a
// host and lets the others decay. A port after a colon is ignored.
void HTTCPAddrWeights(const char* host, time_t deltatime);
// "a.b.c.d" of the address, in a buffer that the next call overwrites.
const char* HTDottedAddress(struct sockaddr_in* sin);
// Fills in the address of a host from the cache or the resolver: with
// use_cur NO a multi-homed host gives its lightest address. The number of
// addresses of the host, or -1.
int HTGetHostByName(const char* host, struct sockaddr_in* sin, BOOL use_cur);
char* HTPeerName(int soc);  // new string, or NULL
// Fills in the address and, after a colon, the port (1..65535) of
// "host[:port]", read as the authority of an address (HTAddress_new): 0
// for a numeric host, the number of addresses of a named host, -1 on
// failure (no host, an IPv6 host, a port that does not fit).
int HTParseInet(struct sockaddr_in* sin, const char* str, BOOL use_cur);
void HTSetMailAddress(const char* address);
const char* HTGetMailAddress();  // login@full-host-name, or NULL
// The host and port HTDoConnect connects to for an address (a new string
// and *port): the host of its one parse (HTAddress_new), and the port
// written in it, else defaultport. NULL for an address that does not fit,
// with the reason in *why (when given), or that names no host (*why NULL).
char* HTConnectTarget(const char* url, unsigned short defaultport, unsigned short* port, const char** why);
// Connects net->socket to the host and port of an address (HTConnectTarget),
// trying every address of a multi-homed host; 0 when connected, negative
// otherwise (the reason is on net->request's error stack). An address that
// does not fit the grammar of an address gets an HTErr_BadRequest entry
// and no connection. *addr (when given) receives the peer address in host
// byte order.
int HTDoConnect(HTNetConnection* net, const char* url, unsigned short defaultport,
                unsigned long* addr, BOOL use_cur);
// Accepts a connection on the listening net->socket: the new socket, or -1.
int HTDoAccept(HTNetConnection* net);

// Empties the host cache: for tests, and for starting over after a
// configuration change.
void HTTCP_clearCache();
// Forgets the kept mail address, so that the next HTGetMailAddress computes
// it again.
void HTTCP_resetMailAddress();

// The local host name that the host hook HTGetHostName (HTHostHooks.h)
// gives: the kept name, else the system's name completed with the domain of
// resolver_file (NULL: the library's resolver file, that of
// HTTCP_fullHostName) and kept. NULL when the system gives no name or it is
// empty.
const char* HTTCP_localHostName(const char* resolver_file);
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

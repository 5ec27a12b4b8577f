// HTDaemon: the state that every part of the server shares: the process-wide
// state that the parent sets up and every child inherits, and the records of
// the one request a serving process handles. All are plain process globals,
// one instance each; this module depends on nothing else of the server, so
// the tools can link it alone.
#pragma once
#include <netinet/in.h>
#include <sys/select.h>

#include <csignal>
#include <ctime>

#include "HTUtils.h"

// Defined by the modules that own them; the records only point to them.
enum HTAAStatus : int;    // outcome of translation and authorization
struct HTAACredentials;   // the authenticated user
struct HTAAProt;          // a protection setup
struct HTUidGid;          // the user and group to run as

// Process-wide state.
struct HTDaemonState {
    // Written in signal handlers as well as read there.
    volatile sig_atomic_t scriptPid;  // running CGI script while its time-out is armed, else 0
    const char* productName;     // "Zent-VEXAD"; the library's HTProductName
    const char* productVersion;  // "os2"; the library's HTProductVersion
    const char* statusProtocol;  // protocol word of every status line: "HTTP/1.0"
    int port;                    // listening port; 80 unless set up standalone
    int connectionCount;         // connections accepted by this process
    volatile sig_atomic_t surviveBrokenPipe;  // YES while a broken pipe must not end the child (it completes a copy)
    volatile sig_atomic_t sigpipeSeen;  // YES once SIGPIPE was survived in this child
    long cacheUsedK;             // parent's estimate of kilobytes in the cache tree
    char* gcReportName;          // owned: CacheRoot + "/" + GC_REPORT_NAME (HTCacheNames.h)
    int gcPid;                   // running collector child, 0 when none
    time_t lastGcTime;           // when a serving child was last told to collect
    time_t requestTime;          // time of the current request
    BOOL cacheTrace;             // cache traces on (-vc)
    BOOL veryVerbose;            // extra traces for requests and headers (-vv)
    int mode;                    // 0 standalone, 3 inetd
    int masterSocket;            // the listening socket (standalone); -1 when none
    fd_set socketMask;           // the sockets select() waits on
    int maxSocket;               // highest socket in socketMask plus 1
    BOOL foreground;             // YES: do not detach (-nobg, -v, -vv, -vc)
    BOOL detached;               // YES once the server detached itself
};

// Per-request state. "own" strings are freed when the request state is reset.
struct HTReqState {
    const char* reason;          // not owned: reason phrase of the status line
    int socket;                  // the connection socket
    char* requestLine;           // own: the request line as received
    char* url;                   // own: URL word of the request line
    char* path;                  // own: URL before the first '?', decoded and simplified
    char* keywords;              // own: text after the first '?' as received, else NULL
    char* translated;            // own: local file name, or the URL a proxy fetches
    char* script;                // own: the script file to run
    char* pathInfo;              // own: PATH_INFO for a script
    char* pathTranslated;        // own: PATH_TRANSLATED for a script
    char* location;              // own: Location of a redirection
    char* lastModified;          // own: Last-Modified date text of the local document
    char* expires;               // own: Expires date text for the reply
    char* metaFile;              // own: the document's meta-information file
    char* authParams;            // own: parameters of the client's Authorization field
    char* extraHeaders;          // own: complete extra header lines for the reply
    HTAAStatus aaStatus;         // outcome of translation and authorization
    char* userAgent;             // own: the client's User-Agent value
    char* referer;               // own: the client's Referer value
    time_t ifModifiedSince;      // client's If-Modified-Since, 0 when none
    int exitCode;                // the serving child's exit status
    long long cachedBytes;       // bytes stored in the cache by this request
    BOOL fromCache;              // the reply was sent from a cached copy
    BOOL isProxy;                // handled as a proxy request
    HTAACredentials* user;       // not owned: authenticated user, NULL when none
    HTAAProt* currentProt;       // not owned: protection that applies
    HTAAProt* defaultProt;       // not owned: default protection of DefProt rules
    HTUidGid* uidgid;            // not owned: user and group of the current protection
    BOOL noCache;                // the client sent "Pragma: no-cache"
    char* clientProtocol;        // own: "HTTP/..." word of the request line, else NULL
    HTAACredentials* pathUser;   // not owned: the user let in to pathTranslated, NULL when none
};

// The reply record.
struct HTReplyState {
    int status;         // HTTP status; 0 until set
    int headerLength;   // bytes sent before the body: the header section (or
                        // the <PLAINTEXT> line of an HTTP/0.9 reply)
    long long contentLength;  // body bytes; 0 = unknown
    BOOL headersSent;   // YES once a header section was composed
};

// The client connection.
struct HTConnInfo {
    int socket;               // the connection; 0 in inetd mode
    sockaddr_in remote;       // the peer
    sockaddr_in local;        // local side of the ident query
    char* remoteAddr;         // own: the peer's dotted address (the library's HTClientHost)
    char* remoteHost;         // own: the peer's host name when looked up and known, else NULL
    const char* identUser;    // not owned: the ident answer, or NULL
};

extern HTDaemonState HTDaemon;  // process-wide state
extern HTReqState HTReq;        // the request being served
extern HTReplyState HTReply;    // its reply
extern HTConnInfo HTConn;       // its client connection

// Puts value (owned, or NULL) into an owned text field of the per-request
// state and frees the text the field held. The field changes first: signal
// handlers read these fields (a crash or a broken pipe names the request
// line) and must never meet freed memory.
void HTReq_set(char** field, char* value);

// The process-id file the server wrote for itself. It goes when the server
// ends (TERM, INT, a crash or an exit of the parent), and only while it
// still holds this process's id: a file that a later server wrote is left.
void HTDaemon_notePidFile(const char* name);
// Removes the noted file when it holds the id of the calling process. Only
// system calls on a name kept before, so a signal handler may call it.
void HTDaemon_removePidFile();

// HTNews: the news client. It talks NNTP to one news server over a
// connection kept between loads and writes HTML: the list of newsgroups, an
// index of a newsgroup's articles (or a range of them), or one article with
// its header made into a title and links.
#pragma once
#include "HTUtils.h"

struct HTRequest;

// HT_LOADED when a page was produced; HT_ERROR with the reason on the
// request's error stack otherwise; 0 for an empty address.
int HTLoadNews(HTRequest* request);

// The command a load of a news address sends, without its CR LF (a new
// string), from the one name of the address (HTAddress_name, never cut):
// "LIST NEWSGROUPS" for a name with a '*', "ARTICLE <id>" for a message-id
// (a name with an '@'), else "GROUP " and the group before any '/'; "" for
// an empty name. NULL, with *why when given, when the text is no news
// address or its name cannot be sent.
char* HTNews_loadCommand(const char* address, const char** why);

// The news server's name, "host" or "host:port" (119 by default): the
// NNTPSERVER variable, else the first word of /usr/local/lib/rn/server,
// else what HTSetNewsHost gave, else "news". NULL before initialisation.
const char* HTGetNewsHost();
void HTSetNewsHost(const char* name);
// Chooses the server and finds its address; NO (after an alert) when the
// name cannot be resolved.
BOOL HTNews_init();
// Sends a command (NULL: none) and reads one response line: its status, or
// a negative number when the connection failed or the line does not start
// with a status of exactly three digits (the connection is then closed).
int HTNews_command(const char* command);
// Closes the kept connection and forgets the chosen server, so that the next
// load starts over: for tests, and after a configuration change.
void HTNews_reset();

// The longest news line read whole (bytes); the rest of a longer line comes
// as further pieces of the same line.
constexpr int HT_NEWS_MAX_LINE = 65536;
// The longest command sent (the protocol's bound, CR LF included); a longer
// one is refused.
constexpr int HT_NEWS_MAX_COMMAND = 512;

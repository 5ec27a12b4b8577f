// HTScript: CGI scripts. Finds the script a request names, builds its
// argument vector and CGI/1.1 environment, starts it with its input and
// output on pipes (an "nph-" script writes to the client itself), feeds it
// the request body and turns its output into the reply. A script that
// answers with a local address has the request handler serve that instead.
#pragma once
#include <cstdio>

#include "HTAccess.h"
#include "HTStream.h"
#include "HTUtils.h"

// Server-made environment entries at most (the server-wide ones included).
constexpr int CGI_ENV_VAR_CNT = 100;
// Extra header lines of a script's answer kept for the reply.
constexpr int HT_SCRIPT_MAX_EXTRA_LINES = 100;

// YES when the script found is a CGI script, NO for a pre-parsed one
// (".pp"): those get the query as ready-made arguments and no HTTP_
// variables.
extern BOOL isCgi;

// Runs HTReq.script and produces the reply: HT_LOADED, HT_REDIRECTED_ON_FLY
// when the script answered with a local address (HTReq.location; the output
// stream is then untouched), HT_BAD_ARGUMENT without a request, or the
// result of HTLoadError after an error reply.
int HTCallScript(HTRequest* request);

// Reads a script's output and writes the reply into sink, which it ends
// (except for HT_REDIRECTED_ON_FLY, which writes nothing). HT_LOADED,
// HT_REDIRECTED_ON_FLY, or HT_BAD_ARGUMENT when an argument is NULL.
int HTLoadScriptResult(FILE* output, HTStream* sink, HTRequest* request);

// The argument vector: the script, for a pre-parsed script the path info,
// then the query words (a search) or, for a pre-parsed script, the form
// fields cut into "name=" and value. Kept by the module until the next call;
// NULL without a request.
char** HTScriptArgv(HTRequest* request);

// The environment: the inherited entries that are not reserved CGI names,
// then SERVER_SOFTWARE, SERVER_NAME and SERVER_PORT; a later call drops the
// entries made for the previous request.
void HTInitScriptEnv();
// Forgets the environment, so that the next use makes it afresh (after a
// reload, which may name another host).
void HTResetScriptEnv();
// Appends "name=value" (NULL value: empty) unless CGI_ENV_VAR_CNT entries
// were made already or name is NULL.
void HTPutScriptEnv(const char* name, const char* value);
// The complete environment for this request (kept by the module).
char** HTScriptEnv(HTRequest* request);
// Whether an inherited "NAME=value" entry is one the server makes itself:
// a reserved CGI name, whole, or any HTTP_ name.
BOOL is_reserved_cgi_name(const char* entry);
// Every '+' becomes a blank, in place.
void plus_to_space(char* s);

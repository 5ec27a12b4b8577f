// HTScript: CGI, pre-parsed and NPH scripts.
#pragma once
#include "HTAccess.h"

// Runs the script that HTReq names and produces the reply: HT_LOADED,
// HT_REDIRECTED_ON_FLY when the script answered with a local address, or
// the result of the error reply.
int HTCallScript(HTRequest* request);

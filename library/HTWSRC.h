// HTWSRC: turns a WAIS source description ("application/x-wais-source") into
// an HTML page naming the database, with links to it directly and through a
// WAIS-to-HTTP gateway, and its maintainer, host and description.
#pragma once
#include "HTFormat.h"
#include "HTUtils.h"

// The gateway base of the second link; NULL stands for HTDefaultWAISGateway.
extern char* HTWAISGatewayBase;

// The converter from "application/x-wais-source" (HTConverter signature):
// the page goes to HTML_new of the same arguments. Freeing the stream writes
// the page; aborting it aborts the page, so that a cut source never ends as
// a complete page.
HTStream* HTWSRCConvert(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                        HTStream* output_stream);

// The value of a hexadecimal digit, 0 for any other character.
int HTWSRC_hexValue(char c);

// HTSeams: what kiv calls of modules that are not built yet (the command
// loop, the lists and the history). Each stand-in gives the documented
// failure result; the real module replaces it.
#pragma once
#include "HTAnchor.h"
#include "HTFormat.h"
#include "HTMLDTD.h"
#include "HTStream.h"
#include "HTUtils.h"
#include "HTML.h"  // the converters of "text/html"
#include "SGML.h"  // SGML_begin
#include "HTTeXGen.h"  // HTMLToTeX

// The command loop, the reference list and the history.
BOOL do_command();
void list_references(BOOL titles);
void HTHistory_record(HTAnchor* anchor);

// HTInit: kiv's format set-up (the converters the stream stack may choose
// for a request). Its built-in suffix table, the HTSuffixInit hook, is with
// kiv's host hooks.
#pragma once
#include "HTList.h"

// Fill a request's conversions list: for showing documents in an
// interactive run, and for writing them to a file or standard output.
void HTInitFormats(HTList* conversions);
void HTInitFormatsForOutput(HTList* conversions);

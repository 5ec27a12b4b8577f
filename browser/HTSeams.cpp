// HTSeams: stand-ins for modules that are not built yet. Every definition is
// weak, so that the real module, once linked, takes its place: the command
// loop ends at once, and there are no lists and no history.
#include "HTSeams.h"

__attribute__((weak)) BOOL do_command() { return NO; }

__attribute__((weak)) void list_references(BOOL) {}

__attribute__((weak)) void HTHistory_record(HTAnchor*) {}

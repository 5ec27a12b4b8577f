// HTFile: local files, their suffixes and the description of their content.
#include "HTFile.h"

// SEAM: no suffix table yet. Until the suffix bindings of local files exist,
// every format is one without a registered suffix, for which the answer is "".
const char* HTFileSuffix(HTAtom*) { return ""; }

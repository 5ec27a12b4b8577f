// HTPlain: text/plain into a text object.
#include "HTPlain.h"

HTStream* HTPlain_new(HTRequest*, void*, HTAtom*, HTAtom*, HTStream*) { return nullptr; }

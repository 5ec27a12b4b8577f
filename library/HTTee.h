// HTTee: a stream that copies one data flow into two streams, the first
// always before the second.
#pragma once
#include "HTStream.h"

// A new stream of class "Tee" feeding s1 and then s2.
HTStream* HTTee(HTStream* s1, HTStream* s2);

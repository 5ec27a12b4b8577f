// HTTee: a stream that copies one data flow into two streams, the first
// always before the second.
#pragma once
#include "HTStream.h"

// A new stream of class "Tee" feeding s1 and then s2. When one of them is
// NULL, the other is returned as it is (NULL when both are).
HTStream* HTTee(HTStream* s1, HTStream* s2);

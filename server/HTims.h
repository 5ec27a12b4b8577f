// HTims: the If-Modified-Since filter for proxied replies. It holds back the
// header section of a complete HTTP reply and either turns the reply into
// "304 Not modified" without a body, when it is a 200 reply whose
// Last-Modified is not newer than the client's date, or passes it on
// unchanged: a reply of any other status (a 404, a redirection) and one
// whose status line does not fit go on as they came.
#pragma once
#include <ctime>

#include "HTStream.h"

// Room for the held header section, its terminator included. A longer
// section is passed on unchanged, as is a reply that ends before its empty
// line and one whose section the reader of header sections refuses.
constexpr int HT_IMS_BUFFER_SIZE = 8096;

// A new filter in front of target for a client copy dated ims.
HTStream* HTIfModSinceStream(time_t ims, HTStream* target);

// HTGuess: the stream that types data of unknown format from its first
// characters (their kinds and a few signatures), sets the request's content
// type and encoding, builds the stream stack for that type and hands it
// everything seen so far and everything that follows.
#pragma once
#include "HTAccess.h"
#include "HTStream.h"
#include "HTUtils.h"

// A new Guess stream for the request. Its class is "Guess".
HTStream* HTGuess_new(HTRequest* request);

// YES when the first '<' of text opens <HTML>, <HEAD, <TITLE>, <BODY>,
// <PLAINTEXT> (any case) or a heading tag such as <H1>.
BOOL HTGuess_isHTML(const char* text);

// Decides a Guess stream's type now and builds its target; YES when a target
// was built. A stream that is not a Guess stream gives NO. Only the tests
// call it: a Guess stream decides by itself once it has seen enough.
BOOL HTGuess_decide(HTStream* guess);

// HTChunk: a growable byte buffer for building strings and bodies piece by
// piece. The data is NUL-terminated only after HTChunkTerminate.
#pragma once
#include "HTUtils.h"

struct HTChunk {
    int size;       // bytes in use
    int growby;     // allocation step
    int allocated;  // bytes allocated
    char* data;     // NULL until the first byte is stored
};

HTChunk* HTChunkCreate(int growby);
void HTChunkFree(HTChunk* ch);
void HTChunkClear(HTChunk* ch);
void HTChunkPutc(HTChunk* ch, char c);
void HTChunkEnsure(HTChunk* ch, int s);
void HTChunkTerminate(HTChunk* ch);
void HTChunkPuts(HTChunk* ch, const char* s);

// HTChunk: a growable byte buffer.
#include "HTChunk.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
// A step below 1 would never grow the buffer: treat it as 1.
int step_of(const HTChunk* ch) { return ch->growby < 1 ? 1 : ch->growby; }
}  // namespace

HTChunk* HTChunkCreate(int growby) {
    auto* ch = static_cast<HTChunk*>(HTCalloc(sizeof(HTChunk), "HTChunk", "cretion of chunk"));
    ch->growby = growby;
    return ch;
}

void HTChunkClear(HTChunk* ch) {
    ::free(ch->data);
    ch->data = nullptr;
    ch->size = 0;
    ch->allocated = 0;
}

void HTChunkFree(HTChunk* ch) {
    if (!ch) return;
    ::free(ch->data);
    ::free(ch);
}

void HTChunkPutc(HTChunk* ch, char c) {
    if (ch->size >= ch->allocated - 1) {
        int step = step_of(ch);
        if (ch->allocated > INT_MAX - step) HTOutOfMemory("HTChunk", "HTChunkPutc");
        int grown = ch->allocated + step;
        ch->data = static_cast<char*>(HTRealloc(ch->data, grown, "HTChunk", "HTChunkPutc"));
        memset(ch->data + ch->allocated, 0, grown - ch->allocated);
        ch->allocated = grown;
    }
    ch->data[ch->size++] = c;
}

void HTChunkEnsure(HTChunk* ch, int needed) {
    if (ch->allocated >= needed) return;
    int step = step_of(ch);
    // Round up to the next multiple of the step, in 64 bits so that a size
    // near the int limit is reported, never wrapped into a short buffer.
    long long rounded = needed - ((static_cast<long long>(needed) - 1) % step + 1) + step;
    if (rounded > INT_MAX) HTOutOfMemory("HTChunk", "HTChunkEnsure");
    ch->data = static_cast<char*>(HTRealloc(ch->data, static_cast<size_t>(rounded), "HTChunk", "HTChunkEnsure"));
    ch->allocated = static_cast<int>(rounded);
}

void HTChunkTerminate(HTChunk* ch) { HTChunkPutc(ch, '\0'); }

void HTChunkPuts(HTChunk* ch, const char* s) {
    for (; *s; ++s) HTChunkPutc(ch, *s);
}

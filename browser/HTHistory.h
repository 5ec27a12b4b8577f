// HTHistory: the anchors the reader has been to in this run, newest first.
// The current document is the newest entry; each older entry is the anchor
// through which the reader left that document (after a followed link, the
// link's own child anchor). The moves return an anchor; the caller loads it.
// Beside it, the documents visited, numbered from 1 = the first visited:
// every document recorded, left or moved to stays there, also after BACK,
// once, as the anchor it was last reached or left through.
#pragma once
#include <vector>

#include "HTAnchor.h"
#include "HTUtils.h"

// Adds the anchor as the newest entry (duplicates allowed); NULL is ignored.
void HTHistory_record(HTAnchor* anchor);
// Drops the newest entry when there is an older one; the newest entry left,
// or NULL for an empty history.
HTAnchor* HTHistory_back();
// Whether there are at least two entries.
BOOL HTHistory_canGoBack();
// Takes the link n places after (before, for a negative n) the one through
// which the current document was reached, in the document that held it: the
// two newest entries become that link's destination and the link itself.
// The destination, or NULL with the history unchanged.
HTAnchor* HTHistory_moveBy(int n);
// Whether that link exists (its destination is not looked at).
BOOL HTHistory_canMoveBy(int n);
// The document visited numbered from 1 = the first; NULL outside 1..count.
HTAnchor* HTHistory_entry(int number);
// Whether more than one document was visited.
BOOL HTHistory_canRecall();
// That document, added as the newest entry unless it is the newest already.
HTAnchor* HTHistory_recall(int number);
// Replaces the newest entry by the anchor through which it is being left.
void HTHistory_leavingFrom(HTAnchor* anchor);

// The entries as they stand (newest first) with the documents visited, and
// putting them back: for a move whose load failed while the screen kept its
// document.
struct HTHistoryState {
    std::vector<HTAnchor*> path;
    std::vector<HTAnchor*> visited;
};
HTHistoryState HTHistory_snapshot();
void HTHistory_restore(const HTHistoryState& state);

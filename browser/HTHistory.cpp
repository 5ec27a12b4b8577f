// HTHistory: one process-wide list of anchors it does not own, and the
// documents visited.
#include "HTHistory.h"

#include "HTList.h"

namespace {

HTList* history = nullptr;  // NULL until the first record

// The documents visited, oldest first, one entry each: the anchor it was
// last reached or left through.
std::vector<HTAnchor*> visited;

void note_visit(HTAnchor* anchor) {
    if (!anchor) return;
    HTParentAnchor* document = HTAnchor_parent(anchor);
    for (HTAnchor*& entry : visited) {
        if (HTAnchor_parent(entry) == document) {
            entry = anchor;
            return;
        }
    }
    visited.push_back(anchor);
}

BOOL is_parent(HTAnchor* anchor) { return anchor->parent == anchor ? YES : NO; }

// The sibling n links along from the anchor the current document was
// reached through, and the children list it sits in; NULL when there is no
// such link or the current document was not reached through one.
HTAnchor* sibling_by(int n, HTList** siblings_out) {
    auto* last = static_cast<HTAnchor*>(HTList_objectAt(history, 1));
    if (!last || is_parent(last) || !last->parent) return nullptr;
    HTList* siblings = last->parent->children;
    *siblings_out = siblings;
    int position = HTList_indexOf(siblings, last);
    if (position < 0) return nullptr;
    long target = static_cast<long>(position) - n;
    if (target < 0 || target >= HTList_count(siblings)) return nullptr;
    return static_cast<HTAnchor*>(HTList_objectAt(siblings, static_cast<int>(target)));
}

}  // namespace

void HTHistory_record(HTAnchor* anchor) {
    if (!anchor) return;
    if (!history) history = HTList_new();
    HTList_addObject(history, anchor);
    note_visit(anchor);
}

BOOL HTHistory_canGoBack() { return HTList_objectAt(history, 1) ? YES : NO; }

HTAnchor* HTHistory_back() {
    if (HTHistory_canGoBack()) HTList_removeLastObject(history);
    return static_cast<HTAnchor*>(HTList_objectAt(history, 0));
}

HTAnchor* HTHistory_moveBy(int n) {
    HTList* siblings = nullptr;
    HTAnchor* target = sibling_by(n, &siblings);
    if (!target) {
        if (siblings) HTTrace(HT_TRACE_ALL, "HTHistory_moveBy: offset by %+d goes out of list %p.\n", n,
                              static_cast<void*>(siblings));
        return nullptr;
    }
    HTAnchor* destination = HTAnchor_followMainLink(target);
    if (!destination) return nullptr;
    HTList_removeLastObject(history);
    HTList_removeLastObject(history);
    HTList_addObject(history, target);
    HTList_addObject(history, destination);
    note_visit(target);
    note_visit(destination);
    return destination;
}

BOOL HTHistory_canMoveBy(int n) {
    HTList* siblings = nullptr;
    return sibling_by(n, &siblings) ? YES : NO;
}

HTAnchor* HTHistory_entry(int number) {
    if (number < 1 || static_cast<size_t>(number) > visited.size()) return nullptr;
    return visited[static_cast<size_t>(number) - 1];
}

BOOL HTHistory_canRecall() { return visited.size() >= 2 ? YES : NO; }

HTAnchor* HTHistory_recall(int number) {
    HTAnchor* entry = HTHistory_entry(number);
    if (!entry) return nullptr;
    if (HTList_objectAt(history, 0) != entry) HTList_addObject(history, entry);
    return entry;
}

void HTHistory_leavingFrom(HTAnchor* anchor) {
    if (HTList_isEmpty(history)) {
        HTTrace(HT_TRACE_ALL, "HTHistory_leavingFrom: empty history !\n");
        return;
    }
    HTList_removeLastObject(history);
    if (anchor) HTList_addObject(history, anchor);
    note_visit(anchor);
}

HTHistoryState HTHistory_snapshot() {
    HTHistoryState state;
    HTList* cur = history;
    while (auto* anchor = static_cast<HTAnchor*>(HTList_nextObject(&cur))) state.path.push_back(anchor);
    state.visited = visited;
    return state;
}

void HTHistory_restore(const HTHistoryState& state) {
    visited = state.visited;
    if (!history) {
        if (state.path.empty()) return;
        history = HTList_new();
    }
    while (HTList_removeLastObject(history)) {
    }
    for (auto it = state.path.rbegin(); it != state.path.rend(); ++it) HTList_addObject(history, *it);
}

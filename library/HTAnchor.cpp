// HTAnchor: parent anchors (one per document address, found through a table of
// 101 buckets), their child anchors, and the typed links between anchors.
#include "HTAnchor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "HTAccess.h"
#include "HTFWriter.h"
#include "HTParse.h"
#include "HTString.h"

namespace {

constexpr int HASH_SIZE = 101;
constexpr const char* MODULE = "HTAnchor";

HTList* adult_table[HASH_SIZE];  // parent anchors per bucket, made on first need

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The parents of the table by bucket and address (in lower case, as
// HTAnchor_equal compares), so that a page of many links does not walk a
// bucket for each: it finds what the walk would find.
std::unordered_map<std::string, HTParentAnchor*> parent_index;

std::string index_key(int bucket, const char* address) {
    std::string key = std::to_string(bucket) + ' ';
    for (const char* p = address; *p; ++p) key += ascii_lower(*p);
    return key;
}

// The named children of each parent by tag, so that a page of many named
// places and references to them does not walk the children for each: the
// newest child of that tag. A fragment's name is compared exactly, as HTML
// and URLs read it: #Argument and #argument are two places.
std::unordered_map<const HTParentAnchor*, std::unordered_map<std::string, HTChildAnchor*>> child_index;

std::string tag_key(const char* tag) { return tag; }

bool is_parent(const HTAnchor* a) { return static_cast<const HTAnchor*>(a->parent) == a; }

// A parent's bucket is chosen from the address its finder was given, which
// may differ from the stored (simplified) one, so a freed parent is looked
// for in every bucket.
void remove_from_table(HTParentAnchor* me) {
    for (int h = 0; h < HASH_SIZE; ++h) {
        if (!adult_table[h] || !HTList_removeObject(adult_table[h], me)) continue;
        const std::string key = index_key(h, me->address ? me->address : "");
        auto it = parent_index.find(key);
        if (it == parent_index.end() || it->second != me) return;
        parent_index.erase(it);
        // An older parent of the same address in the bucket is found from now on.
        HTList* cur = adult_table[h];
        while (auto* other = static_cast<HTParentAnchor*>(HTList_nextObject(&cur)))
            if (HTAnchor_equal(other->address, me->address)) {
                parent_index[key] = other;
                break;
            }
        return;
    }
}

// Parents whose deletion or link removal is under way. Deleting a parent
// that is on this list is refused, so a cycle of links cannot recurse without
// end nor free an anchor that an outer call is still working on.
std::vector<HTParentAnchor*> busy_parents;

bool is_busy(HTParentAnchor* p) {
    for (HTParentAnchor* b : busy_parents)
        if (b == p) return true;
    return false;
}

// Puts a parent on the busy list for the lifetime of the guard, unless an
// outer call already did.
class BusyGuard {
public:
    explicit BusyGuard(HTParentAnchor* p) : p_(p && !is_busy(p) ? p : nullptr) {
        if (p_) busy_parents.push_back(p_);
    }
    ~BusyGuard() {
        if (!p_) return;
        for (auto it = busy_parents.begin(); it != busy_parents.end(); ++it)
            if (*it == p_) {
                busy_parents.erase(it);
                break;
            }
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    HTParentAnchor* p_;
};

// Forgets that `source` links to `dest`, and deletes the destination's
// document anchor when nothing holds it.
void unlink_from(HTAnchor* source, HTAnchor* dest) {
    if (!dest) return;
    HTParentAnchor* parent = dest->parent;
    if (!parent) return;
    if (parent->sources) HTList_removeObject(parent->sources, source);
    if (!parent->document) HTAnchor_delete(parent);
}

// Removes every link of an anchor. Each link is taken off the anchor before
// it is acted on, so an inner deletion never meets it again.
void delete_links(HTAnchor* me) {
    HTAnchor* main_dest = me->mainLink.dest;
    me->mainLink.dest = nullptr;
    me->mainLink.type = nullptr;
    unlink_from(me, main_dest);

    while (!HTList_isEmpty(me->links)) {
        HTLink* link = static_cast<HTLink*>(HTList_removeLastObject(me->links));
        HTAnchor* dest = link ? link->dest : nullptr;
        ::free(link);
        unlink_from(me, dest);
    }
}

void free_child(HTChildAnchor* child) {
    delete_links(child);
    HTList_delete(child->links);
    ::free(child->tag);
    ::free(child);
}

}  // namespace

HTParentAnchor* HTParentAnchor_new() {
    HTParentAnchor* p =
        static_cast<HTParentAnchor*>(HTCalloc(sizeof(HTParentAnchor), MODULE, "HTParentAnchor_new"));
    p->parent = p;
    return p;
}

HTChildAnchor* HTChildAnchor_new() {
    return static_cast<HTChildAnchor*>(HTCalloc(sizeof(HTChildAnchor), MODULE, "HTChildAnchor_new"));
}

BOOL HTAnchor_equal(const char* a, const char* b) {
    if (!a || !b) return (!a && !b) ? YES : NO;
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return NO;
    return (*a == *b) ? YES : NO;
}

HTChildAnchor* HTAnchor_findChild(HTParentAnchor* parent, const char* tag) {
    if (!parent) {
        HTTrace(HT_TRACE_ANCHOR, "HTAnchor_findChild called with NULL parent.\n");
        return nullptr;
    }
    const bool named = tag && *tag;
    if (parent->children && named) {
        auto children = child_index.find(parent);
        if (children != child_index.end()) {
            auto known = children->second.find(tag_key(tag));
            if (known != children->second.end()) return known->second;
        }
    }
    if (!parent->children) parent->children = HTList_new();
    HTChildAnchor* child = HTChildAnchor_new();
    HTList_addObject(parent->children, child);
    child->parent = parent;
    child->tag = HTStrDup(tag, MODULE, "HTAnchor_findChild");
    if (named) child_index[parent][tag_key(tag)] = child;
    return child;
}

HTAnchor* HTAnchor_findAddress(const char* address) {
    if (!address) return nullptr;

    char* tag = HTParse(address, "", PARSE_ANCHOR);
    if (tag && *tag) {
        char* docname = HTParse(address, "", PARSE_ACCESS | PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION);
        HTParentAnchor* parent = static_cast<HTParentAnchor*>(HTAnchor_findAddress(docname));
        HTChildAnchor* child = HTAnchor_findChild(parent, tag);
        ::free(docname);
        ::free(tag);
        return child;
    }
    ::free(tag);

    int h = HTHashBucket(address, HASH_SIZE);
    if (!adult_table[h]) adult_table[h] = HTList_new();
    auto known = parent_index.find(index_key(h, address));
    if (known != parent_index.end()) {
        HTParentAnchor* found = known->second;
        if (HTTraceOn(HT_TRACE_ANCHOR)) {
            HTOwnedString shown(HTMaskPassword(address));
            HTTrace(HT_TRACE_ANCHOR, "FindAnchor.. %p with address `%s' already exists.\n",
                    static_cast<void*>(found), shown.get());
        }
        return found;
    }

    HTParentAnchor* found = HTParentAnchor_new();
    found->address = HTStrDup(address, MODULE, "HTAnchor_findAddress");
    if (!HTProxyMode) found->address = HTSimplify(found->address);
    HTList_addObject(adult_table[h], found);
    parent_index[index_key(h, found->address)] = found;  // the newest, as the walk meets it first
    if (HTTraceOn(HT_TRACE_ANCHOR)) {
        HTOwnedString shown(HTMaskPassword(found->address));
        HTTrace(HT_TRACE_ANCHOR, "FindAnchor.. %p with hash %d and address `%s' created\n",
                static_cast<void*>(found), h, shown.get());
    }
    return found;
}

HTChildAnchor* HTAnchor_findChildAndLink(HTParentAnchor* parent, const char* tag, const char* href,
                                         HTAtom* ltype) {
    HTChildAnchor* child = HTAnchor_findChild(parent, tag);
    if (child && href && *href) {
        char* resolved = HTParse(href, parent->address, PARSE_ALL);
        HTAnchor* dest = HTAnchor_findAddress(resolved);
        HTAnchor_link(child, dest, ltype);
        ::free(resolved);
    }
    return child;
}

BOOL HTAnchor_link(HTAnchor* source, HTAnchor* destination, HTAtom* type) {
    if (!source || !destination) return NO;
    HTTrace(HT_TRACE_ANCHOR, "LinkAnchor.. Linking anchor %p to anchor %p\n",
            static_cast<void*>(source), static_cast<void*>(destination));
    if (!source->mainLink.dest) {
        source->mainLink.dest = destination;
        source->mainLink.type = type;
    } else {
        HTLink* link = static_cast<HTLink*>(HTMalloc(sizeof(HTLink), MODULE, "HTAnchor_link"));
        link->dest = destination;
        link->type = type;
        if (!source->links) source->links = HTList_new();
        HTList_addObject(source->links, link);
    }
    HTParentAnchor* parent = destination->parent;
    if (!parent->sources) parent->sources = HTList_new();
    HTList_addObject(parent->sources, source);
    return YES;
}

BOOL HTAnchor_makeMainLink(HTAnchor* me, HTLink* movingLink) {
    if (!me || !movingLink || !HTList_removeObject(me->links, movingLink)) return NO;
    HTLink* old_main = static_cast<HTLink*>(HTMalloc(sizeof(HTLink), MODULE, "HTAnchor_makeMainLink"));
    *old_main = me->mainLink;
    HTList_addObject(me->links, old_main);
    me->mainLink = *movingLink;
    ::free(movingLink);
    return YES;
}

void HTAnchor_makeLastChild(HTChildAnchor* child) {
    if (!child || !child->parent || is_parent(child)) return;
    HTList* children = child->parent->children;
    if (!children || !HTList_removeObject(children, child)) return;
    HTList_addObject(children, child);
    // Now the first of its tag that a walk meets.
    if (child->tag && *child->tag) child_index[child->parent][tag_key(child->tag)] = child;
}

void HTAnchor_deleteLinks(HTAnchor* me) {
    if (!me) return;
    BusyGuard guard(me->parent);  // keeps `me` alive while its links go
    delete_links(me);
}

BOOL HTAnchor_delete(HTParentAnchor* me) {
    if (!me || me->document) return NO;
    if (is_busy(me)) return NO;  // an outer call is already working on it
    {
        BusyGuard guard(me);
        delete_links(me);
        if (!HTList_isEmpty(me->sources)) {
            HTList* cur = me->children;
            while (HTChildAnchor* child = static_cast<HTChildAnchor*>(HTList_nextObject(&cur)))
                delete_links(child);
            return NO;
        }
        child_index.erase(me);
        while (!HTList_isEmpty(me->children))
            free_child(static_cast<HTChildAnchor*>(HTList_removeLastObject(me->children)));
    }

    HTList_delete(me->children);
    HTList_delete(me->sources);
    HTList_delete(me->links);
    HTList_delete(me->methods);
    if (me->cacheItems) {
        HTCacheItem_removeAll(me->cacheItems);
        HTList_delete(me->cacheItems);
    }
    remove_from_table(me);
    ::free(me->address);
    ::free(me->title);
    ::free(me->physical);
    ::free(me);
    return YES;
}

HTParentAnchor* HTAnchor_parent(HTAnchor* me) { return me ? me->parent : nullptr; }

void HTAnchor_setDocument(HTParentAnchor* me, void* doc) {
    if (me) me->document = doc;
}

void* HTAnchor_document(HTParentAnchor* me) { return me ? me->document : nullptr; }

char* HTAnchor_address(HTAnchor* me) {
    if (!me) return nullptr;
    const char* base = me->parent ? me->parent->address : nullptr;
    const char* tag = is_parent(me) ? nullptr : static_cast<HTChildAnchor*>(me)->tag;
    if (!base) base = "";
    if (!tag) return HTStrDup(base, MODULE, "HTAnchor_address");
    size_t n = strlen(base) + 1 + strlen(tag) + 1;
    char* addr = static_cast<char*>(HTMalloc(n, MODULE, "HTAnchor_address"));
    snprintf(addr, n, "%s#%s", base, tag);
    return addr;
}

void HTAnchor_setFormat(HTParentAnchor* me, HTAtom* form) {
    if (me) me->format = form;
}

HTAtom* HTAnchor_format(HTParentAnchor* me) { return me ? me->format : nullptr; }

void HTAnchor_setIndex(HTParentAnchor* me) {
    if (me) me->isIndex = YES;
}

void HTAnchor_clearIndex(HTParentAnchor* me) {
    if (me) me->isIndex = NO;
}

BOOL HTAnchor_isIndex(HTParentAnchor* me) { return me ? me->isIndex : NO; }

BOOL HTAnchor_hasChildren(HTParentAnchor* me) {
    return (me && !HTList_isEmpty(me->children)) ? YES : NO;
}

const char* HTAnchor_title(HTParentAnchor* me) { return me ? me->title : nullptr; }

void HTAnchor_setTitle(HTParentAnchor* me, const char* title) {
    if (me) HTSACopy(&me->title, title);
}

void HTAnchor_appendTitle(HTParentAnchor* me, const char* title) {
    if (me) HTSACat(&me->title, title);
}

HTList* HTAnchor_methods(HTParentAnchor* me) {
    if (!me) return nullptr;
    if (!me->methods) me->methods = HTList_new();
    return me->methods;
}

HTProtocol* HTAnchor_protocol(HTParentAnchor* me) { return me ? me->protocol : nullptr; }

void HTAnchor_setProtocol(HTParentAnchor* me, HTProtocol* protocol) {
    if (me) me->protocol = protocol;
}

char* HTAnchor_physical(HTParentAnchor* me) { return me ? me->physical : nullptr; }

void HTAnchor_setPhysical(HTParentAnchor* me, const char* physical) {
    if (!me || !physical) {
        HTTrace(HT_TRACE_ANCHOR, "HTAnchor.... setPhysical, called with null argument\n");
        return;
    }
    HTSACopy(&me->physical, physical);
}

HTAnchor* HTAnchor_followMainLink(HTAnchor* me) { return me ? me->mainLink.dest : nullptr; }

HTAnchor* HTAnchor_followTypedLink(HTAnchor* me, HTAtom* type) {
    if (!me) return nullptr;
    if (me->mainLink.type == type) return me->mainLink.dest;
    HTList* cur = me->links;
    while (HTLink* link = static_cast<HTLink*>(HTList_nextObject(&cur)))
        if (link->type == type) return link->dest;
    return nullptr;
}

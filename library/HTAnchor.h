// HTAnchor: one parent anchor per document address and child anchors for the
// named places inside documents, joined by typed links. Parent anchors are
// found by address in a 101-bucket table.
#pragma once
#include "HTAtom.h"
#include "HTList.h"

struct HTAnchor;
struct HTParentAnchor;
struct HTProtocol;

struct HTLink {
    HTAnchor* dest;  // destination, NULL for an empty link
    HTAtom* type;    // link type, or NULL
};

// The head shared by both kinds of anchor. A parent anchor's parent is
// itself, which is how the two kinds are told apart.
struct HTAnchor {
    HTLink mainLink;
    HTList* links;  // further HTLink records, newest first
    HTParentAnchor* parent;
};

struct HTParentAnchor : HTAnchor {
    HTList* children;    // HTChildAnchor, newest first
    HTList* sources;     // anchors that link to this document
    void* document;      // the host's loaded document, or NULL
    char* address;       // owned
    HTAtom* format;      // NULL until known
    BOOL isIndex;
    char* title;         // owned, or NULL
    HTList* methods;     // allowed methods, made on first use
    HTProtocol* protocol;
    char* physical;      // owned: the address actually loaded
    HTList* cacheItems;  // HTCacheItem, or NULL
};

struct HTChildAnchor : HTAnchor {
    char* tag;  // owned fragment name, or NULL for an unnamed child
};

HTParentAnchor* HTParentAnchor_new();
HTChildAnchor* HTChildAnchor_new();

HTAnchor* HTAnchor_findAddress(const char* address);
HTChildAnchor* HTAnchor_findChild(HTParentAnchor* parent, const char* tag);
HTChildAnchor* HTAnchor_findChildAndLink(HTParentAnchor* parent, const char* tag,
                                         const char* href, HTAtom* ltype);
BOOL HTAnchor_equal(const char* a, const char* b);

BOOL HTAnchor_link(HTAnchor* source, HTAnchor* destination, HTAtom* type);
BOOL HTAnchor_makeMainLink(HTAnchor* anchor, HTLink* movingLink);
void HTAnchor_makeLastChild(HTChildAnchor* child);
void HTAnchor_deleteLinks(HTAnchor* anchor);
BOOL HTAnchor_delete(HTParentAnchor* me);

HTParentAnchor* HTAnchor_parent(HTAnchor* me);
void HTAnchor_setDocument(HTParentAnchor* me, void* doc);
void* HTAnchor_document(HTParentAnchor* me);
char* HTAnchor_address(HTAnchor* me);  // new string
// No program sets an anchor's format; the setter stays as part of the interface.
void HTAnchor_setFormat(HTParentAnchor* me, HTAtom* form);
HTAtom* HTAnchor_format(HTParentAnchor* me);
void HTAnchor_setIndex(HTParentAnchor* me);
void HTAnchor_clearIndex(HTParentAnchor* me);
BOOL HTAnchor_isIndex(HTParentAnchor* me);
BOOL HTAnchor_hasChildren(HTParentAnchor* me);
const char* HTAnchor_title(HTParentAnchor* me);
void HTAnchor_setTitle(HTParentAnchor* me, const char* title);
void HTAnchor_appendTitle(HTParentAnchor* me, const char* title);
HTList* HTAnchor_methods(HTParentAnchor* me);
HTProtocol* HTAnchor_protocol(HTParentAnchor* me);
void HTAnchor_setProtocol(HTParentAnchor* me, HTProtocol* protocol);
char* HTAnchor_physical(HTParentAnchor* me);
void HTAnchor_setPhysical(HTParentAnchor* me, const char* physical);
HTAnchor* HTAnchor_followMainLink(HTAnchor* me);
HTAnchor* HTAnchor_followTypedLink(HTAnchor* me, HTAtom* type);

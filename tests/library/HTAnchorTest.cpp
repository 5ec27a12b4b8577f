// Tests of HTAnchor: lookup by address, children, links and deletion. The
// anchor table is process-wide, so every test uses addresses of its own,
// and a test that counts what it finds deletes them when it ends.
#include "HTAnchor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "HTAccess.h"

namespace {

HTParentAnchor* parent_for(const char* address) {
    HTAnchor* a = HTAnchor_findAddress(address);
    EXPECT_NE(a, nullptr) << address;
    EXPECT_EQ(HTAnchor_parent(a), a) << address << " is not a parent anchor";
    return static_cast<HTParentAnchor*>(a);
}

std::string address_of(HTAnchor* a) {
    char* s = HTAnchor_address(a);
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

// Deletes the documents of these addresses, with their children and links,
// when the scope ends: a test run again finds none of them.
class Forgotten {
public:
    Forgotten(std::initializer_list<const char*> addresses) : addresses_(addresses) {}
    ~Forgotten() {
        // A document that others link to goes once they have gone.
        for (int pass = 0; pass < 2; ++pass)
            for (const char* address : addresses_) HTAnchor_delete(HTAnchor_parent(HTAnchor_findAddress(address)));
    }
    Forgotten(const Forgotten&) = delete;
    Forgotten& operator=(const Forgotten&) = delete;

private:
    std::vector<const char*> addresses_;
};

// Sets the proxy mode for one scope.
class ProxyModeScope {
public:
    explicit ProxyModeScope(BOOL mode) : saved_(HTProxyMode) { HTProxyMode = mode; }
    ~ProxyModeScope() { HTProxyMode = saved_; }

private:
    BOOL saved_;
};

// Finds an address with the anchor trace on: the bucket that a new parent was
// put in, as the trace tells it, or -1 when the address found an existing one.
int bucket_made_for(const std::string& address, HTAnchor** found) {
    int saved = HTTraceFlag;
    HTTraceFlag = HT_TRACE_ANCHOR;
    testing::internal::CaptureStderr();
    *found = HTAnchor_findAddress(address.c_str());
    std::string trace = testing::internal::GetCapturedStderr();
    HTTraceFlag = saved;
    size_t at = trace.find("with hash ");
    return at == std::string::npos ? -1 : atoi(trace.c_str() + at + 10);
}

// A parent found again after its deletion must be a fresh record.
void expect_fresh(const char* address) {
    HTParentAnchor* p = parent_for(address);
    EXPECT_STREQ(p->address, address);
    EXPECT_EQ(HTAnchor_title(p), nullptr) << address << " was not deleted";
    EXPECT_EQ(p->mainLink.dest, nullptr);
    EXPECT_TRUE(HTList_isEmpty(p->sources));
    EXPECT_FALSE(HTAnchor_hasChildren(p));
    HTAnchor_setTitle(p, "stale");  // marks it for a later check
}

}  // namespace

TEST(HTAnchor, EqualFoldsAsciiCase) {
    struct Case {
        const char* a;
        const char* b;
        BOOL want;
    };
    const Case cases[] = {
        {"http://H.Dom/A", "http://h.dom/a", YES},
        {"http://h.dom/a", "http://h.dom/a/", NO},
        {"abc", "ab", NO},
        {"", "", YES},
        {nullptr, nullptr, YES},
        {nullptr, "", NO},
        {"x", nullptr, NO},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTAnchor_equal(c.a, c.b), c.want)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

TEST(HTAnchor, FindAddressReturnsOneParentPerAddress) {
    Forgotten made{"http://find.dom/page", "http://find.dom/other", "http://find.dom/caf\xe9\xff"};
    HTParentAnchor* p = parent_for("http://find.dom/page");
    EXPECT_STREQ(p->address, "http://find.dom/page");
    EXPECT_EQ(parent_for("http://find.dom/page"), p);
    EXPECT_NE(parent_for("http://find.dom/other"), p);
    EXPECT_EQ(HTAnchor_findAddress(nullptr), nullptr);

    // Bytes above 0x7F count as unsigned values: h = (3h + byte) mod 101
    // over this address ends in 73 (as signed bytes it would not).
    const char* high_address = "http://find.dom/caf\xe9\xff";
    HTAnchor* high = nullptr;
    EXPECT_EQ(bucket_made_for(high_address, &high), 73);
    EXPECT_EQ(parent_for(high_address), high);
}

// Many documents: each address finds its parent again. Spelt with MANY or
// with "d/../" before the last segment, none of these addresses falls in its
// own bucket, so those spellings find other parents.
TEST(HTAnchor, ManyAddressesAreFoundAsTheirBucketsHoldThem) {
    std::vector<HTParentAnchor*> parents;
    for (int i = 0; i < 3000; ++i) parents.push_back(parent_for(("http://many.dom/p" + std::to_string(i)).c_str()));
    for (int i = 0; i < 3000; ++i) {
        const std::string address = "http://many.dom/p" + std::to_string(i);
        const std::string capitals = "http://MANY.dom/p" + std::to_string(i);
        const std::string unsimplified = "http://many.dom/d/../p" + std::to_string(i);
        EXPECT_EQ(parent_for(address.c_str()), parents[i]) << address;
        for (const std::string& other : {capitals, unsimplified})
            EXPECT_NE(parent_for(other.c_str()), parents[i]) << other;
    }
}

// A parent is found by another spelling of its stored address (other
// capitals; the plain address when a spelling with dot segments made it)
// exactly when that spelling falls in the same bucket. The buckets,
// h = (3h + byte) mod 101 over the address as given, are stated for each.
TEST(HTAnchor, OtherSpellingsFindAParentOnlyInItsBucket) {
    struct Case {
        const char* address;
        int bucket;
        const char* other;
        int other_bucket;
    };
    const Case cases[] = {
        {"http://spell.dom/s", 40, "http://SPELL.dom/s", 100},
        {"http://spell.dom/d/../t", 79, "http://spell.dom/t", 41},
        {"http://spell.dom/p0", 58, "Http://SPell.dom/p0", 58},
        {"http://spell119.dom/x/./y", 39, "http://spell119.dom/x/y", 39},
        {"http://spell148.dom/d/../z", 41, "http://spell148.dom/z", 41},
    };
    Forgotten made{"http://spell.dom/s", "http://SPELL.dom/s", "http://spell.dom/d/../t", "http://spell.dom/t",
                   "http://spell.dom/p0", "http://spell119.dom/x/./y", "http://spell148.dom/d/../z"};
    for (const Case& c : cases) {
        HTAnchor* parent = nullptr;
        HTAnchor* found = nullptr;
        EXPECT_EQ(bucket_made_for(c.address, &parent), c.bucket) << c.address;
        if (c.other_bucket == c.bucket) {
            EXPECT_EQ(bucket_made_for(c.other, &found), -1) << c.other;
            EXPECT_EQ(found, parent) << c.other;
        } else {
            EXPECT_EQ(bucket_made_for(c.other, &found), c.other_bucket) << c.other;
            EXPECT_NE(found, parent) << c.other;
        }
    }
}

// Two parents of one stored address in a bucket (two spellings that
// simplify alike): the newer is found, and once it is deleted the older.
TEST(HTAnchor, OfTwoParentsOfOneAddressTheNewerIsFound) {
    // The three spellings share bucket 39: the directory's, with "./", and
    // with other capitals.
    const std::string dir = "http://dup379.dom/x/";
    const std::string other = "Http://DUp379.dom/x/";
    const std::string plain = dir + "y";
    HTAnchor* made = nullptr;
    ASSERT_EQ(bucket_made_for(dir + "./y", &made), 39);
    auto* older = static_cast<HTParentAnchor*>(made);
    ASSERT_EQ(bucket_made_for(other + "./y", &made), 39);
    auto* newer = static_cast<HTParentAnchor*>(made);
    ASSERT_NE(older, newer);
    EXPECT_STREQ(older->address, plain.c_str());
    EXPECT_EQ(HTAnchor_equal(newer->address, plain.c_str()), YES) << newer->address;
    EXPECT_EQ(parent_for(plain.c_str()), newer);
    EXPECT_EQ(HTAnchor_delete(newer), YES);
    EXPECT_EQ(parent_for(plain.c_str()), older);
}

TEST(HTAnchor, FragmentGivesChildOfTheDocumentAnchor) {
    HTAnchor* child = HTAnchor_findAddress("http://frag.dom/a#sec");
    ASSERT_NE(child, nullptr);
    HTParentAnchor* parent = parent_for("http://frag.dom/a");
    EXPECT_NE(child, static_cast<HTAnchor*>(parent));
    EXPECT_EQ(HTAnchor_parent(child), parent);
    EXPECT_STREQ(static_cast<HTChildAnchor*>(child)->tag, "sec");
    EXPECT_EQ(HTAnchor_findAddress("http://frag.dom/a#sec"), child);
    // A fragment is compared exactly: two spellings are two places of the
    // one document.
    HTAnchor* other_case = HTAnchor_findAddress("http://frag.dom/a#SEC");
    EXPECT_NE(other_case, child);
    EXPECT_EQ(HTAnchor_parent(other_case), parent);
    EXPECT_EQ(HTAnchor_findAddress("http://frag.dom/a#sec"), child);
    EXPECT_NE(HTAnchor_findAddress("http://frag.dom/a#other"), child);
    EXPECT_TRUE(HTAnchor_hasChildren(parent));
}

TEST(HTAnchor, NewAddressIsSimplifiedExceptInProxyMode) {
    {
        ProxyModeScope normal(NO);
        EXPECT_STREQ(parent_for("http://simple.dom/a/./b")->address, "http://simple.dom/a/b");
    }
    {
        ProxyModeScope proxy(YES);
        EXPECT_STREQ(parent_for("http://proxied.dom/a/./b")->address, "http://proxied.dom/a/./b");
    }
}

TEST(HTAnchor, AddressOfParentAndChildren) {
    HTParentAnchor* p = parent_for("http://addr.dom/a");
    EXPECT_EQ(address_of(p), "http://addr.dom/a");
    EXPECT_EQ(address_of(HTAnchor_findChild(p, "sec")), "http://addr.dom/a#sec");
    EXPECT_EQ(address_of(HTAnchor_findChild(p, nullptr)), "http://addr.dom/a");
    EXPECT_EQ(HTAnchor_address(nullptr), nullptr);
}

TEST(HTAnchor, FindChildMakesUnnamedChildrenEveryTime) {
    Forgotten made{"http://child.dom/a"};
    HTParentAnchor* p = parent_for("http://child.dom/a");
    EXPECT_EQ(HTAnchor_findChild(nullptr, "x"), nullptr);

    HTChildAnchor* named = HTAnchor_findChild(p, "x");
    EXPECT_EQ(HTAnchor_findChild(p, "x"), named);
    HTChildAnchor* unnamed1 = HTAnchor_findChild(p, nullptr);
    HTChildAnchor* unnamed2 = HTAnchor_findChild(p, nullptr);
    HTChildAnchor* empty1 = HTAnchor_findChild(p, "");
    HTChildAnchor* empty2 = HTAnchor_findChild(p, "");
    EXPECT_NE(unnamed1, unnamed2);
    EXPECT_NE(empty1, empty2);
    EXPECT_EQ(unnamed1->tag, nullptr);
    EXPECT_EQ(HTList_count(p->children), 5);
    EXPECT_EQ(HTList_objectAt(p->children, 0), empty2);  // newest first
}

// Children by tag on pages of many named places: each tag finds the child
// that a walk over the children finds (the newest of that very tag), also
// after a child was made last; a parent made anew after its deletion starts
// without children.
TEST(HTAnchor, ChildrenAreFoundByTagAsTheWalkFindsThem) {
    auto walk = [](HTParentAnchor* p, const std::string& tag) -> HTChildAnchor* {
        HTList* cur = p->children;
        while (auto* c = static_cast<HTChildAnchor*>(HTList_nextObject(&cur)))
            if (c->tag && tag == c->tag) return c;
        return nullptr;
    };
    HTParentAnchor* a = parent_for("http://tags.dom/a");
    HTParentAnchor* b = parent_for("http://tags.dom/b");
    const int n = 5000;
    std::vector<HTChildAnchor*> made;
    for (int i = 0; i < n; ++i) {
        const std::string tag = "Part" + std::to_string(i);
        made.push_back(HTAnchor_findChild(a, tag.c_str()));
        HTAnchor_findChild(b, tag.c_str());
    }
    HTAnchor_makeLastChild(made[7]);
    for (int i = 0; i < n; i += 7) {
        const std::string tag = "Part" + std::to_string(i);
        HTChildAnchor* found = HTAnchor_findChild(a, tag.c_str());
        EXPECT_EQ(found, made[i]) << tag;
        EXPECT_EQ(found, walk(a, tag)) << tag;
        EXPECT_EQ(HTAnchor_findChild(b, tag.c_str()), walk(b, tag)) << tag;
        EXPECT_NE(walk(b, tag), found) << tag;
        EXPECT_EQ(HTAnchor_findAddress(("http://tags.dom/a#" + tag).c_str()), found) << tag;
    }
    EXPECT_EQ(HTList_count(a->children), n);
    EXPECT_EQ(HTList_objectAt(a->children, 0), made[7]);

    HTParentAnchor* gone = parent_for("http://tags.dom/gone");
    HTAnchor_findChild(gone, "x");
    HTAnchor_findChild(gone, "y");
    EXPECT_EQ(HTAnchor_delete(gone), YES);
    HTParentAnchor* fresh = parent_for("http://tags.dom/gone");
    HTChildAnchor* x = HTAnchor_findChild(fresh, "x");
    EXPECT_EQ(x->parent, fresh);
    EXPECT_EQ(HTList_count(fresh->children), 1);
    EXPECT_EQ(HTAnchor_findChild(fresh, "x"), x);
    EXPECT_NE(HTAnchor_findChild(fresh, "X"), x);
}

TEST(HTAnchor, LinksFillMainLinkFirstThenTheList) {
    Forgotten made{"http://link.dom/src", "http://link.dom/d1", "http://link.dom/d2", "http://link.dom/d3",
                   "http://link.dom/d4"};
    HTParentAnchor* src = parent_for("http://link.dom/src");
    HTParentAnchor* d1 = parent_for("http://link.dom/d1");
    HTParentAnchor* d2 = parent_for("http://link.dom/d2");
    HTParentAnchor* d3 = parent_for("http://link.dom/d3");
    HTAtom* next = HTAtom_for("linktest-next");
    HTAtom* up = HTAtom_for("linktest-up");

    EXPECT_EQ(HTAnchor_link(nullptr, d1, next), NO);
    EXPECT_EQ(HTAnchor_link(src, nullptr, next), NO);

    EXPECT_EQ(HTAnchor_link(src, d1, next), YES);
    EXPECT_EQ(src->mainLink.dest, d1);
    EXPECT_TRUE(HTList_isEmpty(src->links));
    EXPECT_EQ(HTAnchor_link(src, d2, up), YES);
    EXPECT_EQ(HTAnchor_link(src, d3, next), YES);
    EXPECT_EQ(src->mainLink.dest, d1);
    EXPECT_EQ(HTList_count(src->links), 2);

    EXPECT_EQ(HTAnchor_followMainLink(src), d1);
    EXPECT_EQ(HTAnchor_followTypedLink(src, next), d1);  // the main link's type wins
    EXPECT_EQ(HTAnchor_followTypedLink(src, up), d2);
    EXPECT_EQ(HTAnchor_followTypedLink(src, HTAtom_for("linktest-none")), nullptr);
    EXPECT_GE(HTList_indexOf(d1->sources, src), 0);
    EXPECT_GE(HTList_indexOf(d2->sources, src), 0);

    // A link to a child is recorded with the child's parent.
    HTAnchor* frag = HTAnchor_findAddress("http://link.dom/d4#part");
    HTAnchor_link(src, frag, nullptr);
    EXPECT_GE(HTList_indexOf(HTAnchor_parent(frag)->sources, src), 0);
}

TEST(HTAnchor, MakeMainLinkSwapsWithTheOldMainLink) {
    Forgotten made{"http://main.dom/src", "http://main.dom/d1", "http://main.dom/d2"};
    HTParentAnchor* src = parent_for("http://main.dom/src");
    HTParentAnchor* d1 = parent_for("http://main.dom/d1");
    HTParentAnchor* d2 = parent_for("http://main.dom/d2");
    HTAtom* t1 = HTAtom_for("maintest-1");
    HTAtom* t2 = HTAtom_for("maintest-2");
    HTAnchor_link(src, d1, t1);
    HTAnchor_link(src, d2, t2);

    HTLink stranger = {d1, t1};
    EXPECT_EQ(HTAnchor_makeMainLink(src, &stranger), NO);
    EXPECT_EQ(HTAnchor_makeMainLink(nullptr, &stranger), NO);

    HTLink* moving = static_cast<HTLink*>(HTList_objectAt(src->links, 0));
    EXPECT_EQ(HTAnchor_makeMainLink(src, moving), YES);
    EXPECT_EQ(src->mainLink.dest, d2);
    EXPECT_EQ(src->mainLink.type, t2);
    ASSERT_EQ(HTList_count(src->links), 1);
    HTLink* old = static_cast<HTLink*>(HTList_objectAt(src->links, 0));
    EXPECT_EQ(old->dest, d1);
    EXPECT_EQ(old->type, t1);
}

TEST(HTAnchor, MakeLastChildMovesItToTheFront) {
    HTParentAnchor* p = parent_for("http://last.dom/a");
    HTChildAnchor* c1 = HTAnchor_findChild(p, "c1");
    HTAnchor_findChild(p, "c2");
    HTAnchor_findChild(p, "c3");
    HTAnchor_makeLastChild(c1);
    EXPECT_EQ(HTList_objectAt(p->children, 0), c1);
    EXPECT_EQ(HTList_count(p->children), 3);

    // A parent anchor is left alone.
    HTAnchor_makeLastChild(reinterpret_cast<HTChildAnchor*>(static_cast<HTAnchor*>(p)));
    EXPECT_EQ(HTList_objectAt(p->children, 0), c1);
    EXPECT_EQ(HTList_count(p->children), 3);
}

TEST(HTAnchor, FindChildAndLinkResolvesTheReference) {
    HTParentAnchor* p = parent_for("http://cal.dom/dir/page.html");
    HTAtom* type = HTAtom_for("caltest");
    HTChildAnchor* child = HTAnchor_findChildAndLink(p, "ref", "other.html#frag", type);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, p);
    HTAnchor* dest = HTAnchor_followMainLink(child);
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(address_of(dest), "http://cal.dom/dir/other.html#frag");
    EXPECT_EQ(child->mainLink.type, type);

    HTChildAnchor* plain = HTAnchor_findChildAndLink(p, "noref", "", type);
    EXPECT_EQ(HTAnchor_followMainLink(plain), nullptr);
    EXPECT_EQ(HTAnchor_findChildAndLink(nullptr, "x", "y", type), nullptr);
}

TEST(HTAnchor, AccessorsKeepTheirValuesAndAcceptNull) {
    HTParentAnchor* p = parent_for("http://acc.dom/a");
    HTAnchor_setTitle(p, "Hello");
    HTAnchor_appendTitle(p, ", world");
    EXPECT_STREQ(HTAnchor_title(p), "Hello, world");

    char physical[] = "file:/tmp/a";
    HTAnchor_setPhysical(p, physical);
    physical[0] = 'X';
    EXPECT_STREQ(HTAnchor_physical(p), "file:/tmp/a");
    HTAnchor_setPhysical(p, nullptr);  // only traced
    EXPECT_STREQ(HTAnchor_physical(p), "file:/tmp/a");

    HTAnchor_setIndex(p);
    EXPECT_EQ(HTAnchor_isIndex(p), YES);
    HTAnchor_clearIndex(p);
    EXPECT_EQ(HTAnchor_isIndex(p), NO);

    HTList* methods = HTAnchor_methods(p);
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(HTAnchor_methods(p), methods);

    // NULL anchors give neutral answers.
    HTAnchor_setPhysical(nullptr, "x");
    HTAnchor_setTitle(nullptr, "x");
    HTAnchor_setDocument(nullptr, p);
    EXPECT_EQ(HTAnchor_parent(nullptr), nullptr);
    EXPECT_EQ(HTAnchor_document(nullptr), nullptr);
    EXPECT_EQ(HTAnchor_format(nullptr), nullptr);
    EXPECT_EQ(HTAnchor_title(nullptr), nullptr);
    EXPECT_EQ(HTAnchor_isIndex(nullptr), NO);
    EXPECT_EQ(HTAnchor_hasChildren(nullptr), NO);
    EXPECT_EQ(HTAnchor_followTypedLink(nullptr, nullptr), nullptr);
}

TEST(HTAnchor, DeleteKeepsAnchorWithDocumentOrSources) {
    int doc = 0;
    HTParentAnchor* held = parent_for("http://keep.dom/held");
    HTAnchor_setDocument(held, &doc);
    EXPECT_EQ(HTAnchor_delete(held), NO);
    EXPECT_EQ(parent_for("http://keep.dom/held"), held);
    EXPECT_EQ(HTAnchor_document(held), &doc);

    // Still linked: the anchor stays, but its own links and its children's go.
    HTParentAnchor* linker = parent_for("http://keep.dom/linker");
    HTAnchor_setDocument(linker, &doc);
    HTParentAnchor* target = parent_for("http://keep.dom/target");
    HTAnchor_link(linker, target, nullptr);
    HTAnchor_link(target, held, nullptr);
    HTChildAnchor* child = HTAnchor_findChild(target, "c");
    HTAnchor_link(child, held, nullptr);

    EXPECT_EQ(HTAnchor_delete(target), NO);
    EXPECT_EQ(parent_for("http://keep.dom/target"), target);
    EXPECT_EQ(target->mainLink.dest, nullptr);
    EXPECT_EQ(child->mainLink.dest, nullptr);
    EXPECT_TRUE(HTList_isEmpty(held->sources));
    EXPECT_EQ(HTAnchor_delete(nullptr), NO);
}

TEST(HTAnchor, DeletedAnchorLeavesTheTable) {
    HTParentAnchor* p = parent_for("http://gone.dom/a");
    HTAnchor_setTitle(p, "old");
    HTAnchor_setPhysical(p, "file:/x");
    HTAnchor_methods(p);
    HTAnchor_findChild(p, "sec");
    EXPECT_EQ(HTAnchor_delete(p), YES);
    expect_fresh("http://gone.dom/a");

    // The bucket comes from the address as given, not the stored one.
    HTParentAnchor* s = parent_for("http://gone.dom/b/./c");
    HTAnchor_setTitle(s, "old");
    EXPECT_EQ(HTAnchor_delete(s), YES);
    HTParentAnchor* again = parent_for("http://gone.dom/b/./c");
    EXPECT_STREQ(again->address, "http://gone.dom/b/c");
    EXPECT_EQ(HTAnchor_title(again), nullptr);
}

TEST(HTAnchor, MutualLinksAreDeletedWithoutEndlessRecursion) {
    // Two documents that link to each other, neither loaded.
    HTParentAnchor* a = parent_for("http://cycle.dom/a");
    HTParentAnchor* b = parent_for("http://cycle.dom/b");
    HTAnchor_setTitle(a, "old");
    HTAnchor_setTitle(b, "old");
    HTAnchor_link(a, b, nullptr);
    HTAnchor_link(b, a, nullptr);
    EXPECT_EQ(HTAnchor_delete(a), YES);
    expect_fresh("http://cycle.dom/a");
    expect_fresh("http://cycle.dom/b");

    // A ring of three, with links in the list as well as the main links, and
    // a link of an anchor to itself.
    HTParentAnchor* x = parent_for("http://ring.dom/x");
    HTParentAnchor* y = parent_for("http://ring.dom/y");
    HTParentAnchor* z = parent_for("http://ring.dom/z");
    for (HTParentAnchor* p : {x, y, z}) HTAnchor_setTitle(p, "old");
    HTAnchor_link(x, y, nullptr);
    HTAnchor_link(x, z, nullptr);
    HTAnchor_link(x, x, nullptr);
    HTAnchor_link(y, z, nullptr);
    HTAnchor_link(z, x, nullptr);
    HTAnchor_link(z, y, nullptr);
    EXPECT_EQ(HTAnchor_delete(y), YES);
    expect_fresh("http://ring.dom/x");
    expect_fresh("http://ring.dom/y");
    expect_fresh("http://ring.dom/z");
}

TEST(HTAnchor, MutualLinksBetweenChildrenTerminate) {
    // A child of each document links to the other document.
    HTParentAnchor* a = parent_for("http://kids.dom/a");
    HTParentAnchor* b = parent_for("http://kids.dom/b");
    HTAnchor_setTitle(a, "old");
    HTAnchor_setTitle(b, "old");
    HTAnchor_link(HTAnchor_findChild(a, "to-b"), b, nullptr);
    HTAnchor_link(HTAnchor_findChild(b, "to-a"), a, nullptr);

    // b goes with a's child's link; a was still linked when asked, so it stays.
    EXPECT_EQ(HTAnchor_delete(a), NO);
    EXPECT_EQ(parent_for("http://kids.dom/a"), a);
    EXPECT_TRUE(HTList_isEmpty(a->sources));
    expect_fresh("http://kids.dom/b");
    EXPECT_EQ(HTAnchor_delete(a), YES);
    expect_fresh("http://kids.dom/a");
}

TEST(HTAnchor, DeleteLinksDeletesUnloadedDestinationsButNotItsOwnDocument) {
    int doc = 0;
    // head (loaded) -> mid -> tail: removing head's links frees the chain.
    HTParentAnchor* head = parent_for("http://chain.dom/head");
    HTAnchor_setDocument(head, &doc);
    HTParentAnchor* mid = parent_for("http://chain.dom/mid");
    HTParentAnchor* tail = parent_for("http://chain.dom/tail");
    HTParentAnchor* kept = parent_for("http://chain.dom/kept");
    HTAnchor_setDocument(kept, &doc);
    for (HTParentAnchor* p : {mid, tail}) HTAnchor_setTitle(p, "old");
    HTAnchor_link(head, mid, nullptr);
    HTAnchor_link(mid, tail, nullptr);
    HTAnchor_link(mid, kept, nullptr);
    HTAnchor_deleteLinks(head);
    EXPECT_EQ(head->mainLink.dest, nullptr);
    expect_fresh("http://chain.dom/mid");
    expect_fresh("http://chain.dom/tail");
    EXPECT_EQ(parent_for("http://chain.dom/kept"), kept);
    EXPECT_TRUE(HTList_isEmpty(kept->sources));

    // A child whose link leads back round to its own unloaded document: the
    // document is not freed under the child.
    HTParentAnchor* home = parent_for("http://chain.dom/home");
    HTParentAnchor* away = parent_for("http://chain.dom/away");
    HTChildAnchor* child = HTAnchor_findChild(home, "c");
    HTAnchor_link(child, away, nullptr);
    HTAnchor_link(away, home, nullptr);
    HTAnchor_deleteLinks(child);
    EXPECT_EQ(child->mainLink.dest, nullptr);
    expect_fresh("http://chain.dom/away");
    EXPECT_EQ(parent_for("http://chain.dom/home"), home);
    EXPECT_EQ(HTAnchor_findChild(home, "c"), child);
    EXPECT_EQ(HTAnchor_delete(home), YES);

    HTAnchor_deleteLinks(nullptr);
}

// The navigation history: a table of operations over one document with
// links, each checked for its result and the entries it leaves (newest
// first), and the two trace lines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "HTAnchor.h"
#include "HTHistory.h"
#include "TextTestUtil.h"

namespace {

class HTHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        HTHistory_restore({});
        // D1 holds, in document order, links L1 -> D2, L2 -> D3, L3 -> D4
        // and a named place P without a destination.
        static int serial = 0;
        std::string base = "http://history.test/" + std::to_string(++serial) + "/";
        auto doc = [&](const char* name) {
            return HTAnchor_findAddress((base + name).c_str());
        };
        names_["D1"] = doc("d1");
        names_["X"] = doc("x");
        auto* d1 = HTAnchor_parent(names_["D1"]);
        names_["L1"] = HTAnchor_findChildAndLink(d1, "l1", (base + "d2").c_str(), nullptr);
        names_["L2"] = HTAnchor_findChildAndLink(d1, "l2", (base + "d3").c_str(), nullptr);
        names_["L3"] = HTAnchor_findChildAndLink(d1, "l3", (base + "d4").c_str(), nullptr);
        names_["P"] = HTAnchor_findChildAndLink(d1, "p", nullptr, nullptr);
        names_["D2"] = doc("d2");
        names_["D3"] = doc("d3");
        names_["D4"] = doc("d4");
        for (auto& [name, anchor] : names_) by_anchor_[anchor] = name;
    }
    void TearDown() override {
        HTHistory_restore({});
        HTTraceFlag = 0;
    }

    HTAnchor* a(const std::string& name) { return name.empty() ? nullptr : names_.at(name); }
    std::string name_of(HTAnchor* anchor) {
        if (!anchor) return "-";
        auto it = by_anchor_.find(anchor);
        return it == by_anchor_.end() ? "?" : it->second;
    }
    std::string entries() {
        std::string all;
        HT_NO_RESTRICT_WARNING(
            for (HTAnchor* e : HTHistory_snapshot().path) all += (all.empty() ? "" : " ") + name_of(e);)
        return all;
    }
    std::string visited() {
        std::string all;
        HT_NO_RESTRICT_WARNING(
            for (int n = 1; HTAnchor* e = HTHistory_entry(n); ++n) all += (all.empty() ? "" : " ") + name_of(e);)
        return all;
    }

    std::map<std::string, HTAnchor*> names_;
    std::map<HTAnchor*, std::string> by_anchor_;
};

TEST_F(HTHistoryTest, OperationsGiveTheirResultsAndLeaveTheirEntries) {
    struct Step {
        const char* op;       // record, leave, back, move, canmove, canback, canrecall, entry, recall
        const char* anchor;   // for record and leave
        int n;                // for move, canmove, entry and recall
        const char* result;   // the anchor returned, "-" for NULL; YES/NO for the tests
        const char* after;    // entries, newest first
        const char* visited;  // the documents visited, from the first
    };
    const Step steps[] = {
        // An empty history.
        {"back", "", 0, "-", "", ""},
        {"canback", "", 0, "NO", "", ""},
        {"canrecall", "", 0, "NO", "", ""},
        {"move", "", 1, "-", "", ""},
        {"entry", "", 1, "-", "", ""},
        {"recall", "", 1, "-", "", ""},
        {"leave", "L1", 0, "", "", ""},
        // One entry: BACK returns it and keeps it.
        {"record", "D1", 0, "", "D1", "D1"},
        {"canback", "", 0, "NO", "D1", "D1"},
        {"canrecall", "", 0, "NO", "D1", "D1"},
        {"back", "", 0, "D1", "D1", "D1"},
        {"canmove", "", 1, "NO", "D1", "D1"},
        // Following L1 to D2, then NEXT: L2 to D3. A document left through
        // a link is visited as that link.
        {"leave", "L1", 0, "", "L1", "L1"},
        {"record", "D2", 0, "", "D2 L1", "L1 D2"},
        {"canback", "", 0, "YES", "D2 L1", "L1 D2"},
        {"canrecall", "", 0, "YES", "D2 L1", "L1 D2"},
        {"canmove", "", 1, "YES", "D2 L1", "L1 D2"},
        {"canmove", "", -1, "NO", "D2 L1", "L1 D2"},
        {"move", "", -1, "-", "D2 L1", "L1 D2"},
        {"move", "", 1, "D3", "D3 L2", "L2 D2 D3"},
        {"move", "", 1, "D4", "D4 L3", "L3 D2 D3 D4"},
        // After the last link P is a neighbour without a destination.
        {"canmove", "", 1, "YES", "D4 L3", "L3 D2 D3 D4"},
        {"move", "", 1, "-", "D4 L3", "L3 D2 D3 D4"},
        {"move", "", -2, "D2", "D2 L1", "L1 D2 D3 D4"},
        // BACK leaves the documents visited as they were.
        {"back", "", 0, "L1", "L1", "L1 D2 D3 D4"},
        {"canback", "", 0, "NO", "L1", "L1 D2 D3 D4"},
        {"canrecall", "", 0, "YES", "L1", "L1 D2 D3 D4"},
        // Numbers count the documents visited from the first.
        {"entry", "", 1, "L1", "L1", "L1 D2 D3 D4"},
        {"entry", "", 4, "D4", "L1", "L1 D2 D3 D4"},
        {"entry", "", 0, "-", "L1", "L1 D2 D3 D4"},
        {"entry", "", 5, "-", "L1", "L1 D2 D3 D4"},
        {"recall", "", 1, "L1", "L1", "L1 D2 D3 D4"},
        {"recall", "", 3, "D3", "D3 L1", "L1 D2 D3 D4"},
        // A document recorded twice is visited once.
        {"record", "X", 0, "", "X D3 L1", "L1 D2 D3 D4 X"},
        {"record", "X", 0, "", "X X D3 L1", "L1 D2 D3 D4 X"},
        {"recall", "", 5, "X", "X X D3 L1", "L1 D2 D3 D4 X"},
        {"recall", "", 2, "D2", "D2 X X D3 L1", "L1 D2 D3 D4 X"},
        // Reached without following a link: no NEXT.
        {"record", "D3", 0, "", "D3 D2 X X D3 L1", "L1 D2 D3 D4 X"},
        {"canmove", "", 1, "NO", "D3 D2 X X D3 L1", "L1 D2 D3 D4 X"},
        {"move", "", 1, "-", "D3 D2 X X D3 L1", "L1 D2 D3 D4 X"},
    };
    for (const Step& s : steps) {
        std::string op = s.op;
        std::string got;
        if (op == "record") {
            HTHistory_record(a(s.anchor));
        } else if (op == "leave") {
            HTHistory_leavingFrom(a(s.anchor));
        } else if (op == "back") {
            got = name_of(HTHistory_back());
        } else if (op == "move") {
            got = name_of(HTHistory_moveBy(s.n));
        } else if (op == "canmove") {
            got = HTHistory_canMoveBy(s.n) ? "YES" : "NO";
        } else if (op == "canback") {
            got = HTHistory_canGoBack() ? "YES" : "NO";
        } else if (op == "canrecall") {
            got = HTHistory_canRecall() ? "YES" : "NO";
        } else if (op == "entry") {
            got = name_of(HTHistory_entry(s.n));
        } else if (op == "recall") {
            got = name_of(HTHistory_recall(s.n));
        }
        std::string where = std::string(s.op) + " " + s.anchor + " " + std::to_string(s.n);
        EXPECT_EQ(got, s.result) << where;
        EXPECT_EQ(entries(), s.after) << where;
        EXPECT_EQ(visited(), s.visited) << where;
    }
}

// What a failed move put back: the entries and the documents visited.
TEST_F(HTHistoryTest, ASnapshotPutsBackBothLists) {
    HTHistory_record(a("D1"));
    HTHistory_leavingFrom(a("L1"));
    HTHistory_record(a("D2"));
    HTHistoryState before = HTHistory_snapshot();
    EXPECT_EQ(HTHistory_moveBy(1), a("D3"));
    EXPECT_EQ(visited(), "L2 D2 D3");
    HTHistory_restore(before);
    EXPECT_EQ(entries(), "D2 L1");
    EXPECT_EQ(visited(), "L1 D2");
}

TEST_F(HTHistoryTest, RecordingNothingAddsNothing) {
    HTHistory_record(nullptr);
    EXPECT_EQ(entries(), "");
    HTHistory_record(a("D1"));
    HTHistory_leavingFrom(nullptr);
    EXPECT_EQ(entries(), "");
}

TEST_F(HTHistoryTest, ImpossibleMovesAreTracedOnlyWhereTheySay) {
    HTTraceFlag = 0xfff;
    {
        CapturedOutput err(2);
        HTHistory_leavingFrom(a("L1"));
        EXPECT_EQ(err.finish(), "HTHistory_leavingFrom: empty history !\n");
    }
    {
        CapturedOutput err(2);
        HTHistory_record(a("D1"));
        EXPECT_EQ(HTHistory_moveBy(1), nullptr);  // no link was followed
        EXPECT_EQ(err.finish(), "");
    }
    HTHistory_leavingFrom(a("L1"));
    HTHistory_record(a("D2"));
    {
        CapturedOutput err(2);
        EXPECT_EQ(HTHistory_moveBy(-1), nullptr);
        EXPECT_EQ(HTHistory_moveBy(3), nullptr);  // P has no destination: no trace
        char want[128];
        snprintf(want, sizeof want, "HTHistory_moveBy: offset by -1 goes out of list %p.\n",
                 static_cast<void*>(HTAnchor_parent(a("D1"))->children));
        EXPECT_EQ(err.finish(), want);
    }
    {
        CapturedOutput err(2);
        HTTraceFlag = 0;
        EXPECT_EQ(HTHistory_moveBy(-1), nullptr);
        EXPECT_EQ(err.finish(), "");
    }
    EXPECT_EQ(entries(), "D2 L1");
}

}  // namespace

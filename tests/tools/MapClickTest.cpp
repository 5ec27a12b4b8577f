/*
 * Exercises the click side of the map tool: the hit tests for rectangles, circles and polygons,
 * the lookup that turns a point into a URL, the parsing of the query that carries the point, and
 * the HTML pages that explain a map file that could not be opened. The HitTest fixture parses one
 * entry with read_area and then asks a hit test about each probe point. Because read_area reads
 * through the shared map_tokenizer, that state is reset before every entry. The other tests call
 * the functions directly with literal inputs and compare whole results.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "MapTestUtil.h"

namespace {

// A point to test and whether the area must report it as inside.
struct Probe {
    int x, y;
    bool inside;
};

// Checks every probe against the one area that `entry` describes.
class HitTest : public MapTest {
protected:
    // Parses one entry, then compares the hit test's YES or NO with each probe's expectation. A
    // failed ASSERT_NE returns from this helper only, so later checks in the same test still run.
    // The URL u that ends each entry is never looked at.
    void check(const std::string& entry, BOOL (*test)(const MapArea*, int32_t, int32_t),
               std::initializer_list<Probe> probes) {
        // Tokenizer state persists between reads, so each entry starts from a fresh tokenizer
        // instead of whatever the previous entry left behind.
        map_tokenizer = MapTokenizer{};
        const MapArea* area = read_area(entry);
        ASSERT_NE(area, nullptr) << entry;
        for (const auto& p : probes)
            EXPECT_EQ(test(area, p.x, p.y), p.inside ? YES : NO)
                << entry << " at (" << p.x << "," << p.y << ")";
    }
};

}  // namespace

// The same rectangle is written with its corners swapped and along the other diagonal. Every edge
// point, such as (9,0) or (5,9), is inside, and one step past any edge is outside.
TEST_F(HitTest, RectanglesHoldTheirEdgesWithCornersInAnyOrder) {
    for (const char* entry : {"rect (9,9) (0,0) u", "rect (0,0) (9,9) u", "rect (0,9) (9,0) u"})
        check(entry, point_in_rectangle,
              {{0, 0, true}, {9, 0, true}, {5, 9, true}, {9, 9, true}, {4, 4, true},
               {10, 5, false}, {-1, 0, false}, {0, 10, false}, {5, -1, false}});
}

// The rim counts as inside: (13,14) lies 3 across and 4 up from the centre, and 9 + 16 = 25 = 5
// squared, so it is in. (14,14) gives 16 + 16 = 32 and is out. A radius of -5 must behave exactly
// like 5.
TEST_F(HitTest, CirclesHoldTheirRimWhateverTheSignOfTheRadius) {
    for (const char* entry : {"circle (10,10) 5 u", "circle (10,10) -5 u"})
        check(entry, point_in_circle,
              {{15, 10, true}, {13, 14, true}, {10, 10, true}, {5, 10, true}, {10, 5, true},
               {14, 14, false}, {16, 10, false}, {6, 6, false}});
    // A zero radius holds only the centre itself.
    check("circle (3,3) 0 u", point_in_circle, {{3, 3, true}, {3, 4, false}});
}

// A probe on an edge counts as inside: the triangle's edge from (0,5) to (10,0) runs through
// (2,4), which is in, while (2,3) just below it is out.
TEST_F(HitTest, PolygonsFollowTheEvenOddRuleWithTheirBoundaryInside) {
    check("poly (0,5) (10,0) (10,10) u", point_in_polygon,
          {{5, 5, true}, {0, 5, true}, {10, 5, true}, {11, 5, false}, {-1, 5, false},
           {2, 4, true}, {2, 3, false}});
    // The diamond's edge from (5,0) to (10,5) passes through (7,2), so that probe lies on the
    // boundary.
    check("poly (5,0) (10,5) (5,10) (0,5) u", point_in_polygon,
          {{5, 5, true}, {5, 0, true}, {7, 2, true}, {2, 0, false}, {0, 0, false},
           {12, 5, false}, {-3, 5, false}, {10, 5, true}, {0, 5, true}});
    // In this concave shape the edge from (20,10) to (10,5) crosses x = 15 at y = 7.5. So (15,8)
    // above it is in, while (15,5) below it is in the notch and out. Likewise (12,5) lies under
    // that edge's y of 6.
    check("poly (0,0) (0,10) (20,10) (10,5) (10,0) u", point_in_polygon,
          {{5, 5, true}, {10, 5, true}, {15, 5, false}, {12, 5, false}, {-1, 5, false},
           {15, 8, true}, {20, 10, true}, {0, 0, true}});
    // Every side and corner of the square is inside.
    check("poly (0,0) (10,0) (10,10) (0,10) u", point_in_polygon,
          {{0, 5, true}, {5, 0, true}, {5, 10, true}, {10, 10, true}, {10, 0, true},
           {0, 10, true}, {5, 5, true}, {11, 5, false}, {5, 11, false}, {-1, 10, false}});
    // Even-odd: the star's middle is crossed twice.
    check("poly (50,0) (79,90) (2,35) (98,35) (21,90) u", point_in_polygon,
          {{50, 50, false}, {50, 20, true}, {30, 40, true}, {50, 0, true}, {0, 35, false}});
}

// A lone vertex holds no point, not even itself, and an empty polygon holds none. A two-vertex
// polygon is a segment whose own points count: (2,1) on the segment from (0,0) to (4,2) is in,
// while (6,3), on the same line but past the end, is out.
TEST_F(HitTest, DegeneratePolygons) {
    check("poly (4,4) u", point_in_polygon, {{4, 4, false}, {0, 0, false}});
    check("poly u", point_in_polygon, {{0, 0, false}});
    check("poly (0,0) (4,2) u", point_in_polygon,
          {{0, 0, true}, {2, 1, true}, {4, 2, true}, {1, 1, false}, {6, 3, false}, {-2, -1, false}});
    check("poly (0,3) (5,3) u", point_in_polygon,
          {{0, 3, true}, {3, 3, true}, {5, 3, true}, {6, 3, false}, {-1, 3, false}, {3, 2, false}});
    check("poly (2,0) (2,5) u", point_in_polygon, {{2, 3, true}, {1, 3, false}, {2, 6, false}});
}

TEST_F(HitTest, VerticesOnThePointsRowCountOnceOrNotAtAll) {
    // The boundary passes through the row at (10,5) and only touches it at
    // (5,10) and (5,0): a point left of them is inside exactly once.
    check("poly (5,0) (10,5) (5,10) (0,5) u", point_in_polygon, {{3, 5, true}, {-1, 5, false}});
    // A run of vertices on the row (a horizontal stretch in the boundary),
    // passed through and only touched; and the walk beginning on the row.
    check("poly (0,0) (4,4) (8,4) (12,8) (12,0) u", point_in_polygon,
          {{2, 4, false}, {10, 4, true}, {6, 4, true}, {13, 4, false}, {11, 4, true}});
    // The walk begins on the row at (4,4) and runs along it to (8,4). (9,4) and (10,4) lie where
    // the lower part joins the triangle above it, and (2,4) is left of the edge rising from (0,0)
    // to (4,4).
    check("poly (4,4) (8,4) (8,8) (12,4) (12,0) (0,0) u", point_in_polygon,
          {{2, 4, false}, {10, 4, true}, {9, 4, true}, {13, 4, false}, {-5, 4, false}});
    // Three vertices lie on the row. At (0,4) and (16,4) the boundary passes through; at (8,4) it
    // only touches from below. So (6,4) and (12,4) are in, while (8,2) sits in the notch under
    // that vertex and is out.
    check("poly (0,4) (4,0) (8,4) (12,0) (16,4) (8,12) u", point_in_polygon,
          {{-1, 4, false}, {2, 4, true}, {6, 4, true}, {4, 2, true}, {8, 2, false}, {12, 4, true},
           {17, 4, false}});
}

TEST_F(HitTest, WideCoordinatesNeverOverflowAndStayExact) {
    // Even spanning the whole 32-bit range, the rectangle must still hold its opposite corners
    // such as (INT_MIN, INT_MAX).
    check("rect (-2147483648,-2147483648) (2147483647,2147483647) u", point_in_rectangle,
          {{0, 0, true}, {INT_MIN, INT_MAX, true}, {INT_MAX, INT_MIN, true}});
    // A radius of INT_MIN has magnitude 2^31, which no int32 holds. (0, INT_MIN) lies exactly 2^31
    // from the centre and so is on the rim, while (1, INT_MIN) is one further and out. Squared
    // distances here reach about 2^65, past 64 bits.
    check("circle (-2147483648,-2147483648) -2147483648 u", point_in_circle,
          {{0, INT_MIN, true}, {1, INT_MIN, false}, {INT_MIN, 0, true}, {INT_MAX, INT_MAX, false},
           {INT_MIN, INT_MIN, true}});
    // At the other extreme, (0, INT_MAX) lies exactly INT_MAX from the centre, while (-1, INT_MAX)
    // is 2^31 away and out.
    check("circle (2147483647,2147483647) 2147483647 u", point_in_circle,
          {{0, INT_MAX, true}, {-1, INT_MAX, false}, {INT_MIN, INT_MIN, false}});
    // x + y = -1 on the long edge.
    check("poly (-2147483648,-2147483648) (2147483647,-2147483648) (-2147483648,2147483647) u",
          point_in_polygon,
          {{0, -1, true}, {-1, -1, true}, {0, 0, false}, {INT_MAX, INT_MIN, true},
           {INT_MAX, INT_MIN + 1, false}, {INT_MIN, INT_MAX, true}, {INT_MAX, INT_MAX, false},
           {-1000000000, 999999999, true}, {-999999999, 999999999, false}});
    // An edge of slope 2/3 whose points need more than 53 bits to be met
    // exactly: (-2147483000, -2147483000) + t (3, 2).
    const std::string slanted =
        "poly (-2147483000,-2147483000) (2147482000,715827000) (-2147483000,715827000) u";
    // With t = 123456789 the probe is (-1777112633, -1900569422), exactly on the slanted edge. It
    // is inside, while one step right or one step down leaves the triangle.
    const int t = 123456789;
    const int ex = -2147483000 + 3 * t, ey = -2147483000 + 2 * t;
    // The last two probes sit on the top edge: at its right end and one step left of it.
    check(slanted, point_in_polygon,
          {{ex, ey, true}, {ex - 1, ey, true}, {ex + 1, ey, false}, {ex, ey - 1, false},
           {2147482000, 715827000, true}, {2147481999, 715827000, true}});
}

// Every area below holds (5,5), so the circle, listed first, answers for it. (0,0) and (10,1) miss
// the circle (squared distances 50 and 41 against 25) but fall in the rectangle. (15,5) lies only
// under the triangle's diagonal. (1,19), above that diagonal, falls to the default.
TEST_F(MapTest, TheFirstAreaInFileOrderWinsElseTheDefault) {
    MapPicture* picture = read_map(
        "circle (5,5) 5 /circle\n"
        "rect (0,0) (10,10) /rect\n"
        "poly (0,0) (20,0) (20,20) /poly\n"
        "default /default\n");
    struct Case { int x, y; const char* url; };
    const Case cases[] = {
        {5, 5, "/circle"}, {0, 0, "/rect"}, {10, 1, "/rect"},
        {15, 5, "/poly"},  {1, 19, "/default"}, {-100, -100, "/default"},
    };
    for (const auto& c : cases) EXPECT_STREQ(url_for_point(picture, c.x, c.y), c.url) << c.x << "," << c.y;

    // Reset before the second map so its parse starts from fresh tokenizer state.
    map_tokenizer = MapTokenizer{};
    MapPicture* other_order = read_map("rect (0,0) (10,10) /rect\ncircle (5,5) 5 /circle\n");
    EXPECT_STREQ(url_for_point(other_order, 5, 5), "/rect");
    EXPECT_EQ(url_for_point(other_order, 50, 50), nullptr);  // no default
    // A null picture yields no URL.
    EXPECT_EQ(url_for_point(nullptr, 0, 0), nullptr);
}

// In the name form, order is free, the last x or y given wins, unknown names are skipped and a
// trailing ampersand is harmless. Names are case-sensitive and both must appear. A bad value
// rejects the query even after a valid one for the same name.
TEST(MapQuery, ReadsThePointInBothForms) {
    struct Case { const char* query; bool ok; int x, y; };
    // A coordinate is digits only, within the 32-bit range: anything else
    // in the place of x or y holds no point.
    const Case cases[] = {
        {"10,20", true, 10, 20},
        {"0,0", true, 0, 0},
        {"2147483647,0", true, INT_MAX, 0},
        {" 10,\t20", false, 0, 0},
        {"10,20,30", false, 0, 0},
        {"abc,def", false, 0, 0},
        {"10abc,20", false, 0, 0},
        {"10,", false, 0, 0},
        {",20", false, 0, 0},
        {"+7,5", false, 0, 0},
        {"-1,5", false, 0, 0},
        {"-1,-1", false, 0, 0},
        {",", false, 0, 0},
        {"2147483648,0", false, 0, 0},
        {"99999999999,-99999999999", false, 0, 0},
        {"x=10&y=20", true, 10, 20},
        {"y=20&x=10", true, 10, 20},
        {"x=10&y=20&x=3", true, 3, 20},
        {"x=1&y=2&", true, 1, 2},
        {"a=b&x=1&y=2", true, 1, 2},
        {"x=1e2&y=5", false, 0, 0},
        {"x=&y= 7", false, 0, 0},
        {"x=1&y=2=3", false, 0, 0},
        {"x=1&y=2&x=abc", false, 0, 0},
        {"x=99999999999&y=-99999999999", false, 0, 0},
        {"x=-2147483649&y=0", false, 0, 0},
        {"X=1&Y=2", false, 0, 0},
        {"x=5", false, 0, 0},
        {"y=5", false, 0, 0},
        {"a=1&y=5", false, 0, 0},
        {"x=-1&y=5", false, 0, 0},
        {"x=-2&y=5", false, 0, 0},
        {"x=1&junk&y=2", false, 0, 0},  // the second name is "junk&y"
        {"", false, 0, 0},
        {"10", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Seeded with 99 so a successful parse that leaves x or y unwritten shows 99 rather than
        // an uninitialised value.
        int32_t x = 99, y = 99;
        const BOOL ok = parse_query_point(c.query, &x, &y);
        EXPECT_EQ(ok, c.ok ? YES : NO) << '"' << c.query << '"';
        if (c.ok) {
            EXPECT_EQ(x, c.x) << '"' << c.query << '"';
            EXPECT_EQ(y, c.y) << '"' << c.query << '"';
        }
    }
}

// html_escape turns <, >, & and the double quote into entities but leaves the single quote.
// map_file_message picks its heading from the errno: ENOENT and ENOTDIR say not found, while
// EACCES and EISDIR say cannot be read and append strerror. The translated path is escaped into a
// list item, and PATH_INFO is quoted only when no translated path exists.
TEST(MapPages, EscapeRequestTextAndNameOnlyTheFileTried) {
    EXPECT_EQ(html_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
    const std::string found = "Picture config file not found, tried the following:<UL>";
    const std::string unread = "Picture config file cannot be read, tried the following:<UL>";
    const std::string unknown = "Picture config file not known: PATH_TRANSLATED env.variable not set";
    struct Case { const char* translated; const char* info; int error; std::string want; };
    const Case cases[] = {
        {"/docs/maps/a&b<.map", nullptr, ENOENT, found + "\n<LI> /docs/maps/a&amp;b&lt;.map\n</UL>\n"},
        {"/docs/maps/x.map", "/maps/x.map", ENOTDIR, found + "\n<LI> /docs/maps/x.map\n</UL>\n"},
        {"/docs/maps/x.map", "/maps/x.map", EACCES,
         unread + "\n<LI> /docs/maps/x.map: " + strerror(EACCES) + "\n</UL>\n"},
        {"/docs/maps", nullptr, EISDIR, unread + "\n<LI> /docs/maps: " + strerror(EISDIR) + "\n</UL>\n"},
        {nullptr, "/maps/a\">.map", ENOENT,
         "Picture config file not known: no map this request may read (PATH_TRANSLATED env.variable not set "
         "for PATH_INFO /maps/a&quot;&gt;.map)"},
        {nullptr, nullptr, ENOENT, unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_file_message(c.translated, c.info, c.error), c.want)
            << (c.translated ? c.translated : "-") << " " << (c.info ? c.info : "-");
    // A device, FIFO or socket: whatever the errno, the kind is the reason.
    EXPECT_EQ(map_file_message("/docs/maps/fifo", nullptr, EACCES, true),
              unread + "\n<LI> /docs/maps/fifo: not a regular file\n</UL>\n");
    // With a 3000-character path the message stops at 1023 characters, cut inside the name so that
    // even the closing list tags are lost, under both headings.
    const std::string long_name(3000, 'n');
    for (int error : {ENOENT, EACCES}) {
        const std::string message = map_file_message(long_name.c_str(), "/maps/n.map", error);
        EXPECT_EQ(message.size(), 1023u);
        EXPECT_EQ(message.substr(message.size() - 4), "nnnn");
    }
}

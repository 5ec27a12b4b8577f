/*
 * Exercises the reading side of the map tool: the tokenizer that cuts a map file into words,
 * integers and punctuation while counting lines, the parsers that build rectangles, circles and
 * polygons into a MapPicture, HTList reversal, and the syntax-error pages raised at the first bad
 * token. The tokenizer's state lives in the shared map_tokenizer, which holds the last word, its
 * integer value and the line number. Tests that read more than one entry reset it first. Input
 * comes either from map_stream as a FILE* or from helpers that read a whole text.
 */
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "MapTestUtil.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

std::string syntax_page(int line, const std::string& expected, const std::string& token) {
    return error_page("Mapclick: Syntax error at line " + std::to_string(line) + "\n" + expected +
                      " (got " + token + ")\n");
}

const char* const BAD_FIELD =
    "Bad field name, expecting 'default', 'rectangle', 'circle' or 'polygon'";
// Reported for an integer token that does not fit an int32.
const char* const RANGE = "expecting an integer from -2147483648 to 2147483647";
// Reported for a word longer than 259 characters; a word of exactly 259 is still accepted.
const char* const LONG = "expecting a word of at most 259 characters";

}  // namespace

// Tab and CR count as whitespace, and the blank third line still advances the count to 4. Two
// reads past the end both give MAP_EOF on that same line. A leading digit makes no integer when
// letters follow, so 7a is a word.
TEST_F(MapTest, CutsTheFileIntoTokensAndCountsLines) {
    FILE* fp = map_stream("rect\t(12,-3)\r\n  (+4 , x#y)\n\n7a -\"q\"\x01\xe9 -0042 - --");
    ASSERT_NE(fp, nullptr);
    struct Want { MapToken token; const char* word; int value; int line; };
    const Want wants[] = {
        {MAP_WORD, "rect", 0, 1},
        {MAP_LPAREN, nullptr, 0, 1},
        {MAP_INTEGER, "12", 12, 1},
        {MAP_COMMA, nullptr, 0, 1},
        {MAP_INTEGER, "-3", -3, 1},
        {MAP_RPAREN, nullptr, 0, 1},
        {MAP_LPAREN, nullptr, 0, 2},
        {MAP_WORD, "+4", 0, 2},  // a plus sign makes a word
        {MAP_COMMA, nullptr, 0, 2},
        {MAP_WORD, "x#y", 0, 2},
        {MAP_RPAREN, nullptr, 0, 2},
        {MAP_WORD, "7a", 0, 4},
        {MAP_WORD, "-\"q\"\x01\xe9", 0, 4},  // other bytes are word characters
        {MAP_INTEGER, "-0042", -42, 4},
        {MAP_INTEGER, "-", 0, 4},  // a lone minus sign is the integer 0
        {MAP_WORD, "--", 0, 4},
        {MAP_EOF, nullptr, 0, 4},
        {MAP_EOF, nullptr, 0, 4},
    };
    for (const auto& w : wants) {
        const MapToken got = next_token(fp);
        EXPECT_EQ(got, w.token) << "line " << w.line;
        if (w.word) {
            EXPECT_STREQ(map_tokenizer.word, w.word);
        }
        // Only integer tokens carry an int_value worth checking; word keeps the raw text, as in
        // -0042.
        if (w.token == MAP_INTEGER) {
            EXPECT_EQ(map_tokenizer.int_value, w.value) << w.word;
        }
        // The line number is checked after every token, so a token read past a newline must
        // already report the new line.
        EXPECT_EQ(map_tokenizer.line_number, w.line) << "after " << map_token_name(got);
    }
    fclose(fp);
}

// A pushed-back token is handed out again without touching the stream, and int_value still holds
// 17 from the first read.
TEST_F(MapTest, GivesBackAPushedTokenWithoutReading) {
    FILE* fp = map_stream("17 word");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(next_token(fp), MAP_INTEGER);
    push_back_token(MAP_INTEGER);
    EXPECT_EQ(next_token(fp), MAP_INTEGER);
    EXPECT_EQ(map_tokenizer.int_value, 17);
    EXPECT_EQ(next_token(fp), MAP_WORD);
    EXPECT_STREQ(map_tokenizer.word, "word");
    EXPECT_EQ(next_token(fp), MAP_EOF);
    fclose(fp);
}

// Both int32 extremes fit exactly, leading zeros add nothing to the value, and -0 reads as 0.
TEST_F(MapTest, ReadsIntegersOfThirtyTwoBits) {
    FILE* fp = map_stream("2147483647 -2147483648 000000000000000000042 -0");
    ASSERT_NE(fp, nullptr);
    for (int want : {INT_MAX, INT_MIN, 42, 0}) {
        EXPECT_EQ(next_token(fp), MAP_INTEGER);
        EXPECT_EQ(map_tokenizer.int_value, want) << map_tokenizer.word;
    }
    fclose(fp);
}

TEST_F(MapTest, TakesAWordOf259CharactersWhole) {
    const std::string url(259, 'a');
    // 257 zeros plus "42" make 259 characters, the longest word accepted, and the zeros still
    // vanish into the value 42.
    const std::string padded = std::string(257, '0') + "42";
    MapArea* area = read_area("circle (1,2) " + padded + " " + url);
    EXPECT_EQ(std::string(area->url), url);
    EXPECT_EQ(area->circle.radius, 42);
}

// Each parser given a null stream returns null instead of reading.
TEST_F(MapTest, ReadsNothingFromAMissingStream) {
    EXPECT_EQ(parse_coord(nullptr), nullptr);
    EXPECT_EQ(parse_rectangle(nullptr), nullptr);
    EXPECT_EQ(parse_circle(nullptr), nullptr);
    EXPECT_EQ(parse_polygon(nullptr), nullptr);
    EXPECT_EQ(parse_picture(nullptr), nullptr);
}

// Blank input, including CR and tab, still yields a picture, just with a null default URL and an
// empty area list.
TEST_F(MapTest, AnEmptyFileHasNoDefaultAndNoAreas) {
    for (const char* text : {"", "   \n\t\r\n\n  "}) {
        MapPicture* picture = read_map(text);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->default_url, nullptr);
        EXPECT_TRUE(HTList_isEmpty(picture->areas));
    }
}

TEST_F(MapTest, ReadsTheThreeKindsOfAreaInFileOrder) {
    MapPicture* picture = read_map(
        "default /home\n"
        "rect (9,9) (0,0) /r\n"
        "circle (10,-20) -5 http://h/c\n"
        "polygon (1,2) (3,4) (5,0) /p\n");
    EXPECT_STREQ(picture->default_url, "/home");
    ASSERT_EQ(HTList_count(picture->areas), 3);
    HTList* cursor = picture->areas;
    auto* r = static_cast<MapArea*>(HTList_nextObject(&cursor));
    auto* c = static_cast<MapArea*>(HTList_nextObject(&cursor));
    auto* p = static_cast<MapArea*>(HTList_nextObject(&cursor));
    EXPECT_EQ(r->kind, MAP_RECTANGLE);
    EXPECT_STREQ(r->url, "/r");
    // Rectangle corners are stored as written, (9,9) first, with no reordering into smallest and
    // largest.
    EXPECT_EQ(r->rect.x1, 9);
    EXPECT_EQ(r->rect.y1, 9);
    EXPECT_EQ(r->rect.x2, 0);
    EXPECT_EQ(r->rect.y2, 0);
    EXPECT_EQ(c->kind, MAP_CIRCLE);
    EXPECT_STREQ(c->url, "http://h/c");
    EXPECT_EQ(c->circle.cx, 10);
    EXPECT_EQ(c->circle.cy, -20);
    EXPECT_EQ(c->circle.radius, -5);  // stored as written
    EXPECT_EQ(p->kind, MAP_POLYGON);
    EXPECT_STREQ(p->url, "/p");
    // The walk starts on the first point given, visits the rest in reverse file order and returns
    // to the first point.
    EXPECT_EQ(walk_points(p), (Points{{1, 2}, {5, 0}, {3, 4}, {1, 2}}));
}

// A lone minus sign stands for 0 wherever a coordinate or radius is read. So all three entries
// parse, and "(-5,-) -" gives the circle at (-5,0) with radius 0.
TEST_F(MapTest, ALoneMinusSignIsTheCoordinateZero) {
    const std::string text = "rect (-,7) (9,-) /r\ncircle (-5,-) - /c\npoly (-,-) (4,-) (4,4) /p\n";
    // The three entries read whole: the first error is the integer after them.
    ASSERT_EQ(error_page_for(text + "42"), syntax_page(4, "expecting field name", "an integer value"));
    MapPicture* picture = read_map(text);
    ASSERT_EQ(HTList_count(picture->areas), 3);
    auto* r = static_cast<MapArea*>(HTList_objectAt(picture->areas, 0));
    EXPECT_EQ((Points{{r->rect.x1, r->rect.y1}, {r->rect.x2, r->rect.y2}}), (Points{{0, 7}, {9, 0}}));
    auto* c = static_cast<MapArea*>(HTList_objectAt(picture->areas, 1));
    EXPECT_EQ((std::vector<int>{c->circle.cx, c->circle.cy, c->circle.radius}), (std::vector<int>{-5, 0, 0}));
    auto* p = static_cast<MapArea*>(HTList_objectAt(picture->areas, 2));
    EXPECT_EQ(walk_points(p), (Points{{0, 0}, {4, 4}, {4, 0}, {0, 0}}));
}

// Any case is accepted, and so are longer words such as rectangles or polyline. Short forms work
// as far as these cases show, while rec and de are rejected in the syntax-error test.
TEST_F(MapTest, MatchesKeywordsByTheirLeadingCharactersInAnyCase) {
    struct Case { const char* text; int kind; };
    const Case cases[] = {
        {"RECT (1,2) (3,4) u", MAP_RECTANGLE},
        {"RECTANGLE(1,2)(3,4)u", MAP_RECTANGLE},  // parentheses separate tokens
        {"rectangles (1,2) (3,4) u", MAP_RECTANGLE},
        {"circ (1,2) 3 u", MAP_CIRCLE},
        {"Circle(1,2)3 u", MAP_CIRCLE},
        {"poly (1,2) u", MAP_POLYGON},
        {"polyline (1,2) (3,4) u", MAP_POLYGON},
    };
    for (const auto& c : cases) {
        map_tokenizer = MapTokenizer{};
        MapArea* area = read_area(c.text);
        ASSERT_NE(area, nullptr) << c.text;
        EXPECT_EQ(area->kind, c.kind) << c.text;
        EXPECT_STREQ(area->url, "u") << c.text;
    }
    // Packed with no spaces, the coordinates still land in the right fields.
    MapArea* packed = read_area("RECTANGLE(1,2)(3,4)u");
    EXPECT_EQ(packed->rect.x1, 1);
    EXPECT_EQ(packed->rect.y2, 4);
    for (const char* text : {"def a", "Defaults a", "DEFAULT a"}) {
        MapPicture* picture = read_map(text);
        EXPECT_STREQ(picture->default_url, "a") << text;
    }
}

// A second default replaces the first rather than raising an error.
TEST_F(MapTest, TheLastDefaultWins) {
    EXPECT_STREQ(read_map("default a\ndefault b\n")->default_url, "b");
}

// Quotes, a hash, vertical tab, form feed and a 0xff byte all stay in the URL unchanged.
TEST_F(MapTest, KeepsUrlBytesAsTheyStand) {
    EXPECT_STREQ(read_map("default /a\"b'#\x0b\x0c\xff\n")->default_url, "/a\"b'#\x0b\x0c\xff");
}

// Only neighbouring duplicates are dropped, including a last point equal to the first, and then
// the ring is closed once. A repeat that is not adjacent, such as (1,1) in the middle, stays. An
// empty or single-point polygon gets no closing entry.
TEST_F(MapTest, DropsRepeatedNeighboursAndClosesTheRing) {
    struct Case { const char* points; Points walk; };
    const Case cases[] = {
        {"", {}},
        {"(1,1)", {{1, 1}}},
        {"(1,1) (1,1)", {{1, 1}}},
        {"(1,1) (5,1)", {{1, 1}, {5, 1}, {1, 1}}},
        {"(1,1) (1,1) (5,1) (5,5)", {{1, 1}, {5, 5}, {5, 1}, {1, 1}}},
        {"(1,1) (5,1) (5,5) (1,1)", {{1, 1}, {5, 5}, {5, 1}, {1, 1}}},  // closed by the file
        {"(1,1) (5,1) (1,1) (5,5)", {{1, 1}, {5, 5}, {1, 1}, {5, 1}, {1, 1}}},
        {"(1,1) (5,1) (5,1) (5,5) (5,5) (1,1) (1,1)", {{1, 1}, {5, 5}, {5, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        map_tokenizer = MapTokenizer{};
        MapArea* area = read_area(std::string("poly ") + c.points + " /u");
        EXPECT_EQ(walk_points(area), c.walk) << c.points;
    }
    // The closing entry is the first point's own record.
    MapArea* area = read_area("poly (1,1) (5,1) (5,5) /u");
    // Comparing pointers shows the closing entry reuses the first point's record rather than a
    // copy.
    EXPECT_EQ(HTList_objectAt(area->polygon.points, 0), HTList_objectAt(area->polygon.points, 3));
}

TEST_F(MapTest, ReversesListsInPlace) {
    int a = 1, b = 2, c = 3;
    HTList* list = HTList_new();
    for (int* p : {&a, &b, &c}) HTList_addObject(list, p);  // walk: c b a
    HTList* header = list;
    reverse_list(list);
    // Reversal happens in place: the header pointer is the same afterwards. An empty list and a
    // null pointer are both accepted.
    EXPECT_EQ(list, header);
    std::vector<int> walk;
    HTList* cursor = list;
    while (auto* p = static_cast<int*>(HTList_nextObject(&cursor))) walk.push_back(*p);
    EXPECT_EQ(walk, (std::vector<int>{1, 2, 3}));
    HTList_delete(list);
    HTList* empty = HTList_new();
    reverse_list(empty);
    EXPECT_TRUE(HTList_isEmpty(empty));
    HTList_delete(empty);
    reverse_list(nullptr);
}

// Each case reports the first bad token with its line. "default -" fails because a lone minus is
// an integer, not a URL. "#rect" fails because a hash starts no comment but is part of the word.
TEST_F(MapTest, StopsAtTheFirstSyntaxErrorWithItsLineAndToken) {
    struct Case { std::string text; int line; const char* expected; const char* token; };
    const std::string long_url = "http://h/" + std::string(251, 'a');  // 260 characters
    const Case cases[] = {
        {"rect (0,0) (1,1) 17\n", 1, "expecting URL", "an integer value"},
        {"rect 1 (2,2) u", 1, "expecting first coordinate pair", "an integer value"},
        {"rect (0,0) x", 1, "expecting second coordinate pair", "an alphanumeric string"},
        {"circle (1,1) (2,2) u", 1, "expecting radius", "opening parenthesis"},
        {"circle 5 6 u", 1, "expecting coordinate pair", "an integer value"},
        {"circle (0,0) 5 (", 1, "expecting URL", "opening parenthesis"},
        {"poly (0,0) ) u", 1, "expecting URL", "closing parenthesis"},
        {"rect (+1,0) (2,2) u", 1, "expecting x coordinate", "an alphanumeric string"},
        {"default -", 1, "expecting default URL", "an integer value"},
        {"rect (0 0) (2,2) u", 1, "expecting comma separating x and y", "an integer value"},
        {"rect (0,) (2,2) u", 1, "expecting y coordinate", "closing parenthesis"},
        {"rect (0,0,1) (2,2) u", 1, "expecting closing parenthesis", "a comma"},
        {"rec (0,0) (1,1) u", 1, BAD_FIELD, "an alphanumeric string"},
        {"#rect (0,0) (1,1) u", 1, BAD_FIELD, "an alphanumeric string"},
        {"de a", 1, BAD_FIELD, "an alphanumeric string"},
        {"42", 1, "expecting field name", "an integer value"},
        {", default u", 1, "expecting field name", "a comma"},
        // A map cut short has its fault on the line of its last token.
        {"default\n", 1, "expecting default URL", "end of file"},
        {"rect (0,0) (1,1)", 1, "expecting URL", "end of file"},
        {"rect (0,0) (1,1)\n", 1, "expecting URL", "end of file"},
        {"rect (0,0) (1,1)\n\n\n", 1, "expecting URL", "end of file"},
        {"default u\nrect\n(0,0)\n(1,1)\n\n", 4, "expecting URL", "end of file"},
        {"default u\npoly (0,0)\n(1,\n", 3, "expecting y coordinate", "end of file"},
        {"\n\nrect (0,0)\n\n(1,1)\n  ", 5, "expecting URL", "end of file"},
        {"\n\n\nrect\n(0,0)\n(1,1)\n17", 7, "expecting URL", "an integer value"},
        {"default u\nbad\nrect (0,0) (1,1) u\n", 2, BAD_FIELD, "an alphanumeric string"},
        // A URL is cut at a parenthesis or a comma; the rest is read as tokens.
        {"default http://h/a(b)\n", 1, "expecting field name", "opening parenthesis"},
        {"default /a,b\n", 1, "expecting field name", "a comma"},
        // A number no 32-bit coordinate can hold is a mistake in the map.
        {"rect (2147483648,0) (1,1) u", 1, RANGE, "an integer value"},
        {"rect (0,0)\n(1,-2147483649) u", 2, RANGE, "an integer value"},
        {"circle (0,0) 99999999999999999999 u", 1, RANGE, "an integer value"},
        // A word is never cut to the buffer: a URL would lead elsewhere, a
        // zero-padded number would be another number.
        {"default u\nrect (0,0) (1,1) " + long_url + "\n", 2, LONG, "an alphanumeric string"},
        {"default\n" + long_url, 2, LONG, "an alphanumeric string"},
        {"circle (0,0)\n\n" + std::string(259, '0') + "7 u", 3, LONG, "an integer value"},
        {"rect (" + std::string(300, '0') + "1,0) (1,1) u", 1, LONG, "an integer value"},
        {std::string(260, 'r'), 1, LONG, "an alphanumeric string"},
    };
    for (const auto& c : cases) {
        // Reset so each case counts lines from the start rather than from where the previous case
        // stopped.
        map_tokenizer = MapTokenizer{};
        EXPECT_EQ(error_page_for(c.text), syntax_page(c.line, c.expected, c.token)) << c.text;
    }
}

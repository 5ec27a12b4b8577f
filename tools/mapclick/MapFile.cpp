// MapFile: tokens, entries and pictures of image-map files.
#include "MapFile.h"

#include <cstdint>
#include <cstring>

#include "HTString.h"
#include "MapClick.h"

MapTokenizer map_tokenizer;

namespace {

constexpr const char* MODULE = "Mapclick";

bool is_separator(int c) {
    return c == EOF || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' ||
           c == ',';
}

// The value of an integer word (an optional leading "-" and decimal digits
// only; a lone "-" is 0) through the one reader of numbers; false when it
// lies outside the 32-bit signed range.
bool map_integer_value(const char* word, int32_t* value) {
    const bool negative = *word == '-';
    const char* digits = negative ? word + 1 : word;
    if (negative && !*digits) {
        *value = 0;
        return true;
    }
    long long magnitude = 0;
    if (!HTReadDecimalIn(digits, 0, negative ? -static_cast<long long>(INT32_MIN) : INT32_MAX, &magnitude))
        return false;
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// Reads a token of this kind or stops with a syntax error naming `missing`.
void expect_token(FILE* stream, MapToken wanted, const char* missing) {
    const MapToken token = next_token(stream);
    if (token != wanted) syntax_error(stream, missing, token);
}

int32_t expect_integer(FILE* stream, const char* missing) {
    expect_token(stream, MAP_INTEGER, missing);
    return map_tokenizer.int_value;
}

// Reads "(x,y)" or stops with a syntax error; `missing` names what was
// expected when no "(" comes.
MapPoint expect_coord(FILE* stream, const char* missing) {
    MapPoint* read = parse_coord(stream);
    if (!read) syntax_error(stream, missing, next_token(stream));
    const MapPoint point = *read;
    ::free(read);
    return point;
}

// Reads a word token and returns a copy of it, or stops with a syntax error.
char* expect_word(FILE* stream, const char* missing) {
    expect_token(stream, MAP_WORD, missing);
    char* copy = nullptr;
    HTSACopy(&copy, map_tokenizer.word);
    return copy;
}

MapArea* new_area(int kind, const char* label) {
    auto* area = static_cast<MapArea*>(HTCalloc(sizeof(MapArea), MODULE, label));
    area->kind = kind;
    return area;
}

bool same_point(const MapPoint* a, const MapPoint* b) { return a->x == b->x && a->y == b->y; }

}  // namespace

const char* map_token_name(MapToken token) {
    switch (token) {
        case MAP_EOF: return "end of file";
        case MAP_COMMA: return "a comma";
        case MAP_LPAREN: return "opening parenthesis";
        case MAP_RPAREN: return "closing parenthesis";
        case MAP_WORD: return "an alphanumeric string";
        case MAP_INTEGER: return "an integer value";
        default: return "-";
    }
}

const char* const MAP_WORD_TOO_LONG = "expecting a word of at most 259 characters";
const char* const MAP_INTEGER_RANGE = "expecting an integer from -2147483648 to 2147483647";

MapToken read_map_token(FILE* stream, const char** fault) {
    MapTokenizer& t = map_tokenizer;
    *fault = nullptr;
    if (t.pushed_token != MAP_NONE) {
        const MapToken token = t.pushed_token;
        t.pushed_token = MAP_NONE;
        return token;
    }
    size_t length = 0;     // characters of the word, dropped ones included
    bool integer = true;   // the word so far is ["-"] *DIGIT
    for (;;) {
        const int c = getc(stream);
        if (!is_separator(c)) {
            if (length == 0) t.token_line = t.line_number;
            if (!((c >= '0' && c <= '9') || (c == '-' && length == 0))) integer = false;
            if (length < MAP_WORD_SIZE - 1) t.word[length] = static_cast<char>(c);
            length++;
            continue;
        }
        if (length > 0) {
            if (c != EOF) ungetc(c, stream);
            t.word[length < MAP_WORD_SIZE ? length : MAP_WORD_SIZE - 1] = '\0';
            // A word is taken whole or not at all: a URL or a number cut
            // to the buffer would be another one.
            if (length >= MAP_WORD_SIZE) {
                *fault = MAP_WORD_TOO_LONG;
                return integer ? MAP_INTEGER : MAP_WORD;
            }
            if (integer) {
                // A coordinate or radius no hit test could hold is a mistake
                // in the map, not a number to be bent into range.
                if (!map_integer_value(t.word, &t.int_value)) *fault = MAP_INTEGER_RANGE;
                return MAP_INTEGER;
            }
            return MAP_WORD;
        }
        // The end of the file stands on the line of the token before it,
        // where a map cut short has its fault.
        if (c != EOF && c != '\t' && c != '\n' && c != '\r' && c != ' ') t.token_line = t.line_number;
        switch (c) {
            case EOF: return MAP_EOF;
            case ',': return MAP_COMMA;
            case '(': return MAP_LPAREN;
            case ')': return MAP_RPAREN;
            case '\n': t.line_number++; break;
            default: break;  // tab, carriage return, blank
        }
    }
}

MapToken next_token(FILE* stream) {
    const char* fault = nullptr;
    const MapToken token = read_map_token(stream, &fault);
    if (fault) syntax_error(stream, fault, token);
    return token;
}

void push_back_token(MapToken token) { map_tokenizer.pushed_token = token; }

void syntax_error(FILE*, const char* expected, MapToken token) {
    char message[256];
    snprintf(message, sizeof message, "%s %d\n%s (got %s)\n", "Mapclick: Syntax error at line",
             map_tokenizer.token_line, expected, map_token_name(token));
    send_error_page(message);
}

void reverse_list(HTList* list) {
    if (!list) return;
    HTList* reversed = nullptr;
    HTList* node = list->next;
    while (node) {  // relink the nodes in place, newest last
        HTList* next = node->next;
        node->next = reversed;
        reversed = node;
        node = next;
    }
    list->next = reversed;
}

MapPoint* parse_coord(FILE* stream) {
    if (!stream) return nullptr;
    const MapToken token = next_token(stream);
    if (token != MAP_LPAREN) {
        push_back_token(token);
        return nullptr;
    }
    const int32_t x = expect_integer(stream, "expecting x coordinate");
    expect_token(stream, MAP_COMMA, "expecting comma separating x and y");
    const int32_t y = expect_integer(stream, "expecting y coordinate");
    expect_token(stream, MAP_RPAREN, "expecting closing parenthesis");

    auto* point = static_cast<MapPoint*>(HTMalloc(sizeof(MapPoint), MODULE, "parse_coord"));
    point->x = x;
    point->y = y;
    return point;
}

MapArea* parse_rectangle(FILE* stream) {
    if (!stream) return nullptr;
    MapArea* area = new_area(MAP_RECTANGLE, "parse_rectangle");
    const MapPoint first = expect_coord(stream, "expecting first coordinate pair");
    const MapPoint second = expect_coord(stream, "expecting second coordinate pair");
    area->rect.x1 = first.x;
    area->rect.y1 = first.y;
    area->rect.x2 = second.x;
    area->rect.y2 = second.y;
    area->url = expect_word(stream, "expecting URL");
    return area;
}

MapArea* parse_circle(FILE* stream) {
    if (!stream) return nullptr;
    MapArea* area = new_area(MAP_CIRCLE, "parse_circle");
    const MapPoint centre = expect_coord(stream, "expecting coordinate pair");
    area->circle.cx = centre.x;
    area->circle.cy = centre.y;
    area->circle.radius = expect_integer(stream, "expecting radius");
    area->url = expect_word(stream, "expecting URL");
    return area;
}

MapArea* parse_polygon(FILE* stream) {
    if (!stream) return nullptr;
    MapArea* area = new_area(MAP_POLYGON, "parse_polygon");
    area->polygon.points = HTList_new();
    MapPoint* first = nullptr;
    MapPoint* last = nullptr;
    while (MapPoint* point = parse_coord(stream)) {
        if (last && same_point(point, last)) {  // a repeated neighbour adds no edge
            ::free(point);
            continue;
        }
        HTList_addObject(area->polygon.points, point);
        if (!first) first = point;
        last = point;
    }
    if (first && !same_point(last, first)) HTList_addObject(area->polygon.points, first);
    area->url = expect_word(stream, "expecting URL");
    return area;
}

MapPicture* parse_picture(FILE* stream) {
    if (!stream) return nullptr;
    auto* picture = static_cast<MapPicture*>(HTCalloc(sizeof(MapPicture), MODULE, "parse_picture"));
    picture->areas = HTList_new();
    for (;;) {
        const MapToken token = next_token(stream);
        if (token == MAP_EOF) break;
        if (token != MAP_WORD) syntax_error(stream, "expecting field name", token);
        const char* name = map_tokenizer.word;
        const size_t length = strlen(name);
        auto keyword = [&](const char* full, int leading) {
            return length >= static_cast<size_t>(leading) && HTStrNCaseComp(name, full, leading) == 0;
        };
        if (keyword("default", 3)) {
            char* url = expect_word(stream, "expecting default URL");
            ::free(picture->default_url);
            picture->default_url = url;
        } else if (keyword("rectangle", 4)) {
            HTList_addObject(picture->areas, parse_rectangle(stream));
        } else if (keyword("circle", 4)) {
            HTList_addObject(picture->areas, parse_circle(stream));
        } else if (keyword("polygon", 4)) {
            HTList_addObject(picture->areas, parse_polygon(stream));
        } else {
            syntax_error(stream,
                         "Bad field name, expecting 'default', 'rectangle', 'circle' or 'polygon'",
                         MAP_WORD);
        }
    }
    reverse_list(picture->areas);
    return picture;
}

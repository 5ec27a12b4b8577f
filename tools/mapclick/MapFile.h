// MapFile: the image-map file reader of mapclick. A map file holds a default
// URL and rectangles, circles and polygons, each with the URL a click inside
// it leads to; the reader turns one file into a MapPicture and stops the
// program with an error page at the first syntax error.
#pragma once
#include <cstdint>
#include <cstdio>

#include "HTList.h"
#include "HTUtils.h"

// Token codes; the names in messages are those of map_token_name.
enum MapToken {
    MAP_NONE = 0,     // the empty push-back slot
    MAP_EOF = 1,
    MAP_COMMA = 2,
    MAP_LPAREN = 3,
    MAP_RPAREN = 4,
    MAP_WORD = 5,
    MAP_INTEGER = 6,
};

// "end of file", "a comma", ... ; "-" for MAP_NONE and unknown codes.
const char* map_token_name(MapToken token);

// The tokenizer's state: one per program, never reset while a program runs
// (a program reads one map file).
constexpr int MAP_WORD_SIZE = 260;  // at most 259 characters and the NUL
struct MapTokenizer {
    MapToken pushed_token = MAP_NONE;  // MAP_NONE when empty
    int line_number = 1;               // line feeds read between tokens, plus 1
    int token_line = 1;                // the line of the last token read (for the
                                       // end of the file, of the token before it)
    char word[MAP_WORD_SIZE] = "";     // the last word read
    int32_t int_value = 0;             // the value of the last integer read
};
extern MapTokenizer map_tokenizer;

struct MapPoint {
    int32_t x;
    int32_t y;
};

enum MapAreaKind { MAP_RECTANGLE = 0, MAP_CIRCLE = 1, MAP_POLYGON = 2 };

struct MapArea {
    char* url;  // owned
    int kind;   // MapAreaKind
    union {     // the fields of the area's kind only
        struct {
            int32_t x1, y1, x2, y2;  // two opposite corners, as written
        } rect;
        struct {
            int32_t cx, cy, radius;  // radius as written (may be negative)
        } circle;
        struct {
            // A closed ring: a walk from the header meets the first point
            // written (again), then the points from the last to the first.
            HTList* points;  // of MapPoint
        } polygon;
    };
};

struct MapPicture {
    char* default_url;  // owned, or NULL
    HTList* areas;      // of MapArea, in file order once read
};

// The next token of the open map file; sets word, int_value, line_number
// and token_line. A word longer than the buffer holds and an integer
// outside the 32-bit signed range are syntax errors.
MapToken next_token(FILE* stream);

// next_token without stopping the program: for a word that cannot be read
// (too long, or an integer out of range) its token with the expected text
// of the syntax error in *fault, else NULL there.
MapToken read_map_token(FILE* stream, const char** fault);

// The expected texts of a word that cannot be read.
extern const char* const MAP_WORD_TOO_LONG;
extern const char* const MAP_INTEGER_RANGE;

// Gives one token code back to the tokenizer; only directly after reading it.
void push_back_token(MapToken token);

// Reports "Mapclick: Syntax error at line N\n<expected> (got <token>)\n",
// N the token's line (token_line), through the error page; does not return.
[[noreturn]] void syntax_error(FILE* stream, const char* expected, MapToken token);

// Reverses a list in place; it keeps its header. Nothing for NULL.
void reverse_list(HTList* list);

// "(" x "," y ")": a new point, or NULL (the token read is pushed back) when
// the next token is not "(".
MapPoint* parse_coord(FILE* stream);

// The entries after their keyword; a new area, NULL only for a NULL stream.
MapArea* parse_rectangle(FILE* stream);
MapArea* parse_circle(FILE* stream);
MapArea* parse_polygon(FILE* stream);

// A whole map file; NULL only for a NULL stream.
MapPicture* parse_picture(FILE* stream);

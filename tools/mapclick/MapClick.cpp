// MapClick: query points, hit tests and error pages of mapclick.
#include "MapClick.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HTString.h"

namespace {

// Wide enough for any difference (33 bits), square or product (66 bits) of
// 32-bit coordinates, and for sums of two such products.
using Wide = __int128;

constexpr size_t MAP_FILE_MESSAGE_LIMIT = 1023;

Wide wide(int32_t v) { return static_cast<Wide>(v); }

int sign(Wide v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// A coordinate of a click: the pixel's offset from the image's top left
// corner, so digits only (no sign, no blank), within the 32-bit range.
bool read_coordinate(const std::string& text, int32_t* value) {
    long long number = 0;
    if (!HTReadDecimalIn(text.c_str(), 0, INT32_MAX, &number)) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

}  // namespace

void send_error_page(const char* message) {
    fputs("Content-Type: text/html\r\n\r\n", stdout);
    fputs("<HEAD><TITLE>Mapclick error</TITLE></HEAD>\n<BODY>\n", stdout);
    printf("<H1>Error</H1>\nError calling Mapclick:<P>\n%s<P>\n</BODY>\n", message ? message : "");
    fflush(stdout);
    exit(0);
}

void bad_query_string(const char* query) {
    const std::string message = "Invalid QUERY_STRING: '" + html_escape(query) +
                                "' expecting either x,y or x=x&y=y";
    send_error_page(message.c_str());
}

std::string html_escape(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; p++) {
        switch (*p) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += *p; break;
        }
    }
    return out;
}

BOOL parse_query_point(const char* query, int32_t* x, int32_t* y) {
    *x = -1;
    *y = -1;
    if (!query) return NO;
    if (strchr(query, '=')) {
        // name=value pairs split at "&"; a segment without "=" joins the
        // next name, and a rest without "=" ends the scan.
        bool have_x = false, have_y = false;
        const char* pos = query;
        for (;;) {
            const char* eq = strchr(pos, '=');
            if (!eq) break;
            const std::string name(pos, eq);
            const char* value = eq + 1;
            const char* amp = strchr(value, '&');
            const std::string text = amp ? std::string(value, amp) : std::string(value);
            if (name == "x" && !(have_x = read_coordinate(text, x))) return NO;
            if (name == "y" && !(have_y = read_coordinate(text, y))) return NO;
            if (!amp) break;
            pos = amp + 1;
        }
        return have_x && have_y ? YES : NO;
    }
    const char* comma = strchr(query, ',');
    if (!comma) return NO;
    return read_coordinate(std::string(query, comma), x) && read_coordinate(comma + 1, y) ? YES : NO;
}

std::string map_file_message(const char* path_translated, const char* path_info, int error, bool not_regular) {
    std::string message;
    if (!path_translated) {
        // The server leaves PATH_TRANSLATED out for a path the request may
        // not read (a Fail rule, a protection it does not pass).
        message = "Picture config file not known: PATH_TRANSLATED env.variable not set";
        if (path_info)
            message = "Picture config file not known: no map this request may read (PATH_TRANSLATED env.variable "
                      "not set for PATH_INFO " + html_escape(path_info) + ")";
    } else if (error == ENOENT || error == ENOTDIR) {
        message = "Picture config file not found, tried the following:<UL>\n<LI> " + html_escape(path_translated) +
                  "\n</UL>\n";
    } else {
        message = "Picture config file cannot be read, tried the following:<UL>\n<LI> " +
                  html_escape(path_translated) + ": " + (not_regular ? "not a regular file" : strerror(error)) +
                  "\n</UL>\n";
    }
    if (message.size() > MAP_FILE_MESSAGE_LIMIT) message.resize(MAP_FILE_MESSAGE_LIMIT);
    return message;
}

BOOL point_in_rectangle(const MapArea* area, int32_t x, int32_t y) {
    const auto& r = area->rect;
    const bool in_x = (r.x1 <= x && x <= r.x2) || (r.x2 <= x && x <= r.x1);
    const bool in_y = (r.y1 <= y && y <= r.y2) || (r.y2 <= y && y <= r.y1);
    return in_x && in_y ? YES : NO;
}

BOOL point_in_circle(const MapArea* area, int32_t x, int32_t y) {
    const auto& c = area->circle;
    const Wide dx = wide(c.cx) - x;
    const Wide dy = wide(c.cy) - y;
    const Wide r = wide(c.radius);
    return dx * dx + dy * dy <= r * r ? YES : NO;
}

BOOL point_in_polygon(const MapArea* area, int32_t x, int32_t y) {
    // The ring's vertices, without the entry that closes it.
    std::vector<MapPoint> v;
    HTList* cursor = area->polygon.points;
    while (const auto* p = static_cast<const MapPoint*>(HTList_nextObject(&cursor))) v.push_back(*p);
    if (v.size() < 2) return NO;
    if (v.size() > 2 && v.front().x == v.back().x && v.front().y == v.back().y) v.pop_back();
    const size_t n = v.size();

    // Start the walk at a vertex off the point's row, so that a crossing at
    // a vertex is judged once, with the edges on both sides of it known.
    size_t start = n;
    for (size_t i = 0; i < n; i++)
        if (v[i].y != y) {
            start = i;
            break;
        }
    if (start == n) start = 0;  // all on the row: only the horizontal test can hold

    int crossings = 0;
    bool pending = false;       // a crossing lies exactly at the vertex reached
    int32_t pending_from_y = 0;  // the y of where the edge into that vertex began
    for (size_t k = 0; k < n; k++) {
        const MapPoint& p = v[(start + k) % n];
        const MapPoint& q = v[(start + k + 1) % n];
        if (p.x == x && p.y == y) return YES;
        if (q.y == p.y) {  // horizontal: holds the point or passes the row
            if (y == p.y && ((p.x <= x && x <= q.x) || (q.x <= x && x <= p.x))) return YES;
            continue;
        }
        if (pending) {
            // The boundary crosses the row at this vertex when it comes from
            // one side and leaves to the other; touching the row is no crossing.
            const bool through = (pending_from_y < p.y && q.y > p.y) || (pending_from_y > p.y && q.y < p.y);
            if (through && p.x > x) crossings++;
            pending = false;
            continue;  // this edge meets the row only at p
        }
        if (y < std::min(p.y, q.y) || y > std::max(p.y, q.y) || x > std::max(p.x, q.x)) continue;
        if (q.y == y) {  // the edge meets the row at its end q
            if (q.x == x) return YES;
            pending = true;
            pending_from_y = p.y;
            continue;
        }
        if (p.x == q.x) {  // vertical
            if (x == p.x) return YES;
            if (p.x > x) crossings++;
            continue;
        }
        // Where the edge meets the row, xi = p.x + (y - p.y)(q.x - p.x) / (q.y - p.y),
        // compared with x exactly: sign(xi - x) = sign((p.x - x) * den + num) * sign(den).
        const Wide den = wide(q.y) - p.y;
        const Wide num = (wide(y) - p.y) * (wide(q.x) - p.x);
        const int side = sign((wide(p.x) - x) * den + num) * sign(den);
        if (side == 0) return YES;
        if (side > 0) crossings++;
    }
    return crossings % 2 ? YES : NO;
}

const char* url_for_point(const MapPicture* picture, int32_t x, int32_t y) {
    if (!picture) return nullptr;
    HTList* cursor = picture->areas;
    while (const auto* area = static_cast<const MapArea*>(HTList_nextObject(&cursor))) {
        BOOL hit = NO;
        switch (area->kind) {
            case MAP_RECTANGLE: hit = point_in_rectangle(area, x, y); break;
            case MAP_CIRCLE: hit = point_in_circle(area, x, y); break;
            case MAP_POLYGON: hit = point_in_polygon(area, x, y); break;
            default: break;
        }
        if (hit) return area->url;
    }
    return picture->default_url;
}

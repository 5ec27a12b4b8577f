// MapClick: what mapclick does with a click: the point from the query
// string, the hit tests of the map's areas, and the error pages.
#pragma once
#include <cstdint>
#include <string>

#include "HTUtils.h"
#include "MapFile.h"

// Writes the error page with this message (markup as it stands) to standard
// output and ends the program with status 0.
[[noreturn]] void send_error_page(const char* message);

// The error page for a query string that holds no point (shown escaped).
[[noreturn]] void bad_query_string(const char* query);

// Text for an HTML page: "&", "<", ">" and '"' as character references.
std::string html_escape(const char* text);

// The clicked point from a query string, "x,y" or "x=..&y=..": NO when the
// text holds none (x or y missing in the field form, no comma else) or a
// coordinate that is not digits only within the 32-bit range.
BOOL parse_query_point(const char* query, int32_t* x, int32_t* y);

// The message for a map file that could not be opened (error: the errno of
// the attempt; not_regular: the name is a device, FIFO or socket): only
// PATH_TRANSLATED is opened, so it names that file, as not found, as not a
// regular file, or as not readable with the reason; without PATH_TRANSLATED
// (NULL) it says so, and with PATH_INFO that there is no map this request
// may read there. Names are escaped; at most 1023 characters.
std::string map_file_message(const char* path_translated, const char* path_info, int error,
                             bool not_regular = false);

// The hit tests, on the fields of the area's kind; edges belong to the area.
BOOL point_in_rectangle(const MapArea* area, int32_t x, int32_t y);
BOOL point_in_circle(const MapArea* area, int32_t x, int32_t y);
BOOL point_in_polygon(const MapArea* area, int32_t x, int32_t y);  // even-odd

// The URL of the first area (in file order) that holds the point, else the
// default URL; NULL when there is neither.
const char* url_for_point(const MapPicture* picture, int32_t x, int32_t y);

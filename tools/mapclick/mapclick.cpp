// mapclick: a CGI program that answers a click on an image map with a
// redirection to the URL of the area clicked, or with an error page.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "HTString.h"
#include "MapClick.h"
#include "MapFile.h"

namespace {

// The picture lives until the program ends.
MapPicture* picture = nullptr;

// A path variable's value; an empty one names no file and counts as unset
// (the server passes the variables of a request without extra path empty).
const char* path_variable(const char* name) {
    const char* value = getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

int main() {
    const char* query = getenv("QUERY_STRING");
    const char* path_info = path_variable("PATH_INFO");
    const char* path_translated = path_variable("PATH_TRANSLATED");

    if (!path_info && !path_translated)
        send_error_page("Neither PATH_INFO nor PATH_TRANSLATED env.variable is set");
    if (!query) send_error_page("QUERY_STRING environment variable not set");

    char* copy = nullptr;
    HTSACopy(&copy, query);
    int32_t x, y;
    const BOOL have_point = parse_query_point(copy, &x, &y);
    ::free(copy);
    if (!have_point) bad_query_string(query);

    // PATH_INFO is a URL path, not a file name: only the server's translation
    // of it is opened, so the server's mapping and protection apply.
    struct stat found {};
    FILE* fp = path_translated ? HTOpenRegularFile(path_translated, &found) : nullptr;
    if (!fp) {
        const int error = errno;
        // A socket cannot even be opened (ENXIO); a device or FIFO is opened
        // and refused for its kind.
        const bool not_regular = error == ENXIO || ((found.st_mode & S_IFMT) != 0 && !S_ISREG(found.st_mode) &&
                                                    !S_ISDIR(found.st_mode));
        send_error_page(map_file_message(path_translated, path_info, error, not_regular).c_str());
    }
    picture = parse_picture(fp);
    fclose(fp);

    const char* url = url_for_point(picture, x, y);
    if (!url) send_error_page("No URL returned, not even default set for the picture.");
    printf("Location: %s\r\n\r\n", url);
    fflush(stdout);
    return 0;
}

// HTGopherCSO: the Gopher client's CSO (ph) name server: the page that
// asks for search words and the reader of a reply's records.
#include <string>

#include "HTAccess.h"
#include "HTDirBrw.h"
#include "HTError.h"
#include "HTGopher.h"
#include "HTGopherInternal.h"
#include "HTIcons.h"
#include "HTMLDTD.h"
#include "HTParse.h"
#include "HTString.h"

using namespace gopher_internal;

// Writes, through the shared search_page, a page under this heading that asks for search words for
// the address.
void HTGopher_csoPage(HTRequest* request, const char* address) {
    search_page(request, address, "Searchable Index of a CSO Name Server");
}

// Reads the reply line by line until a line starting with '2' or '5' ends it. Returns HT_LOADED
// for '2', 501 and 502, the error stack's status for any other '5' line, and -1 when the data runs
// out first or no output target can be made.
int parse_cso(HTRequest* request, HTGopher* gopher, const char*) {
    HTInputSocket* input = HTInputSocket_new(gopher->net.socket);
    LineReader reader(input);
    Page page;
    std::string line;
    unsigned records = 0;
    std::string last_index;
    int status = -1;

    while (reader.next(line)) {
        if (line.empty()) continue;
        // The page is opened by the first line starting with '1', or by a 501 or 502 reply, so
        // that field lines and the 502 text always have a target. Field lines seen before that are
        // skipped.
        bool starter = line[0] == '1' || line.compare(0, 3, "501") == 0 || line.compare(0, 3, "502") == 0;
        if (starter && !page.target) {
            page.target = new_target(request);
            // With no target the loop ends and the status stays -1; the input is still freed
            // below.
            if (!page.target) break;
            page.start(HTML_H1);
            page.text("CSO Search Results");
            page.end(HTML_H1);
            page.start(HTML_PRE);
            if (HTDirSettings.show & HT_DIR_SHOW_ICON) {
                // This sets the shared blank slot to the unknown icon's record. HTIcons'
                // replace_single keeps a record while any slot still holds it.
                if (!icon_blank && icon_unknown) icon_blank = icon_unknown;
                if (icon_blank && icon_blank->icon_url)
                    HTPutImage(page.target, icon_blank->icon_url, HTIcon_alt_string(icon_blank->alt, NO),
                               nullptr);
            }
            page.text(" Record\n");
            page.start(HTML_HR);
            page.text("\n");
            page.end(HTML_PRE);
        }
        if (line[0] == '2') {
            status = HT_LOADED;
            break;
        }
        // The text is what follows the first colon, or the whole line when there is none. A 501
        // ends with no text, a 502 writes its text into the page, and any other '5' line goes on
        // the request's error stack as fatal.
        if (line[0] == '5') {
            size_t colon = line.find(':');
            std::string text = colon == std::string::npos ? line : line.substr(colon + 1);
            if (line.compare(0, 3, "501") == 0) {
                status = HT_LOADED;
            } else if (line.compare(0, 3, "502") == 0) {
                page.text(text);
                status = HT_LOADED;
            } else {
                status = HTErrorAdd(request, HTSev_Fatal, NO, HTErr_CSOServer, text.c_str(),
                                    static_cast<int>(text.size()), "parse_cso");
            }
            break;
        }
        if (line[0] != '-' || !page.target) continue;
        // A field line is split at its first three colons. For example, "-200:3:office: B12" gives
        // index "3", field "office" and value " B12"; later colons stay in the value. A line with
        // fewer than two colons is skipped, and one with exactly two gets the value "Empty?".
        size_t c1 = line.find(':');
        size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        std::string index = line.substr(c1 + 1, c2 - c1 - 1);
        size_t c3 = line.find(':', c2 + 1);
        std::string field = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
        std::string value = c3 == std::string::npos ? "Empty?" : line.substr(c3 + 1);
        // Records are counted by changes of index between consecutive lines. The indexes 1, 1, 2,
        // 1 therefore give three records.
        if (records == 0) {
            records = 1;
            page.start(HTML_H2);
            page.text("Record 1");
            page.end(HTML_H2);
            page.start(HTML_DL);
        } else if (index != last_index) {
            ++records;
            page.end(HTML_DL);
            page.start(HTML_H3);
            page.text("Record " + std::to_string(records));
            page.end(HTML_H3);
            page.start(HTML_DL);
        } else {
            page.start(HTML_DT);
        }
        last_index = index;
        // Field and value are stripped of white space in owned copies; the "Empty?" value is
        // written as it is.
        HTOwnedString name(HTStrDup(field.c_str(), kModule, "parse_cso"));
        page.text(HTStripWhite(name.get()));
        page.start(HTML_DD);
        HTOwnedString text(HTStrDup(value.c_str(), kModule, "parse_cso"));
        page.text(c3 == std::string::npos ? value.c_str() : HTStripWhite(text.get()));
    }

    // The trailer and the end of the chain come only when a page was started. This also holds
    // after an error line.
    if (page.target) {
        page.start(HTML_PRE);
        page.start(HTML_HR);
        if (records == 0)
            page.text("No records");
        else if (records == 1)
            page.text("1 record");
        else
            page.text(std::to_string(records) + " records");
        page.end(HTML_PRE);
        finish_page(request, page);
    }
    HTInputSocket_free(input);
    return status;
}

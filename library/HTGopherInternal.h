// What the files of the Gopher client share and no other module needs: the
// menus, search pages and the load (HTGopher.cpp) and the CSO name server's
// search page and replies (HTGopherCSO.cpp).
#pragma once
#include <string>

#include "HTGopher.h"
#include "HTInputSocket.h"
#include "HTMLDTD.h"
#include "HTStream.h"

namespace gopher_internal {

constexpr const char* kModule = "HTGopher.c";

// Reads lines of a reply: whole lines up to LF (CRs are dropped by the
// input socket), at most HT_GOPHER_MAX_LINE bytes kept of each.
class LineReader {
public:
    explicit LineReader(HTInputSocket* input) : input_(input) {}
    // YES with the next line; NO at the end of the data, `partial` then
    // holding an unfinished last line.
    BOOL next(std::string& line) {
        line.clear();
        for (;;) {
            int c = HTInputSocket_getCharacter(input_);
            if (c < 0) {
                partial = line;
                return NO;
            }
            if (c == '\n') return YES;
            if (line.size() < static_cast<size_t>(HT_GOPHER_MAX_LINE)) line += static_cast<char>(c);
        }
    }
    std::string partial;

private:
    HTInputSocket* input_;
};

// A structured target with the small calls the pages need.
struct Page {
    HTStructuredStream* target = nullptr;
    void start(int element) { target->start_element(element, nullptr, nullptr); }
    void end(int element) { target->end_element(element); }
    void text(const char* s) { target->put_string(s); }
    void text(const std::string& s) { target->put_string(s.c_str()); }
    void anchor(const std::string& href, const std::string& label) {
        HTStartAnchor(target, nullptr, href.c_str());
        text(label);
        end(HTML_A);
    }
};

// --- HTGopher.cpp ------------------------------------------------------------

HTStructuredStream* new_target(HTRequest* request);

// Ends a page written into the request's output: the chain is ended once
// and the request no longer holds it.
void finish_page(HTRequest* request, Page& page);

// A page with this heading that asks for search words for the address.
void search_page(HTRequest* request, const char* address, const char* heading);

}  // namespace gopher_internal

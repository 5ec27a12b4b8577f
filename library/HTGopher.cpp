// HTGopher: Gopher menus, search pages and documents (the CSO name
// server's replies are read in HTGopherCSO.cpp).
#include "HTGopher.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTDirBrw.h"
#include "HTError.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTGopherInternal.h"
#include "HTHostHooks.h"
#include "HTIcons.h"
#include "HTMLDTD.h"
#include "HTParse.h"
#include "HTString.h"

using namespace gopher_internal;

namespace {

// One row of the item table: the Gopher item type character, the content type it is always loaded
// as (or NULL to judge it by the address's suffix), the type to use when the suffix is not bound,
// and the type whose icon shows it in a menu.
struct ItemType {
    char type;
    const char* content_type;  // NULL: by suffix
    const char* fallback;      // when the suffix gives nothing
    const char* icon_type;
};

// One table for what each item type is loaded as and shown with.
const ItemType item_types[] = {
    {'0', nullptr, "text/plain", "text/void"},
    {'2', nullptr, "text/plain", "application/x-gopher-cso"},
    {'3', nullptr, "text/plain", "kiv/unknown"},
    {'4', nullptr, "kiv/unknown", "kiv/unknown"},
    {'5', nullptr, "kiv/unknown", "kiv/unknown"},
    {'6', nullptr, "kiv/unknown", "kiv/unknown"},
    {'9', nullptr, "kiv/unknown", "kiv/unknown"},
    {'7', nullptr, "text/plain", "application/x-gopher-index"},
    {'8', nullptr, "text/plain", "application/x-gopher-telnet"},
    {'T', nullptr, "text/plain", "application/x-gopher-tn3270"},
    {'+', nullptr, "text/plain", "application/x-gopher-duplicate"},
    {':', "image/gif", nullptr, "image/void"},
    {'I', "image/gif", nullptr, "image/void"},
    {'g', "image/gif", nullptr, "image/void"},
    {';', "video/mpeg", nullptr, "video/void"},
    {'<', "audio/basic", nullptr, "audio/void"},
    {'s', "audio/basic", nullptr, "audio/void"},
    {'h', "text/html", nullptr, "text/void"},
    {'w', nullptr, "text/plain", "text/void"},
};
// What any item type absent from the table gets: judged by suffix with text/plain as the fallback,
// and shown with the unknown icon.
const ItemType other_type = {0, nullptr, "text/plain", "kiv/unknown"};

// Linear search that returns the first row for the type, or other_type when none matches; 'I'
// gives image/gif, while 'x' gives other_type.
const ItemType& item_type(int type) {
    for (const ItemType& t : item_types)
        if (t.type == type) return t;
    return other_type;
}

// The types 4, 5, 6 and 9, whose icon also takes the encoding from the address's suffix, and whose
// guessed content type is traced when the item is loaded.
bool binary_type(int type) { return type == '4' || type == '5' || type == '6' || type == '9'; }

// A part of an address with its escapes decoded (HTAddress_name has made
// sure that nothing in it ends the line early).
std::string decoded(const std::string& part) {
    // HTUnEscape decodes in place, so the decoding works on an owned copy; the result becomes a
    // std::string before HTOwnedString frees the copy.
    HTOwnedString copy(HTStrDup(part.c_str(), kModule, "HTGopher_command"));
    return HTUnEscape(copy.get());
}

// The content type of an item by the address's suffix (which also sets the
// request's encoding and language), or the fallback when no suffix is bound
// (the encoding and language then stay unset).
HTAtom* type_by_suffix(HTRequest* request, const char* address, const char* fallback) {
    // HTFileFormat gives some type even for an unknown suffix, so that type is worked out here and
    // treated as no answer.
    HTAtom* encoding = nullptr;
    HTAtom* language = nullptr;
    HTAtom* type = HTFileFormat(address, &encoding, &language);
    const HTSuffix* unknown = HTSuffix_find("*.*");
    const HTSuffix* none = HTSuffix_find("*");
    // With a dot in the address and "*.*" bound to a type, that type stands for an unbound suffix;
    // otherwise the "*" entry's type does, or application/octet-stream when neither gives one.
    const HTSuffix* chosen = strchr(address, '.') && unknown && unknown->rep ? unknown : none;
    HTAtom* unbound = chosen && chosen->rep ? chosen->rep : HTAtom_for("application/octet-stream");
    // Atoms are compared as pointers, so only the very atom found above counts as unbound; "notes"
    // with no dot is compared with the "*" type.
    if (type == unbound) return HTAtom_for(fallback);
    request->content_encoding = encoding;
    request->content_language = language;
    return type;
}

// The text of a line after its type character up to the first TAB.
std::string text_field(const std::string& line) {
    // Precondition: line is not empty, since substr(1) of an empty string throws; parse_menu skips
    // empty lines before calling. A line with no TAB gives all of it after the type character.
    std::string text = line.substr(1);
    size_t tab = text.find('\t');
    if (tab != std::string::npos) text.resize(tab);
    return text;
}

// Joins lines with newlines, with none before the first.
void add_line(std::string& text, const std::string& line) {
    if (!text.empty()) text += "\n";
    text += line;
}

// send may take only part of the data, so the loop goes on from where it stopped. EINTR is
// retried, and MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A result of 0
// also counts as failure, so the loop cannot spin. Gives 0 or -1.
int write_all(int socket, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

namespace gopher_internal {

// An HTML structured stream that writes into the request's output stream in the request's output
// format; it can be NULL, and callers then write nothing.
HTStructuredStream* new_target(HTRequest* request) {
    return HTML_new(request, nullptr, HTAtom_for("text/html"), request->output_format, request->output_stream);
}

// Precondition: page.target is not NULL. Frees the page's stream and leaves the request with no
// output stream.
void finish_page(HTRequest* request, Page& page) {
    page.target->free();
    page.target = nullptr;
    request->output_stream = nullptr;
}

// A heading and an ISINDEX element with no HEAD or BODY. The anchor takes the address as its title
// only when it has none. When no stream can be built, the request is left unchanged.
void search_page(HTRequest* request, const char* address, const char* heading) {
    Page page;
    page.target = new_target(request);
    if (!page.target) return;
    page.start(HTML_H1);
    page.text(heading);
    page.end(HTML_H1);
    page.start(HTML_ISINDEX);
    if (request->anchor && !HTAnchor_title(request->anchor)) HTAnchor_setTitle(request->anchor, address);
    finish_page(request, page);
}

}  // namespace gopher_internal

// Menus ('1') get the directory icon, or the unknown icon when none is set. For binary types the
// suffix's encoding is passed as well, so that the icon can depend on it; other types pass no
// encoding.
HTIcon* HTGopherIcon(const char* address, int type) {
    if (type == '1') return icon_dir ? icon_dir : icon_unknown;
    HTAtom* encoding = nullptr;
    if (binary_type(type) && address) HTFileFormat(address, &encoding, nullptr);
    return HTGetIcon(S_IFREG, HTAtom_for(item_type(type).icon_type), encoding);
}

void HTGopher_searchPage(HTRequest* request, const char* address) {
    search_page(request, address, "Searchable Gopher Index");
}

// Turns a gopher address into an item type and the line to send. Returns -1 with *why set when the
// address cannot be used. Returns 0 with *line NULL when a search or CSO item has no words, so the
// caller shows the search page. Otherwise *line is a heap string for the caller to free. With the
// name "/7/find" and the query "two+words", the type is '7' and the line is "/find\ttwo words". An
// empty name leaves the type at '1'.
int HTGopher_command(const char* address, int* type, char** line, const char** why) {
    *type = '1';
    *line = nullptr;
    *why = "the text is no gopher address";
    HTAddress* parsed = HTAddress_new(address, why);
    if (!parsed || !parsed->access || strcmp(parsed->access, "gopher") != 0) {
        HTAddress_delete(parsed);
        return -1;
    }
    HTOwnedString name(HTAddress_name(parsed, why));
    if (!name) {
        HTAddress_delete(parsed);
        return -1;
    }
    // "/", the item type, the selector.
    std::string selector = name.get()[0] == '/' ? name.get() + 1 : name.get();
    if (!selector.empty()) {
        *type = static_cast<unsigned char>(selector[0]);
        selector.erase(0, 1);
    }
    std::string sent = selector;
    // A search part is sent after a TAB whatever the type, while the query only counts for types 7
    // and 2. Plus signs become spaces before the decoding, so an escaped %2B stays a plus; CSO
    // words are sent after "query ".
    if (parsed->search) {
        sent += '\t';
        sent += decoded(parsed->search);
    } else if (*type == '7' || *type == '2') {
        if (!parsed->query || !*parsed->query) {  // the search page asks for words
            HTAddress_delete(parsed);
            *why = nullptr;
            return 0;
        }
        std::string words = parsed->query;
        for (char& c : words)
            if (c == '+') c = ' ';
        sent += (*type == '7' ? "\t" : "query ") + decoded(words);
    }
    HTAddress_delete(parsed);
    *why = nullptr;
    *line = HTStrDup(sent.c_str(), kModule, "HTGopher_command");
    return 0;
}

// Connects on port 70 unless the address names a port, then writes the whole command. Returns the
// connect's negative status, HTErrorSys's result for a failed write, or 0; the socket stays open
// for the caller to close.
int HTGopher_send(HTGopher* gopher, const char* address, const char* command) {
    if (!gopher || !command) {
        HTTrace(HT_TRACE_ALL, "Gopher Tx... Bad argument!\n");
        return -1;
    }
    int status = HTDoConnect(&gopher->net, address, 70, nullptr, NO);
    if (status < 0) {
        HTTrace(HT_TRACE_ALL, "HTLoadGopher Connection not established!\n");
        return status;
    }
    HTTrace(HT_TRACE_PROT, "Gopher...... Connected, socket %d\n", gopher->net.socket);
    if (write_all(gopher->net.socket, command, strlen(command)) < 0)
        return HTErrorSys(gopher->net.request, HTSev_Fatal, NO, "NETWRITE");
    return 0;
}

// Builds the HTML page lazily: info lines ('i') and lines naming an error host before the first
// item are only collected, so a reply made only of these writes no page. The status stays -1
// unless a "." line ends the menu, so data that stops early is a failure even after items were
// listed.
int parse_menu(HTRequest* request, HTGopher* gopher, const char* address) {
    HTInputSocket* input = HTInputSocket_new(gopher->net.socket);
    LineReader reader(input);
    Page page;
    std::string info, error_text, line;
    int items = 0;
    int status = -1;
    BOOL show_icons = (HTDirSettings.show & HT_DIR_SHOW_ICON) != 0;

    while (reader.next(line)) {
        if (line.empty()) continue;
        char type = line[0];
        if (type == 'i') {
            add_line(info, text_field(line));
            continue;
        }
        // Error-host lines are treated as errors only before the page has started; after that they
        // become items.
        if (items == 0 && !page.target) {
            if (line.find("error.host") != std::string::npos || line.find("errorhost") != std::string::npos) {
                add_line(error_text, text_field(line));
                continue;
            }
            if (line == "." && !error_text.empty()) {
                status = -1;
                break;
            }
        }
        if (!page.target) {
            page.target = new_target(request);
            if (!page.target) break;
            std::string title;
            if (const char* t = request->anchor ? HTAnchor_title(request->anchor) : nullptr) {
                HTOwnedString copy(HTStrDup(t, kModule, "parse_menu"));
                title = HTUnEscape(copy.get());
            } else {
                title = "Gopher Menu";
            }
            page.start(HTML_HTML);
            page.start(HTML_HEAD);
            page.start(HTML_TITLE);
            page.text(title);
            page.end(HTML_TITLE);
            page.end(HTML_HEAD);
            page.start(HTML_BODY);
            page.start(HTML_H1);
            page.text(title);
            page.end(HTML_H1);
            // remote_info 1 puts the collected error and info text above the list, and 2 puts it
            // below (see the end of the page).
            if ((!error_text.empty() || !info.empty()) && HTDirSettings.remote_info == 1) {
                page.text(error_text);
                page.text(info);
                page.start(HTML_BR);
            }
            page.start(HTML_PRE);
            page.start(HTML_HR);
            page.text("\n");
        }
        if (line == ".") {
            status = items == 0 && !error_text.empty() ? -1 : HT_LOADED;
            break;
        }

        // type, name TAB selector TAB host TAB port [TAB ...]
        std::vector<std::string> fields;
        // Splits after the type character into name, selector, host and port. The fourth field
        // stops at its TAB, so any further fields are dropped: "1Docs\t/docs\th\t70\t+" gives
        // Docs, /docs, h and 70.
        size_t start = 1;
        for (;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos || fields.size() == 4) break;
            start = tab + 1;
        }
        if (show_icons) {
            HTIcon* icon = HTGopherIcon(address, type);
            if (icon && icon->icon_url) {
                HTPutImage(page.target, icon->icon_url, HTIcon_alt_string(icon->alt, YES), nullptr);
                page.text(" ");
            }
        }
        const std::string& name = fields[0];
        // A 'w' item's selector is a whole address and is linked as it stands once escaped. A 'w'
        // item without one, and any item with fewer than four fields, is shown as plain text up to
        // its first TAB.
        if (type == 'w' && fields.size() > 1 && !fields[1].empty()) {
            HTOwnedString href(HTEscape(fields[1].c_str(), ESCAPE_KEEP_PATH));
            page.anchor(href.get(), name);
        } else if (fields.size() < 4 || type == 'w') {
            HTTrace(HT_TRACE_ALL, "HTGopher.... Bad menu item, `%s'\n", HTVisible(line.c_str()).c_str());
            page.text(line.substr(0, line.find('\t')));
        } else {
            HTOwnedString selector(HTEscape(fields[1].c_str(), ESCAPE_KEEP_PATH));
            std::string host = fields[2];
            std::string port = fields[3];
            // Only port "0" is left out; host "h", port "70", type '0' and selector "/a" give
            // "//h:70/0/a". Telnet and tn3270 items use the selector as the user name before the
            // "@".
            if (port != "0") host += ":" + port;
            std::string sel = selector.get();
            std::string link;
            if (type == '8')
                link = sel.empty() ? "telnet://" + host + "/" : "telnet://" + sel + "@" + host + "/";
            else if (type == 'T')
                link = sel.empty() ? "tn3270://" + host + "/" : "tn3270://" + sel + "@" + host + "/";
            else
                link = "//" + host + "/" + std::string(1, type) + sel;
            // CSO-error items ('3') and links that point at an error host are shown by name
            // without a link.
            if (type == '3' || link.find("error.host") != std::string::npos ||
                link.find("errorhost") != std::string::npos)
                page.text(name);
            else
                page.anchor(link, name);
        }
        page.text("\n");
        ++items;
    }

    // When no item was listed and the menu did not end properly, the error text or else the
    // reader's partial line becomes a fatal Gopher server error.
    if (items == 0 && status < 0) {
        const std::string& why = !error_text.empty() ? error_text : reader.partial;
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_GopherServer, why.c_str(), static_cast<int>(why.size()),
                   "parse_menu");
    }
    // A page that was started is closed even when the read failed, so the HTML stays well formed.
    if (page.target) {
        page.start(HTML_HR);
        if (items == 0) page.text("Empty Gopher Menu");
        page.end(HTML_PRE);
        if ((!error_text.empty() || !info.empty()) && HTDirSettings.remote_info == 2) {
            page.text(error_text);
            page.text(info);
            page.start(HTML_BR);
        }
        page.end(HTML_BODY);
        page.end(HTML_HTML);
        finish_page(request, page);
    }
    // Frees only the reader's buffer; the socket stays open for HTLoadGopher to close.
    HTInputSocket_free(input);
    return status;
}

// Loads a gopher address into the request. request->connection points at a connection on this
// stack frame, so every return clears it first.
int HTLoadGopher(HTRequest* request) {
    if (!request || !request->anchor) {
        HTTrace(HT_TRACE_ALL, "HTLoadGopher Bad argument!\n");
        return HT_ERROR;
    }
    const char* address = HTAnchor_physical(request->anchor);
    // The physical address is preferred, and the anchor's own address is used when that is empty.
    if (!address || !*address) address = request->anchor->address;
    if (HTTraceOn(HT_TRACE_PROT)) {
        HTOwnedString shown(HTMaskPassword(address));
        HTTrace(HT_TRACE_PROT, "HTGopher.... Looking for `%s'\n", HTVisible(shown.get()).c_str());
    }

    HTGopher gopher{};
    gopher.net.socket = -1;
    gopher.net.request = request;
    gopher.type = '1';
    request->connection = &gopher.net;

    int status = 0;
    char* line = nullptr;
    const char* why = nullptr;
    if (HTGopher_command(address, &gopher.type, &line, &why) < 0) {
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_BadRequest, why, static_cast<int>(strlen(why)), "HTLoadGopher");
        request->connection = nullptr;
        return HT_ERROR;
    }
    // Searchable items (7 and CSO 2) mark the anchor as an index; a failure further down clears
    // the mark again.
    if (gopher.type == '7' || gopher.type == '2') HTAnchor_setIndex(request->anchor);
    // No line to send means a search page is shown; nothing goes over the network.
    if (!line) {
        if (gopher.type == '7')
            HTGopher_searchPage(request, address);
        else
            HTGopher_csoPage(request, address);
        request->connection = nullptr;
        return HT_LOADED;
    }
    std::string command = line;
    free(line);
    // CR LF ends the selector line for the server.
    command += "\r\n";

    status = HTGopher_send(&gopher, address, command.c_str());
    if (status >= 0) {
        if (gopher.type == '1' || gopher.type == '7') {
            status = parse_menu(request, &gopher, address);
        } else if (gopher.type == '2') {
            status = parse_cso(request, &gopher, address);
        } else {
            // Other items are copied as a document, typed by the table or, when the table gives no
            // type, by the address's suffix.
            const ItemType& t = item_type(gopher.type);
            HTAtom* format;
            if (t.content_type) {
                format = HTAtom_for(t.content_type);
            } else {
                // The suffix of the name the rules judged, decoded, as the
                // ftp loader reads it: not of its escaped spelling.
                const char* why = nullptr;
                // The address is parsed again so the suffix comes from the decoded name; when that
                // fails, the raw address is judged.
                HTAddress* parsed = HTAddress_new(address, &why);
                HTOwnedString name(parsed ? HTAddress_name(parsed, &why) : nullptr);
                HTAddress_delete(parsed);
                format = type_by_suffix(request, name ? name.get() : address, t.fallback);
                if (binary_type(gopher.type))
                    HTTrace(HT_TRACE_PROT, "Gopher...... Figured out content-type myself: %s\n",
                            HTAtom_name(format));
            }
            // output_started is reset so it tells afterwards whether HTParseSocket built a chain;
            // a chain it built has ended, and its output stream must not be used again.
            request->output_started = NO;
            status = HTParseSocket(format, gopher.net.socket, request);
            // A chain that was built has been ended by the copy.
            if (request->output_started) request->output_stream = nullptr;
        }
    }
    if (gopher.net.socket >= 0) {
        // A failed close turns any earlier status into an error, even after a complete load.
        if (close(gopher.net.socket) < 0) status = HTErrorSys(request, HTSev_Fatal, NO, "NETCLOSE");
        gopher.net.socket = -1;
    }
    // An interruption is only a warning. Any other negative status adds a fatal error naming the
    // unescaped address.
    if (status == HT_INTERRUPTED) {
        HTErrorAdd(request, HTSev_Warning, NO, HTErr_Interrupted, nullptr, 0, "HTLoadGopher");
    } else if (status < 0) {
        HTOwnedString unescaped(HTStrDup(address, kModule, "HTLoadGopher"));
        HTUnEscape(unescaped.get());
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Internal, unescaped.get(),
                   static_cast<int>(strlen(unescaped.get())), "HTLoadGopher");
        HTAnchor_clearIndex(request->anchor);
    }
    request->connection = nullptr;
    return status;
}

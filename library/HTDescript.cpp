// HTDescript: file descriptions from ".kiv_descript" and from HTML titles.
#include "HTDescript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTAAUtil.h"
#include "HTAtom.h"
#include "HTDirBrw.h"
#include "HTFormat.h"

namespace {

constexpr const char* kModule = "HTDescript";
// fgets stops after 255 bytes, so the rest of a longer line comes back as a line of its own and
// counts only if it too starts with a d.
constexpr int kLineBytes = 255;   // read from the description file at a time
// A title must begin within these first bytes; a title not closed by then is cut where the bytes
// end.
constexpr int kTitleBytes = 200;  // looked at for a title

// Owned here and freed at the start of every HTPeekTitle call, which is why a returned title lasts
// only until the next call.
char* title_buffer = nullptr;  // the last result of HTPeekTitle

// Every byte up to the space counts as white, control bytes included; the unsigned cast keeps
// bytes above 0x7F out.
inline bool is_white(char c) { return static_cast<unsigned char>(c) <= 0x20; }


// Case-insensitive "tag" (ASCII) at p within [p, end).
bool tag_at(const char* p, const char* end, const char* tag) {
    // Only the text is folded to upper case, so tag must be written in upper case: "title>" and
    // "TiTlE>" both match "TITLE>". A tag cut short by end never matches.
    const size_t len = strlen(tag);
    if (static_cast<size_t>(end - p) < len) return false;
    for (size_t i = 0; i < len; ++i) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != tag[i]) return false;
    }
    return true;
}

// The entry "template description" of one line, or empty when the line does
// not count.
std::string parse_line(const char* line) {
    const char* p = line;
    while (*p && is_white(*p)) ++p;
    // Only the first letter of the keyword is checked: "  DESCRIBE *.gif  Pictures" and "dx *.gif
    // Pictures" both give the entry "*.gif Pictures".
    if (*p != 'd' && *p != 'D') return {};
    while (*p && !is_white(*p)) ++p;  // the keyword
    while (*p && is_white(*p)) ++p;
    const char* tmplate = p;
    while (*p && !is_white(*p)) ++p;
    const size_t tmplate_len = size_t(p - tmplate);
    if (!tmplate_len) return {};
    while (*p && is_white(*p)) ++p;
    // A template with no text after it gives no entry.
    if (!*p) return {};
    const char* text = p;
    // The text runs to the line end, CR and LF left out; white space inside it and at its end is
    // kept.
    const size_t text_len = strcspn(text, "\r\n");
    // Template and text are joined by one blank; the template holds no white space, so
    // HTGetDescription can split at the first blank.
    std::string entry(tmplate, tmplate_len);
    entry += ' ';
    entry.append(text, text_len);
    return entry;
}

}  // namespace

HTList* HTReadDescriptions(const char* dirname) {
    if (!dirname) return nullptr;
    const char* file = HTDirSettings.description_file ? HTDirSettings.description_file : "";
    std::string name(dirname);
    // "/tmp" and "/tmp/" both give "/tmp/.kiv_descript".
    if (name.empty() || name.back() != '/') name += '/';
    name += file;

    FILE* fp = HTOpenRegularFile(name.c_str());
    if (!fp) {
        HTTrace(HT_TRACE_ALL, "DirBrowse... No description file %s\n", name.c_str());
        return nullptr;
    }
    HTTrace(HT_TRACE_ALL, "DirBrowse... Description file found %s\n", name.c_str());
    HTList* list = HTList_new();
    char line[kLineBytes + 1];
    while (fgets(line, sizeof line, fp)) {
        const std::string entry = parse_line(line);
        if (entry.empty()) continue;
        // The list owns these copies; HTFreeDescriptions frees them.
        char* copy = HTStrDup(entry.c_str(), kModule, "HTDirReadDescriptions");
        HTList_addObject(list, copy);
        HTTrace(HT_TRACE_ALL, "Description. %s\n", copy);
    }
    fclose(fp);
    return list;
}

void HTFreeDescriptions(HTList* descriptions) {
    if (!descriptions) return;
    HTList* cur = descriptions;
    while (char* entry = static_cast<char*>(HTList_nextObject(&cur))) ::free(entry);
    HTList_delete(descriptions);
}

const char* HTGetDescription(HTList* descriptions, const char* dirname, const char* filename,
                             HTAtom* type) {
    if (!dirname || !filename) return nullptr;
    HTList* cur = descriptions;
    while (const char* entry = static_cast<const char*>(HTList_nextObject(&cur))) {
        // Entries without a blank are passed over.
        const char* blank = strchr(entry, ' ');
        if (!blank) continue;
        const std::string tmplate(entry, size_t(blank - entry));
        // The first match of the walk wins; the text returned points into the entry, so it lives
        // as long as the list does.
        if (HTAA_templateMatch(tmplate.c_str(), filename)) return blank + 1;
    }
    // Reached only when no entry matched; atoms are interned, so media types compare by pointer.
    if (HTDirSettings.html_titles && type && HTMediaType(type) == HTAtom_for("text/html"))
        return HTPeekTitle(dirname, filename);
    return nullptr;
}

const char* HTPeekTitle(const char* dirname, const char* filename) {
    ::free(title_buffer);
    // The earlier result is freed first, so even a failing call ends the life of the last title.
    title_buffer = nullptr;
    if (!dirname || !filename) return nullptr;

    // Joined with "/" in every case, so a dirname ending in a slash gives a double slash.
    const std::string name = std::string(dirname) + "/" + filename;
    FILE* fp = HTOpenRegularFile(name.c_str());
    if (!fp) {
        HTTrace(HT_TRACE_ALL, "HTPeekTitle. fopen failed\n");
        return nullptr;
    }
    char buffer[kTitleBytes];
    // One read; a title starting beyond the first 200 bytes is not seen.
    const size_t got = fread(buffer, 1, sizeof buffer, fp);
    fclose(fp);
    if (!got) return nullptr;

    const char* end = buffer + got;
    const char* start = nullptr;
    for (const char* p = buffer; p < end; ++p) {
        if (*p == '<' && tag_at(p + 1, end, "TITLE>")) {
            // Skips the 7 bytes of "<TITLE>"; an open tag with attributes, such as <title id=x>,
            // does not match.
            start = p + 7;
            break;
        }
    }
    if (!start) {
        HTTrace(HT_TRACE_ALL, "HTPeekTitle. returning %c%s%c\n", '-', "null", '-');
        return nullptr;
    }
    // Without a closing tag the title runs to the end of the bytes read.
    const char* stop = end;
    for (const char* p = start; p < end; ++p) {
        if (*p == '<' && tag_at(p + 1, end, "/TITLE>")) {
            stop = p;
            break;
        }
    }

    // Folding only removes bytes, so the raw length plus the terminator is enough.
    title_buffer = static_cast<char*>(HTMalloc(size_t(stop - start) + 1, kModule, "HTPeekTitle"));
    char* q = title_buffer;
    // Runs of white become one blank, and a run at the end leaves one trailing blank: "  A  B  "
    // gives "A B ".
    bool white = true;  // drops leading white space
    for (const char* p = start; p < stop; ++p) {
        if (is_white(*p)) {
            if (!white) *q++ = ' ';
            white = true;
        } else {
            *q++ = *p;
            white = false;
        }
    }
    *q = '\0';
    HTTrace(HT_TRACE_ALL, "HTPeekTitle. returning %c%s%c\n", '"', title_buffer, '"');
    return title_buffer;
}

// HTIcons: listing icons, DirAddHref links and ALT texts.
#include "HTIcons.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "HTAAUtil.h"
#include "HTAtom.h"
#include "HTDirBrw.h"
#include "HTList.h"

// The four single-icon slots may share one record: HTGetIcon sets the unknown slot to the blank
// icon when it is empty, and the CSO page does the reverse.
HTIcon* icon_unknown = nullptr;
HTIcon* icon_blank = nullptr;
HTIcon* icon_parent = nullptr;
HTIcon* icon_dir = nullptr;

namespace {

constexpr const char* kModule = "HTIcons";

// The lists are scanned from their head. With icons newest first, a later HTAddIcon for an
// overlapping template wins over an earlier one.
HTList* icons = nullptr;  // typed icons, newest first
HTList* hrefs = nullptr;  // HTHref, newest first
// Only grows, until HTIcons_reset sets it back to 0, so every ALT field is as wide as the longest
// ALT text registered.
int alt_len = 0;          // longest ALT text registered so far

// Reused by HTIcon_alt_string and prefixed. A string either returns is valid only until the next
// call of the same function.
char* alt_buffer = nullptr;
char* prefixed_buffer = nullptr;

const char* text_or_null(const char* s) { return s ? s : "(null)"; }

HTIcon* new_single(const char* url, const char* alt, const char* label) {
    HTIcon* icon = static_cast<HTIcon*>(HTCalloc(sizeof(HTIcon), kModule, label));
    icon->icon_url = HTStrDup(url, kModule, label);
    icon->alt = HTStrDup(alt, kModule, label);
    HTIcon_trackAlt(alt);
    return icon;
}

// Single icons have no type_template; freeing a null pointer does nothing.
void free_icon(HTIcon* icon) {
    if (!icon) return;
    ::free(icon->icon_url);
    ::free(icon->alt);
    ::free(icon->type_template);
    ::free(icon);
}

// One record may serve in several single-icon slots (the listing lets the
// unknown icon stand in for a missing blank or parent icon): it is freed only
// when the last slot lets go of it.
void replace_single(HTIcon** slot, HTIcon* icon) {
    HTIcon* old = *slot;
    *slot = icon;
    // The check runs after the slot has taken the new icon, so only the other slots can keep the
    // old record. If the unknown slot holds the blank icon's record, a new blank icon leaves that
    // record in place for the unknown slot.
    if (!old) return;
    if (old == icon_unknown || old == icon_blank || old == icon_parent || old == icon_dir) return;
    free_icon(old);
}

// Makes a new single icon of the given kind, dropping the previous one.
void set_single(HTIcon** slot, const char* url, const char* alt, const char* label, const char* kind) {
    replace_single(slot, new_single(url, alt, label));
    HTTrace(HT_TRACE_ALL, "AddIcon..... %s => SRC=\"%s\" ALT=\"%s\"\n", kind, text_or_null(url),
            alt ? alt : "");
}

// One part of a type against one part of a template.
BOOL part_match(const char* tmplate, size_t tlen, const char* type, size_t len) {
    // Copies give the matcher just the part before the slash on each side.
    return HTAA_templateMatch(std::string(tmplate, tlen).c_str(), std::string(type, len).c_str());
}

}  // namespace

void HTIcon_trackAlt(const char* alt) {
    if (!alt) return;
    const size_t len = strlen(alt);
    if (len > static_cast<size_t>(alt_len)) alt_len = static_cast<int>(len);
}

// A URL and a template are required; the ALT text may be null.
void HTAddIcon(const char* url, const char* alt, const char* type_template) {
    if (!url || !type_template) return;
    HTIcon* icon = static_cast<HTIcon*>(HTCalloc(sizeof(HTIcon), kModule, "HTAddIcon"));
    icon->icon_url = HTStrDup(url, kModule, "HTAddIcon");
    icon->alt = HTStrDup(alt, kModule, "HTAddIcon");
    icon->type_template = HTStrDup(type_template, kModule, "HTAddIcon");
    HTIcon_trackAlt(alt);
    if (!icons) icons = HTList_new();
    HTList_addObject(icons, icon);
    HTTrace(HT_TRACE_ALL, "AddIcon..... %s => SRC=\"%s\" ALT=\"%s\"\n", type_template, url,
            alt ? alt : "");
}

// HTGetHref compares the suffix with the filename from its last '.', dot included. So ".gz"
// matches "a.tar.gz", and "gz" matches nothing.
void HTAddHref(const char* url, const char* suffix) {
    if (!url || !suffix) return;
    HTHref* href = static_cast<HTHref*>(HTCalloc(sizeof(HTHref), kModule, "HTAddHref"));
    href->url = HTStrDup(url, kModule, "HTAddHref");
    href->suffix = HTStrDup(suffix, kModule, "HTAddHref");
    if (!hrefs) hrefs = HTList_new();
    HTList_addObject(hrefs, href);
    HTTrace(HT_TRACE_ALL, "AddHref..... %s => URL=\"%s\"\n", suffix, url);
}

void HTAddUnknownIcon(const char* url, const char* alt) {
    set_single(&icon_unknown, url, alt, "HTAddUnknownIcon", "UNKNOWN");
}

// The parent and directory icons share the blank icon's label in
// out-of-memory reports.
void HTAddBlankIcon(const char* url, const char* alt) {
    set_single(&icon_blank, url, alt, "HTAddBlankIcon", "BLANK");
}

void HTAddParentIcon(const char* url, const char* alt) {
    set_single(&icon_parent, url, alt, "HTAddBlankIcon", "PARENT");
}

void HTAddDirIcon(const char* url, const char* alt) {
    set_single(&icon_dir, url, alt, "HTAddBlankIcon", "DIRECTORY");
}

// Pads the ALT text to the longest width, with brackets or blanks around it when
// HTDirSettings.brackets is set. For example, with alt_len 3, "UP" gives "[UP ]" in brackets and "
// UP  " otherwise. A null ALT gives only blanks.
const char* HTIcon_alt_string(const char* alt, BOOL in_brackets) {
    const BOOL brackets = HTDirSettings.brackets;
    const size_t text_len = alt ? strlen(alt) : 0;
    // Every ALT text given to this module is tracked; one that is not still
    // gets a field wide enough for it.
    const size_t field = text_len > static_cast<size_t>(alt_len) ? text_len : alt_len;
    const size_t width = field + (brackets ? 2 : 0);
    char* buffer = static_cast<char*>(HTRealloc(alt_buffer, width + 1, kModule, "HTIcon_alt_string"));
    alt_buffer = buffer;
    char* p = buffer;
    if (brackets) *p++ = in_brackets ? '[' : ' ';
    if (text_len) memcpy(p, alt, text_len);
    memset(p + text_len, ' ', field - text_len);
    p += field;
    if (brackets) *p++ = in_brackets ? ']' : ' ';
    *p = '\0';
    return buffer;
}

// For a regular file, a template with a slash is matched against the content type and one without
// against the encoding; the first match wins. Directories get the directory icon, and everything
// else gets the unknown icon, which may be null when no single icon was set.
HTIcon* HTGetIcon(mode_t mode, HTAtom* content_type, HTAtom* content_encoding) {
    if (!icon_unknown) icon_unknown = icon_blank;
    if (S_ISREG(mode)) {
        HTList* cur = icons;
        while (HTIcon* icon = static_cast<HTIcon*>(HTList_nextObject(&cur))) {
            if (strchr(icon->type_template, '/')) {
                if (content_type && HTIcon_typeMatch(icon->type_template, HTAtom_name(content_type)))
                    return icon;
            } else {
                if (content_encoding &&
                    HTAA_templateMatch(icon->type_template, HTAtom_name(content_encoding)))
                    return icon;
            }
        }
        return icon_unknown;
    }
    if (S_ISDIR(mode)) return icon_dir ? icon_dir : icon_unknown;
    return icon_unknown;
}

HTHref* HTGetHref(const char* filename) {
    if (!filename) return nullptr;
    const char* suffix = strrchr(filename, '.');
    if (!suffix) return nullptr;
    HTList* cur = hrefs;
    while (HTHref* href = static_cast<HTHref*>(HTList_nextObject(&cur)))
        if (!strcmp(href->suffix, suffix)) return href;
    return nullptr;
}

BOOL HTIcon_typeMatch(const char* tmplate, const char* content_type) {
    if (!tmplate || !content_type) return NO;
    const char* tslash = strchr(tmplate, '/');
    const char* slash = strchr(content_type, '/');
    if (!tslash) return slash ? NO : HTAA_templateMatch(tmplate, content_type);
    if (!slash) return NO;
    return part_match(tmplate, size_t(tslash - tmplate), content_type, size_t(slash - content_type)) &&
           HTAA_templateMatch(tslash + 1, slash + 1);
}

const char* prefixed(const char* prefix, const char* name) {
    if (!prefix) prefix = "";
    if (!name) name = "";
    const size_t plen = strlen(prefix);
    // A slash is added only after a non-empty prefix that lacks one. "/icons" and "blank.xbm" give
    // "/icons/blank.xbm", and an empty prefix gives "blank.xbm".
    const bool slash = plen && prefix[plen - 1] != '/';
    const size_t nlen = strlen(name);
    char* buffer = static_cast<char*>(
        HTRealloc(prefixed_buffer, plen + (slash ? 1 : 0) + nlen + 1, kModule, "prefixed"));
    prefixed_buffer = buffer;
    memcpy(buffer, prefix, plen);
    if (slash) buffer[plen] = '/';
    memcpy(buffer + plen + (slash ? 1 : 0), name, nlen + 1);
    return buffer;
}

void HTStdIconInit(const char* prefix) {
    const char* p = prefix ? prefix : "/internal-icon/";

    // Each result is copied by the HTAdd call before the next prefixed call reuses the buffer.
    HTAddBlankIcon(prefixed(p, "blank.xbm"), nullptr);
    HTAddDirIcon(prefixed(p, "directory.xbm"), "DIR");
    HTAddParentIcon(prefixed(p, "back.xbm"), "UP");
    HTAddUnknownIcon(prefixed(p, "unknown.xbm"), nullptr);

    struct Typed {
        const char* file;
        const char* alt;
        const char* tmplate;
    };
    static const Typed kTyped[] = {
        {"unknown.xbm", nullptr, "*/*"},
        {"binary.xbm", "BIN", "binary"},
        {"unknown.xbm", nullptr, "kiv/unknown"},
        {"text.xbm", "TXT", "text/*"},
        {"image.xbm", "IMG", "image/*"},
        {"movie.xbm", "MOV", "video/*"},
        {"sound.xbm", "AU", "audio/*"},
        {"tar.xbm", "TAR", "multipart/x-tar"},
        {"tar.xbm", "TAR", "multipart/x-gtar"},
        {"compressed.xbm", "CMP", "x-compress"},
        {"compressed.xbm", "GZP", "x-gzip"},
        {"index.xbm", "IDX", "application/x-gopher-index"},
        {"index2.xbm", "CSO", "application/x-gopher-cso"},
        {"telnet.xbm", "TEL", "application/x-gopher-telnet"},
        {"unknown.xbm", "DUP", "application/x-gopher-duplicate"},
        {"unknown.xbm", "TN", "application/x-gopher-tn3270"},
    };
    for (const Typed& t : kTyped) HTAddIcon(prefixed(p, t.file), t.alt, t.tmplate);
}

void HTIcons_reset() {
    if (icons) {
        HTList* cur = icons;
        while (HTIcon* icon = static_cast<HTIcon*>(HTList_nextObject(&cur))) free_icon(icon);
        HTList_delete(icons);
        icons = nullptr;
    }
    if (hrefs) {
        HTList* cur = hrefs;
        while (HTHref* href = static_cast<HTHref*>(HTList_nextObject(&cur))) {
            ::free(href->url);
            ::free(href->suffix);
            ::free(href);
        }
        HTList_delete(hrefs);
        hrefs = nullptr;
    }
    // Clearing the slots one by one frees a shared record only when the last slot holding it is
    // cleared.
    replace_single(&icon_unknown, nullptr);
    replace_single(&icon_blank, nullptr);
    replace_single(&icon_parent, nullptr);
    replace_single(&icon_dir, nullptr);
    alt_len = 0;
    ::free(alt_buffer);
    alt_buffer = nullptr;
    ::free(prefixed_buffer);
    prefixed_buffer = nullptr;
}

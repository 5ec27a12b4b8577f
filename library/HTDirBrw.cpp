// HTDirBrw: directory listings as HTML pages, for local directories and for
// the entries of a remote (FTP) directory.
#include "HTDirBrw.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTBTree.h"
#include "HTChunk.h"
#include "HTDescript.h"
#include "HTError.h"
#include "HTFTP.h"
#include "HTFile.h"
#include "HTHostHooks.h"
#include "HTIcons.h"
#include "HTMLDTD.h"
#include "HTParse.h"
#include "HTString.h"
#include "HTUTF8.h"

// Read by every listing. readme and remote_info put their text at the top for 1 and at the bottom
// for 2; access 0 refuses every directory, 1 lists only directories holding a ".kiv_browsable"
// file, any other value lists freely.
struct HTDirSettings HTDirSettings = {
    1,                                                    // readme: top
    1,                                                    // remote_info: top
    2,                                                    // access: on
    HT_DIR_SHOW_ICON | HT_DIR_SHOW_SIZE | HT_DIR_SHOW_DATE,  // show
    1,                                                    // descriptions
    0,                                                    // bytes
    15,                                                   // min_width
    22,                                                   // max_width
    25,                                                   // max_description
    1,                                                    // brackets
    1,                                                    // html_titles
    ".kiv_descript",                                      // description_file
};

namespace {

constexpr const char* kModule = "HTDirBrw.c";
// Each column width below is followed by one separator, which is why the code advances by width +
// 1.
constexpr const char* kSeparator = " ";  // between the columns

// Column widths.
constexpr int kDateWidth = 15;
constexpr int kSizeWidth = 6;
constexpr int kModeWidth = 10;
constexpr int kOwnerWidth = 8;
constexpr int kGroupWidth = 8;

// State of the listing in progress (one at a time).
int name_width = 0;     // width of the name column
// Set by InitBody and used by make_line as the length of each line, so InitBody must run before
// any entry is read; name_width is reset after it, grown by new_entry and bounded by
// finish_name_width before output. Both are shared, so only one listing may be built at a time.
int columns_width = 0;  // width of the columns text, its leading separator included

// Fixed month names keep the date column the same in every locale.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool show(HTDirShow bit) { return (HTDirSettings.show & bit) != 0; }

// Widths from the settings are held to this many columns, so that no
// setting overflows a width or pads a line without end.
constexpr int kMaxColumns = 1024;

// Bounds widths only from above; a negative setting passes through.
int clamped_width(int width) { return width > kMaxColumns ? kMaxColumns : width; }

int description_width() {
    // A setting of zero or below gives the Description column no width.
    return HTDirSettings.max_description > 0 ? clamped_width(HTDirSettings.max_description) : 0;
}

// The name column is never narrower than the two places of a cut directory name.
int column_name_width() { return name_width < 2 ? 2 : name_width; }

// With HT_DIR_SHOW_CASE entries sort by exact bytes, otherwise case-insensitively; names that
// compare equal stay in the order they were read, since the tree puts equal objects after.
int compare_exact(const void* a, const void* b) {
    return strcmp(static_cast<const HTDirEntry*>(a)->name, static_cast<const HTDirEntry*>(b)->name);
}

int compare_nocase(const void* a, const void* b) {
    return HTStrCaseComp(static_cast<const HTDirEntry*>(a)->name,
                         static_cast<const HTDirEntry*>(b)->name);
}

HTBTree* new_tree() { return HTBTree_new(show(HT_DIR_SHOW_CASE) ? compare_exact : compare_nocase); }

// Frees name and line; icon and href are left alone.
void free_entry(HTDirEntry* entry) {
    if (!entry) return;
    ::free(entry->name);
    ::free(entry->line);
    ::free(entry);
}

// Frees the entries of a tree that was not written, then the tree.
void free_tree(HTBTree* tree, bool with_entries) {
    // Entries are freed here only when the tree was not written, because HTDirOutList frees each
    // entry as it writes it; freeing them again would free twice.
    if (with_entries) {
        for (HTBTreeNode* node = HTBTree_next(tree, nullptr); node; node = HTBTree_next(tree, node))
            free_entry(static_cast<HTDirEntry*>(node->object));
    }
    HTBTree_free(tree);
}

// The link base of a listing: what makes the names relative to the listed
// directory's own address.
std::string link_base(const char* path) {
    // Names are linked relative to the directory's address: "/usr/share" gives "share/" (so
    // "share/x" resolves inside it), "/usr/share/" gives "./", "/" gives "/", and "docs" gives
    // "docs/".
    const char* slash = strrchr(path, '/');
    if (!slash) return std::string(path) + "/";
    if (!strcmp(path, "/")) return "/";
    if (slash[1] == '\0') return "./";
    return std::string(slash + 1) + "/";
}


// Copies text into the field, cut to its width (no terminator).
void put_field(char* field, int width, const char* text, bool right_aligned) {
    // Text longer than the field is cut to its first width bytes; the field is expected to be
    // blank-filled already. Right-aligned, "12" in a width of 6 lands at offset 4.
    const int len = static_cast<int>(strnlen(text, static_cast<size_t>(width)));
    memcpy(field + (right_aligned ? width - len : 0), text, static_cast<size_t>(len));
}

// The last-modified text in the C locale: "%d-%b-%y %H:%M" of local time.
void put_date(char* field, time_t when) {
    struct tm tm;
    // A time that can't be converted shows as "-".
    if (!localtime_r(&when, &tm)) {
        field[0] = '-';
        return;
    }
    char text[32];
    // Always 15 characters, e.g. "05-Mar-24 14:07". The year is its last two digits even for years
    // before 1900: tm_year -1 gives 99.
    snprintf(text, sizeof text, "%02d-%s-%02d %02d:%02d", tm.tm_mday, kMonths[tm.tm_mon % 12],
             (tm.tm_year % 100 + 100) % 100, tm.tm_hour, tm.tm_min);
    put_field(field, kDateWidth, text, false);
}

// Owner or group by name, else the id's digits right-aligned.
void put_id(char* field, int width, const char* name, unsigned long id) {
    if (name) {
        put_field(field, width, name, false);
        return;
    }
    char digits[24];
    // Digits longer than the field keep their leading part: 123456789 in 8 places shows as
    // 12345678.
    snprintf(digits, sizeof digits, "%lu", id);
    put_field(field, width, digits, true);
}

// What one entry shows after its name; the common part of local and remote
// entries. `sizes` is NO for remote listings that did not carry sizes.
struct EntryFacts {
    BOOL is_dir;
    time_t date;
    BOOL has_date;
    off_t size;
    BOOL sizes;
    mode_t mode;
    const char* owner;  // NULL: owner_id
    unsigned long owner_id;
    const char* group;  // NULL: group_id
    unsigned long group_id;
    const char* description;  // NULL: none
};

// Builds the columns after the name in the same order and widths as InitBody's header. The
// separator before the first column is written by HTDirOutList, so the line starts with the first
// column itself.
char* make_line(const EntryFacts& f, const char* label) {
    char* line = static_cast<char*>(HTMalloc(static_cast<size_t>(columns_width) + 1, kModule, label));
    // Blank-filled first, so every field can be written without padding and without a terminator.
    memset(line, ' ', static_cast<size_t>(columns_width));
    char* p = line;
    if (show(HT_DIR_SHOW_DATE)) {
        if (f.has_date)
            put_date(p, f.date);
        else
            p[0] = '-';
        p += kDateWidth + 1;
    }
    if (show(HT_DIR_SHOW_SIZE)) {
        // A directory, or a remote listing without sizes, shows "-" in the last place of the
        // right-aligned column.
        if (f.is_dir || !f.sizes)
            p[kSizeWidth - 1] = '-';
        else
            HTDirSize(f.size, p, kSizeWidth);
        p += kSizeWidth + 1;
    }
    if (show(HT_DIR_SHOW_MODE)) {
        HTDirMode(f.mode, p);
        p += kModeWidth + 1;
    }
    if (show(HT_DIR_SHOW_OWNER)) {
        put_id(p, kOwnerWidth, f.owner, f.owner_id);
        p += kOwnerWidth + 1;
    }
    if (show(HT_DIR_SHOW_GROUP)) {
        put_id(p, kGroupWidth, f.group, f.group_id);
        p += kGroupWidth + 1;
    }
    // The Description column appears only with the setting on, a text for this entry and a width
    // above zero; remote listings turn the setting off.
    if (HTDirSettings.descriptions && f.description && description_width() > 0) {
        // A blank, then the text cut to the column, then the column's blank.
        const int room = description_width() - 1;
        const int len = static_cast<int>(strnlen(f.description, static_cast<size_t>(room)));
        memcpy(p + 1, f.description, static_cast<size_t>(len));
        p += 1 + len + 1;
    }
    *p = '\0';
    return line;
}

HTDirEntry* new_entry(const char* name, BOOL is_dir, const char* label) {
    // Zeroed, so icon, href and line stay NULL until set.
    HTDirEntry* entry = static_cast<HTDirEntry*>(HTCalloc(sizeof(HTDirEntry), kModule, label));
    entry->name = HTStrDup(name, kModule, label);
    entry->is_dir = is_dir;
    // The columns the name takes on the screen, not its bytes (café).
    const int width = HTUTF8_width(name, strlen(name)) + (is_dir ? 1 : 0);
    // name_width ends as the widest name of the listing, a directory's trailing '/' counted.
    if (width > name_width) name_width = width;
    return entry;
}

void finish_name_width() {
    // Max is applied before min, so a min above max wins; with 15 and 22 a widest name of 8 gives
    // 15 and one of 30 gives 22.
    if (name_width > clamped_width(HTDirSettings.max_width)) name_width = clamped_width(HTDirSettings.max_width);
    if (name_width < clamped_width(HTDirSettings.min_width)) name_width = clamped_width(HTDirSettings.min_width);
    if (name_width < 2) name_width = 2;
}

// "." and ".." come first in a directory; only the first two such names are
// dropped.
struct DotFilter {
    // Counts the dot names dropped so far; a third "." or ".." is listed.
    int skipped = 0;
    bool skip(const char* name) {
        if (skipped < 2 && (!strcmp(name, ".") || !strcmp(name, ".."))) {
            ++skipped;
            return true;
        }
        return false;
    }
};

void put_newline(HTStructuredStream* target) { target->put_character('\n'); }

void put_icon(HTStructuredStream* target, const HTIcon* icon, BOOL in_brackets) {
    HTPutImage(target, icon->icon_url, HTIcon_alt_string(icon->alt, in_brackets), nullptr);
    target->put_string(kSeparator);
}

void put_welcome(HTStructuredStream* target, HTChunk* welcome) {
    // An empty or unset welcome writes nothing, not even an empty PRE.
    if (!welcome->data || welcome->size <= 0 || !welcome->data[0]) return;
    target->start_element(HTML_PRE, nullptr, nullptr);
    target->put_string(welcome->data);
    target->end_element(HTML_PRE);
}

HTStructuredStream* new_target(HTRequest* request) {
    // May return NULL; both callers check before writing.
    return HTML_new(request, nullptr, HTAtom_for("text/html"), request->output_format,
                    request->output_stream);
}

}  // namespace

// Writes a right-aligned field of width places and a blank at start[width], which is the column
// separator in make_line. With bytes off: 0 gives "0K", 1 to 999 give "1K", 1500 gives "1K",
// 20971520 gives "20M".
void HTDirSize(off_t size, char* start, int width) {
    char text[32];
    // Negative sizes show as 0.
    if (size < 0) size = 0;
    if (size <= 999) {
        if (HTDirSettings.bytes)
            snprintf(text, sizeof text, "%d", static_cast<int>(size));
        else
            snprintf(text, sizeof text, "%5dK", size ? 1 : 0);
    } else {
        // The steps work in single precision, the constants in double, which
        // decides the borders (1022977 bytes is still 999K).
        const char units[] = "MGTP";
        float k = static_cast<float>(size) / 1024;
        if (k + 0.999 < 1000) {
            snprintf(text, sizeof text, "%5dK", static_cast<int>(k + 0.5));
        } else {
            float v = k / 1024;
            int unit = 0;
            // Sizes beyond 64 bits of gigabytes go on to T and P.
            while (!(v < 1000) && unit < 3) {
                v /= 1024;
                ++unit;
            }
            // Values below 9.9 keep one decimal, rounded by adding 0.05; larger ones are rounded
            // to whole units.
            if (v < 9.9)
                snprintf(text, sizeof text, "%5.1f%c", v + 0.05, units[unit]);
            else
                snprintf(text, sizeof text, "%5d%c", static_cast<int>(v + 0.5), units[unit]);
        }
    }
    if (width > 0) {
        memset(start, ' ', static_cast<size_t>(width));
        put_field(start, width, text, true);
    }
    // With no width only the blank is written, at start[0].
    start[width > 0 ? width : 0] = ' ';
}

// Writes exactly 10 bytes, as ls does, with no terminator: mode 0104755 gives "-rwsr-xr-x", and
// set-user-ID without execute gives 'S'.
void HTDirMode(mode_t mode, char* start) {
    char* p = start;
    if (S_ISREG(mode))
        *p++ = '-';
    else if (S_ISDIR(mode))
        *p++ = 'd';
    else if (S_ISLNK(mode))
        *p++ = 'l';
    else
        *p++ = '?';
    *p++ = (mode & S_IRUSR) ? 'r' : '-';
    *p++ = (mode & S_IWUSR) ? 'w' : '-';
    if (mode & S_ISUID)
        *p++ = (mode & S_IXUSR) ? 's' : 'S';
    else
        *p++ = (mode & S_IXUSR) ? 'x' : '-';
    *p++ = (mode & S_IRGRP) ? 'r' : '-';
    *p++ = (mode & S_IWGRP) ? 'w' : '-';
    if (mode & S_ISGID)
        *p++ = (mode & S_IXGRP) ? 's' : 'S';
    else
        *p++ = (mode & S_IXGRP) ? 'x' : '-';
    *p++ = (mode & S_IROTH) ? 'r' : '-';
    *p++ = (mode & S_IWOTH) ? 'w' : '-';
    if (mode & S_ISVTX)
        *p++ = (mode & S_IXOTH) ? 't' : 'T';
    else
        *p++ = (mode & S_IXOTH) ? 'x' : '-';
}

// Returns an own copy of the header that follows the "Name" title, and sets columns_width to
// match: a leading separator, then each shown column and its separator. It must keep the columns,
// order and widths that make_line uses.
char* InitBody() {
    std::string header = kSeparator;
    auto column = [&header](const char* title, int width, bool right) {
        std::string field(static_cast<size_t>(width), ' ');
        put_field(field.data(), width, title, right);
        header += field;
        header += kSeparator;
    };
    columns_width = 1;
    if (show(HT_DIR_SHOW_DATE)) {
        column("Last modified", kDateWidth, false);
        columns_width += kDateWidth + 1;
    }
    if (show(HT_DIR_SHOW_SIZE)) {
        column("Size", kSizeWidth, true);
        columns_width += kSizeWidth + 1;
    }
    if (show(HT_DIR_SHOW_MODE)) {
        column("Permission", kModeWidth, false);
        columns_width += kModeWidth + 1;
    }
    if (show(HT_DIR_SHOW_OWNER)) {
        column("Owner", kOwnerWidth, false);
        columns_width += kOwnerWidth + 1;
    }
    if (show(HT_DIR_SHOW_GROUP)) {
        column("Group", kGroupWidth, false);
        columns_width += kGroupWidth + 1;
    }
    if (HTDirSettings.descriptions) {
        const int width = description_width();
        std::string field(static_cast<size_t>(width), ' ');
        // The title sits after one blank, as make_line puts the text after one; width 25 gives
        // "Description" within 24 places. A zero width still adds the separator.
        if (width > 1) put_field(field.data() + 1, width - 1, "Description", false);
        header += field;
        header += kSeparator;
        columns_width += width + 1;
    }
    return HTStrDup(header.c_str(), kModule, "InitBody");
}

void HTReadMe(HTStructuredStream* target, const char* directory) {
    HTTrace(HT_TRACE_ALL, "HTReadMe.... Looking for file `%s'\n", directory ? directory : "-null-");
    if (!target || !directory) return;
    // Only a file named README in the directory is copied, inside PRE.
    const std::string name = std::string(directory) + "/README";
    FILE* fp = HTOpenRegularFile(name.c_str());
    if (!fp) return;
    target->start_element(HTML_PRE, nullptr, nullptr);
    int c;
    while ((c = getc(fp)) != EOF) target->put_character(static_cast<char>(c));
    target->end_element(HTML_PRE);
    fclose(fp);
}

// Writes the head, the H1, the top welcome or README, the header row, a rule and the parent link.
// It opens the PRE that HTDirOutBottom closes, so the calls go Top, List, Bottom.
void HTDirOutTop(HTStructuredStream* target, HTParentAnchor* anchor, const char* header,
                 const char* directory, HTChunk* welcome) {
    if (!target) return;
    char* address = anchor ? HTAnchor_address(anchor) : nullptr;
    // The path stays escaped for building the parent link; title is an unescaped copy for display
    // only.
    char* path = HTParse(address ? address : "", "", PARSE_PATH | PARSE_PUNCTUATION);
    ::free(address);
    char* title = HTStrDup(path, kModule, "HTDirOutTop");
    HTUnEscape(title);

    // The parent link is made from the address's own (escaped) path.
    std::string parent;
    const char* slash = strrchr(path, '/');
    const bool has_parent = slash && strcmp(path, "/") != 0;
    // Relative to the listing's address: "/pub/docs" gives "docs/.." and "/pub/docs/" gives "..",
    // both resolving to "/pub/"; "/" has no parent.
    if (has_parent) parent = slash[1] == '\0' ? ".." : std::string(slash + 1) + "/..";
    // A segment with a colon would read as a scheme ("javascript:..."): keep it relative.
    if (parent.find(':') != std::string::npos) parent = "./" + parent;

    target->start_element(HTML_HTML, nullptr, nullptr);
    target->start_element(HTML_HEAD, nullptr, nullptr);
    target->start_element(HTML_TITLE, nullptr, nullptr);
    target->put_string("Index of ");
    target->put_string(title);
    target->end_element(HTML_TITLE);
    target->end_element(HTML_HEAD);
    target->start_element(HTML_BODY, nullptr, nullptr);
    target->start_element(HTML_H1, nullptr, nullptr);
    target->put_string("Index of ");
    target->put_string(title);
    target->end_element(HTML_H1);

    // A welcome with remote_info 1 wins over README; FTP listings pass no directory, so HTReadMe
    // returns at once there.
    if (welcome && HTDirSettings.remote_info == 1)
        put_welcome(target, welcome);
    else if (HTDirSettings.readme == 1)
        HTReadMe(target, directory);

    target->start_element(HTML_PRE, nullptr, nullptr);
    const int width = column_name_width();
    if (show(HT_DIR_SHOW_ICON)) {
        // The fallback is stored in the shared icon_blank, so later listings use it too.
        if (!icon_blank) icon_blank = icon_unknown;
        if (icon_blank) put_icon(target, icon_blank, NO);
    }
    // "Name" is padded to the same width as the names below it, so the header lines up with the
    // rows.
    std::string name_title(static_cast<size_t>(width), ' ');
    put_field(name_title.data(), width, "Name", false);
    target->put_string(name_title.c_str());
    if (header) target->put_string(header);
    put_newline(target);
    target->start_element(HTML_HR, nullptr, nullptr);
    put_newline(target);

    if (has_parent) {
        if (show(HT_DIR_SHOW_ICON)) {
            HTIcon* icon = icon_parent;
            if (!icon) icon = icon_dir;
            if (!icon) icon = icon_blank;
            // When every icon is missing, icon_parent itself is set to icon_unknown for later
            // listings.
            if (!icon) icon = icon_parent = icon_unknown;
            if (icon) put_icon(target, icon, YES);
        }
        HTStartAnchor(target, nullptr, parent.c_str());
        target->put_string("Parent directory");
        target->end_element(HTML_A);
        put_newline(target);
    }
    ::free(title);
    ::free(path);
}

// Writes the entries in tree order and frees each after writing it, so afterwards the tree's
// objects are gone. With no target it only frees them.
void HTDirOutList(HTStructuredStream* target, HTBTree* tree, const char* base, const char* directory) {
    if (!tree) return;
    const int width = column_name_width();
    for (HTBTreeNode* node = HTBTree_next(tree, nullptr); node; node = HTBTree_next(tree, node)) {
        HTDirEntry* entry = static_cast<HTDirEntry*>(node->object);
        if (!target) {
            free_entry(entry);
            continue;
        }
        char* escaped = HTEscape(entry->name, ESCAPE_KEEP_PLUS);
        // base joined to the escaped name: base "share/" and name "readme" give "share/readme".
        std::string link = std::string(base ? base : "") + escaped;
        ::free(escaped);
        HTTrace(HT_TRACE_ALL, "OutList: %s\n", link.c_str());

        if (show(HT_DIR_SHOW_ICON) && entry->icon && entry->icon->icon_url) {
            const bool linked = entry->href != nullptr;
            if (linked) {
                // The DirAddHref link: its URL, then the listed directory and
                // the name, both escaped, so any name stays one link.
                char* dir = HTEscape(directory ? directory : "", ESCAPE_KEEP_PATH);
                char* name = HTEscape(entry->name, ESCAPE_KEEP_PLUS);
                std::string href = std::string(entry->href->url) + dir + "/" + name;
                ::free(dir);
                ::free(name);
                HTTrace(HT_TRACE_ALL, "Href: %s\n", href.c_str());
                HTStartAnchor(target, nullptr, href.c_str());
            }
            HTPutImage(target, entry->icon->icon_url, HTIcon_alt_string(entry->icon->alt, YES),
                       nullptr);
            target->put_string(kSeparator);
            if (linked) target->end_element(HTML_A);
        }

        HTStartAnchor(target, nullptr, link.c_str());
        // Names are measured and cut by the columns they take on the
        // screen, a letter never cut in two.
        const size_t len = strlen(entry->name);
        const int shown_width = HTUTF8_width(entry->name, len) + (entry->is_dir ? 1 : 0);
        std::string text;
        int text_width = shown_width;
        // A cut name keeps room columns and adds a marker. Width 15, file "verylongfilename.txt"
        // (20 columns) shows "verylongfilena>"; as a directory, "verylongfilen>/".
        if (shown_width > width) {
            assert(width >= 2);  // room for a cut directory name's ">/"
            const int room = width - (entry->is_dir ? 2 : 1);
            const size_t kept = HTUTF8_fit(entry->name, len, room);
            text = std::string(entry->name, kept) + (entry->is_dir ? ">/" : ">");
            // Measured again because HTUTF8_fit may keep fewer columns than room when a wide
            // letter does not fit; the padding below makes up the difference.
            text_width = HTUTF8_width(entry->name, kept) + (entry->is_dir ? 2 : 1);
        } else {
            text = entry->name;
            if (entry->is_dir) text += '/';
        }
        // The link keeps the name's escaped bytes; the text shows no control
        // byte, so a name can carry no terminal escape into the page.
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        target->put_string(text.c_str());
        target->end_element(HTML_A);
        // Padding to the column width keeps the following columns aligned.
        if (text_width < width) target->put_string(std::string(static_cast<size_t>(width - text_width), ' ').c_str());
        target->put_string(kSeparator);
        // The separator above stands for the one InitBody put before the first column.
        if (entry->line) target->put_string(entry->line);
        put_newline(target);
        free_entry(entry);
    }
}

// Closes the PRE opened by HTDirOutTop, so it must follow it; a welcome with remote_info 2, else
// README with readme 2, goes below.
void HTDirOutBottom(HTStructuredStream* target, unsigned int count, const char* directory,
                    HTChunk* welcome) {
    if (!target) return;
    target->start_element(HTML_HR, nullptr, nullptr);
    if (count == 0) {
        target->put_string("Empty directory");
    } else if (count == 1) {
        target->put_string("1 file");
    } else {
        char text[32];
        snprintf(text, sizeof text, "%u files", count);
        target->put_string(text);
    }
    target->end_element(HTML_PRE);
    if (welcome && HTDirSettings.remote_info == 2)
        put_welcome(target, welcome);
    else if (HTDirSettings.readme == 2)
        HTReadMe(target, directory);
    target->end_element(HTML_BODY);
    target->end_element(HTML_HTML);
}

// Checks access, reads the directory into a sorted tree while measuring names, then writes the
// page through HTDirOutTop, HTDirOutList and HTDirOutBottom and ends the request chain. Returns
// HT_LOADED, HT_BAD_ARGUMENT, HT_ERROR or the value of HTErrorAdd or HTErrorSys.
int HTBrowseDirectory(HTRequest* request, const char* directory) {
    if (!request || !directory) {
        HTTrace(HT_TRACE_ALL, "HTBrowse.... Bad argument\n");
        return HT_BAD_ARGUMENT;
    }
    HTTrace(HT_TRACE_ALL, "HTBrowse.... Browsing `%s'\n", directory);
    auto forbidden = [request]() {
        return HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Forbidden, nullptr, 0, "HTBrowseDirectory");
    };
    if (HTDirSettings.access == 0) return forbidden();

    std::string dirname = directory;
    // dirname gets a trailing slash for joining entry names; the link base uses directory as
    // given.
    if (dirname.empty() || dirname.back() != '/') dirname += '/';
    HTOwnedString base(HTEscape(link_base(directory).c_str(), ESCAPE_KEEP_PATH));

    if (HTDirSettings.access == 1) {
        const std::string browsable = dirname + ".kiv_browsable";
        struct stat st;
        // Only the file's existence is checked, whatever its type.
        if (stat(browsable.c_str(), &st) != 0) {
            HTTrace(HT_TRACE_ALL, "HTBrowse.... Can't stat() file: %s (errno: %d)\n",
                    browsable.c_str(), errno);
            return forbidden();
        }
    }

    DIR* dp = opendir(directory);
    if (!dp) {
        return HTErrorSys(request, HTSev_Fatal, NO, "opendir");
    }

    HTList* descriptions = HTDirSettings.descriptions ? HTReadDescriptions(directory) : nullptr;
    HTBTree* tree = new_tree();
    // InitBody sets columns_width, which make_line needs for every entry; name_width starts from
    // zero for this listing.
    HTOwnedString header(InitBody());
    name_width = 0;

    unsigned int count = 0;
    DotFilter dots;
    int status = HT_LOADED;
    while (struct dirent* de = readdir(dp)) {
        // Entries with inode number 0 are skipped.
        if (de->d_ino == 0) continue;
        const char* name = de->d_name;
        if (dots.skip(name)) continue;
        // Checked after DotFilter, so "." and ".." are dropped even when hidden names are shown.
        if (name[0] == '.' && !show(HT_DIR_SHOW_HID)) continue;

        HTAtom* encoding = nullptr;
        HTAtom* language = nullptr;
        HTAtom* type = HTFileFormat(name, &encoding, &language);
        const std::string full = dirname + name;
        struct stat st;
        // lstat describes a symbolic link itself: its mode shows 'l' and a link to a directory
        // gets no '/'.
        if (lstat(full.c_str(), &st) != 0) {
            // Any other failure ends the loop; the entries gathered so far are freed by free_tree
            // below.
            if (errno == ENOENT) continue;  // gone since the directory was read
            HTTrace(HT_TRACE_ALL, "HTBrowse.... OUPS, lstat failed on %s (errno: %d)\n", full.c_str(),
                    errno);
            status = HTErrorSys(request, HTSev_Fatal, NO, "lstat");
            break;
        }
        HTDirEntry* entry = new_entry(name, S_ISDIR(st.st_mode) ? YES : NO, "HTFileBrowseDirectory");
        if (show(HT_DIR_SHOW_ICON)) {
            entry->icon = HTGetIcon(st.st_mode, type, encoding);
            entry->href = HTGetHref(name);
        }

        EntryFacts facts = {};
        facts.is_dir = entry->is_dir;
        facts.date = st.st_mtime;
        facts.has_date = YES;
        facts.size = st.st_size;
        facts.sizes = YES;
        facts.mode = st.st_mode;
        if (show(HT_DIR_SHOW_OWNER)) {
            const struct passwd* pw = getpwuid(st.st_uid);
            if (!pw) HTTrace(HT_TRACE_ALL, "HTBrowse.... getpwuid() failed on %s\n", name);
            facts.owner = pw ? pw->pw_name : nullptr;
            // The id is kept for put_id when the name can't be found.
            facts.owner_id = st.st_uid;
        }
        if (show(HT_DIR_SHOW_GROUP)) {
            const struct group* gr = getgrgid(st.st_gid);
            if (!gr) HTTrace(HT_TRACE_ALL, "HTBrowse.... getgrgid() failed on %s\n", name);
            facts.group = gr ? gr->gr_name : nullptr;
            facts.group_id = st.st_gid;
        }
        if (HTDirSettings.descriptions)
            facts.description = HTGetDescription(descriptions, directory, name, type);
        entry->line = make_line(facts, "HTFileBrowseDirectory");
        ++count;
        HTBTree_add(tree, entry);
    }
    closedir(dp);

    HTStructuredStream* target = nullptr;
    if (status == HT_LOADED) {
        // Only after every name has been seen can the column width be fixed.
        finish_name_width();
        target = new_target(request);
        if (!target) {
            HTTrace(HT_TRACE_ALL, "HTBrowse.... No target stream for the listing\n");
            status = HT_ERROR;
        }
    }
    if (target) {
        HTDirOutTop(target, request->anchor, header.get(), directory, nullptr);
        // An empty directory writes no rows but still its top and bottom.
        if (count) HTDirOutList(target, tree, base.get(), directory);
        HTDirOutBottom(target, count, directory, nullptr);
        HTRequest_endChain(request, target, HT_LOADED);
    }
    HTFreeDescriptions(descriptions);
    // After HTDirOutList the entries are already freed, so they are freed here only when nothing
    // was written.
    free_tree(tree, !target && count);
    return status;
}

// Pulls entries from callback until it returns 0 (end) or a negative value, which is returned as
// it is; on 0 the page is written as for local directories.
int HTFTPBrowseDirectory(HTRequest* request, const char* directory, HTDirListingCallback* callback) {
    if (!request || !directory || !callback) {
        HTTrace(HT_TRACE_ALL, "HTFTPBrowse. Bad argument\n");
        return HT_BAD_ARGUMENT;
    }
    HTTrace(HT_TRACE_ALL, "HTFTPBrowse. Browsing `%s'\n", directory);
    char* base = HTEscape(link_base(directory).c_str(), ESCAPE_KEEP_PATH);

    // Remote listings have no Description column.
    const BOOL saved_descriptions = HTDirSettings.descriptions;
    // Turned off before InitBody, so the header has no Description column; restored before the one
    // return that follows.
    HTDirSettings.descriptions = NO;

    HTBTree* tree = new_tree();
    char* header = InitBody();
    name_width = 0;

    HTFTPDataCon* connection = reinterpret_cast<HTFTPDataCon*>(request->connection);
    unsigned int count = 0;
    DotFilter dots;
    HTFTPFileInfo info = {};
    int status;
    // Frees the strings the callback left in info and zeroes it, so each call starts from an empty
    // record; called on every path, after the loop as well.
    auto empty_info = [&info]() {
        ::free(info.name);
        ::free(info.owner);
        ::free(info.group);
        info = HTFTPFileInfo{};
    };
    while ((status = callback(connection, &info)) > 0) {
        // Entries without a name are skipped.
        if (!info.name || dots.skip(info.name)) {
            empty_info();
            continue;
        }
        HTAtom* encoding = nullptr;
        HTAtom* type = HTFileFormat(info.name, &encoding, nullptr);
        HTDirEntry* entry = new_entry(info.name, S_ISDIR(info.mode) ? YES : NO, "HTFTPBrowseDirectory");
        if (show(HT_DIR_SHOW_ICON)) {
            entry->icon = HTGetIcon(info.mode, type, encoding);
            entry->href = HTGetHref(info.name);
        }
        EntryFacts facts = {};
        facts.is_dir = entry->is_dir;
        facts.date = info.date;
        // A date of 0 is taken as unknown and shows as "-".
        facts.has_date = info.date != 0;
        facts.size = info.size;
        // Sizes show only when HTFTP_unix_listing returns 1; with the size column hidden they stay
        // off but are not used.
        if (show(HT_DIR_SHOW_SIZE)) facts.sizes = HTFTP_unix_listing(connection) == 1;
        facts.mode = info.mode;
        // Missing owner or group show as "-", so the ids are never used here.
        facts.owner = info.owner ? info.owner : "-";
        facts.group = info.group ? info.group : "-";
        entry->line = make_line(facts, "HTFTPBrowseDirectory");
        ++count;
        HTBTree_add(tree, entry);
        empty_info();
    }
    empty_info();

    bool written = false;
    if (status == 0) {
        finish_name_width();
        HTStructuredStream* target = new_target(request);
        if (target) {
            HTChunk* welcome = HTFTP_get_welcome(connection);
            // No directory is passed, so no README is looked for; the server's welcome takes its
            // place.
            HTDirOutTop(target, request->anchor, header, nullptr, welcome);
            if (count) HTDirOutList(target, tree, base, directory);
            HTDirOutBottom(target, count, nullptr, welcome);
            HTRequest_endChain(request, target, HT_LOADED);
            written = true;
            status = HT_LOADED;
        } else {
            HTTrace(HT_TRACE_ALL, "HTFTPBrowse. No target stream for the listing\n");
            status = HT_ERROR;
        }
    }
    ::free(header);
    ::free(base);
    // As in HTBrowseDirectory: entries are freed here only when HTDirOutList did not write and
    // free them.
    free_tree(tree, !written && count);
    HTDirSettings.descriptions = saved_descriptions;
    return status;
}

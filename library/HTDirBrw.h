// HTDirBrw: directory listings. Turns a local directory, or the entries of a
// remote (FTP) directory delivered one by one, into an HTML page: a title,
// the README or welcome text, then a preformatted table with icons, linked
// names and the columns the listing settings select, sorted by name.
#pragma once
#include "HTUtils.h"

#include <sys/types.h>
#include <ctime>

struct HTRequest;
struct HTParentAnchor;
struct HTChunk;
struct HTBTree;
struct HTFTPDataCon;
struct HTIcon;
struct HTHref;
class HTStructuredStream;

// Bits of HTDirSettings.show.
typedef unsigned int HTDirShow;
constexpr HTDirShow HT_DIR_SHOW_ICON = 0x01;   // icon column (and header/parent icons)
constexpr HTDirShow HT_DIR_SHOW_MODE = 0x02;   // permission column
constexpr HTDirShow HT_DIR_SHOW_OWNER = 0x08;  // owner column
constexpr HTDirShow HT_DIR_SHOW_GROUP = 0x10;  // group column
constexpr HTDirShow HT_DIR_SHOW_SIZE = 0x20;   // size column
constexpr HTDirShow HT_DIR_SHOW_DATE = 0x40;   // last-modified column
constexpr HTDirShow HT_DIR_SHOW_HID = 0x80;    // local listings show names beginning with "."
constexpr HTDirShow HT_DIR_SHOW_CASE = 0x800;  // sort names case-sensitively

// The listing settings, one set per process. The global of the same name
// below holds them (write `struct HTDirSettings` for the type itself).
struct HTDirSettings {
    int readme;             // local README: 0 nowhere, 1 top (default), 2 bottom
    int remote_info;        // FTP welcome text: 0 nowhere, 1 top (default), 2 bottom
    int access;             // local browsing: 0 off, 1 selective, 2 on (default)
    HTDirShow show;         // icons, size and date by default
    BOOL descriptions;      // Description column in local listings (default on)
    BOOL bytes;             // sizes up to 999 as exact byte counts (default off)
    int min_width;          // least width of the name column (15)
    int max_width;          // greatest width of the name column (22)
    int max_description;    // width of the Description column with its leading blank (25)
    // (each of the three widths is held to at most 1,024 columns)
    BOOL brackets;          // ALT texts framed by square brackets (default on)
    BOOL html_titles;       // HTML titles serve as descriptions (default on)
    const char* description_file;  // ".kiv_descript"
};
extern struct HTDirSettings HTDirSettings;

// One listed entry, owned by the listing until HTDirOutList has written it.
struct HTDirEntry {
    char* name;     // owned; also the sort key
    BOOL is_dir;
    char* line;     // owned: the columns after the name
    HTIcon* icon;   // borrowed; NULL when icons are off or none fits
    HTHref* href;   // borrowed; NULL when no DirAddHref entry applies
};

// One entry of a remote listing, filled by the FTP listing parser and emptied
// by the listing after each entry.
struct HTFTPFileInfo {
    char* name;     // owned
    mode_t mode;    // file type and permission bits
    char* owner;    // owned or NULL
    char* group;    // owned or NULL
    off_t size;     // bytes
    time_t date;    // last modification; 0 when the listing gave none
};

// Fills info and returns > 0 for an entry, 0 at the end of the listing, or a
// negative load result on error.
typedef int HTDirListingCallback(HTFTPDataCon* connection, HTFTPFileInfo* info);

// Writes the listing of a local directory to the request's output:
// HT_LOADED, or the negative value of the error it put on the request's
// error stack (browsing forbidden, directory not readable). The whole
// directory is read before the page is built, so a failure writes nothing
// and leaves the output stream to the caller; a written page is ended here
// and request->output_stream is NULL on return. An entry removed before its
// status could be taken is left out. Names show in the text with each
// control byte as '?'; their links keep every byte, escaped.
int HTBrowseDirectory(HTRequest* request, const char* directory);

// Writes the listing of a remote directory whose entries the callback
// delivers (called with the request's connection): HT_LOADED, or the
// callback's negative value (then nothing is written).
int HTFTPBrowseDirectory(HTRequest* request, const char* directory,
                         HTDirListingCallback* callback);

// The column-header text after "Name" (a new string); also sets the width of
// the columns text for the listing in progress.
char* InitBody();

// Page start up to the parent entry; page end from the ruler on. `directory`
// is the local directory (for the README) or NULL; `welcome` the FTP
// server's welcome text or NULL.
void HTDirOutTop(HTStructuredStream* target, HTParentAnchor* anchor, const char* header,
                 const char* directory, HTChunk* welcome);
// One line per entry of the tree (HTDirEntry objects) in order; frees each
// entry. `base` is the escaped link base, `directory` the listed path.
void HTDirOutList(HTStructuredStream* target, HTBTree* tree, const char* base,
                  const char* directory);
void HTDirOutBottom(HTStructuredStream* target, unsigned int count, const char* directory,
                    HTChunk* welcome);

// Copies the directory's "README" (a regular file only) into a PRE element.
void HTReadMe(HTStructuredStream* target, const char* directory);

// Writes the size text right-aligned into the `width` places at `start`
// and one blank after them.
void HTDirSize(off_t size, char* start, int width);
// Writes the ten-character permission string at `start` (no terminator).
void HTDirMode(mode_t mode, char* start);

// HTIcons: the icons that directory listings and Gopher menus put in front of
// each entry: icons chosen by content type or content encoding, four single
// icons (unknown, blank, parent directory, directory), links put around an
// icon by file suffix, and the fixed-width ALT texts that stand in for icons
// in text-only browsers.
#pragma once
#include "HTUtils.h"

#include <sys/types.h>

struct HTAtom;

struct HTIcon {
    char* icon_url;       // owned; NULL only for a single icon given without URL
    char* alt;            // owned or NULL
    char* type_template;  // owned, typed icons only: "type/subtype" template, or
                          // without '/' a content-encoding template
};

struct HTHref {
    char* url;     // owned
    char* suffix;  // owned, with its leading '.'
};

// The single icons; NULL until set. The listing may let one record serve in
// several of these slots.
extern HTIcon* icon_unknown;
extern HTIcon* icon_blank;
extern HTIcon* icon_parent;
extern HTIcon* icon_dir;

// A typed icon in front of the others (nothing when url or type_template is NULL).
void HTAddIcon(const char* url, const char* alt, const char* type_template);
// A link put around the icons of names with this suffix (nothing for NULL).
void HTAddHref(const char* url, const char* suffix);
// Set a single icon, replacing the previous one of that kind.
void HTAddUnknownIcon(const char* url, const char* alt);
void HTAddBlankIcon(const char* url, const char* alt);
void HTAddParentIcon(const char* url, const char* alt);
void HTAddDirIcon(const char* url, const char* alt);

// Widens the ALT field to this text's length when it is longer than any so far.
void HTIcon_trackAlt(const char* alt);
// The ALT text in the common fixed-width field, framed by "[...]" when
// in_brackets and the `brackets` setting are on (blanks instead when only the
// setting is on). Valid until the next call.
const char* HTIcon_alt_string(const char* alt, BOOL in_brackets);

// The icon for a listing entry of this file mode, content type and encoding
// (either may be NULL); NULL when none fits.
HTIcon* HTGetIcon(mode_t mode, HTAtom* content_type, HTAtom* content_encoding);
// The DirAddHref entry for the file name's last suffix, or NULL.
HTHref* HTGetHref(const char* filename);
// "type/subtype" against a template with one '*' in each part.
BOOL HTIcon_typeMatch(const char* tmplate, const char* content_type);
// prefix, "/" when needed, name. Valid until the next call.
const char* prefixed(const char* prefix, const char* name);

// Installs the standard icon set below the URL prefix ("/internal-icon/" for NULL).
void HTStdIconInit(const char* prefix);

// Forgets every icon and href and the ALT width (each record freed once).
void HTIcons_reset();

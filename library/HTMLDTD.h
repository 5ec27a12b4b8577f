// HTMLDTD: the HTML document type definition shared by everything that writes
// or parses HTML. Elements, attributes and entities are addressed by number:
// an element number is the tag's index in HTMLDtd.tags, an attribute number
// its position in the tag's attribute list, an entity number the index into
// HTMLDtd.entity_names. Also three helpers that emit common elements on any
// structured stream.
#pragma once
#include "HTStream.h"
#include "HTUtils.h"

enum SGMLContent {
    CONTENT_EMPTY = 0,    // no content and no end tag
    CONTENT_LITERAL = 1,  // taken literally up to the element's own end tag
    CONTENT_MIXED = 4,    // text and elements
};

struct SGMLAttribute {
    const char* name;  // upper case
};

struct SGMLTag {
    const char* name;                   // upper case
    const SGMLAttribute* attributes;    // sorted by name ignoring case; may be shared
    int number_of_attributes;
    SGMLContent contents;
};

struct SGMLDtd {
    const SGMLTag* tags;               // sorted by name ignoring case
    int number_of_tags;
    const char* const* entity_names;   // sorted by plain byte comparison
    int number_of_entities;
};

// The HTML DTD: 85 tags and the 252 character entities of HTML 4.01.
extern const SGMLDtd HTMLDtd;
constexpr int HTML_ENTITIES = 252;  // the number of entity names

// The letter (Unicode code point) that an entity of HTMLDtd stands for, by
// entity number; 0 for another number.
unsigned long HTEntityLetter(int entity);

// Element numbers.
enum HTMLElement {
    HTML_A, HTML_ABBREV, HTML_ABSTRACT, HTML_ACRONYM, HTML_ADDED, HTML_ADDRESS, HTML_ARG,
    HTML_B, HTML_BASE, HTML_BLOCKQUOTE, HTML_BODY, HTML_BOX, HTML_BR, HTML_BYLINE, HTML_CAPTION,
    HTML_CHANGED, HTML_CITE, HTML_CMD, HTML_CODE, HTML_COMMENT, HTML_DD, HTML_DFN, HTML_DIR,
    HTML_DL, HTML_DT, HTML_EM, HTML_FIG, HTML_FOOTNOTE, HTML_FORM, HTML_H1, HTML_H2, HTML_H3,
    HTML_H4, HTML_H5, HTML_H6, HTML_H7, HTML_HEAD, HTML_HR, HTML_HTML, HTML_HTMLPLUS, HTML_I,
    HTML_IMAGE, HTML_IMG, HTML_INPUT, HTML_ISINDEX, HTML_KBD, HTML_L, HTML_LI, HTML_LINK,
    HTML_LISTING, HTML_LIT, HTML_MARGIN, HTML_MATH, HTML_MENU, HTML_NEXTID, HTML_NOTE, HTML_OL,
    HTML_OPTION, HTML_OVER, HTML_P, HTML_PERSON, HTML_PLAINTEXT, HTML_PRE, HTML_Q, HTML_QUOTE,
    HTML_REMOVED, HTML_RENDER, HTML_S, HTML_SAMP, HTML_SELECT, HTML_STRONG, HTML_SUB, HTML_SUP,
    HTML_TAB, HTML_TABLE, HTML_TD, HTML_TEXTAREA, HTML_TH, HTML_TITLE, HTML_TR, HTML_TT, HTML_U,
    HTML_UL, HTML_VAR, HTML_XMP,
    HTML_ELEMENTS  // the number of tags
};

// The largest number of attributes of one element (INPUT): the size of
// `present` and `value` arrays that fit any element.
constexpr int HTML_MAX_ATTRIBUTES = 11;

// Attribute numbers. Most elements share the list ID, INDEX, LANG; the others
// are named after the first element that has the list (the second in the
// comment shares it).
enum { HTML_GEN_ID, HTML_GEN_INDEX, HTML_GEN_LANG, HTML_GEN_ATTRIBUTES };
enum {
    HTML_A_EFFECT, HTML_A_HREF, HTML_A_ID, HTML_A_METHODS, HTML_A_NAME, HTML_A_PRINT,
    HTML_A_REL, HTML_A_REV, HTML_A_SHAPE, HTML_A_TITLE, HTML_A_ATTRIBUTES
};
enum { HTML_BASE_HREF, HTML_BASE_ATTRIBUTES };
enum { HTML_CHANGED_ID, HTML_CHANGED_IDREF, HTML_CHANGED_ATTRIBUTES };
enum { HTML_DL_COMPACT, HTML_DL_ID, HTML_DL_INDEX, HTML_DL_ATTRIBUTES };
enum {
    HTML_FIG_ALIGN, HTML_FIG_ID, HTML_FIG_INDEX, HTML_FIG_ISMAP, HTML_FIG_LANG, HTML_FIG_SRC,
    HTML_FIG_ATTRIBUTES
};
enum {
    HTML_FORM_ACTION, HTML_FORM_ID, HTML_FORM_INDEX, HTML_FORM_LANG, HTML_FORM_METHOD,
    HTML_FORM_ATTRIBUTES
};
enum { HTML_HTMLPLUS_FORMS, HTML_HTMLPLUS_VERSION, HTML_HTMLPLUS_ATTRIBUTES };
enum {
    HTML_IMAGE_ALIGN, HTML_IMAGE_ISMAP, HTML_IMAGE_LANG, HTML_IMAGE_SEETHRU, HTML_IMAGE_SRC,
    HTML_IMAGE_ATTRIBUTES
};
enum {
    HTML_IMG_ALIGN, HTML_IMG_ALT, HTML_IMG_ISMAP, HTML_IMG_SEETHRU, HTML_IMG_SRC,
    HTML_IMG_ATTRIBUTES
};
enum {
    HTML_INPUT_ALIGN, HTML_INPUT_CHECKED, HTML_INPUT_DISABLED, HTML_INPUT_ERROR, HTML_INPUT_MAX,
    HTML_INPUT_MIN, HTML_INPUT_NAME, HTML_INPUT_SIZE, HTML_INPUT_SRC, HTML_INPUT_TYPE,
    HTML_INPUT_VALUE, HTML_INPUT_ATTRIBUTES
};
enum { HTML_L_ALIGN, HTML_L_ID, HTML_L_INDEX, HTML_L_LANG, HTML_L_ATTRIBUTES };  // L, P
enum { HTML_LI_ID, HTML_LI_INDEX, HTML_LI_LANG, HTML_LI_SRC, HTML_LI_ATTRIBUTES };
enum {
    HTML_LINK_HREF, HTML_LINK_IDREF, HTML_LINK_METHODS, HTML_LINK_REL, HTML_LINK_REV,
    HTML_LINK_ATTRIBUTES
};
enum { HTML_MATH_ID, HTML_MATH_ATTRIBUTES };  // MATH, TR
enum { HTML_NEXTID_N, HTML_NEXTID_ATTRIBUTES };
enum { HTML_NOTE_ID, HTML_NOTE_INDEX, HTML_NOTE_LANG, HTML_NOTE_ROLE, HTML_NOTE_ATTRIBUTES };
enum { HTML_OL_COMPACT, HTML_OL_ID, HTML_OL_INDEX, HTML_OL_LANG, HTML_OL_ATTRIBUTES };
enum { HTML_OPTION_DISABLED, HTML_OPTION_LANG, HTML_OPTION_SELECTED, HTML_OPTION_ATTRIBUTES };
enum { HTML_RENDER_STYLE, HTML_RENDER_TAG, HTML_RENDER_ATTRIBUTES };
enum {
    HTML_SELECT_ERROR, HTML_SELECT_LANG, HTML_SELECT_NAME, HTML_SELECT_SEVERAL,
    HTML_SELECT_ATTRIBUTES
};
enum { HTML_TAB_ALIGN, HTML_TAB_AT, HTML_TAB_ATTRIBUTES };
enum { HTML_TABLE_BORDER, HTML_TABLE_ID, HTML_TABLE_INDEX, HTML_TABLE_LANG, HTML_TABLE_ATTRIBUTES };
// TD, TH
enum { HTML_TD_ALIGN, HTML_TD_COLSPAN, HTML_TD_ROWSPAN, HTML_TD_TAG, HTML_TD_ATTRIBUTES };
enum {
    HTML_TEXTAREA_COLS, HTML_TEXTAREA_DISABLED, HTML_TEXTAREA_ERROR, HTML_TEXTAREA_LANG,
    HTML_TEXTAREA_NAME, HTML_TEXTAREA_ROWS, HTML_TEXTAREA_ATTRIBUTES
};
enum {
    HTML_UL_COMPACT, HTML_UL_ID, HTML_UL_INDEX, HTML_UL_LANG, HTML_UL_PLAIN, HTML_UL_WRAP,
    HTML_UL_ATTRIBUTES
};

// Starts an A element with NAME = name and HREF = href, each present only when
// not NULL. The caller ends it with end_element.
void HTStartAnchor(HTStructuredStream* obj, const char* name, const char* href);
// An IMG element with SRC, ALT and ALIGN present for each argument not NULL.
void HTPutImage(HTStructuredStream* obj, const char* src, const char* alt, const char* align);
// A NEXTID element with N = next_one.
void HTNextID(HTStructuredStream* obj, const char* next_one);

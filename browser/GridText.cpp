// GridText: provisional bodies until the layout lands.
#include "GridText.h"

HText* HTMainText = nullptr;
HTParentAnchor* HTMainAnchor = nullptr;

HText* HText_New(HTParentAnchor*) { return nullptr; }
HText* HText_newToStream(HTParentAnchor*, HTStream*) { return nullptr; }
void HText_free(HText*) { }
void HText_beginAppend(HText*) { }
void HText_appendCharacter(HText*, char) { }
void HText_appendText(HText*, const char*) { }
void HText_setStyle(HText*, TextStyle*) { }
void HText_appendParagraph(HText*) { }
void HText_beginAnchor(HText*, HTChildAnchor*) { }
void HText_endAnchor(HText*) { }
void HText_appendImage(HText*, HTChildAnchor*, const char*, const char*, BOOL) { }
void HText_endAppend(HText*) { }
HTChildAnchor* HText_childByNumber(HText*, int) { return nullptr; }
int HText_referenceCount(HText*) { return 0; }
int line_of_position(HText*, int) { return 0; }
void split_line(HText*, int) { }
void ensure_blank_lines(HText*, int) { }
void show_line(HText*, HTextLine*) { }
void show_title(HText*) { }
void fill_page(HText*, int) { }
void show_page(HText*, int) { }
void invalidate_screen() { }
void HText_setStale(HText*) { }
void HText_refresh(HText*) { }
void HText_scrollTop(HText*) { }
void HText_scrollDown(HText*) { }
void HText_scrollUp(HText*) { }
void HText_scrollBottom(HText*) { }
BOOL HText_canScrollUp(HText*) { return NO; }
BOOL HText_canScrollDown(HText*) { return NO; }
BOOL HText_show(HText*) { return NO; }
BOOL HText_showAnchor(HText*, HTChildAnchor*) { return NO; }
HTParentAnchor* HText_nodeAnchor(HText*) { return nullptr; }
void HText_dump() { }

// HTAAFile: fields, lists and records of access-control files.
#include "HTAAFile.h"

#include "HTString.h"

namespace {

// EOF ends every item, so no read loop runs past the end of the file.
bool ends_item(int ch, BOOL is_list) {
    return ch == ':' || (is_list && ch == ',') || ch == '\r' || ch == '\n' || ch == EOF;
}

}  // namespace

int HTAAFile_getItem(FILE* fp, char* buffer, BOOL is_list, int max, BOOL* cut) {
    if (cut) *cut = NO;
    int ch;
    do ch = getc(fp);
    while (ch == ' ' || ch == '\t');
    int count = 0;
    int kept = 0;  // length up to the last character that is not blank
    // kept trims trailing blanks: "  ab c  :" leaves "ab c" and returns ':'. buffer must hold max
    // + 1 bytes.
    while (!ends_item(ch, is_list) && count < max) {
        buffer[count++] = static_cast<char>(ch);
        if (ch != ' ' && ch != '\t') kept = count;
        ch = getc(fp);
    }
    // The rest of an overlong item is read and dropped up to its end, so the next read starts at
    // the following item.
    if (!ends_item(ch, is_list)) {
        if (cut) *cut = YES;
        do ch = getc(fp);
        while (!ends_item(ch, is_list));
    }
    // A line end is put back so the caller sees where the record ends; ':' and ',' are consumed.
    if (ch == '\r' || ch == '\n') ungetc(ch, fp);
    buffer[kept] = '\0';
    return ch;
}

int HTAAFile_getField(FILE* fp, char* buffer, int max, BOOL* cut) {
    return HTAAFile_getItem(fp, buffer, NO, max, cut);
}

int HTAAFile_readList(FILE* fp, HTList* list, int max) {
    int count = 0;
    for (;;) {
        HTOwnedString item(static_cast<char*>(HTMalloc(static_cast<size_t>(max) + 1, "HTAAFile",
                                                       "HTAAFile_readList")));
        int ending = HTAAFile_getItem(fp, item.get(), YES, max);
        // Empty items are freed with their HTOwnedString instead of being listed.
        if (*item) {
            HTList_addObject(list, item.release());
            count++;
        }
        if (ending != ',') return count;
    }
}

void HTAAFile_toNextRecord(FILE* fp) {
    for (;;) {
        int last = 0;  // the last character that is not blank or tab
        int ch;
        while ((ch = getc(fp)) != EOF && ch != '\r' && ch != '\n')
            if (ch != ' ' && ch != '\t') last = ch;
        while (ch == '\r' || ch == '\n') ch = getc(fp);
        if (ch == EOF) return;
        ungetc(ch, fp);
        // A record whose line ends in ',' goes on to the next line; runs of line ends and blank
        // lines are skipped together.
        if (last != ',') return;
    }
}

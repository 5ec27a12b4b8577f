// HTAAProt: the lexer of setup files, group files and ACL entries.
#include "HTAAProt.h"

#include <cstring>

char lex_buffer[LEX_MAX_WORD + 1];
int lex_line = 1;

namespace {

LexItem pushed_back = LEX_NONE;
FILE* last_file = nullptr;

bool is_delimiter(int ch) {
    return ch == EOF || strchr("():,@} \t\r\n", ch) != nullptr;
}

}  // namespace

void lex_new_file(FILE* fp) {
    last_file = fp;
    lex_line = 1;
    pushed_back = LEX_NONE;
}

void lex_pushback(LexItem item) { pushed_back = item; }

LexItem lex_next(FILE* fp) {
    if (fp != last_file) lex_new_file(fp);
    if (pushed_back != LEX_NONE) {
        LexItem item = pushed_back;
        pushed_back = LEX_NONE;
        return item;
    }
    int length = 0;
    BOOL too_long = NO;
    BOOL is_template = NO;
    lex_buffer[0] = '\0';
    for (;;) {
        int ch = fp ? getc(fp) : EOF;
        if (is_delimiter(ch)) {
            if (length > 0) {
                if (ch != EOF) ungetc(ch, fp);
                lex_buffer[too_long ? 0 : length] = '\0';
                if (too_long) return LEX_ERROR_WORD;
                return is_template ? LEX_TMPL_STR : LEX_ALPH_STR;
            }
            switch (ch) {
                case ' ':
                case '\t':
                case '\r':
                    continue;
                case '\n':
                    lex_line++;
                    return LEX_REC_SEP;
                case EOF:
                    return LEX_EOF;
                case ':':
                    return LEX_FIELD_SEP;
                case ',':
                    return LEX_ITEM_SEP;
                case '(':
                    return LEX_OPEN_PAREN;
                case ')':
                    return LEX_CLOSE_PAREN;
                case '@':
                    return LEX_AT_SIGN;
                default:  // '}'
                    return LEX_END_BRACE;
            }
        }
        // A word longer than the buffer is read to its end and refused, never cut.
        if (length < LEX_MAX_WORD)
            lex_buffer[length] = static_cast<char>(ch);
        else
            too_long = YES;
        length++;
        if (ch == '*') is_template = YES;
    }
}

const char* lex_item_name(LexItem item) {
    static char text[LEX_MAX_WORD + 40];
    switch (item) {
        case LEX_NONE: return "NO-LEX-ITEM";
        case LEX_EOF: return "end-of-file";
        case LEX_REC_SEP: return "record separator (newline)";
        case LEX_FIELD_SEP: return "field separator ':'";
        case LEX_ITEM_SEP: return "item separator ','";
        case LEX_OPEN_PAREN: return "'('";
        case LEX_CLOSE_PAREN: return "')'";
        case LEX_AT_SIGN: return "address qualifier '@'";
        case LEX_ALPH_STR:
            snprintf(text, sizeof text, "alphanumeric string '%s'", lex_buffer);
            return text;
        case LEX_TMPL_STR:
            snprintf(text, sizeof text, "template string '%s'", lex_buffer);
            return text;
        case LEX_END_BRACE: return "'}'";
        default:
            if (item == LEX_ERROR_WORD) return "word longer than 255 characters";
            return "UNKNOWN-LEX-ITEM";
    }
}

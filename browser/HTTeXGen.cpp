// HTTeXGen: HTML into LaTeX, a line at a time.
#include "HTTeXGen.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "HTAccess.h"
#include "HTCharset.h"
#include "HTError.h"
#include "HTML.h"
#include "HTMLDTD.h"
#include "HTTerm.h"
#include "HTUTF8.h"
#include "SGML.h"

namespace {

constexpr const char* PREAMBLE = "\\documentstyle[11pt]{report}\n\\begin{document}\n";
constexpr const char* CLOSING = "\n\\end{document}\n";
// What ends a verbatim block in LaTeX, without its last character.
constexpr const char* VERBATIM_END = "\\end{verbatim";

constexpr int BUFFER_SIZE = 160;
constexpr int LINE_LENGTH = 77;  // a line is cut once it holds this many characters
constexpr int LONGEST_APPEND = 12;  // "$\backslash$": the most one character turns into
// A cut leaves at most 76 + 12 - 1 characters, and one more character adds
// its text before the next cut: the buffer never fills.
static_assert(LINE_LENGTH - 1 + LONGEST_APPEND - 1 + LONGEST_APPEND <= BUFFER_SIZE, "the line buffer is large enough");

struct Markup {
    const char* start;
    const char* end;
};

// Start and end strings by element number.
const Markup markup_table[HTML_ELEMENTS] = {
    /* A */ {"", ""},
    /* ABBREV */ {"", ""},
    /* ABSTRACT */ {"\n\\begin{abstract}\n", "\n\\end{abstract}\n"},
    /* ACRONYM */ {"", ""},
    /* ADDED */ {"", ""},
    /* ADDRESS */ {"{\\it ", "}"},
    /* ARG */ {"", ""},
    /* B */ {"{\\bf ", "}"},
    /* BASE */ {"", ""},
    /* BLOCKQUOTE */ {"{\\sf ", "}"},
    /* BODY */ {"", ""},
    /* BOX */ {"", ""},
    /* BR */ {"", ""},
    /* BYLINE */ {"", ""},
    /* CAPTION */ {"\n\n", "\n\n"},
    /* CHANGED */ {"", ""},
    // A citation is text, not a key of a bibliography.
    /* CITE */ {"{\\em ", "}"},
    /* CMD */ {"", ""},
    /* CODE */ {"{\\tt ", "}"},
    /* COMMENT */ {"\n\\typeout{", "}\n"},
    /* DD */ {"]", ""},
    /* DFN */ {"", ""},
    /* DIR */ {"\n\\begin{itemize}", "\n\\end{itemize}\n"},
    /* DL */ {"\n\\begin{description}", "\n\\end{description}\n"},
    /* DT */ {"\n\\item[", ""},
    /* EM */ {"{\\em ", "}"},
    /* FIG */ {"", ""},
    /* FOOTNOTE */ {"\n\\footnote{", "}\n"},
    /* FORM */ {"", ""},
    /* H1 */ {"\n\\chapter{", "}\n"},
    /* H2 */ {"\n\\section{", "}\n"},
    /* H3 */ {"\n\\subsection{", "}\n"},
    /* H4 */ {"\n\\subsubsection{", "}\n"},
    /* H5 */ {"\n\\paragraph{", "}\n"},
    /* H6 */ {"\n\\subparagraph{", "}\n"},
    /* H7 */ {"", "\n"},
    /* HEAD */ {"", ""},
    /* HR */ {"", ""},
    /* HTML */ {"", ""},
    /* HTMLPLUS */ {"", ""},
    /* I */ {"{\\it ", "}"},
    /* IMAGE */ {"", ""},
    // Underscores escaped: a bare one stops LaTeX outside math.
    /* IMG */ {"\\_FIGUR\\_", ""},
    /* INPUT */ {"", ""},
    /* ISINDEX */ {"", ""},
    /* KBD */ {"{\\tt ", "}"},
    /* L */ {"", ""},
    /* LI */ {"\n\\item ", ""},
    /* LINK */ {"", ""},
    /* LISTING */ {"", ""},
    /* LIT */ {"", ""},
    /* MARGIN */ {"", ""},
    /* MATH */ {"", ""},
    /* MENU */ {"\n\\begin{itemize}", "\n\\end{itemize}\n"},
    /* NEXTID */ {"", ""},
    /* NOTE */ {"", ""},
    /* OL */ {"\n\\begin{enumerate}\n", "\n\\end{enumerate}\n"},
    /* OPTION */ {"", ""},
    /* OVER */ {"", ""},
    /* P */ {"\n\n", ""},
    /* PERSON */ {"", ""},
    /* PLAINTEXT */ {"", ""},
    /* PRE */ {"\n\\begin{verbatim}", " \\end{verbatim}\n"},
    /* Q */ {"", ""},
    /* QUOTE */ {"\\begin{quote}", "\\end{quote}"},
    /* REMOVED */ {"", ""},
    /* RENDER */ {"", ""},
    /* S */ {"", ""},
    /* SAMP */ {"", ""},
    /* SELECT */ {"", ""},
    /* STRONG */ {"{\\bf ", "}"},
    /* SUB */ {"", ""},
    /* SUP */ {"", ""},
    /* TAB */ {"", ""},
    // A table is paragraphs: its caption and each row one, the cells of a
    // row a blank apart.
    /* TABLE */ {"\n\n", "\n\n"},
    /* TD */ {" ", ""},
    /* TEXTAREA */ {"", ""},
    /* TH */ {" ", ""},
    /* TITLE */ {"\n\\title{", "}\n\\author{}\n\\maketitle\n"},
    /* TR */ {"\n\n", ""},
    /* TT */ {"", ""},
    /* U */ {"", ""},
    /* UL */ {"\n\\begin{itemize}", "\n\\end{itemize}\n"},
    /* VAR */ {"", ""},
    /* XMP */ {"{\\sf ", "}"},
};

// The TeX text of each letter an entity of the DTD stands for, by the
// letter's code point. Accented letters are accent commands (the small i on
// its dotless form), ligatures and other letters control words with a blank
// behind; symbols are the text commands of the kernel (TS1) or math. The
// Icelandic letters have no glyph in the fonts the preamble loads, so they
// are built from plain TeX boxes: a barred D and d for eth; for thorn an I
// with a small p raised against it (capital) and b over p (small). Each
// starts a paragraph when it comes first.
struct TeXLetter {
    unsigned long letter;
    const char* tex;
};
constexpr TeXLetter tex_letters[] = {
    {0x22, "\""},                                               // quot
    {0x26, "&"},                                                // amp
    {0x3C, "<"},                                                // lt
    {0x3E, ">"},                                                // gt
    {0xA0, "~"},                                                // nbsp
    {0xA1, "\\textexclamdown "},                                // iexcl
    {0xA2, "\\textcent "},                                      // cent
    {0xA3, "\\pounds "},                                        // pound
    {0xA4, "\\textcurrency "},                                  // curren
    {0xA5, "\\textyen "},                                       // yen
    {0xA6, "\\textbrokenbar "},                                 // brvbar
    {0xA7, "\\S "},                                             // sect
    {0xA8, "\\textasciidieresis "},                             // uml
    {0xA9, "\\copyright "},                                     // copy
    {0xAA, "\\textordfeminine "},                               // ordf
    {0xAB, "$\\ll$"},                                           // laquo
    {0xAC, "$\\neg$"},                                          // not
    {0xAD, "\\-"},                                              // shy
    {0xAE, "\\textregistered "},                                // reg
    {0xAF, "\\textasciimacron "},                               // macr
    {0xB0, "\\textdegree "},                                    // deg
    {0xB1, "$\\pm$"},                                           // plusmn
    {0xB2, "$^2$"},                                             // sup2
    {0xB3, "$^3$"},                                             // sup3
    {0xB4, "\\textasciiacute "},                                // acute
    {0xB5, "$\\mu$"},                                           // micro
    {0xB6, "\\P "},                                             // para
    {0xB7, "$\\cdot$"},                                         // middot
    {0xB8, "\\c{ }"},                                           // cedil
    {0xB9, "$^1$"},                                             // sup1
    {0xBA, "\\textordmasculine "},                              // ordm
    {0xBB, "$\\gg$"},                                           // raquo
    {0xBC, "\\textonequarter "},                                // frac14
    {0xBD, "\\textonehalf "},                                   // frac12
    {0xBE, "\\textthreequarters "},                             // frac34
    {0xBF, "\\textquestiondown "},                              // iquest
    {0xC0, "\\`{A}"},                                           // Agrave
    {0xC1, "\\'{A}"},                                           // Aacute
    {0xC2, "\\^{A}"},                                           // Acirc
    {0xC3, "\\~{A}"},                                           // Atilde
    {0xC4, "\\\"{A}"},                                          // Auml
    {0xC5, "\\AA "},                                            // Aring
    {0xC6, "\\AE "},                                            // AElig
    {0xC7, "\\c{C}"},                                           // Ccedil
    {0xC8, "\\`{E}"},                                           // Egrave
    {0xC9, "\\'{E}"},                                           // Eacute
    {0xCA, "\\^{E}"},                                           // Ecirc
    {0xCB, "\\\"{E}"},                                          // Euml
    {0xCC, "\\`{I}"},                                           // Igrave
    {0xCD, "\\'{I}"},                                           // Iacute
    {0xCE, "\\^{I}"},                                           // Icirc
    {0xCF, "\\\"{I}"},                                          // Iuml
    {0xD0, "{\\leavevmode\\rlap{\\kern.06em\\raise.07em\\hbox{-}}D}"},// ETH
    {0xD1, "\\~{N}"},                                           // Ntilde
    {0xD2, "\\`{O}"},                                           // Ograve
    {0xD3, "\\'{O}"},                                           // Oacute
    {0xD4, "\\^{O}"},                                           // Ocirc
    {0xD5, "\\~{O}"},                                           // Otilde
    {0xD6, "\\\"{O}"},                                          // Ouml
    {0xD7, "$\\times$"},                                        // times
    {0xD8, "\\O "},                                             // Oslash
    {0xD9, "\\`{U}"},                                           // Ugrave
    {0xDA, "\\'{U}"},                                           // Uacute
    {0xDB, "\\^{U}"},                                           // Ucirc
    {0xDC, "\\\"{U}"},                                          // Uuml
    {0xDD, "\\'{Y}"},                                           // Yacute
    {0xDE, "{\\leavevmode\\rlap{I}\\kern.1em\\raise.15em\\hbox{\\small p}}"},// THORN
    {0xDF, "\\ss "},                                            // szlig
    {0xE0, "\\`{a}"},                                           // agrave
    {0xE1, "\\'{a}"},                                           // aacute
    {0xE2, "\\^{a}"},                                           // acirc
    {0xE3, "\\~{a}"},                                           // atilde
    {0xE4, "\\\"{a}"},                                          // auml
    {0xE5, "\\aa "},                                            // aring
    {0xE6, "\\ae "},                                            // aelig
    {0xE7, "\\c{c}"},                                           // ccedil
    {0xE8, "\\`{e}"},                                           // egrave
    {0xE9, "\\'{e}"},                                           // eacute
    {0xEA, "\\^{e}"},                                           // ecirc
    {0xEB, "\\\"{e}"},                                          // euml
    {0xEC, "\\`{\\i}"},                                         // igrave
    {0xED, "\\'{\\i}"},                                         // iacute
    {0xEE, "\\^{\\i}"},                                         // icirc
    {0xEF, "\\\"{\\i}"},                                        // iuml
    {0xF0, "{\\leavevmode\\rlap{\\kern.24em\\raise.33em\\hbox{-}}d}"},// eth
    {0xF1, "\\~{n}"},                                           // ntilde
    {0xF2, "\\`{o}"},                                           // ograve
    {0xF3, "\\'{o}"},                                           // oacute
    {0xF4, "\\^{o}"},                                           // ocirc
    {0xF5, "\\~{o}"},                                           // otilde
    {0xF6, "\\\"{o}"},                                          // ouml
    {0xF7, "$\\div$"},                                          // divide
    {0xF8, "\\o "},                                             // oslash
    {0xF9, "\\`{u}"},                                           // ugrave
    {0xFA, "\\'{u}"},                                           // uacute
    {0xFB, "\\^{u}"},                                           // ucirc
    {0xFC, "\\\"{u}"},                                          // uuml
    {0xFD, "\\'{y}"},                                           // yacute
    {0xFE, "{\\leavevmode\\rlap{b}p}"},                         // thorn
    {0xFF, "\\\"{y}"},                                          // yuml
    {0x152, "\\OE "},                                           // OElig
    {0x153, "\\oe "},                                           // oelig
    {0x160, "\\v{S}"},                                          // Scaron
    {0x161, "\\v{s}"},                                          // scaron
    {0x178, "\\\"{Y}"},                                         // Yuml
    {0x192, "$f$"},                                             // fnof
    {0x2C6, "\\^{ }"},                                          // circ
    {0x2DC, "\\~{ }"},                                          // tilde
    {0x391, "A"},                                               // Alpha
    {0x392, "B"},                                               // Beta
    {0x393, "$\\Gamma$"},                                       // Gamma
    {0x394, "$\\Delta$"},                                       // Delta
    {0x395, "E"},                                               // Epsilon
    {0x396, "Z"},                                               // Zeta
    {0x397, "H"},                                               // Eta
    {0x398, "$\\Theta$"},                                       // Theta
    {0x399, "I"},                                               // Iota
    {0x39A, "K"},                                               // Kappa
    {0x39B, "$\\Lambda$"},                                      // Lambda
    {0x39C, "M"},                                               // Mu
    {0x39D, "N"},                                               // Nu
    {0x39E, "$\\Xi$"},                                          // Xi
    {0x39F, "O"},                                               // Omicron
    {0x3A0, "$\\Pi$"},                                          // Pi
    {0x3A1, "P"},                                               // Rho
    {0x3A3, "$\\Sigma$"},                                       // Sigma
    {0x3A4, "T"},                                               // Tau
    {0x3A5, "$\\Upsilon$"},                                     // Upsilon
    {0x3A6, "$\\Phi$"},                                         // Phi
    {0x3A7, "X"},                                               // Chi
    {0x3A8, "$\\Psi$"},                                         // Psi
    {0x3A9, "$\\Omega$"},                                       // Omega
    {0x3B1, "$\\alpha$"},                                       // alpha
    {0x3B2, "$\\beta$"},                                        // beta
    {0x3B3, "$\\gamma$"},                                       // gamma
    {0x3B4, "$\\delta$"},                                       // delta
    {0x3B5, "$\\epsilon$"},                                     // epsilon
    {0x3B6, "$\\zeta$"},                                        // zeta
    {0x3B7, "$\\eta$"},                                         // eta
    {0x3B8, "$\\theta$"},                                       // theta
    {0x3B9, "$\\iota$"},                                        // iota
    {0x3BA, "$\\kappa$"},                                       // kappa
    {0x3BB, "$\\lambda$"},                                      // lambda
    {0x3BC, "$\\mu$"},                                          // mu
    {0x3BD, "$\\nu$"},                                          // nu
    {0x3BE, "$\\xi$"},                                          // xi
    {0x3BF, "$o$"},                                             // omicron
    {0x3C0, "$\\pi$"},                                          // pi
    {0x3C1, "$\\rho$"},                                         // rho
    {0x3C2, "$\\varsigma$"},                                    // sigmaf
    {0x3C3, "$\\sigma$"},                                       // sigma
    {0x3C4, "$\\tau$"},                                         // tau
    {0x3C5, "$\\upsilon$"},                                     // upsilon
    {0x3C6, "$\\phi$"},                                         // phi
    {0x3C7, "$\\chi$"},                                         // chi
    {0x3C8, "$\\psi$"},                                         // psi
    {0x3C9, "$\\omega$"},                                       // omega
    {0x3D1, "$\\vartheta$"},                                    // thetasym
    {0x3D2, "$\\Upsilon$"},                                     // upsih
    {0x3D6, "$\\varpi$"},                                       // piv
    {0x2002, "\\enspace "},                                     // ensp
    {0x2003, "\\quad "},                                        // emsp
    {0x2009, "\\,"},                                            // thinsp
    {0x200C, "{}"},                                             // zwnj
    {0x200D, "{}"},                                             // zwj
    {0x200E, "{}"},                                             // lrm
    {0x200F, "{}"},                                             // rlm
    {0x2013, "--"},                                             // ndash
    {0x2014, "---"},                                            // mdash
    {0x2018, "`"},                                              // lsquo
    {0x2019, "'"},                                              // rsquo
    {0x201A, ","},                                              // sbquo
    {0x201C, "``"},                                             // ldquo
    {0x201D, "''"},                                             // rdquo
    {0x201E, ",,"},                                             // bdquo
    {0x2020, "\\dag "},                                         // dagger
    {0x2021, "\\ddag "},                                        // Dagger
    {0x2022, "\\textbullet "},                                  // bull
    {0x2026, "\\ldots "},                                       // hellip
    {0x2030, "\\textperthousand "},                             // permil
    {0x2032, "$'$"},                                            // prime
    {0x2033, "$''$"},                                           // Prime
    {0x2039, "$\\langle$"},                                     // lsaquo
    {0x203A, "$\\rangle$"},                                     // rsaquo
    {0x203E, "\\textasciimacron "},                             // oline
    {0x2044, "\\textfractionsolidus "},                         // frasl
    {0x20AC, "\\texteuro "},                                    // euro
    {0x2111, "$\\Im$"},                                         // image
    {0x2118, "$\\wp$"},                                         // weierp
    {0x211C, "$\\Re$"},                                         // real
    {0x2122, "\\texttrademark "},                               // trade
    {0x2135, "$\\aleph$"},                                      // alefsym
    {0x2190, "$\\leftarrow$"},                                  // larr
    {0x2191, "$\\uparrow$"},                                    // uarr
    {0x2192, "$\\rightarrow$"},                                 // rarr
    {0x2193, "$\\downarrow$"},                                  // darr
    {0x2194, "$\\leftrightarrow$"},                             // harr
    {0x21B5, "$\\hookleftarrow$"},                              // crarr
    {0x21D0, "$\\Leftarrow$"},                                  // lArr
    {0x21D1, "$\\Uparrow$"},                                    // uArr
    {0x21D2, "$\\Rightarrow$"},                                 // rArr
    {0x21D3, "$\\Downarrow$"},                                  // dArr
    {0x21D4, "$\\Leftrightarrow$"},                             // hArr
    {0x2200, "$\\forall$"},                                     // forall
    {0x2202, "$\\partial$"},                                    // part
    {0x2203, "$\\exists$"},                                     // exist
    {0x2205, "$\\emptyset$"},                                   // empty
    {0x2207, "$\\nabla$"},                                      // nabla
    {0x2208, "$\\in$"},                                         // isin
    {0x2209, "$\\notin$"},                                      // notin
    {0x220B, "$\\ni$"},                                         // ni
    {0x220F, "$\\prod$"},                                       // prod
    {0x2211, "$\\sum$"},                                        // sum
    {0x2212, "$-$"},                                            // minus
    {0x2217, "$\\ast$"},                                        // lowast
    {0x221A, "$\\surd$"},                                       // radic
    {0x221D, "$\\propto$"},                                     // prop
    {0x221E, "$\\infty$"},                                      // infin
    {0x2220, "$\\angle$"},                                      // ang
    {0x2227, "$\\wedge$"},                                      // and
    {0x2228, "$\\vee$"},                                        // or
    {0x2229, "$\\cap$"},                                        // cap
    {0x222A, "$\\cup$"},                                        // cup
    {0x222B, "$\\int$"},                                        // int
    {0x2234, "{.\\raise.6ex\\hbox{.}.}"},                       // there4
    {0x223C, "$\\sim$"},                                        // sim
    {0x2245, "$\\cong$"},                                       // cong
    {0x2248, "$\\approx$"},                                     // asymp
    {0x2260, "$\\neq$"},                                        // ne
    {0x2261, "$\\equiv$"},                                      // equiv
    {0x2264, "$\\leq$"},                                        // le
    {0x2265, "$\\geq$"},                                        // ge
    {0x2282, "$\\subset$"},                                     // sub
    {0x2283, "$\\supset$"},                                     // sup
    {0x2284, "$\\not\\subset$"},                                // nsub
    {0x2286, "$\\subseteq$"},                                   // sube
    {0x2287, "$\\supseteq$"},                                   // supe
    {0x2295, "$\\oplus$"},                                      // oplus
    {0x2297, "$\\otimes$"},                                     // otimes
    {0x22A5, "$\\perp$"},                                       // perp
    {0x22C5, "$\\cdot$"},                                       // sdot
    {0x2308, "$\\lceil$"},                                      // lceil
    {0x2309, "$\\rceil$"},                                      // rceil
    {0x230A, "$\\lfloor$"},                                     // lfloor
    {0x230B, "$\\rfloor$"},                                     // rfloor
    {0x2329, "$\\langle$"},                                     // lang
    {0x232A, "$\\rangle$"},                                     // rang
    {0x25CA, "$\\diamond$"},                                    // loz
    {0x2660, "$\\spadesuit$"},                                  // spades
    {0x2663, "$\\clubsuit$"},                                   // clubs
    {0x2665, "$\\heartsuit$"},                                  // hearts
    {0x2666, "$\\diamondsuit$"},                                // diams
};
static_assert(sizeof tex_letters / sizeof tex_letters[0] == HTML_ENTITIES, "one TeX text per entity of the DTD");

// The TeX text of a letter of tex_letters; nothing for another (every
// entity's letter has a row).
const char* tex_of(unsigned long letter) {
    const auto* end = std::end(tex_letters);
    const auto* row = std::lower_bound(std::begin(tex_letters), end, letter,
                                       [](const TeXLetter& r, unsigned long l) { return r.letter < l; });
    return row != end && row->letter == letter ? row->tex : "";
}

// True when c is one of the characters of `set` (never for NUL).
bool is_one_of(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Control bytes that TeX cannot take as text: an invalid character stops
// it, a form feed is an outer macro and a carriage return ends the input
// line early (what follows on it is lost).
bool is_control(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n') || u == 0x7F;
}

// Elements whose text keeps to one line up to their own end.
bool is_one_line(int element) {
    switch (element) {
        case HTML_H1: case HTML_H2: case HTML_H3: case HTML_H4: case HTML_H5: case HTML_H6: case HTML_H7:
        case HTML_TITLE:
            return true;
        default:
            return false;
    }
}

// Elements whose LaTeX form takes their content as the argument of a
// command, which holds no paragraph, list or verbatim text.
bool takes_argument(int element) {
    switch (element) {
        case HTML_H1: case HTML_H2: case HTML_H3: case HTML_H4: case HTML_H5: case HTML_H6:
        case HTML_TITLE: case HTML_FOOTNOTE: case HTML_COMMENT:
            return true;
        default:
            return false;
    }
}

// The LaTeX list an element opens. A quotation is a list too, one that
// begins with its own item.
enum class ListKind { None, Itemize, Enumerate, Description, Quote };

ListKind list_kind(int element) {
    switch (element) {
        case HTML_UL: case HTML_MENU: case HTML_DIR: return ListKind::Itemize;
        case HTML_OL: return ListKind::Enumerate;
        case HTML_DL: return ListKind::Description;
        case HTML_QUOTE: return ListKind::Quote;
        default: return ListKind::None;
    }
}

// Elements that open an environment that is no list (the abstract of this
// document class is a page of its own): items inside it are paragraphs.
bool is_plain_environment(int element) { return element == HTML_ABSTRACT; }

// Elements whose LaTeX form is an environment.
bool opens_environment(int element) {
    return list_kind(element) != ListKind::None || is_plain_environment(element) || element == HTML_PRE;
}

// Elements whose LaTeX form is a sectioning command.
bool is_heading(int element) {
    switch (element) {
        case HTML_H1: case HTML_H2: case HTML_H3: case HTML_H4: case HTML_H5: case HTML_H6:
            return true;
        default:
            return false;
    }
}

// Elements that begin a paragraph, a list, an item or a display: a term's
// label ends before them, and inside an argument they are left out.
bool is_block(int element) {
    if (list_kind(element) != ListKind::None || is_plain_environment(element) || takes_argument(element) ||
        is_one_line(element))
        return true;
    switch (element) {
        case HTML_P: case HTML_LI: case HTML_DT: case HTML_DD: case HTML_PRE:
        case HTML_TABLE: case HTML_CAPTION: case HTML_TR:
            return true;
        default:
            return false;
    }
}

// How deep LaTeX nests its lists: four of itemize, four of enumerate, six
// of all kinds together.
constexpr int kMaxItemize = 4;
constexpr int kMaxEnumerate = 4;
constexpr int kMaxLists = 6;

class TeXGenerator final : public HTStructuredStream, public SGMLLineBreaker {
public:
    explicit TeXGenerator(HTStream* target) : target_(target) {}

    const char* name() const override { return "HTMLToTeX"; }

    // End of the document, normal or not: what is still open is closed,
    // then the last line, the closing text, and the target is freed.
    void free() override { finish(); }
    void abort(int) override { finish(); }

    void put_character(char c) override;
    void put_string(const char* s) override {
        for (; *s; ++s) put_character(*s);
    }
    void write(const char* block, int length) override {
        for (int i = 0; i < length; ++i) put_character(block[i]);
    }

    void start_element(int element, const BOOL* present, const char** value) override;
    void end_element(int element) override;
    void put_entity(int entity) override;
    // A block of today's HTML begins or ends: the words stay apart (a line
    // of its own in verbatim text).
    void break_line() override { put_character(verbatim_ ? '\n' : ' '); }

    // Releases the generator without a word to the target, which stays the
    // caller's.
    void release() { delete this; }

    void write_preamble() { target_->put_string(PREAMBLE); }

    // What the parser in front knows of the page's charset; NULL: Latin-1.
    void read_by(const HTStream* parser) { charset_ = SGML_charset(parser); }

private:
    // An element begun and not yet ended.
    struct Open {
        int element;
        bool written;   // its start markup was written, so its end markup is due
        bool has_item;  // a list: an item has begun in it
    };

    ~TeXGenerator() override = default;

    void finish() {
        while (!open_.empty()) close_innermost();
        if (label_open()) close_label();
        flush();
        target_->put_string(CLOSING);
        target_->free();
        delete this;
    }

    // The buffer so far goes to the target; the buffer starts empty.
    void flush() {
        if (write_pointer_ > buffer_) target_->write(buffer_, static_cast<int>(write_pointer_ - buffer_));
        write_pointer_ = line_break_ = buffer_;
    }

    void append(char c) {
        if (write_pointer_ >= buffer_ + BUFFER_SIZE) flush();  // never reached: lines are cut long before
        *write_pointer_++ = c;
    }
    void append(const char* s) {
        for (; *s; ++s) append(*s);
    }

    bool after_blank() const { return write_pointer_ > buffer_ && write_pointer_[-1] == ' '; }

    bool ends_with(const char* tail) const {
        const size_t n = strlen(tail);
        return static_cast<size_t>(write_pointer_ - buffer_) >= n && memcmp(write_pointer_ - n, tail, n) == 0;
    }

    // Cuts the line once it is long enough: at the last break point when
    // there is one, else the line simply runs on.
    void cut_line();

    void write_markup(const char* markup) {
        if (*markup) item_looks_on_ = false;
        raw_ = YES;
        put_string(markup);
        raw_ = NO;
    }

    // ---- Structure ----

    bool label_open() const { return label_at_ >= 0; }
    bool in_argument() const;
    Open* innermost_list();
    int lists_of(ListKind kind) const;
    bool too_deep(ListKind kind) const;
    void refresh();
    void ensure_item();
    void begin_item(const char* markup, bool label);
    void close_label();
    void close_innermost();

    HTStream* target_;
    const SGMLDtd* dtd_ = &HTMLDtd;
    char buffer_[BUFFER_SIZE] = {};
    char* write_pointer_ = buffer_;
    char* line_break_ = buffer_;  // the buffer's start: no break point yet
    BOOL drop_newlines_ = NO;     // in a heading, TITLE or DT term
    BOOL verbatim_ = NO;          // inside PRE
    BOOL raw_ = NO;               // markup or an entity form is being written
    BOOL started_ = NO;           // an element has started
    std::vector<Open> open_;      // outermost first
    const HTPageCharset* charset_ = nullptr;
    int label_at_ = -1;           // size of open_ when the open term's label began; -1: none
    bool item_wanted_ = false;    // visible text here first needs an item of its list
    bool bare_item_ = false;      // an item began and nothing has been typeset in it yet
    bool item_looks_on_ = false;  // an item without a label was written: LaTeX looks past blanks for one
};

bool TeXGenerator::in_argument() const {
    for (const Open& o : open_)
        if (o.written && takes_argument(o.element)) return true;
    return false;
}

// The list that an item begun here belongs to: the innermost one written,
// unless an argument or an environment that is no list lies inside it.
TeXGenerator::Open* TeXGenerator::innermost_list() {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (!it->written) continue;
        if (takes_argument(it->element) || is_plain_environment(it->element)) return nullptr;
        if (list_kind(it->element) != ListKind::None) return &*it;
    }
    return nullptr;
}

int TeXGenerator::lists_of(ListKind kind) const {
    int count = 0;
    for (const Open& o : open_)
        if (o.written && list_kind(o.element) != ListKind::None &&
            (kind == ListKind::None || list_kind(o.element) == kind))
            ++count;
    return count;
}

bool TeXGenerator::too_deep(ListKind kind) const {
    if (lists_of(ListKind::None) >= kMaxLists) return true;
    if (kind == ListKind::Itemize) return lists_of(kind) >= kMaxItemize;
    if (kind == ListKind::Enumerate) return lists_of(kind) >= kMaxEnumerate;
    return false;
}

// Brings the flags that follow from the open elements up to date.
void TeXGenerator::refresh() {
    drop_newlines_ = label_open() ? YES : NO;
    for (const Open& o : open_)
        if (o.written && is_one_line(o.element)) drop_newlines_ = YES;
    const Open* list = innermost_list();
    item_wanted_ = list && !list->has_item;
}

// Text in a list before its first item goes into an item without a label.
void TeXGenerator::ensure_item() {
    if (!item_wanted_) return;
    write_markup("\n\\item[]");
    innermost_list()->has_item = true;
    bare_item_ = true;
    refresh();
}

// An item of the innermost list; outside every list, a paragraph.
void TeXGenerator::begin_item(const char* markup, bool label) {
    Open* list = innermost_list();
    if (!list) {
        write_markup("\n\n");
        return;
    }
    write_markup(markup);
    list->has_item = true;
    bare_item_ = !label;
    item_looks_on_ = !label;
    if (label) label_at_ = static_cast<int>(open_.size());
    refresh();
}

// Ends the term's label, closing first what was begun inside it.
void TeXGenerator::close_label() {
    for (int k = static_cast<int>(open_.size()) - 1; k >= label_at_; --k) {
        if (!open_[k].written) continue;
        write_markup(markup_table[open_[k].element].end);
        open_[k].written = false;
    }
    write_markup("]");
    label_at_ = -1;
    bare_item_ = true;
    refresh();
}

void TeXGenerator::close_innermost() {
    if (label_open() && static_cast<int>(open_.size()) - 1 < label_at_) close_label();
    const Open top = open_.back();
    open_.pop_back();
    if (top.written) {
        // An empty list still needs one item.
        if (list_kind(top.element) != ListKind::None && !top.has_item) write_markup("\n\\item[]");
        if (top.element == HTML_PRE) verbatim_ = NO;
        write_markup(markup_table[top.element].end);
        if (opens_environment(top.element)) bare_item_ = false;
    }
    refresh();
}

void TeXGenerator::put_character(char c) {
    if (!started_) return;
    // A control byte of the page (ESC, BEL ...) shows as '?', as in every
    // other dump; a carriage return is a line end of another system.
    if (!raw_ && is_control(c) && c != '\r') c = '?';
    const bool visible = !raw_ && c != ' ' && c != '\t' && c != '\n' && !is_control(c);
    if (item_wanted_ && visible && !verbatim_) ensure_item();
    char* const before = write_pointer_;

    if (c == '\n') {
        if (verbatim_ || raw_) {
            append('\n');
            flush();
            return;
        }
        if (drop_newlines_ || after_blank()) return;
        append(' ');
    } else if (!raw_ && c == '\r') {
        // A line end of another system separates words like a tab.
        if (verbatim_ || after_blank()) return;
        append(' ');
    } else if (verbatim_ || raw_) {
        // Text that would end the block is broken over two lines.
        if (verbatim_ && !raw_ && c == '}' && ends_with(VERBATIM_END)) {
            append('\n');
            flush();
        }
        append(c);
    } else if (c == ' ' || c == '\t') {
        if (after_blank()) return;
        append(' ');
    } else if (is_one_of(c, "$%&#_{}")) {
        append('\\');
        append(c);
    } else if (c == '\\') {
        append("$\\backslash$");
    } else if (c == '^') {
        append("$\\hat{ }$");
    } else if (c == '~') {
        append("$\\tilde{ }$");
    } else if (is_one_of(c, "|<>")) {
        append('$');
        append(c);
        append('$');
    } else if (c == ']' && label_open()) {
        append("{]}");  // bare, it would close the label of \item early
    } else if (c == '[' && item_looks_on_) {
        append("{[}");  // bare, it would open a label
    } else {
        append(c);
    }

    if (visible) bare_item_ = item_looks_on_ = false;

    if (c == ' ')
        line_break_ = write_pointer_;
    else if (is_one_of(c, ",;:[]()"))
        line_break_ = before;  // the character leads the next line

    if (write_pointer_ - buffer_ >= LINE_LENGTH) cut_line();
}

void TeXGenerator::cut_line() {
    if (verbatim_) {
        // Never inside a UTF-8 letter: the cut waits for its last byte.
        if (HTUTF8_pending(buffer_, static_cast<size_t>(write_pointer_ - buffer_)) > 0) return;
        append('\n');
        flush();
    } else if (line_break_ > buffer_) {
        // One write for the line with its newline: the character at the
        // break is put aside for the newline and then put back.
        const char kept = *line_break_;
        *line_break_ = '\n';
        target_->write(buffer_, static_cast<int>(line_break_ - buffer_) + 1);
        *line_break_ = kept;
        const size_t rest = static_cast<size_t>(write_pointer_ - line_break_);
        std::memmove(buffer_, line_break_, rest);
        write_pointer_ = buffer_ + rest;
    } else {
        flush();
    }
    line_break_ = buffer_;
}

void TeXGenerator::start_element(int element, const BOOL*, const char**) {
    started_ = YES;
    if (verbatim_) {
        HTTrace(HT_TRACE_ALL, "LaTeX....... No Markup in verbatim mode\n");
        return;
    }
    if (element < 0 || element >= dtd_->number_of_tags) return;
    const bool had_label = label_open();
    if (had_label && is_block(element)) close_label();
    const bool empty = dtd_->tags[element].contents == CONTENT_EMPTY;
    // Inside an argument a block is left out; its text goes on.
    if (is_block(element) && in_argument()) {
        if (!empty) open_.push_back({element, false, false});
        return;
    }
    const ListKind kind = list_kind(element);
    switch (element) {
        case HTML_DT:
            begin_item("\n\\item[", true);
            return;
        case HTML_DD:
            // After its term the label is closed; without one the text
            // goes into an item of its own, or on as a paragraph.
            if (had_label) return;
            if (item_wanted_)
                ensure_item();
            else
                write_markup("\n\n");
            return;
        case HTML_LI:
            begin_item("\n\\item ", false);
            return;
        default:
            break;
    }
    if (kind != ListKind::None && too_deep(kind)) {
        open_.push_back({element, false, false});  // its items go to the list around it
        return;
    }
    const char* markup = markup_table[element].start;
    if (*markup && element != HTML_P) ensure_item();
    // A sectioning command right after an item would take the paragraph
    // that typesets the item's label (LaTeX then misses the item): the
    // paragraph is begun first.
    if (is_heading(element) && bare_item_) write_markup("\\leavevmode");
    write_markup(markup);
    if (element == HTML_PRE) verbatim_ = YES;
    if (!empty) open_.push_back({element, true, kind == ListKind::Quote});
    // A list or display begun in an item takes over its label; a quotation
    // begins with an item of its own.
    if (is_heading(element) || opens_environment(element)) bare_item_ = kind == ListKind::Quote;
    refresh();
}

void TeXGenerator::end_element(int element) {
    if (verbatim_ && element != HTML_PRE) {
        HTTrace(HT_TRACE_ALL, "LaTeX....... No markup in verbatim mode\n");
        return;
    }
    if (element < 0 || element >= dtd_->number_of_tags) return;
    // An end without its start is dropped: its markup would close what
    // another element opened.
    auto it = std::find_if(open_.rbegin(), open_.rend(), [element](const Open& o) { return o.element == element; });
    if (it == open_.rend()) return;
    const size_t keep = static_cast<size_t>(open_.rend() - it) - 1;
    while (open_.size() > keep) close_innermost();
}

void TeXGenerator::put_entity(int entity) {
    if (entity < 0 || entity >= dtd_->number_of_entities) return;
    if (!started_) return;
    // Verbatim text shows every command as it is written: the character
    // itself stands there, in the page's charset.
    if (verbatim_) {
        put_string(HTML_entityText(entity, charset_));
        return;
    }
    if (!raw_) {
        ensure_item();
        bare_item_ = item_looks_on_ = false;
    }
    const char* text = tex_of(HTEntityLetter(entity));
    const BOOL saved = raw_;
    // &, < and > are escaped like the characters they stand for.
    if (!is_one_of(text[0], "&<>")) raw_ = YES;
    put_string(text);
    raw_ = saved;
}

TeXGenerator* new_generator(HTStream* target) {
    auto* me = new (std::nothrow) TeXGenerator(target);
    if (!me) HTOutOfMemory("HTTeXGen", "HTMLToTeX");
    return me;
}

// No stream is built: the request says why; the output stream, untouched,
// stays the caller's.
HTStream* refuse(HTRequest* request, const char* why) {
    if (request)
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NotImplemented, why, static_cast<int>(strlen(why)), "HTMLToTeX");
    return nullptr;
}

}  // namespace

HTStructuredStream* HTTeXGen_new(HTStream* target) {
    if (!target) return nullptr;
    TeXGenerator* me = new_generator(target);
    me->write_preamble();
    return me;
}

HTStream* HTMLToTeX(HTRequest* request, void*, HTAtom* input_format, HTAtom*, HTStream* output_stream) {
    if (!output_stream) return refuse(request, "No output stream for text/latex");
    // What the page holds reaches the reader as every dump shows it: control
    // letters as '?', in the terminal's charset.
    TeXGenerator* me = new_generator(HTTerm_writer(output_stream));
    HTStream* parser = SGML_begin(&HTMLDtd, me, input_format);
    if (!parser) {
        me->release();
        return refuse(request, "No SGML parser for text/html");
    }
    me->read_by(parser);
    me->write_preamble();
    return parser;
}

"""kiv on pages as they are written now: the content of SCRIPT and STYLE is
in none of its outputs, UTF-8 letters take one column each (East Asian wide
letters two) and are never cut (a Latin-1 page lays out as it always has: a
column per byte), no line passes the width, program listings keep their
lines, references are letters of the page's charset, the C1 and
bidirectional controls and a NUL in the title show as '?', a page
nested deeper than the renderer's stack says so once, and in a UTF-8
locale a page in any charset is written in UTF-8 while -source stays byte
for byte."""
import html.parser
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import UTF8_LOCALE, TempDir, have_peers, program  # noqa: E402
from manuals import columns, is_wide  # noqa: E402

KIV = program("kiv")

SCRIPTED = b"""<html><head><title>Scripted</title>
<style type="text/css">body { font-family: SECRETSTYLE; } p > a { color: red }</style>
<SCRIPT LANGUAGE="JavaScript">var x = "<p>SECRETSCRIPT</p>"; if (a < b && c > d) document.write(x);</SCRIPT>
</head><body>
<h1>Visible heading</h1>
<p>Before the program.<script>document.write("<b>SECRETINLINE</b>");</script> After the program.
<noscript>NOSCRIPTSHOWN</noscript> <custom>UNKNOWNSHOWN</custom>
<pre>code<script>SECRETPRE</script> goes on</pre>
</body></html>
"""

UTF8_PAGE = ("<title>\u00c9t\u00e9 \u00e0 K\u00f6ln \u2014 \u65e5\u672c</title>"
             "<h2>Gr\u00fc\u00dfe</h2><p>"
             + "Stra\u00dfenbahnhaltestellenbeschilderung \u201cz\u00e4hlt\u201d na\u00efve "
               "\u043f\u0440\u0438\u0432\u0435\u0442\u0441\u0442\u0432\u0438\u0435 \u65e5\u672c\u8a9e\u306e\u6587\u7ae0 "
               "\U0001F600\U0001F601 caf\u00e9 " * 6
             + "<pre>" + "\u00e9" * 100 + "\n\u20ac\tx</pre>"
             + "<ul><li>" + "\u00fc" * 90 + "</ul>")

LATIN1_PAGE = ("<title>\u00c9t\u00e9 \u00e0 K\u00f6ln</title><h2>Gr\u00fc\u00dfe</h2><p>"
               + "Stra\u00dfenbahnhaltestellenbeschilderung \u00abz\u00e4hlt\u00bb na\u00efve caf\u00e9 "
                 "vérité\u00a0! \u00e0 bient\u00f4t " * 6
               + "<pre>" + "\u00e9" * 100 + "\n\u00e0\tx</pre>"
               + "<ul><li>" + "\u00fc" * 90 + "</ul>")


def run_kiv(directory, *args, stdin=None, locale="C", locpath=None):
    env = dict(os.environ)
    for name in ("KIV_CONFIG", "KIV_HOME", "DISPLAY"):
        env.pop(name, None)
    env["LC_ALL"] = locale
    if locpath:
        env["LOCPATH"] = locpath
    return subprocess.run([KIV, *args], cwd=directory, input=stdin, capture_output=True, env=env, timeout=60)


def as_x(text):
    """The text with every letter beyond ASCII written as x, xx for a wide one."""
    return "".join(("xx" if is_wide(c) else "x") if ord(c) > 127 else c for c in text)


# Listings whose lines are marked up, prose in a block quotation, long words
# in a glossary and after shorter text, and wide letters.
LAYOUT_PAGE = ("<title>Layout</title><h2>Listings</h2>"
               "<pre><code>def f(x):\n    return x  # one\n</code></pre>"
               "<pre><span class=k>if</span> a:\n  <b>b</b>()\n<a href=x.html>c</a> = 1</pre>"
               "<blockquote><p>" + "quoted words of a paragraph " * 12 + "</blockquote>"
               "<dl><dt>term<dd>" + "d" * 55 + " and " + "e" * 90 + "</dl>"
               "<p>see " + "u" * 120 + " " + "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0" * 20 + " end")

# Every named entity the page's text uses and character references in and
# beyond Latin-1 (decimal and hexadecimal, 128 to 159 read as Windows-1252),
# in prose, in the title and in a listing.
REFERENCES = "&eacute;&raquo;&copy;&#233;&#169;&#8230;&#8364;&#321;&#20320;&#0;&#1114112;&#x2192;&#150;"
REFERENCE_PAGE = ("<title>R " + REFERENCES + "</title><p>[" + REFERENCES + "]<pre>{" + REFERENCES + "}</pre>")


# Pages in the charsets of the web, made with Python's codecs: what each
# names in its head, its text and the text a UTF-8 terminal shows of it.
EUC_KR_LIKE_UTF8 = "\ucc45 \uccad\ucc9c \uce60"  # its EUC-KR bytes are valid UTF-8 too
CHARSET_PAGES = [
    # what, head, charset of the bytes, text, shown
    ("Latin-1 named", "<meta charset=iso-8859-1>", "latin-1", "Caf\u00e9 na\u00efve &eacute;&#233;",
     "Caf\u00e9 na\u00efve \u00e9\u00e9"),
    ("Latin-1, no charset named", "", "latin-1", "Caf\u00e9 na\u00efve", "Caf\u00e9 na\u00efve"),
    ("windows-1252 quotes and dashes", "<meta charset=windows-1252>", "cp1252",
     "\u201cquoted\u201d \u2018single\u2019 \u2013 en \u2014 em \u2026 \u20ac",
     "\u201cquoted\u201d \u2018single\u2019 \u2013 en \u2014 em \u2026 \u20ac"),
    ("Shift_JIS, lead bytes 0x81-0x9F", "<meta http-equiv=Content-Type content='text/html; charset=Shift_JIS'>",
     "cp932", "\u65e5\u672c\u8a9e\u306e\u30bd\u30fc\u30b9 C:\\path", "\u65e5\u672c\u8a9e\u306e\u30bd\u30fc\u30b9 C:\\path"),
    ("EUC-KR whose bytes are UTF-8 too", "<meta charset=euc-kr>", "euc-kr", EUC_KR_LIKE_UTF8, EUC_KR_LIKE_UTF8),
    ("ISO-2022-JP, a '<' inside a JIS run", "<meta charset=iso-2022-jp>", "iso-2022-jp",
     "\u4f1a\u793e\u306e\u8005\u3068\u624b <b>bold</b> end", "\u4f1a\u793e\u306e\u8005\u3068\u624b bold end"),
    ("KOI8-R", "<meta charset=KOI8-R>", "koi8-r", "\u041f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0440\u0438\u0432\u0435\u0442"),
    ("utf-8 named, Latin-1 bytes", "<meta charset=utf-8>", "latin-1", "caf\u00e9 na\u00efve ok", "caf? na?ve ok"),
]


# Markup of today's pages, whose block elements the DTD lacks: a Sphinx
# sidebar, a collapsible table of contents and two definitions whose anchors
# differ only in case.
SPHINX_SIDEBAR = (
    '<div class="sphinxsidebar" role="navigation"><div class="sphinxsidebarwrapper">'
    '<h3>Navigation</h3><ul class="current"><li class="toctree-l1 has-children">'
    '<a class="reference internal" href="tutorials.html">Tutorials</a>'
    '<input class="toctree-checkbox" id="toctree-checkbox-1" type="checkbox">'
    '<label for="toctree-checkbox-1"><div class="visually-hidden">Toggle child pages in navigation</div>'
    '<i class="icon"><svg><use href="#svg-arrow-right"></use></svg></i></label>'
    '<ul><li class="toctree-l2"><a class="reference internal" href="first.html">First steps</a></li></ul></li>'
    '<li class="toctree-l1"><a class="reference internal" href="api.html">Reference</a></li></ul>'
    '</div></div><div class="body" role="main"><section id="api"><h1>API</h1><p>Every call.</p>'
    '<div class="admonition note"><p class="admonition-title">Note</p><p>Read this.</p></div></section></div>\n')
COLLAPSIBLE_CONTENTS = (
    '<details open><summary>Contents</summary><nav id="toc"><ol><li><a href="#intro">Introduction</a></li>'
    '<li><a href="#use">Usage</a></li></ol></nav></details>'
    '<main><article><header>Page header</header><section id="intro">Introduction text</section>'
    '<figure><img src="f.png" alt="Figure"><figcaption>The caption</figcaption></figure>'
    '<footer>Page footer</footer></article><aside>Side note</aside></main>'
    '<span>inline</span><em>ly</em> <custom>own</custom>words\n')
TWO_ANCHORS = (
    '<dl><dt id="click.Argument"><em>class</em> click.Argument</dt><dd><div>The class.</div></dd>'
    '<dt id="click.argument">click.argument</dt><dd><div>The decorator.</div></dd></dl>'
    '<p><a href="#click.Argument">class</a> and <a href="#click.argument">decorator</a>\n')

# Elements that begin or end a line for a reader: today's blocks and the
# blocks, items and table parts of older HTML.
READER_BLOCKS = {"div", "section", "article", "nav", "header", "footer", "main", "aside", "figure",
                 "figcaption", "details", "summary", "p", "ul", "ol", "li", "dl", "dt", "dd", "h1", "h2", "h3",
                 "h4", "h5", "h6", "table", "tr", "td", "th", "br", "hr", "pre", "blockquote"}


class ParserWords(html.parser.HTMLParser):
    """The words of a page as python's html.parser gives its text, words
    apart where a block begins or ends and an image's ALT in its place."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = []

    def handle_starttag(self, tag, attrs):
        if tag in READER_BLOCKS:
            self.text.append(" ")
        if tag == "img":
            self.text.append(dict(attrs).get("alt") or "")

    def handle_endtag(self, tag):
        if tag in READER_BLOCKS:
            self.text.append(" ")

    def handle_data(self, data):
        self.text.append(data)

    @classmethod
    def of(cls, page):
        reader = cls()
        reader.feed(page)
        reader.close()
        return "".join(reader.text).lower().split()


class CurrentPages(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-current-")
        self.dir = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def kiv(self, *args, stdin=None, locale="C"):
        result = run_kiv(self.dir, *args, stdin=stdin, locale=locale)
        self.assertEqual(result.returncode, 0, (args, result.stderr))
        return result.stdout

    def test_script_and_style_content_is_in_no_output(self):
        self.write("scripted.html", SCRIPTED)
        runs = {
            "dump": ["-n", "scripted.html"],
            "plain text": ["-n", "-to", "text/plain", "scripted.html"],
            "C": ["-n", "-to", "text/x-c", "scripted.html"],
            "LaTeX": ["-to", "text/latex", "scripted.html"],
            "reformatted HTML": ["-reformat", "scripted.html"],
            "filter": ["-"],
            "screen": ["scripted.html"],
        }
        for what, args in runs.items():
            with self.subTest(output=what):
                out = self.kiv(*args, stdin=SCRIPTED if args == ["-"] else b"q\n")
                self.assertNotIn(b"SECRET", out)
                self.assertNotIn(b"document.write", out)
                for shown in (b"Before", b"After", b"NOSCRIPTSHOWN", b"UNKNOWNSHOWN", b"goes on"):
                    self.assertIn(shown, out)

    def test_utf8_letters_take_their_columns_and_are_never_cut(self):
        # The page dumps as the same page with an x for each letter beyond
        # ASCII (two for a wide one), at any width; every line is valid UTF-8.
        self.write("utf8.html", UTF8_PAGE.encode("utf-8"))
        self.write("utf8-x.html", as_x(UTF8_PAGE).encode("ascii"))
        for width in ("-w20", "-w33", "-w79"):
            with self.subTest(width=width):
                out = self.kiv("-n", width, "utf8.html", locale=UTF8_LOCALE).decode("utf-8")  # fails on a cut letter
                self.assertEqual(as_x(out), self.kiv("-n", width, "utf8-x.html").decode("ascii"))
                for line in out.split("\n"):
                    self.assertLessEqual(columns(line), int(width[2:]), line)
        plain = ("\u00e9" * 30 + "\t\u20ac\n").encode("utf-8")
        self.write("utf8.txt", plain)
        self.assertEqual(self.kiv("-n", "-w20", "utf8.txt", locale=UTF8_LOCALE).decode("utf-8"),
                         "\u00e9" * 20 + "\n" + "\u00e9" * 10 + "      \u20ac\n\n")

    def test_a_latin1_page_lays_out_a_column_per_byte(self):
        self.write("latin1.html", LATIN1_PAGE.encode("latin-1"))
        self.write("latin1-x.html", as_x(LATIN1_PAGE).encode("ascii"))
        for width in ("-w20", "-w33", "-w79"):
            with self.subTest(width=width):
                out = self.kiv("-n", width, "latin1.html").decode("latin-1")
                self.assertEqual(as_x(out), self.kiv("-n", width, "latin1-x.html").decode("ascii"))

    def test_no_line_passes_the_width_and_listings_keep_their_lines(self):
        self.write("layout.html", LAYOUT_PAGE.encode("utf-8"))
        listing = ["def f(x):", "    return x  # one", "if a:", "  b()", "c[1] = 1"]
        for width in (10, 20, 33, 79):
            for what, args in {"dump": [], "plain text": ["-to", "text/plain"], "C": ["-to", "text/x-c"]}.items():
                with self.subTest(width=width, output=what):
                    lines = self.kiv("-n", "-w%d" % width, *args, "layout.html").decode("utf-8").split("\n")
                    # (C output is a program: "/* " goes before its first line.)
                    for line in lines if what != "C" else lines[1:]:
                        self.assertLessEqual(columns(line), width, line)
                    if width == 79:
                        for code in listing:
                            self.assertIn(code, [line.rstrip("/* ") for line in lines])
                        # The quotation wraps at blanks: its words are whole.
                        quoted = [line.strip() for line in lines if "quoted" in line or "paragraph" in line]
                        self.assertTrue(quoted)
                        for line in quoted:
                            for word in line.split():
                                self.assertIn(word, ("quoted", "words", "of", "a", "paragraph"), line)

    def test_references_are_letters_of_the_pages_charset(self):
        # A UTF-8 page (an ASCII page is one) gives valid UTF-8 on every
        # line of every output, its letters whole in a UTF-8 locale; a Latin-1 page keeps its Latin-1 letters and
        # shows '?' for a letter Latin-1 has not. LaTeX writes the named
        # entities of prose as accent commands.
        latin1 = REFERENCE_PAGE.replace("<title>", "<meta charset=iso-8859-1><title>") + "caf\xe9"
        self.write("utf8.html", REFERENCE_PAGE.encode("ascii"))
        self.write("latin1.html", latin1.encode("latin-1"))
        runs = {"dump": ["-n"], "plain text": ["-n", "-to", "text/plain"], "C": ["-n", "-to", "text/x-c"],
                "LaTeX": ["-to", "text/latex"]}
        utf8_letters = "\u00e9\u00bb\u00a9\u00e9\u00a9\u2026\u20ac\u0141\u4f60??\u2192\u2013".encode("utf-8")
        # In the C locale a letter whose UTF-8 holds a byte 0x80-0x9F is '?'.
        utf8_in_c = "\u00e9\u00bb\u00a9\u00e9\u00a9???\u4f60????".encode("utf-8")
        latin1_letters = "\u00e9\u00bb\u00a9\u00e9\u00a9????????".encode("latin-1")
        for what, args in runs.items():
            with self.subTest(output=what):
                whole = run_kiv(self.dir, *args, "utf8.html", locale=UTF8_LOCALE).stdout
                self.assertIn(b"{" + utf8_letters + b"}", whole)
                out = self.kiv(*args, "utf8.html")
                for line in out.split(b"\n"):
                    line.decode("utf-8")  # fails on a line that is not UTF-8
                self.assertIn(b"{" + utf8_in_c + b"}", out)
                latin = self.kiv(*args, "latin1.html")
                self.assertIn(b"{" + latin1_letters + b"}", latin)
                if what != "LaTeX":
                    self.assertIn(b"[" + utf8_letters + b"]", whole)
                    self.assertIn(b"[" + utf8_in_c + b"]", out)
                    self.assertIn(b"[" + latin1_letters + b"]", latin)
                    self.assertIn(b"R " + utf8_letters, whole)
                    self.assertIn(b"R " + utf8_in_c, out)
                    self.assertIn(b"R " + latin1_letters, latin)
                else:
                    self.assertIn(b"[\\'{e}$\\gg$\\copyright \xc3\xa9\xc2\xa9", out)
                    self.assertIn(b"[\\'{e}$\\gg$\\copyright \xe9\xa9????????", latin)
        if have_peers(self, "latex"):
            for page in ("utf8", "latin1"):
                with self.subTest(latex=page):
                    self.kiv("-to", "text/latex", "-o", page + ".tex", page + ".html")
                    result = subprocess.run(["latex", "-interaction=nonstopmode", "-halt-on-error", page + ".tex"],
                                            cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True,
                                            timeout=120)
                    self.assertEqual(result.returncode, 0, result.stdout[-2000:])

    def test_c1_controls_and_a_nul_in_the_title_show_as_question_marks(self):
        page = (b"<title>Ti\x00tle \x9b" b"2J&#155;</title>"
                b"<p>raw \x9b" b"31m and \x85 and &#155;1m, \xc2\x9b encoded, \xe2\x80\x9cquoted\xe2\x80\x9d, "
                b"Latin-1 caf\xe9\n")
        self.write("c1.html", page)
        # Every writer for a reader keeps the one rule: the title as each
        # writes it.
        outputs = {"dump": (["-n", "c1.html"], b"Ti?tle ?2J?\n"),
                   "screen": (["c1.html"], b"Ti?tle ?2J?\n"),
                   "plain text": (["-n", "-to", "text/plain", "c1.html"], b"Ti?tle ?2J?\n"),
                   "C": (["-n", "-to", "text/x-c", "c1.html"], b"Ti?tle ?2J?\n"),
                   "reformat": (["-reformat", "c1.html"], b"<TITLE>Ti?tle ?2J?</TITLE>"),
                   "LaTeX": (["-to", "text/latex", "c1.html"], b"\\title{Ti?tle ?2J?}")}
        for what, (args, title) in outputs.items():
            with self.subTest(output=what):
                # In the C locale not even a UTF-8 letter brings a byte
                # 0x80-0x9F: the quotation marks are '?' there.
                out = self.kiv(*args, stdin=b"q\n")
                self.assertIn(title, out)
                self.assertIn(b"raw ?31m and ? and ?1m, ? encoded, ?quoted?,", out)
                self.assertIn(b"caf\xe9", out)
                self.assertIsNone(re.search(rb"[\x80-\x9f]", out), out)

    def test_no_byte_0x80_to_0x9f_reaches_a_terminal_that_is_not_utf8(self):
        # A page in a charset whose letters look like UTF-8 to the bytes:
        # c8 9b is a letter there, but would bring 0x9B (CSI, "2J" clears the
        # screen) to a terminal of the C locale. Every output for a reader
        # keeps it away, whatever the charset the page names; the page's
        # letters still reach a UTF-8 terminal.
        pages = {"KOI8-R": ("koi8-r", b"\xf0\xd2\xc9\xd7\xc5\xd4 \xc8\x9b2J end", "\u041f\u0440\u0438\u0432\u0435\u0442"),
                 "Shift_JIS": ("shift_jis", b"\x93\xfa\x96\x7b \xc8\x9b2J end", "\u65e5\u672c"),
                 "UTF-8": ("utf-8", b"\xe2\x80\x94 \xc8\x9b2J end", "\u2014 \u021b2J"),
                 "none named": ("", b"\xc8\x9b2J \x9b2J end", None)}
        for what, (charset, body, letters) in pages.items():
            head = ("<meta charset=%s>" % charset).encode() if charset else b""
            self.write("page.html", b"<title>T \xc8\x9b2J</title>" + head + b"<p>" + body
                       + b' <a href="x\xc8\x9b2J.html">link</a>\n')
            runs = {"dump": ["-n", "-listrefs"], "plain text": ["-n", "-to", "text/plain"],
                    "C": ["-n", "-to", "text/x-c"], "LaTeX": ["-to", "text/latex"], "reformat": ["-reformat"],
                    "screen": []}
            for run, args in runs.items():
                with self.subTest(page=what, output=run):
                    out = self.kiv(*args, "page.html", stdin=b"list\nq\n")
                    self.assertIn(b"2J end", out)
                    self.assertIsNone(re.search(rb"[\x80-\x9f]", out), out)
                if letters:
                    with self.subTest(page=what, output=run, locale=UTF8_LOCALE):
                        out = run_kiv(self.dir, *args, "page.html", stdin=b"list\nq\n", locale=UTF8_LOCALE)
                        self.assertIn(letters, out.stdout.decode("utf-8"))
        self.check_a_koi8_r_terminal_gets_no_byte_0x80_to_0x9f()

    def check_a_koi8_r_terminal_gets_no_byte_0x80_to_0x9f(self):
        # KOI8-R's box-drawing letters are the bytes 0x80-0x9F (0x9B is
        # CSI to a terminal with 8-bit controls, as xterm's is by default):
        # written as '?', whether they come from a UTF-8 page or as a KOI8-R
        # page's own bytes, while its other letters are written as they are.
        if not have_peers(self, "localedef"):
            return
        locales = os.path.join(self.dir, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "ru_RU", "-f", "KOI8-R", os.path.join(locales, "ru_RU.KOI8-R")],
                              capture_output=True)
        self.assertLessEqual(made.returncode, 1, made.stderr)
        privet = b"\xf0\xd2\xc9\xd7\xc5\xd4"
        pages = {"UTF-8": ("<meta charset=utf-8><p>\u041f\u0440\u0438\u0432\u0435\u0442 box "
                           "\u2500\u2502\u250c \u2320 \u2321 end").encode("utf-8"),
                 "KOI8-R": b"<meta charset=koi8-r><p>" + privet + b" box \x80\x85 \x9b2J \x9f end"}
        runs = {"dump": ["-n", "-listrefs"], "plain text": ["-n", "-to", "text/plain"],
                "C": ["-n", "-to", "text/x-c"], "LaTeX": ["-to", "text/latex"], "reformat": ["-reformat"],
                "screen": []}
        for what, page in pages.items():
            self.write("page.html", b"<title>T \x9b2J</title>" + page + b' <a href="x.html">link</a>\n')
            for run, args in runs.items():
                with self.subTest(page=what, output=run):
                    result = run_kiv(self.dir, *args, "page.html", stdin=b"list\nq\n", locale="ru_RU.KOI8-R",
                                     locpath=locales)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(b" end", result.stdout)
                    self.assertIsNone(re.search(rb"[\x80-\x9f]", result.stdout), result.stdout)
                    if run != "LaTeX":
                        self.assertIn(privet, result.stdout)
            with self.subTest(page=what, output="source"):
                source = run_kiv(self.dir, "-source", "page.html", locale="ru_RU.KOI8-R", locpath=locales).stdout
                self.assertEqual(source, b"<title>T \x9b2J</title>" + page + b' <a href="x.html">link</a>\n')

    def test_control_bytes_of_an_address_are_written_as_their_escapes(self):
        # A '?' would make the address one with a query: -listrefs and
        # -reformat write each byte of a control as its %XX.
        page = (b'<p><a href="a\xc2\x9bb.html?q=1">c1</a> <a href="c\x1bd\x07e.html">esc</a> '
                b'<a href="f&#127;g.html">del</a> <a href="caf\xc3\xa9.html">caf\xc3\xa9</a>\n')
        self.write("ctl.html", page)
        for locale in ("C", UTF8_LOCALE):
            with self.subTest(locale=locale):
                refs = run_kiv(self.dir, "-n", "-listrefs", "ctl.html", locale=locale).stdout
                self.assertRegex(refs, rb"\[1\] \S*/a%C2%9Bb\.html\?q=1\n\[2\] \S*/c%1Bd%07e\.html\n"
                                       rb"\[3\] \S*/f%7Fg\.html\n\[4\] \S*/caf\xc3\xa9\.html\n")
        html = self.kiv("-reformat", "ctl.html")
        for address in (b'HREF="a%C2%9Bb.html?q=1"', b'HREF="c%1Bd%07e.html"', b'HREF="f%7Fg.html"'):
            self.assertIn(address, html)

    def test_bidirectional_controls_show_as_question_marks(self):
        # They would turn an address or a title round: "gpj.exe" shown as "exe.jpg".
        page = (b"<title>T\xe2\x80\xaeitle</title><p>a\xe2\x81\xa6" b"b "
                b"<a href=\"http://h.test/\xe2\x80\xaegpj.exe\">l\xe2\x80\xaek</a> "
                b"<img alt=\"x\xe2\x80\xaby\" src=i.gif> &#8238;&#8297;\n")
        self.write("bidi.html", page)
        for what, args in {"dump": ["-n", "-listrefs", "bidi.html"], "screen": ["bidi.html"]}.items():
            with self.subTest(output=what):
                out = self.kiv(*args, stdin=b"q\n")
                self.assertIn(b"T?itle\n", out)
                self.assertIn(b"a?b l?k[1] x?y ??\n", out)
                if what == "dump":
                    self.assertIn(b"[1] http://h.test/%E2%80%AEgpj.exe\n", out)
                self.assertNotIn(b"\xe2\x80", out)
                self.assertNotIn(b"\xe2\x81", out)

    def test_pages_in_any_charset_are_written_in_the_locales(self):
        # In a UTF-8 locale every output is UTF-8 and holds the page's
        # letters; -source gives the page's bytes.
        self.assertTrue(EUC_KR_LIKE_UTF8.encode("euc-kr").decode("utf-8"))
        runs = {"dump": ["-n"], "plain text": ["-n", "-to", "text/plain"], "C": ["-n", "-to", "text/x-c"],
                "screen": []}
        for what, head, charset, text, shown in CHARSET_PAGES:
            page = ("<title>T</title>" + head + "<p>" + text + "\n").encode(charset)
            self.write("page.html", page)
            for run, args in runs.items():
                with self.subTest(page=what, output=run):
                    result = run_kiv(self.dir, *args, "page.html", stdin=b"q\n", locale=UTF8_LOCALE)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    out = result.stdout.decode("utf-8")  # fails on a line that is not UTF-8
                    self.assertIn(shown, out)
            with self.subTest(page=what, output="source"):
                for locale in (UTF8_LOCALE, "C"):
                    self.assertEqual(run_kiv(self.dir, "-source", "page.html", locale=locale).stdout, page)

    def test_the_c_locale_gets_the_pages_bytes(self):
        latin1 = ("<meta charset=iso-8859-1><p>Caf\u00e9 na\u00efve &eacute;\n").encode("latin-1")
        self.write("latin1.html", latin1)
        for what, args in {"dump": ["-n"], "screen": []}.items():
            with self.subTest(output=what):
                out = run_kiv(self.dir, *args, "latin1.html", stdin=b"q\n").stdout
                self.assertIn(b"Caf\xe9 na\xefve \xe9\n", out)

    def test_todays_markup_keeps_the_words_html_parser_reads(self):
        # kiv's words are python's html.parser's, none glued to another
        # across a block, in the dump at any width and in the plain text.
        pages = {"sphinx sidebar": SPHINX_SIDEBAR, "collapsible contents": COLLAPSIBLE_CONTENTS,
                 "anchors differing in case": TWO_ANCHORS}
        for what, page in pages.items():
            self.write("page.html", page.encode("utf-8"))
            want = ParserWords.of(page)
            for args in (["-n", "-na"], ["-n", "-na", "-w30"], ["-n", "-na", "-to", "text/plain"]):
                with self.subTest(page=what, args=args):
                    # (Headings may be in capitals.)
                    self.assertEqual(self.kiv(*args, "page.html").decode("utf-8").lower().split(), want)
        # Blocks begin lines of their own, with no blank line for them alone.
        self.write("page.html", COLLAPSIBLE_CONTENTS.encode("utf-8"))
        lines = self.kiv("-n", "-na", "page.html").decode("utf-8").split("\n")
        for line in ("   Contents", "   Page header", "   Introduction text", "   Figure", "   The caption",
                     "   Page footer", "   Side note", "   inlinely ownwords"):
            self.assertIn(line, lines)
        self.assertEqual(lines[lines.index("   Page header") + 1], "   Introduction text")
        # The two anchors are two references, each to its own place.
        self.write("page.html", TWO_ANCHORS.encode("utf-8"))
        refs = self.kiv("-n", "-listrefs", "page.html").decode("utf-8")
        self.assertRegex(refs, r"\[1\] \S*/page\.html#click\.Argument\n\[2\] \S*/page\.html#click\.argument\n")

    def test_lines_of_blanks_keep_to_the_width(self):
        # Tabs indent an empty line under one style; the line is finished
        # under a style indented deeper.
        for tabs in range(1, 7):
            self.write("blanks.html", b"<UL><LI>item</UL>" + b"\t" * tabs + b"</DIV><UL><LI>x</UL><H4>y</H4>")
            for width in (10, 33, 40):
                with self.subTest(tabs=tabs, width=width):
                    for line in self.kiv("-n", "-w%d" % width, "blanks.html").split(b"\n"):
                        self.assertLessEqual(len(line), width, line)

    def test_deep_nesting_is_reported_once_per_page(self):
        self.write("deep.html", b"<ul><li>x" * 10000 + b"\n")
        result = run_kiv(self.dir, "-n", "deep.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"HTML: ****** Maximum nesting of 20 exceeded!\n")
        self.assertIn(b"x", result.stdout)


if __name__ == "__main__":
    unittest.main()

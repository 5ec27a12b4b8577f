"""kiv lays out HTML pages: dumps with -n, -to text/plain, -to text/x-c,
-reformat and filter mode (kiv - reading standard input) compared byte for
byte with golden files, from files and served over HTTP, in the C locale
(where a UTF-8 letter holding a byte 0x80-0x9F is a ?)
and in a UTF-8 locale (where all is written in UTF-8); pages saved with
CR LF or CR line ends give the same dumps; served pages are rendered by
their media type whatever the case and parameters of their Content-Type;
the C output of a page that holds a program is accepted by gcc; and w3m
-dump, as a loose check, shows the same words in the same order."""
import codecs
import http.server
import os
import re
import shutil
import subprocess
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import HOST, SOURCE_DIR, UTF8_LOCALE, DirectoryServer, TempDir, needs, program  # noqa: E402

PAGES = os.path.join(SOURCE_DIR, "tests", "e2e", "pages")
GOLDEN = os.path.join(SOURCE_DIR, "tests", "e2e", "golden", "html")
NAMES = sorted(f[:-5] for f in os.listdir(PAGES) if f.endswith(".html"))

# Pages whose words w3m shows as kiv does. Left out: XMP content (w3m reads
# its markup), a comment holding '>' (w3m skips it whole) and character
# references beyond Latin-1 (w3m shows them as Unicode).
W3M_PAGES = ["glossary", "links", "lists", "paragraphs", "program", "pretty-title"]


def golden(name, suffix, letters=False):
    """A golden file as the C locale gets it; with letters, as written (its
    UTF-8 letters whole, what a UTF-8 terminal is given)."""
    with open(os.path.join(GOLDEN, name + suffix), "rb") as f:
        data = f.read()
    return data if letters else in_c_locale(data)


def in_c_locale(data):
    """What the C locale gets where a UTF-8 terminal gets data: a UTF-8
    letter whose bytes hold one from 0x80 to 0x9F is '?' there, since such a
    byte may be a control to a terminal that is not UTF-8."""
    out = bytearray()
    i = 0
    while i < len(data):
        first = data[i]
        n = 2 if 0xC2 <= first < 0xE0 else 3 if 0xE0 <= first < 0xF0 else 4 if 0xF0 <= first < 0xF5 else 1
        letter = data[i:i + n]
        try:
            letter.decode("utf-8")
        except UnicodeDecodeError:
            n, letter = 1, data[i:i + 1]
        out += b"?" if n > 1 and any(0x80 <= b <= 0x9F for b in letter) else letter
        i += n
    return bytes(out)


def windows1252(error):
    """A byte that is no part of a UTF-8 letter, as its windows-1252 letter."""
    byte = error.object[error.start:error.start + 1]
    try:
        return byte.decode("cp1252"), error.start + 1
    except UnicodeDecodeError:
        return "?", error.start + 1


codecs.register_error("windows-1252", windows1252)


def in_utf8(data):
    """What a UTF-8 locale gets where the C locale gets data, for a page
    whose first letter beyond ASCII is UTF-8 (every page here): its UTF-8
    letters, and every other byte read as windows-1252."""
    return data.decode("utf-8", "windows-1252").encode("utf-8")


class HtmlDumps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        for name in NAMES:
            shutil.copy(os.path.join(PAGES, name + ".html"), cls.tmp.path)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def kiv(self, *args, stdin=subprocess.DEVNULL, locale="C"):
        result = subprocess.run([program("kiv"), *args], cwd=self.tmp.path, stdin=stdin,
                                capture_output=True, env=dict(os.environ, LC_ALL=locale), timeout=60)
        self.assertEqual(result.returncode, 0, (args, result.stderr))
        return result.stdout

    def test_every_page_has_its_golden_files(self):
        self.assertGreaterEqual(len(NAMES), 1)
        for name in NAMES:
            for suffix in (".txt", ".c", ".reformat.html"):
                self.assertTrue(os.path.exists(os.path.join(GOLDEN, name + suffix)), name + suffix)

    def test_dump_and_plain_text_match_the_golden_file(self):
        for name in NAMES:
            with self.subTest(page=name):
                want = golden(name, ".txt")
                self.assertEqual(self.kiv("-n", name + ".html"), want)
                self.assertEqual(self.kiv("-n", "-to", "text/plain", name + ".html"), want)

    def test_pages_served_over_http_give_the_same_dumps(self):
        server = DirectoryServer(self.tmp.path)
        try:
            for name in NAMES:
                with self.subTest(page=name):
                    self.assertEqual(self.kiv("-n", server.base + name + ".html"), golden(name, ".txt"))
        finally:
            server.stop()

    def test_filter_mode_reads_the_page_from_standard_input(self):
        for name in NAMES:
            with self.subTest(page=name):
                with open(os.path.join(self.tmp.path, name + ".html"), "rb") as page:
                    self.assertEqual(self.kiv("-", stdin=page), golden(name, ".txt"))

    def test_a_utf8_locale_gets_the_golden_files_in_utf8(self):
        # Identical for a page written in UTF-8 (every page but one).
        for name in NAMES:
            for suffix, args in {".txt": ["-n"], ".c": ["-n", "-to", "text/x-c"],
                                 ".reformat.html": ["-reformat"]}.items():
                with self.subTest(page=name, output=suffix):
                    self.assertEqual(self.kiv(*args, name + ".html", locale=UTF8_LOCALE),
                                     in_utf8(golden(name, suffix, letters=True)))

    def test_c_output_matches_the_golden_file(self):
        for name in NAMES:
            with self.subTest(page=name):
                self.assertEqual(self.kiv("-n", "-to", "text/x-c", name + ".html"), golden(name, ".c"))

    def test_reformat_matches_the_golden_file(self):
        for name in NAMES:
            with self.subTest(page=name):
                self.assertEqual(self.kiv("-reformat", name + ".html"), golden(name, ".reformat.html"))

    def test_line_ends_of_other_systems_give_the_same_dumps(self):
        # Every page saved with CR LF, or with CR alone, as other systems
        # write them: the dumps are those of the page itself.
        for name in NAMES:
            with open(os.path.join(PAGES, name + ".html"), "rb") as f:
                page = f.read()
            if b"\r" in page:
                continue  # written with its own line ends
            for ending in (b"\r\n", b"\r"):
                with self.subTest(page=name, ending=ending):
                    other = "%s-%d.html" % (name, len(ending))
                    with open(os.path.join(self.tmp.path, other), "wb") as f:
                        f.write(page.replace(b"\n", ending))
                    self.assertEqual(self.kiv("-n", other), golden(name, ".txt"))
                    self.assertEqual(self.kiv("-n", "-to", "text/x-c", other), golden(name, ".c"))

    def test_served_pages_are_rendered_by_their_media_type(self):
        # Current servers name a character set, some write the type in
        # capitals; python's own directory listings are text/html; charset=utf-8.
        # The character set named decides how references are written.
        body = b"<TITLE>Typed</TITLE><B>bold</B> &amp; text &eacute;&#8230;\n"
        # (In the C locale the UTF-8 of ... holds 0x80, so it is '?' there.)
        utf8, latin1 = b"\xc3\xa9?", b"\xe9?"
        typed = {"text/html; charset=utf-8": utf8, "Text/HTML": utf8, "TEXT/HTML;charset=ISO-8859-1": latin1,
                 "text/plain; charset=us-ascii": None, "TEXT/PLAIN": None}
        # In a UTF-8 locale, a page in the charset its content type names
        # before any META element, in UTF-8 whatever it names.
        shift_jis = "<meta charset=iso-8859-1>\u30bd\u30fc\u30b9 &eacute;\n".encode("cp932")
        served = {"text/html; charset=Shift_JIS": shift_jis, "TEXT/HTML;charset=ISO-8859-1": body,
                  "text/plain; charset=Shift_JIS": shift_jis}
        # Reformatted, a page whose charset only its content type names, and
        # plain text made HTML.
        japanese = "\u65e5\u672c\u8a9e\u306e\u30bd\u30fc\u30b9 &eacute;\n"
        reformatted = {"text/html; charset=Shift_JIS": japanese.encode("cp932"),
                       "text/plain; charset=Shift_JIS": japanese.encode("cp932")}
        regenerated = {"text/html; charset=Shift_JIS": japanese,
                       "text/plain; charset=Shift_JIS": "<HTML><BODY><PRE>\n" + japanese.replace("&", "&amp;")
                                                        + "\n</PRE></BODY></HTML>\n"}
        shown = {"text/html; charset=Shift_JIS": b"   " + "\u30bd\u30fc\u30b9 \u00e9\n".encode("utf-8"),
                 "TEXT/HTML;charset=ISO-8859-1": b" " * 74 + b"Typed\n   bold & text \xc3\xa9\xe2\x80\xa6\n",
                 "text/plain; charset=Shift_JIS": "<meta charset=iso-8859-1>\u30bd\u30fc\u30b9 &eacute;\n\n"
                                                  .encode("utf-8")}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                # /TYPE serves body, /served/TYPE the page served names,
                # /reformatted/TYPE the one reformatted names.
                path = self.path[1:]
                data = body
                for prefix, pages in (("served/", served), ("reformatted/", reformatted)):
                    if path.startswith(prefix):
                        path = path[len(prefix):]
                        data = pages[urllib.parse.unquote(path)]
                content_type = urllib.parse.unquote(path)
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer((HOST, 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        listing = DirectoryServer(self.tmp.path)
        try:
            base = "http://%s:%d/" % (HOST, server.server_address[1])
            for content_type, letters in typed.items():
                with self.subTest(content_type=content_type):
                    out = self.kiv("-n", base + urllib.parse.quote(content_type, safe=""))
                    if letters:
                        self.assertEqual(out, b" " * 74 + b"Typed\n   bold & text " + letters + b"\n")
                    else:
                        self.assertEqual(out, body + b"\n")
            for content_type, page in shown.items():
                with self.subTest(content_type=content_type, locale=UTF8_LOCALE):
                    out = self.kiv("-n", base + "served/" + urllib.parse.quote(content_type, safe=""),
                                   locale=UTF8_LOCALE)
                    self.assertEqual(out, page)
            for content_type, page in regenerated.items():
                with self.subTest(content_type=content_type, locale=UTF8_LOCALE, output="-reformat"):
                    out = self.kiv("-reformat", base + "reformatted/" + urllib.parse.quote(content_type, safe=""),
                                   locale=UTF8_LOCALE)
                    self.assertEqual(out, page.encode("utf-8"))
            out = self.kiv("-n", listing.base).decode("latin-1")
            self.assertIn("Directory listing for /", out)
            self.assertIn("links.html[", out)
            self.assertNotIn("<", out)
        finally:
            listing.stop()
            server.shutdown()
            server.server_close()
            thread.join(timeout=10)

    @needs("gcc")
    def test_gcc_accepts_the_c_output_of_pages_holding_programs(self):
        # Their prose says "*/" and "/*"; their literal elements hold the
        # code: one inside another, and lines that fill the screen.
        for name in ("program", "code"):
            with self.subTest(page=name):
                source = self.kiv("-n", "-to", "text/x-c", name + ".html")
                result = subprocess.run(["gcc", "-fsyntax-only", "-x", "c", "-"], input=source,
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr.decode("latin-1"))

    @needs("w3m")
    def test_w3m_shows_the_same_words_in_the_same_order(self):
        def words(text):
            # Reference markers, image placeholders and list numbers are each
            # browser's own; case and punctuation do not count.
            text = re.sub(r"\[[A-Za-z0-9_.-]*\]", " ", text)
            return re.findall(r"[a-z]+", text.lower())

        for name in W3M_PAGES:
            with self.subTest(page=name):
                ours = self.kiv("-n", name + ".html").decode("latin-1")
                ours = ours.split("\n", 1)[1]  # the title line: w3m -dump shows no title
                result = subprocess.run(["w3m", "-dump", "-T", "text/html", "-cols", "79", "-O", "ISO-8859-1",
                                         name + ".html"], cwd=self.tmp.path, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(words(ours), words(result.stdout.decode("latin-1")))


if __name__ == "__main__":
    unittest.main()

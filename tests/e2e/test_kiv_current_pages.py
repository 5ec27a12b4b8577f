"""kiv on pages as they are written now: the content of SCRIPT and STYLE is
in none of its outputs, UTF-8 letters take one column each and are never
cut (a Latin-1 page lays out as it always has: a column per byte), the C1
controls and a NUL in the title show as '?', and a page nested deeper than
the renderer's stack says so once."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import TempDir, program  # noqa: E402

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


def run_kiv(directory, *args, stdin=None):
    env = dict(os.environ)
    for name in ("KIV_CONFIG", "KIV_HOME", "DISPLAY"):
        env.pop(name, None)
    return subprocess.run([KIV, *args], cwd=directory, input=stdin, capture_output=True, env=env, timeout=60)


def as_x(text):
    """The text with every letter beyond ASCII written as x."""
    return "".join("x" if ord(c) > 127 else c for c in text)


class CurrentPages(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-current-")
        self.dir = self.tmp.path

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def kiv(self, *args, stdin=None):
        result = run_kiv(self.dir, *args, stdin=stdin)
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

    def test_utf8_letters_take_one_column_and_are_never_cut(self):
        # The page dumps as the same page with an x for each letter beyond
        # ASCII, at any width; every line is valid UTF-8.
        self.write("utf8.html", UTF8_PAGE.encode("utf-8"))
        self.write("utf8-x.html", as_x(UTF8_PAGE).encode("ascii"))
        for width in ("-w20", "-w33", "-w79"):
            with self.subTest(width=width):
                out = self.kiv("-n", width, "utf8.html").decode("utf-8")  # fails on a cut letter
                self.assertEqual(as_x(out), self.kiv("-n", width, "utf8-x.html").decode("ascii"))
                for line in out.split("\n"):
                    self.assertLessEqual(len(line), int(width[2:]), line)
        plain = ("\u00e9" * 30 + "\t\u20ac\n").encode("utf-8")
        self.write("utf8.txt", plain)
        self.assertEqual(self.kiv("-n", "-w20", "utf8.txt").decode("utf-8"),
                         "\u00e9" * 20 + "\n" + "\u00e9" * 10 + "      \u20ac\n\n")

    def test_a_latin1_page_lays_out_a_column_per_byte(self):
        self.write("latin1.html", LATIN1_PAGE.encode("latin-1"))
        self.write("latin1-x.html", as_x(LATIN1_PAGE).encode("ascii"))
        for width in ("-w20", "-w33", "-w79"):
            with self.subTest(width=width):
                out = self.kiv("-n", width, "latin1.html").decode("latin-1")
                self.assertEqual(as_x(out), self.kiv("-n", width, "latin1-x.html").decode("ascii"))

    def test_c1_controls_and_a_nul_in_the_title_show_as_question_marks(self):
        page = (b"<title>Ti\x00tle \x9b" b"2J&#155;</title>"
                b"<p>raw \x9b" b"31m and \x85 and &#155;1m, \xc2\x9b encoded, \xe2\x80\x9cquoted\xe2\x80\x9d, "
                b"Latin-1 caf\xe9\n")
        self.write("c1.html", page)
        for what, args in {"dump": ["-n", "c1.html"], "screen": ["c1.html"]}.items():
            with self.subTest(output=what):
                out = self.kiv(*args, stdin=b"q\n")
                self.assertIn(b"Ti?tle ?2J?\n", out)
                self.assertIn(b"raw ?31m and ? and ?1m, ? encoded, \xe2\x80\x9cquoted\xe2\x80\x9d, Latin-1 caf\xe9", out)
                # No byte 0x80-0x9F but those of the quotation marks.
                rest = out.replace(b"\xe2\x80\x9c", b"").replace(b"\xe2\x80\x9d", b"")
                self.assertIsNone(re.search(rb"[\x80-\x9f]", rest), out)

    def test_deep_nesting_is_reported_once_per_page(self):
        self.write("deep.html", b"<ul><li>x" * 10000 + b"\n")
        result = run_kiv(self.dir, "-n", "deep.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"HTML: ****** Maximum nesting of 20 exceeded!\n")
        self.assertIn(b"x", result.stdout)


if __name__ == "__main__":
    unittest.main()

"""kiv lays out HTML pages: dumps with -n, -to text/plain, -to text/x-c,
-reformat and filter mode (kiv - reading standard input) compared byte for
byte with golden files, from files and served over HTTP; the C output of a page that holds a program is
accepted by gcc; and w3m -dump, as a loose check, shows the same words in
the same order."""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import SOURCE_DIR, DirectoryServer, TempDir, have, program  # noqa: E402

PAGES = os.path.join(SOURCE_DIR, "tests", "e2e", "pages")
GOLDEN = os.path.join(SOURCE_DIR, "tests", "e2e", "golden", "html")
NAMES = sorted(f[:-5] for f in os.listdir(PAGES) if f.endswith(".html"))

# Pages whose words w3m shows as kiv does. Left out: XMP content (w3m reads
# its markup), a comment holding '>' (w3m skips it whole) and character
# references beyond Latin-1 (w3m shows them as Unicode).
W3M_PAGES = ["glossary", "links", "lists", "paragraphs", "program"]


def golden(name, suffix):
    with open(os.path.join(GOLDEN, name + suffix), "rb") as f:
        return f.read()


class HtmlDumps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        for name in NAMES:
            shutil.copy(os.path.join(PAGES, name + ".html"), cls.tmp.path)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def kiv(self, *args, stdin=subprocess.DEVNULL):
        result = subprocess.run([program("kiv"), *args], cwd=self.tmp.path, stdin=stdin,
                                capture_output=True, timeout=60)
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

    def test_c_output_matches_the_golden_file(self):
        for name in NAMES:
            with self.subTest(page=name):
                self.assertEqual(self.kiv("-n", "-to", "text/x-c", name + ".html"), golden(name, ".c"))

    def test_reformat_matches_the_golden_file(self):
        for name in NAMES:
            with self.subTest(page=name):
                self.assertEqual(self.kiv("-reformat", name + ".html"), golden(name, ".reformat.html"))

    @unittest.skipUnless(have("gcc"), "gcc is not installed")
    def test_gcc_accepts_the_c_output_of_a_page_holding_a_program(self):
        # Its prose says "*/" and its PRE elements hold the program.
        source = self.kiv("-n", "-to", "text/x-c", "program.html")
        result = subprocess.run(["gcc", "-fsyntax-only", "-x", "c", "-"], input=source,
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode("latin-1"))

    @unittest.skipUnless(have("w3m"), "w3m is not installed")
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

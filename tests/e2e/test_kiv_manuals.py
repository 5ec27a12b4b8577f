"""kiv's LaTeX and C output of pages of real manuals, from Debian packages that
ship HTML, is accepted by latex -halt-on-error and by gcc -fsyntax-only, and
their dumps keep to the width and to UTF-8: in the C locale for pages
written in UTF-8, in a UTF-8 locale for every page.

A few pages of each manual are converted; for the C check the text of the
pages' literal elements is made neutral C first (each of its characters a
';', blanks, line ends and markup left as they are), since a manual's PRE
elements hold shell commands and other languages, and reference markers
(-na) are left out: what gcc then checks is that everything else is comment."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import UTF8_LOCALE, TempDir, needs, program  # noqa: E402
from manuals import MANUALS, columns, html_files  # noqa: E402

KIV = program("kiv")
PREAMBLE = b"\\documentstyle[11pt]{report}\n\\begin{document}\n"
CLOSING = b"\n\\end{document}\n"

PAGES_PER_MANUAL = 3
LARGEST_PAGE = 1024 * 1024  # bytes; larger pages only make the run slower


def some_pages(files):
    """The first, a middle and the last page."""
    if len(files) <= PAGES_PER_MANUAL:
        return files
    step = (len(files) - 1) / (PAGES_PER_MANUAL - 1)
    return [files[round(i * step)] for i in range(PAGES_PER_MANUAL)]


LITERAL = re.compile(rb"<(pre|xmp|listing|plaintext)\b[^>]*>", re.I)
TOKEN = re.compile(rb"<!--.*?-->|<[^>]*>|&#?\w+;?|[^<&\s]|[<&]", re.S)


def neutral(page):
    """The page with the text of each literal element made of ';' (a
    reference counts as one character; an image inside shows ';')."""
    out = []
    at = 0
    while True:
        start = LITERAL.search(page, at)
        if not start:
            out.append(page[at:])
            return b"".join(out)
        out.append(page[at:start.end()])
        name = start.group(1).lower()
        end = re.compile(rb"</" + name + rb"\s*>", re.I).search(page, start.end())
        stop = end.start() if end else len(page)
        body = page[start.end():stop]
        if name == b"pre":
            def keep(token):
                t = token.group(0)
                if re.match(rb"<img\b", t, re.I):
                    return b'<img alt=";">'
                return t if t.startswith(b"<") and len(t) > 1 else b";"
            body = TOKEN.sub(keep, body)
        else:  # no markup inside: every character is text
            body = re.sub(rb"\S", b";", body)
        out.append(body)
        at = stop


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


META_CHARSET = re.compile(rb"<meta\b[^>]*?charset[ \t]*=[ \t\"']*([^ \t\"';,>/]*)", re.I)
UTF8_NAMES = (b"utf-8", b"utf8")
ASCII_NAMES = (b"us-ascii", b"ascii")


def dumps_in_utf8(page):
    """Whether kiv writes a page, its references included, in UTF-8: its
    bytes are valid UTF-8, and it has letters beyond ASCII, or names no
    charset, or names UTF-8 or ASCII (its file has no content type: a META
    element names the charset, the first that names one)."""
    if not is_utf8(page):
        return False
    named = META_CHARSET.search(page)
    return (re.search(rb"[\x80-\xff]", page) is not None or not named
            or named.group(1).lower() in UTF8_NAMES + ASCII_NAMES)


LOCALES = ("C", UTF8_LOCALE)


def kiv(*args, locale="C"):
    env = dict(os.environ)
    env.pop("KIV_CONFIG", None)
    env.pop("DISPLAY", None)
    env["LC_ALL"] = locale
    result = subprocess.run([KIV, *args], stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=60)
    return result


class ManualPages(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-manuals-")

    def tearDown(self):
        self.tmp.cleanup()

    def pages_of(self, package):
        files = html_files(package, LARGEST_PAGE)
        self.assertTrue(files, "the manual package %s is not installed (scripts/deps.sh installs it)" % package)
        return some_pages(files)

    def run_tool(self, argv):
        result = subprocess.run(argv, cwd=self.tmp.path, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120)
        return result.returncode, (result.stdout + result.stderr).decode("latin-1")

    def latex(self, body):
        with open(os.path.join(self.tmp.path, "out.tex"), "wb") as f:
            f.write(PREAMBLE + body + CLOSING)
        return self.run_tool(["latex", "-interaction=nonstopmode", "-halt-on-error", "out.tex"])

    def gcc(self, source):
        with open(os.path.join(self.tmp.path, "out.c"), "wb") as f:
            f.write(source)
        return self.run_tool(["gcc", "-fsyntax-only", "-x", "c", "out.c"])

    def test_dumps_keep_to_the_width_and_to_utf8(self):
        # Every line within 79 columns (a wide letter takes two); a page
        # kiv takes for UTF-8 gives UTF-8 on every line, whatever its
        # references name, and so does every page in a UTF-8 locale.
        for package, locale in ((p, l) for p in MANUALS for l in LOCALES):
            with self.subTest(manual=package, locale=locale):
                for page in self.pages_of(package):
                    result = kiv("-n", "-w79", page, locale=locale)
                    self.assertEqual(result.returncode, 0, (page, result.stderr))
                    with open(page, "rb") as f:
                        utf8 = locale != "C" or dumps_in_utf8(f.read())
                    for line in result.stdout.split(b"\n"):
                        if utf8:
                            self.assertTrue(is_utf8(line), (page, line))
                        self.assertLessEqual(columns(line.decode("utf-8", "surrogateescape")), 79, (page, line))

    @needs("latex")
    def test_latex_compiles_the_pages(self):
        # The pages of a manual are compiled as one document; when it fails,
        # each page alone tells which.
        for package, locale in ((p, l) for p in MANUALS for l in LOCALES):
            with self.subTest(manual=package, locale=locale):
                bodies = {}
                for page in self.pages_of(package):
                    result = kiv("-to", "text/latex", page, locale=locale)
                    self.assertEqual(result.returncode, 0, (page, result.stderr))
                    tex = result.stdout
                    self.assertTrue(tex.startswith(PREAMBLE) and tex.endswith(CLOSING), page)
                    bodies[page] = tex[len(PREAMBLE):-len(CLOSING)]
                status, log = self.latex(b"\n".join(bodies.values()))
                if status != 0:
                    for page, body in bodies.items():
                        status, log = self.latex(body)
                        self.assertEqual(status, 0, "%s:\n%s" % (page, log[-2500:]))

    @needs("gcc")
    def test_gcc_accepts_the_c_output_of_the_pages(self):
        for package, locale in ((p, l) for p in MANUALS for l in LOCALES):
            with self.subTest(manual=package, locale=locale):
                sources = {}
                for page in self.pages_of(package):
                    path = os.path.join(self.tmp.path, "page.html")
                    with open(page, "rb") as f, open(path, "wb") as out:
                        out.write(neutral(f.read()))
                    result = kiv("-na", "-n", "-to", "text/x-c", path, locale=locale)
                    self.assertEqual(result.returncode, 0, (page, result.stderr))
                    sources[page] = result.stdout
                status, log = self.gcc(b"\n".join(sources.values()))
                if status != 0:
                    for page, source in sources.items():
                        status, log = self.gcc(source)
                        self.assertEqual(status, 0, "%s:\n%s" % (page, log[-2500:]))


if __name__ == "__main__":
    unittest.main()

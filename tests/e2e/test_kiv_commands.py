"""kiv's command loop driven through its standard input: paging and the prompt
in its variants, GOTO, BACK, HOME, RECALL and the history list, the saves,
SET, VERBOSE, the shell escape, PRINT (through a fake lpr and through
KIV_PRINT_COMMAND) and a remote user over HTTP. The runs that need links or
an index (references, NEXT, PREVIOUS, LIST, -listrefs, FIND) use HTML pages."""
import functools
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import DirectoryServer, QuietHandler, TempDir, program  # noqa: E402

KIV = program("kiv")
BAD = "Bad command, for list of commands type help.\n"


def run(args, cwd, lines=(), env_extra=None, timeout=60, pass_fds=()):
    env = dict(os.environ)
    for name in ("KIV_CONFIG", "KIV_PRINT_COMMAND", "KIV_HOME", "DISPLAY"):
        env.pop(name, None)
    env.update(env_extra or {})
    stdin = "".join(line + "\n" for line in lines).encode()
    r = subprocess.run([KIV] + list(args), cwd=cwd, input=stdin, capture_output=True, env=env, timeout=timeout,
                       pass_fds=pass_fds)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def numbered(word, count):
    return "".join("%s %d\n" % (word, i) for i in range(1, count + 1))


PROMPT = re.compile(r"(?:FIND <keywords>, )?(?:1(?:-\d+)?, )?(?:Back, )?(?:Up, )?(?:<RETURN> for more, )?"
                    r"(?:Quit, )?or Help: ")


def prompts(out):
    """The prompts written, in order (each ends where the reply was typed)."""
    return PROMPT.findall(out)


def screens(out):
    """What was written before the first prompt and after each one."""
    return PROMPT.split(out)


@functools.cache
def host_name():
    """The host name kiv puts into the addresses of local files."""
    with TempDir("kiv-host-") as d:
        with open(os.path.join(d, "x.txt"), "w") as f:
            f.write(numbered("x", 40))
        _, out, _ = run(["x.txt"], d, ["h", "q"])
    m = re.search(r"whose address is\n    'file://([^/]*)/", out)
    return m.group(1) if m else ""


class Session(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-cmd-")
        self.dir = self.tmp.path
        self.write("long.txt", numbered("line", 100))
        self.write("other.txt", numbered("other", 60))
        self.write("short.txt", "just one line\n")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text, mode="w"):
        path = os.path.join(self.dir, name)
        with open(path, mode) as f:
            f.write(text)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def address(self, name):
        return "file:" + os.path.join(self.dir, name)


class PlainSessions(Session):
    def test_paging_and_the_prompt_in_its_variants(self):
        code, out, err = run(["long.txt"], self.dir, ["", "", "u", "t", "goto other.txt", "", "bo", "q"])
        self.assertEqual(code, 0, err)
        self.assertEqual(prompts(out), [
            "<RETURN> for more, Quit, or Help: ",              # first page: nothing above it
            "Up, <RETURN> for more, Quit, or Help: ",          # second
            "Up, <RETURN> for more, Quit, or Help: ",          # third
            "Up, <RETURN> for more, Quit, or Help: ",          # up again
            "<RETURN> for more, Quit, or Help: ",              # top
            "Back, <RETURN> for more, Quit, or Help: ",        # another document
            "Back, Up, <RETURN> for more, Quit, or Help: ",
            "Back, Up, Quit, or Help: ",                       # its last page
        ])
        pages = screens(out)
        # A page moves by 22 lines: its last line heads the next.
        self.assertTrue(pages[0].startswith("line 1\n") and pages[0].endswith("line 23\n"), pages[0])
        self.assertTrue(pages[1].startswith("line 23\n") and pages[1].endswith("line 45\n"), pages[1])
        self.assertTrue(pages[2].startswith("line 45\n"), pages[2])
        self.assertTrue(pages[3].startswith("line 23\n"), pages[3])
        self.assertTrue(pages[4].startswith("line 1\n"), pages[4])
        self.assertTrue(pages[5].startswith("other 1\n"), pages[5])
        self.assertTrue(pages[7].startswith("other 39\n") and pages[7].endswith("other 60\n\n"), pages[7])

    def test_a_page_offers_only_the_moves_it_allows(self):
        # A document of one page, plain or HTML (which begins with an
        # empty line), offers no Up and no more; a second document adds Back.
        self.write("one.html", '<title>One</title><h1>One</h1><p>A <a href="short.txt">link</a>.\n')
        self.write("two.html", '<p><a href="one.html">one</a> <a href="short.txt">two</a>\n')
        cases = [
            (["one.html"], ["q"], ["1, Quit, or Help: "]),
            (["two.html"], ["q"], ["1-2, Quit, or Help: "]),
            (["two.html"], ["1", "q"], ["1-2, Quit, or Help: ", "1, Back, Quit, or Help: "]),
        ]
        for args, lines, want in cases:
            with self.subTest(args=args, lines=lines):
                code, out, err = run(args, self.dir, lines)
                self.assertEqual(code, 0, err)
                self.assertEqual(prompts(out), want)

    def test_the_last_page_without_history_is_the_way_out(self):
        code, out, err = run(["-v", "long.txt"], self.dir, ["bo", "h"])
        self.assertEqual(code, 0)
        self.assertEqual(len(prompts(out)), 1)
        self.assertTrue(out.endswith("line 100\n\n"), out[-30:])
        self.assertNotIn("COMMANDS AVAILABLE", out)
        self.assertIn("No way out of here, so I exit!", err)

    def test_a_short_page_without_history_offers_no_way_out(self):
        code, out, err = run(["-v", "short.txt"], self.dir, ["h"])
        self.assertEqual(code, 0, err)
        self.assertIn("just one line\n\n     [End]\n", out)
        self.assertNotIn("or Help: ", out)
        self.assertIn("No way out of here, so I exit!", err)

    def test_back_home_and_the_history_list(self):
        code, out, err = run(["long.txt"], self.dir, [
            "goto other.txt", "goto short.txt", "recall", "b", "ho", "recall", "recall 2", "recall", "b", "b",
            "b", "b", "q"])
        self.assertEqual(code, 0, err)
        long_, other, short = (self.address(n).replace("file:", "file://%s" % host_name()) for n in
                               ("long.txt", "other.txt", "short.txt"))
        lists = re.findall(r"\n  Documents you have visited:-\n\n((?:R .*\n)*)\n", out)
        # Every document visited stays listed, once, under its number: also
        # short.txt after BACK left it, and after HOME and RECALL went back.
        visited = "R  1)   %s\nR  2)   %s\nR  3)   %s\n" % (long_, other, short)
        self.assertEqual(lists, [visited] * 3)
        shown = screens(out)
        self.assertTrue(shown[4].startswith("other 1\n"), shown[4])   # after b
        self.assertTrue(shown[5].startswith("line 1\n"), shown[5])    # after ho
        self.assertTrue(shown[7].startswith("other 1\n"), shown[7])   # after recall 2
        self.assertTrue(shown[9].startswith("line 1\n"), shown[9])    # b
        self.assertTrue(shown[10].startswith("other 1\n"), shown[10])  # b
        self.assertTrue(shown[11].startswith("line 1\n"), shown[11])  # b
        self.assertIn("\n  The BACK command cannot be used, as there are no previous documents\n", shown[12])

    def test_saves_write_append_overwrite_and_the_source(self):
        laid_out = "".join("line %d\n%s" % (i, "\f\n" if i % 23 == 0 else "") for i in range(1, 101)) + "\n"
        code, out, err = run(["long.txt"], self.dir, [
            ">copy.txt", "> copy.txt", ">>copy.txt", ">!again.txt", ">! again.txt", "source >raw.txt",
            ">", "", "q"])
        self.assertEqual(code, 0, err)
        self.assertEqual(out.count("copy.txt: File exists; use >! to overwrite it\n"), 1)
        self.assertEqual(self.read("copy.txt"), laid_out + laid_out)
        self.assertEqual(self.read("again.txt"), laid_out)
        self.assertEqual(self.read("raw.txt"), numbered("line", 100))
        self.assertEqual(err, "")
        # The screen goes on where it was: the next page follows the first.
        self.assertTrue(screens(out)[-2].startswith("line 23\n"))

    def test_a_failed_save_says_why_on_standard_error(self):
        code, out, err = run(["long.txt"], self.dir, [">no/such/dir.txt", ">!/dev/full", "q"])
        self.assertEqual(code, 0)
        self.assertIn("Can't save to no/such/dir.txt: No such file or directory\n", err)
        self.assertIn("Can't save to /dev/full: No space left on device\n", err)

    def test_set_verbose_and_the_shell_escape(self):
        code, out, err = run(["long.txt"], self.dir, [
            "set map http://nowhere.test/* %s/*" % self.address("").rstrip("/"),
            "goto http://nowhere.test/other.txt", "v", "v", "!echo escaped > shell.out", "! exit 3", "q"])
        self.assertEqual(code, 0, err)
        self.assertIn("Back, <RETURN> for more, Quit, or Help: ", out)
        self.assertIn("other 1\n", out)
        self.assertIn("\n  Verbose mode ON.\n", out)
        self.assertIn("\n  Verbose mode OFF.\n", out)
        self.assertEqual(self.read("shell.out"), "escaped\n")
        self.assertIn("   exit 3  returns 3\n", out)

    def test_commands_it_starts_get_none_of_its_descriptors(self):
        # A descriptor kiv holds (here a pipe its parent gave it) is not
        # handed on: neither a shell escape nor the print command, nor what
        # they start, has it.
        listing = "ls -l /proc/self/fd/ > %s"
        reader, writer = os.pipe()
        pipe = "pipe:[%d]" % os.fstat(writer).st_ino
        try:
            code, out, err = run(["long.txt"], self.dir, ["!" + listing % "shell.fds", "print", "q"],
                                 env_extra={"KIV_PRINT_COMMAND": listing % "print.fds"}, pass_fds=(writer,))
        finally:
            os.close(reader)
            os.close(writer)
        self.assertEqual(code, 0, err)
        for name in ("shell.fds", "print.fds"):
            self.assertIn(" 0 -> ", self.read(name), name)
            self.assertNotIn(pipe, self.read(name), name)

    def test_words_that_are_no_command(self):
        code, out, err = run(["long.txt"], self.dir, ["helpme", "topper", "0", "find x", "s", "q"])
        self.assertEqual(code, 0)
        self.assertEqual(err, BAD * 2 + "There is no reference 0: this page has no references.\n"
                         "This document cannot be searched: it is no index.\n")

    def test_an_overlong_line_is_dropped_whole(self):
        line = " " * 1100 + "!echo ran > ran.out"
        code, out, err = run(["long.txt"], self.dir, [line, "!echo next > next.out", "q"])
        self.assertEqual(code, 0)
        self.assertIn("Command line too long", err)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "ran.out")))
        self.assertEqual(self.read("next.out"), "next\n")


class Printing(Session):
    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.spooled = os.path.join(self.dir, "spooled")
        with open(os.path.join(self.bin, "lpr"), "w") as f:
            f.write("#!/bin/sh\ncat > '%s'\n" % self.spooled)
        os.chmod(os.path.join(self.bin, "lpr"), 0o755)
        os.symlink(KIV, os.path.join(self.bin, "kiv"))
        self.path = self.bin + os.pathsep + os.environ.get("PATH", "")

    def test_print_pipes_kiv_dumping_the_page_into_lpr(self):
        name = "it's.txt"
        self.write(name, numbered("print", 70))
        code, out, err = run([name], self.dir, ["pri", "q"], env_extra={"PATH": self.path})
        self.assertEqual(code, 0, err)
        with open(self.spooled) as f:
            spooled = f.read()
        # kiv -n -p66 -na: pages of 65 lines, the address with %27 for the quote.
        self.assertEqual(spooled, "".join("print %d\n%s" % (i, "\f\n" if i == 65 else "") for i in range(1, 71))
                         + "\n")
        self.assertNotIn("returns", out)

    def test_a_configured_print_command_and_its_failure(self):
        record = os.path.join(self.dir, "record")
        code, out, err = run(["long.txt"], self.dir, ["print", "q"],
                             env_extra={"KIV_PRINT_COMMAND": "echo '%s' '50%' '%d' > " + record})
        self.assertEqual(code, 0, err)
        with open(record) as f:
            self.assertEqual(f.read(), "file://%s%s 50%% %%d\n" % (host_name(),
                                                                   os.path.join(self.dir, "long.txt")))
        code, out, err = run(["long.txt"], self.dir, ["print", "q"], env_extra={"KIV_PRINT_COMMAND": "exit 5"})
        self.assertIn("  exit 5\n  returns 5\n", out)


class Served(Session):
    def setUp(self):
        super().setUp()
        self.server = DirectoryServer(self.dir)
        self.base = self.server.base

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def test_a_remote_user_has_the_smaller_command_set(self):
        code, out, err = run(["-h", "remote.test", self.base + "long.txt"], self.dir, [
            "q", "pri", "!echo x > shell.out", ">saved.txt", "set map a b", "pr", "h", "qui", "Quit"])
        self.assertEqual(code, 0, err)
        self.assertIn("\n Please type \"quit\" in full to leave kiv.\n", out)
        self.assertEqual(err.count(BAD), 3)  # pri, ! and >
        self.assertEqual(out.count("Please type \"quit\" in full"), 2)  # q and qui
        self.assertIn("Can't take the PREVIOUS link", out)
        self.assertNotIn("PRInt", out)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "shell.out")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "saved.txt")))

    def test_exit_ends_a_remote_session(self):
        code, out, err = run(["-h", "remote.test", self.base + "long.txt"], self.dir, ["e", "h"])
        self.assertEqual(code, 0, err)
        self.assertNotIn("COMMANDS AVAILABLE", out)

    def test_find_on_an_index_page(self):
        self.write("index.html", "<title>Finder</title><isindex>\n" + "<p>entry\n" * 40)
        code, out, err = run([self.base + "index.html"], self.dir, ["find two words", "1993 ?", "q"])
        self.assertEqual(code, 0, err)
        self.assertIn("FIND <keywords>, ", out)
        self.assertEqual(QuietHandler.requests, ["/index.html", "/index.html?two+words", "/index.html?1993+%3F"])


class LinkedSessions(Session):
    def setUp(self):
        super().setUp()
        links = "".join('<li><a href="%s">%s</a>\n' % (href, text) for href, text in (
            ("a.html", "first"), ("b.html", "second"), ("c.html#part", "third")))
        self.write("menu.html", "<title>Menu</title><ul>\n%s</ul>\n%s" % (links, "<p>filler\n" * 40))
        for name, title in (("a.html", "Page A"), ("b.html", "Page B"), ("c.html", "Page C")):
            self.write(name, "<title>%s</title><h1>%s</h1>\n%s<a name=part>here</a>\n" % (
                title, title, "<p>text\n" * 40))

    def test_references_next_previous_and_back(self):
        code, out, err = run(["menu.html"], self.dir, ["1", "n", "n", "n", "p", "recall", "b", "b", "q"])
        self.assertEqual(code, 0, err)
        ps = prompts(out)
        self.assertTrue(ps[0].startswith("1-3, "), ps[0])
        self.assertIn("Page A", out)
        self.assertIn("Page B", out)
        self.assertIn("Page C", out)
        self.assertIn("\n  Can't take the NEXT link from the last document.\n", out)
        # Every page visited, the menu as the link it was last left through.
        self.assertIn("R  1)   in Menu\nR  2)   Page A\nR  3)   Page B\nR  4)   in Page C\n\n", out)
        # BACK shows the menu again; then there is nothing further back.
        self.assertIn("\n  The BACK command cannot be used, as there are no previous documents\n", out)
        self.assertTrue(prompts(out)[-1].startswith("1-3, "), prompts(out)[-1])

    def test_list_and_source_list(self):
        code, out, err = run(["menu.html"], self.dir, ["list", "source list", "q"])
        self.assertEqual(code, 0, err)
        base = self.address("").replace("file:", "file://" + host_name())
        self.assertIn("\n*** References from this document ***\n", out)
        self.assertIn("[3] %sc.html#part\n" % base, out)

    def test_listrefs_dump(self):
        code, out, err = run(["-n", "-listrefs", "menu.html"], self.dir)
        self.assertEqual(code, 0, err)
        self.assertIn("*** References from this document ***\n[1] ", out)
        self.assertNotIn("[1] Page A", out)  # addresses, not titles


if __name__ == "__main__":
    unittest.main()

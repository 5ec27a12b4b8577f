"""kiv shows a text/plain file: dumps with -n, -w and -p compared byte for
byte, -to text/plain, -reformat and -m head shown as the screen shows text,
and the first page on an 80x24 terminal (tmux) as a golden screen."""
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proxyutil  # noqa: E402
from e2eutil import SOURCE_DIR, TempDir, needs, program, wait_for  # noqa: E402

DIGITS = "0123456789" * 10

NOTES = (
    "\n\nTitle line\n"
    "\tindented by a tab\n"
    "col\tumns\there\n"
    + DIGITS + "\n"
    "last line without newline"
)


def run_kiv(directory, *args, env=None):
    return subprocess.run([program("kiv"), *args], cwd=directory, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60, env=env)


class PlainDump(unittest.TestCase):
    def test_dumps_are_byte_for_byte(self):
        cases = [
            # Leading empty lines are left out, a tab at the start indents,
            # tabs stop every eight columns, a long line is cut at the width,
            # and a last line without a newline is written with one.
            ((), b"Title line\n"
                  b"        indented by a tab\n"
                  b"col     umns    here\n"
                  + DIGITS[:79].encode() + b"\n" + DIGITS[79:].encode() + b"\n"
                  b"last line without newline\n"),
            # Forty columns, pages of four lines with a form feed after each full one.
            (("-w40", "-p5"), b"Title line\n"
                              b"        indented by a tab\n"
                              b"col     umns    here\n"
                              + DIGITS[:40].encode() + b"\n\f\n"
                              + DIGITS[40:80].encode() + b"\n" + DIGITS[80:].encode() + b"\n"
                              b"last line without newline\n"),
            # At -w10 a line breaks at the margin, inside words, and a tab
            # after characters stores blanks up to its stop.
            (("-w10",), b"Title line\n"
                        b"        in\ndented by\na tab\n"
                        b"col     um\nns      he\nre\n"
                        + b"".join(DIGITS[i:i + 10].encode() + b"\n" for i in range(0, 100, 10))
                        + b"last line\nwithout ne\nwline\n"),
        ]
        with TempDir() as d:
            with open(os.path.join(d, "notes.txt"), "w") as f:
                f.write(NOTES)
            for args, want in cases:
                result = run_kiv(d, "-n", *args, "notes.txt")
                self.assertEqual(result.returncode, 0, (args, result.stderr))
                self.assertEqual(result.stdout, want, args)

    def test_a_dump_shows_control_bytes_as_the_screen_does(self):
        # Control bytes (C1 too) as '?', lines of other systems ended, UTF-8
        # and a final newline as they are (a UTF-8 letter takes one column,
        # so the tab fills four). -to text/plain lays nothing out but shows
        # the text as the screen does; -reformat too; -source gives the
        # bytes unchanged.
        raw = b"a\x1b[31mred\x1b[0m\x07\x7f\r\nb\x1b]0;title\x07\rcaf\xc3\xa9\tx \xc2\x9b1m\n"
        with TempDir() as d:
            with open(os.path.join(d, "raw.txt"), "wb") as f:
                f.write(raw)
            for locale in ("C", "C.UTF-8"):
                env = dict(os.environ, LC_ALL=locale)
                cases = [
                    (["-n"], b"a?[31mred?[0m??\nb?]0;title?\ncaf\xc3\xa9    x ?1m\n\n"),
                    (["-n", "-to", "text/plain"], b"a?[31mred?[0m??\nb?]0;title?\ncaf\xc3\xa9\tx ?1m\n"),
                    (["-reformat"], b"<HTML><BODY><PRE>\na?[31mred?[0m??\nb?]0;title?\ncaf\xc3\xa9\tx ?1m\n"
                                    b"\n</PRE></BODY></HTML>\n"),
                    (["-source"], raw),
                ]
                for args, want in cases:
                    result = run_kiv(d, *args, "raw.txt", env=env)
                    self.assertEqual(result.returncode, 0, (locale, args, result.stderr))
                    self.assertEqual(result.stdout, want, (locale, args))

    def test_a_latin1_text_is_written_in_the_terminals_charset(self):
        # Its bytes tell windows-1252; in the C locale they are written as
        # they came.
        with TempDir() as d:
            with open(os.path.join(d, "latin1.txt"), "wb") as f:
                f.write(b"Caf\xe9 cr\xe8me \x85\n")
            for locale, want in (("C.UTF-8", "Café crème …\n".encode()), ("C", b"Caf\xe9 cr\xe8me ?\n")):
                for args in (["-n", "-to", "text/plain"], ["-n"]):
                    result = run_kiv(d, *args, "latin1.txt", env=dict(os.environ, LC_ALL=locale))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, want + (b"\n" if args == ["-n"] else b""), (locale, args))

    def test_header_lines_of_a_reply_are_shown_as_the_screen_shows_text(self):
        origin = proxyutil.Origin()
        self.addCleanup(origin.stop)
        origin.script["/note.txt"] = {"headers": [("Content-Type", "text/plain"),
                                                  ("X-Note", "a\x1b]0;title\x07b \u00e9")], "body": b"note\n"}
        with TempDir() as d:
            result = run_kiv(d, "-m", "head", origin.url("/note.txt"), env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"Content-Type: text/plain\nX-Note: a?]0;title?b \xc3\xa9\n\n")


@needs("tmux")
class FirstPageOnATerminal(unittest.TestCase):
    def test_first_page_matches_the_golden_screen(self):
        lines = ["Plain notes for the screen", "\tTabbed line", "a\tb\tc",
                 "\x1b[31mred\x1b[0m", DIGITS] + ["line %02d" % i for i in range(6, 41)]
        with TempDir() as d:
            with open(os.path.join(d, "notes.txt"), "w") as f:
                f.write("\n".join(lines) + "\n")
            with open(os.path.join(d, "tmux.conf"), "w") as f:
                f.write("")
            tmux = ["tmux", "-S", os.path.join(d, "socket"), "-f", os.path.join(d, "tmux.conf")]
            done = os.path.join(d, "done")
            # The pane stays open after kiv, without writing, until the server ends.
            command = "cd %s && %s notes.txt; : > done; exec sleep 120" % (shlex.quote(d),
                                                                          shlex.quote(program("kiv")))
            env = dict(os.environ, TERM="xterm")
            subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "24", "-s", "kiv", command],
                           check=True, env=env, timeout=30)
            capture = lambda: subprocess.run(tmux + ["capture-pane", "-p", "-t", "kiv"],  # noqa: E731
                                             capture_output=True, timeout=10,
                                             check=True).stdout.decode("latin-1").split("\n")
            try:
                # The page is complete once kiv asks for a command.
                self.assertTrue(wait_for(lambda: capture()[23].rstrip().endswith("or Help:"), timeout=30),
                                "no prompt")
                screen = capture()
                subprocess.run(tmux + ["send-keys", "-t", "kiv", "q", "Enter"], check=True, timeout=10)
                self.assertTrue(wait_for(lambda: os.path.exists(done), timeout=30), "kiv did not end")
            finally:
                subprocess.run(tmux + ["kill-server"], capture_output=True, timeout=10)
        with open(os.path.join(SOURCE_DIR, "tests", "e2e", "golden", "kiv-plain-first-page.txt")) as f:
            golden = f.read().split("\n")[:23]
        # The last row belongs to the prompt.
        self.assertEqual(screen[:23], golden, "\n".join(screen))


if __name__ == "__main__":
    unittest.main()

"""kiv at an 80x24 terminal (tmux): the screens of a session over plain-text
fixtures compared with golden screens: the first page and its prompt, the
next page, another document with Back offered, the history list, the help
screen and a save that leaves the page as it was; and a remote user's help
screen and abbreviated QUIT over HTTP."""
import os
import re
import shlex
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import SOURCE_DIR, DirectoryServer, TempDir, needs, program, wait_for  # noqa: E402

GOLDEN = os.path.join(SOURCE_DIR, "tests", "e2e", "golden")


def numbered(word, count):
    return "".join("%s %d\n" % (word, i) for i in range(1, count + 1))


@needs("tmux")
class Screens(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-scr-")
        self.dir = self.tmp.path
        for name, word, count in (("long.txt", "line", 100), ("other.txt", "other", 60)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(numbered(word, count))
        with open(os.path.join(self.dir, "tmux.conf"), "w") as f:
            f.write("")
        self.tmux = ["tmux", "-S", os.path.join(self.dir, "socket"), "-f", os.path.join(self.dir, "tmux.conf")]
        self.done = os.path.join(self.dir, "done")
        self.server = None

    def start(self, *args):
        command = "cd %s && %s %s; : > done; exec sleep 120" % (
            shlex.quote(self.dir), shlex.quote(program("kiv")), " ".join(shlex.quote(a) for a in args))
        env = dict(os.environ, TERM="xterm")
        for name in ("KIV_CONFIG", "KIV_PRINT_COMMAND", "KIV_HOME"):
            env.pop(name, None)
        subprocess.run(self.tmux + ["new-session", "-d", "-x", "80", "-y", "24", "-s", "kiv", command],
                       check=True, env=env, timeout=30)

    def tearDown(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True, timeout=10)
        if self.server:
            self.server.stop()
        self.tmp.cleanup()

    def capture(self):
        out = subprocess.run(self.tmux + ["capture-pane", "-p", "-J", "-t", "kiv"], capture_output=True,
                             timeout=10, check=True).stdout.decode("latin-1")
        rows = out.split("\n")[:24]
        return [row.rstrip() for row in rows] + [""] * (24 - len(rows))

    def screen_after(self, keys, settled):
        """Types keys and Enter, then waits for a screen on which `settled`
        holds and that stays the same for a moment."""
        before = self.capture()
        if keys is not None:
            subprocess.run(self.tmux + ["send-keys", "-t", "kiv", "-l", keys], check=True, timeout=10)
            subprocess.run(self.tmux + ["send-keys", "-t", "kiv", "Enter"], check=True, timeout=10)
        last = []

        def ready():
            nonlocal last
            screen = self.capture()
            stable = screen == last
            last = screen
            return stable and settled(screen) and (keys is None or screen != before)

        self.assertTrue(wait_for(ready, timeout=30, step=0.1), "\n".join(last))
        return last

    def golden(self, name, screen):
        # The temporary directory and the host name vary from run to run.
        text = "\n".join(screen) + "\n"
        text = re.sub(r"file://[^/\s']*" + re.escape(self.dir), "file://HOST/DIR", text)
        text = re.sub(r"http://127\.0\.0\.1:\d+/", "http://127.0.0.1:PORT/", text)
        path = os.path.join(GOLDEN, name)
        with open(path) as f:
            self.assertEqual(text, f.read(), "%s differs:\n%s" % (name, text))

    def test_a_session_matches_the_golden_screens(self):
        self.start("long.txt")
        prompt = lambda screen: screen[23].endswith("or Help:")  # noqa: E731
        self.golden("kiv-screen-first-page.txt", self.screen_after(None, prompt))
        self.golden("kiv-screen-next-page.txt", self.screen_after("", prompt))
        self.golden("kiv-screen-other.txt", self.screen_after("goto other.txt", prompt))
        self.golden("kiv-screen-recall.txt", self.screen_after("recall", prompt))
        self.capture_before_save = self.screen_after("help", prompt)
        self.golden("kiv-screen-help.txt", self.capture_before_save)
        # A save writes nothing to the screen; REFRESH then draws the page of
        # other.txt that was shown.
        saved = self.screen_after(">saved.txt", lambda s: s[23].endswith("or Help:") and
                                  s[22].endswith("or Help: >saved.txt"))
        self.assertEqual(saved[:22], self.capture_before_save[1:23])
        self.golden("kiv-screen-refresh.txt", self.screen_after("refresh", prompt))
        # BACK leaves other.txt among the documents to recall.
        self.screen_after("b", lambda s: prompt(s) and s[0].startswith("line "))
        self.golden("kiv-screen-recall-after-back.txt", self.screen_after("recall", prompt))
        self.screen_after("q", lambda s: os.path.exists(self.done))
        with open(os.path.join(self.dir, "saved.txt")) as f:
            self.assertTrue(f.read().startswith("other 1\nother 2\n"))

    def test_a_remote_user(self):
        self.server = DirectoryServer(self.dir)
        self.start("-h", "remote.test", self.server.base + "long.txt")
        prompt = lambda screen: screen[23].endswith("or Help:")  # noqa: E731
        self.screen_after(None, prompt)
        self.golden("kiv-screen-remote-help.txt", self.screen_after("help", prompt))
        self.golden("kiv-screen-remote-quit.txt", self.screen_after("q", prompt))
        self.screen_after("quit", lambda s: os.path.exists(self.done))


if __name__ == "__main__":
    unittest.main()

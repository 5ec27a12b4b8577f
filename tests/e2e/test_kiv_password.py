"""The password prompt in a real terminal (tmux): what is typed is not echoed,
and the terminal's echo comes back after the answer and after an interrupt."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import TempDir, needs, program, wait_for  # noqa: E402

HELPER = program("browser_tests")


@needs("tmux")
class PasswordPromptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-tty-")
        self.dir = self.tmp.path
        # A tmux server of this test's own: a server of an earlier test may
        # still be going away under a shared name.
        self.tmux = ["tmux", "-S", os.path.join(self.dir, "tmux.sock"), "-f", "/dev/null"]

    def tearDown(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True, timeout=10)
        self.tmp.cleanup()

    def start(self, name):
        """Runs the prompt helper in a new tmux session; afterwards the
        session's shell records the terminal settings."""
        script = os.path.join(self.dir, name + ".sh")
        with open(script, "w") as f:
            f.write("trap 'echo INTERRUPTED' INT\n"
                    "KIV_PROMPT_OUT='{out}' '{helper}' --gtest_filter='PromptTerminalHelper.*'\n"
                    "stty -a > '{stty}'\n"
                    "echo FINISHED\n"
                    "sleep 60\n".format(out=self.path(name + ".out"), helper=HELPER,
                                        stty=self.path(name + ".stty")))
        env = dict(os.environ, TERM="xterm")
        subprocess.run(self.tmux + ["new-session", "-d", "-s", name, "-x", "120", "-y", "40",
                                    "bash " + script], check=True, env=env, timeout=10)
        self.assertTrue(wait_for(lambda: "Secret:" in self.screen(name), timeout=60), self.screen(name))

    def path(self, name):
        return os.path.join(self.dir, name)

    def screen(self, session):
        r = subprocess.run(self.tmux + ["capture-pane", "-p", "-t", session], capture_output=True, timeout=10)
        return r.stdout.decode("latin-1")

    def keys(self, session, *keys):
        subprocess.run(self.tmux + ["send-keys", "-t", session] + list(keys), check=True, timeout=10)

    def echo_on(self, name):
        with open(self.path(name + ".stty")) as f:
            settings = f.read()
        return re.search(r"(^|\s)echo(\s|$)", settings) is not None

    def test_typed_password_is_not_shown_and_echo_returns(self):
        self.start("typed")
        self.keys("typed", "hunter2", "Enter")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("typed.stty")), timeout=60))
        self.assertTrue(wait_for(lambda: "FINISHED" in self.screen("typed"), timeout=10))
        with open(self.path("typed.out")) as f:
            self.assertEqual(f.read(), "[hunter2]")
        self.assertNotIn("hunter2", self.screen("typed"))
        self.assertTrue(self.echo_on("typed"))

    def test_interrupt_gives_the_echo_back(self):
        self.start("interrupted")
        self.keys("interrupted", "half")
        self.keys("interrupted", "C-c")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("interrupted.stty")), timeout=60))
        self.assertTrue(wait_for(lambda: "FINISHED" in self.screen("interrupted"), timeout=10))
        self.assertFalse(os.path.exists(self.path("interrupted.out")))  # the program ended there
        self.assertNotIn("half", self.screen("interrupted"))
        self.assertTrue(self.echo_on("interrupted"))


if __name__ == "__main__":
    unittest.main()

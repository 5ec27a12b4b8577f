"""pwkeeper against its command line, its messages and statuses, the files it
leaves, and htpasswd (apache2-utils) as the peer that writes and checks DES
password files. Runs have no controlling terminal unless a test gives them
one (tmux), so a password can only come from the command line there."""
import errno
import fcntl
import os
import pwd
import re
import resource
import select
import shlex
import signal
import stat
import subprocess
import time
import unittest

from e2eutil import TempDir, have, needs, program, wait_for

USAGE = (
    "\nAdministrative tool for Zent KIV daemon with access authorization.\n\nUsage:\n"
    "\tpwkeeper -adduser pwfile [user [password  [real name & other stuff...]]]\n"
    "\tpwkeeper -deluser pwfile [user]\n"
    "\tpwkeeper -passwd  pwfile [user [password]]\n"
    "\tpwkeeper -check   pwfile [user [password]]\n"
    "\tpwkeeper -create  pwfile\n"
    "\tpwkeeper -allowempty -adduser|-passwd ...   (takes \"\" as the password)\n\n"
)
INTACT = "pwkeeper:  Original password file left intact\n"
INTERRUPT = object()  # an answer at the terminal: Ctrl-C
REFUSED_NAME = ("pwkeeper:  Error: Invalid user name (it holds ':', CR or LF, begins or ends with a blank "
                "or tab, or is longer than 255 characters)\n")
NO_PASSWORD = ("pwkeeper:  Error: No password given (it is typed at a terminal, or given on the "
               "command line)\n")

EMPTY_REFUSED = ("pwkeeper:  Error: Empty password refused: with it anyone can log in as the user (give "
                 "-allowempty before the password file to allow it)\n")
EMPTY_WARNING = 'pwkeeper:  Warning: Empty password: anyone can log in as "%s"\n'
DES_WARNING = ('pwkeeper:  Warning: Password truncated to 8 characters by DES crypt: for "%s" only the first 8 '
               'count\n')
UNUSABLE = 'pwkeeper:  Warning: Line %d of password file "%s" holds no record vexad can use (%s)\n'


def pwkeeper(*args, stdin=b"", env=None, file_size_limit=None, cwd=None):
    """One run; stdin is the bytes it reads (a closed input for b""). With a
    file size limit, a write past it fails (EFBIG) as on a full disk."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
    return subprocess.run([program("pwkeeper")] + list(args), input=stdin, capture_output=True,
                          timeout=60, start_new_session=True, env=env, cwd=cwd,
                          preexec_fn=limit if file_size_limit is not None else None)


def no_core_images():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def records(path):
    """user -> (encrypted field, the rest after it) of a password file."""
    out = {}
    for line in read(path).decode("latin-1").splitlines():
        parts = line.split(":", 2)
        if len(parts) >= 2:
            out.setdefault(parts[0], (parts[1], parts[2] if len(parts) > 2 else None))
    return out


def read_until(proc, text, timeout=30):
    """What the process writes on its standard error until `text` is in it,
    it ends, or `timeout` seconds pass."""
    seen = b""
    deadline = time.monotonic() + timeout
    while text not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stderr], [], [], 0.5)
        if ready:
            chunk = os.read(proc.stderr.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
    return seen


def htpasswd_line(user, password):
    done = subprocess.run(["htpasswd", "-nbd", user, password], capture_output=True, timeout=30,
                          check=True)
    return done.stdout.split(b"\n")[0] + b"\n"


def strace_traces():
    """True when strace is there and may trace a child here (a container may
    refuse it ptrace)."""
    if not have("strace"):
        return False
    done = subprocess.run(["strace", "-f", "-o", os.devnull, "true"], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    return done.returncode == 0


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        # Removed after the test's own clean-ups (a mode set back, for one).
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.path
        self.pw = os.path.join(self.dir, "pw")

    def run_ok(self, *args, **kw):
        done = pwkeeper(*args, **kw)
        self.assertEqual(done.returncode, 0, "pwkeeper %r: %r" % (args, done.stderr))
        return done

    def expect(self, args, status, err=None, stdin=b"", file_size_limit=None, cwd=None):
        done = pwkeeper(*args, stdin=stdin, file_size_limit=file_size_limit, cwd=cwd)
        self.assertEqual(done.returncode, status, "pwkeeper %r: %r" % (args, done.stderr))
        if err is not None:
            self.assertEqual(done.stderr.decode("latin-1"), err, "pwkeeper %r" % (args,))
        return done

    def no_tmp(self):
        self.assertFalse(os.path.lexists(self.pw + ".tmp"), "the temporary file is left")


class CommandLine(Case):
    def test_usage_for_missing_or_unknown_actions_and_wrong_word_counts(self):
        f = self.pw
        for args in ([], ["-allowempty"]):
            self.expect(args, 1, USAGE)
        # A wrong number of words is said before the usage.
        too_many = "pwkeeper:  Error: Too many words for %s: it takes %s\n"
        for args, said in [
                (["-create"], "pwkeeper:  Error: No password file named after -create\n"),
                (["-adduser"], "pwkeeper:  Error: No password file named after -adduser\n"),
                (["-check"], "pwkeeper:  Error: No password file named after -check\n"),
                (["-allowempty", "-adduser"], "pwkeeper:  Error: No password file named after -adduser\n"),
                (["-create", f, "x"], too_many % ("-create", "the password file only")),
                (["-deluser", f, "u", "x"], too_many % ("-deluser", "the password file and a user name")),
                (["-passwd", f, "u", "p", "x"],
                 too_many % ("-passwd", "the password file, a user name and a password")),
                (["-check", f, "u", "p", "x", "y"],
                 too_many % ("-check", "the password file, a user name and a password"))]:
            with self.subTest(args=args):
                self.expect(args, 1, said + USAGE)
        # An action it does not know is named before the usage.
        for args, shown in [(["-foo", f], "-foo"), (["-Create", f], "-Create"), (["-foo"], "-foo"),
                            ([f, "-create"], f), (["-allowempty", "-allowempty", f], f),
                            (["-allowempty", "-bogus", "-create", f], "-bogus"), (["-\x1b[2J", f], "-?[2J")]:
            with self.subTest(args=args):
                self.expect(args, 1, 'pwkeeper:  Error: Unknown action "%s"\n' % shown + USAGE)
        self.assertFalse(os.path.lexists(f))

    def test_a_password_file_name_beginning_with_a_minus_is_refused(self):
        # An option after the action, misspelt or a second action, would
        # otherwise name the file.
        where = ("pwkeeper:  Error: Password file name \"%s\" begins with '-': options (the action and "
                 "-allowempty) go before the password file; write such a file as ./%s\n")
        for args, name in [(["-create", "-allowemtpy"], "-allowemtpy"), (["-create", "-create", "x"], "-create"),
                           (["-adduser", "-allowempty", "-deluser", "pw", "bob"], "-deluser"),
                           (["-check", "-", "bob"], "-"), (["-create", "-\x1b[2J"], "-?[2J")]:
            with self.subTest(args=args):
                self.expect(args, 1, where % (name, name) + USAGE, cwd=self.dir)
        self.assertEqual(os.listdir(self.dir), [])
        # Written as a path, such a name is a file like any other.
        self.expect(["-create", "./-allowempty"], 0, "", cwd=self.dir)
        self.assertEqual(os.listdir(self.dir), ["-allowempty"])

    def test_allowempty_stands_before_or_after_the_action(self):
        # As htpasswd reads its options: anywhere before the password file.
        write(self.pw, b"")
        self.expect(["-create", "-allowempty"], 1, "pwkeeper:  Error: No password file named after -create\n" + USAGE,
                    cwd=self.dir)
        self.assertEqual(os.listdir(self.dir), ["pw"])
        self.expect(["-adduser", "-allowempty", self.pw, "carol", "", "Carol"], 0, EMPTY_WARNING % "carol")
        self.expect(["-allowempty", "-passwd", "-allowempty", self.pw, "carol", ""], 0, EMPTY_WARNING % "carol")
        self.expect(["-adduser", self.pw, "dan", "", "Dan"], 1, EMPTY_REFUSED)
        self.assertEqual(read(self.pw), b"carol::Carol\n")

    def test_create(self):
        self.expect(["-create", self.pw], 0, "")
        self.assertEqual(read(self.pw), b"")
        self.expect(["-create", self.pw], 10, 'pwkeeper:  Error: File "%s" already exists\n' % self.pw)
        dangling = os.path.join(self.dir, "dangling")
        os.symlink(os.path.join(self.dir, "nowhere"), dangling)
        self.expect(["-create", dangling], 10)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "nowhere")))
        missing = os.path.join(self.dir, "no", "pw")
        self.expect(["-create", missing], 11,
                    'pwkeeper:  Error: Couldn\'t create file "%s" (No such file or directory)\n' % missing)

    def test_a_missing_password_file(self):
        # Where -create would make it, that is said.
        for action in (["-check", self.pw, "ann", "x"], ["-adduser", self.pw, "ann", "x", "A"],
                       ["-passwd", self.pw, "ann", "x"], ["-deluser", self.pw, "ann"]):
            self.expect(action, 2, 'pwkeeper:  Error: Can\'t stat password file "%s" (No such file or directory): '
                        'make it first with pwkeeper -create\n' % self.pw)
        self.assertEqual(os.listdir(self.dir), [])
        # Not where -create would fail: a link that leads nowhere, a missing directory.
        dangling = os.path.join(self.dir, "dangling")
        os.symlink(os.path.join(self.dir, "nowhere"), dangling)
        self.expect(["-adduser", dangling, "ann", "x", "A"], 2,
                    'pwkeeper:  Error: Can\'t stat password file "%s" (No such file or directory)\n' % dangling)
        os.unlink(dangling)
        elsewhere = os.path.join(self.dir, "no", "pw")
        self.expect(["-deluser", elsewhere, "ann"], 2,
                    'pwkeeper:  Error: Can\'t stat password file "%s" (No such file or directory)\n' % elsewhere)

    def test_a_record_too_long_for_its_buffer(self):
        old = b"ann:abcdefghijklm:Ann\n"
        write(self.pw, old)
        # "bob:", 13, ":", 181 and the newline: 200 characters, one too many.
        self.expect(["-adduser", self.pw, "bob", "pw", "x" * 181], 1,
                    'pwkeeper:  Error: Entry for user "bob" longer than 199 characters\n')
        self.assertEqual(read(self.pw), old)
        self.no_tmp()
        self.run_ok("-adduser", self.pw, "bob", "pw", "x" * 180)
        self.assertEqual(len(read(self.pw)), len(old) + 199)

    def test_an_unreadable_password_file(self):
        write(self.pw, b"ann:x:\n", 0)
        # Root reads every file: the run is nobody's then.
        as_user = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chmod(self.dir, 0o711)
            as_user = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        for action in (["-deluser", self.pw, "ann"], ["-check", self.pw, "ann", "x"]):
            with self.subTest(action=action[0]):
                done = subprocess.run([program("pwkeeper")] + action, stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=60, start_new_session=True, **as_user)
                self.assertEqual((done.returncode, done.stderr.decode()),
                                 (2, 'pwkeeper:  Error: Unable to open password file "%s" (Permission denied)\n'
                                  % self.pw))
                self.no_tmp()

    def test_file_errors_give_the_systems_reason(self):
        old = b"ann:x:\n"
        # A directory that may not be written: root writes everywhere, so
        # there the run is nobody's.
        locked = os.path.join(self.dir, "locked")
        os.mkdir(locked)
        write(os.path.join(locked, "pw"), old)
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        os.chmod(self.dir, 0o711)
        as_user = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            as_user = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        dangling = os.path.join(self.dir, "dangling")
        os.symlink(os.path.join(self.dir, "nowhere"), dangling)
        a_directory = os.path.join(self.dir, "a-directory")
        os.mkdir(a_directory)
        # Its open would wait for a writer, were it not refused.
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        write(self.pw, old)
        os.mkdir(self.pw + ".tmp")
        write(os.path.join(self.pw + ".tmp", "busy"), b"")
        rows = [
            # words, status, message, the user it runs as
            (["-adduser", self.pw, "bob", "pw", "Bob"], 3,
             'Unable to create temporary file "%s.tmp" (Is a directory)' % self.pw, {}),
            (["-adduser", os.path.join(locked, "pw"), "bob", "pw", "Bob"], 3,
             'Unable to create temporary file "%s/pw.tmp" (Permission denied)' % locked, as_user),
            (["-deluser", dangling, "ann"], 2,
             'Can\'t stat password file "%s" (No such file or directory)' % dangling, {}),
            (["-check", dangling, "ann", "pw"], 2,
             'Can\'t stat password file "%s" (No such file or directory)' % dangling, {}),
            (["-deluser", a_directory, "ann"], 2,
             'Unable to read password file "%s" (Is a directory)' % a_directory, {}),
            (["-check", a_directory, "ann", "pw"], 2,
             'Unable to open password file "%s" (Is a directory)' % a_directory, {}),
            (["-deluser", fifo, "ann"], 2, 'Unable to open password file "%s" (not a regular file)' % fifo, {}),
            (["-check", fifo, "ann", "pw"], 2, 'Unable to open password file "%s" (not a regular file)' % fifo, {}),
        ]
        for words, status, message, user in rows:
            with self.subTest(words=words):
                done = subprocess.run([program("pwkeeper")] + words, stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=60, start_new_session=True, **user)
                self.assertEqual((done.returncode, done.stderr.decode()),
                                 (status, "pwkeeper:  Error: %s\n" % message))
        self.assertEqual(read(self.pw), old)
        self.assertEqual(read(os.path.join(locked, "pw")), old)
        self.assertEqual(os.listdir(locked), ["pw"])
        self.assertEqual(os.listdir(a_directory), [])
        self.assertFalse(os.path.lexists(a_directory + ".tmp"))

    def test_entry_tests(self):
        old = b"ann:abcdefghijklm:Ann\nannie:x:\n"
        write(self.pw, old)
        for args, what in ((["-adduser", self.pw, "ann", "pw", "A"], "already"),
                           (["-passwd", self.pw, "an", "pw"], "not found"),
                           (["-deluser", self.pw, "bob"], "not found")):
            self.expect(args, 4, 'pwkeeper:  Error: Entry for user "%s" %s in password file\n'
                        % (args[2], what))
            self.assertEqual(read(self.pw), old)
            self.no_tmp()
            self.assertFalse(os.path.exists(self.pw + ".bak"))

    def test_an_empty_password_on_the_command_line_is_refused_unless_asked_for(self):
        # vexad lets anyone in as a user whose password is empty.
        old = b"ann:abcdefghijklm:Ann\n"
        for args in (["-adduser", self.pw, "carol", ""], ["-adduser", self.pw, "carol", "", "Carol"],
                     ["-adduser", self.pw, "", ""], ["-passwd", self.pw, "ann", ""]):
            with self.subTest(args=args):
                write(self.pw, old)
                self.expect(args, 1, EMPTY_REFUSED)
                self.assertEqual(read(self.pw), old)
                self.assertFalse(os.path.exists(self.pw + ".bak"))
                self.no_tmp()
        write(self.pw, old)
        self.expect(["-allowempty", "-adduser", self.pw, "carol", "", "Carol"], 0, EMPTY_WARNING % "carol")
        self.expect(["-allowempty", "-passwd", self.pw, "ann", ""], 0, EMPTY_WARNING % "ann")
        self.assertEqual(read(self.pw), b"ann::Ann\ncarol::Carol\n")
        # Checking with an empty password writes nothing, and needs no option.
        self.assertEqual(self.expect(["-check", self.pw, "carol", ""], 0, "").stdout, b"Correct\n")
        self.expect(["-allowempty", "-deluser", self.pw, "carol"], 0, "")
        self.assertEqual(read(self.pw), b"ann::Ann\n")

    def test_the_end_of_input_at_the_user_question(self):
        write(self.pw, b"ann:x:\n")
        for action in ("-adduser", "-deluser", "-passwd", "-check"):
            done = self.expect([action, self.pw], 1)
            self.assertEqual(done.stderr.decode(), "pwkeeper: Username: pwkeeper:  Error: No user name given\n")
            self.no_tmp()
        self.assertEqual(read(self.pw), b"ann:x:\n")

    def test_the_password_word_leaves_the_argument_list(self):
        write(self.pw, b"")
        proc = subprocess.Popen([program("pwkeeper"), "-adduser", self.pw, "ann", "Sw0rdfish"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        try:
            # It asks for the real name once it holds the password.
            self.assertIn(b"pwkeeper: Real name: ", read_until(proc, b"Real name: "))
            with open("/proc/%d/cmdline" % proc.pid, "rb") as f:
                cmdline = f.read()
            self.assertNotIn(b"Sw0rdfish", cmdline)
            self.assertIn(b"-adduser\0", cmdline)
            self.assertIn(b"\0ann\0", cmdline)
            out, err = proc.communicate(b"Ann\n", timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(records(self.pw)["ann"][1], "Ann")


class Records(Case):
    def test_records_pass_htpasswd_on_their_first_piece(self):
        write(self.pw, b"")
        users = {"a3": "abc", "b8": "abcdefgh", "c9": "abcdefghi", "d16": "0123456789abcdef",
                 "e20": "twenty characters!!!"}
        for user, password in users.items():
            self.run_ok("-adduser", self.pw, user, password, "Real", "Name")
        got = records(self.pw)
        for user, password in users.items():
            encrypted, rest = got[user]
            pieces = (len(password) + 7) // 8
            self.assertEqual(len(encrypted), 13 * pieces, user)
            self.assertEqual(encrypted, encrypted[:13] * pieces, "every piece is the same")
            self.assertEqual(rest, "Real Name")
            one = os.path.join(self.dir, "one")
            write(one, ("%s:%s\n" % (user, encrypted[:13])).encode())
            ok = subprocess.run(["htpasswd", "-vb", one, user, password[:8]], capture_output=True,
                                timeout=30)
            self.assertEqual(ok.returncode, 0, "%s: %r" % (user, ok.stderr))
            bad = subprocess.run(["htpasswd", "-vb", one, user, "x" + password[1:8]],
                                 capture_output=True, timeout=30)
            self.assertNotEqual(bad.returncode, 0, user)

    def test_htpasswd_lines_are_checked_changed_and_deleted_the_rest_kept(self):
        others = [b"# not a record\n", b"dave:abcdefghijklm:Dave\r\n", b"\n",
                  b"erin:  spaced  :x::y\t \n"]
        lines = [htpasswd_line("alice", "seven77"), others[0], htpasswd_line("bob", "password"),
                 others[1], htpasswd_line("carol", "abcdefghij"), others[2], others[3]]
        write(self.pw, b"".join(lines))
        for user, password, verdict in (("alice", "seven77", "Correct"), ("alice", "seven7", "Incorrect"),
                                        ("bob", "password", "Correct"), ("bob", "passwore", "Incorrect"),
                                        ("carol", "abcdefgh", "Correct"), ("carol", "abcdefghXY", "Correct"),
                                        ("carol", "abcdefgX", "Incorrect")):
            done = pwkeeper("-check", self.pw, user, password)
            self.assertEqual(done.stdout.decode(), verdict + "\n", (user, password))
            self.assertEqual(done.returncode, 0 if verdict == "Correct" else 6)

        self.run_ok("-passwd", self.pw, "bob", "n3wpass")
        after = read(self.pw).split(b"\n")
        new_bob = b"".join(l + b"\n" for l in after if l.startswith(b"bob:"))
        self.assertEqual(new_bob.count(b":"), 2, "a line without a second ':' gets an empty rest")
        self.assertTrue(new_bob.endswith(b":\n"))
        expected = lines[:2] + [new_bob] + lines[3:]
        self.assertEqual(read(self.pw), b"".join(expected))
        self.assertEqual(read(self.pw + ".bak"), b"".join(lines))
        one = os.path.join(self.dir, "one")
        write(one, new_bob.split(b":")[0] + b":" + new_bob.split(b":")[1][:13] + b"\n")
        self.assertEqual(subprocess.run(["htpasswd", "-vb", one, "bob", "n3wpass"],
                                        capture_output=True, timeout=30).returncode, 0)

        self.run_ok("-deluser", self.pw, "alice")
        self.assertEqual(read(self.pw), b"".join(expected[1:]))
        self.run_ok("-deluser", self.pw, "carol")
        self.assertEqual(read(self.pw), b"".join(expected[1:4] + expected[5:]))
        self.no_tmp()

    def test_check_table(self):
        write(self.pw, b"")
        stored = {"eight": "abcdefgh", "nine": "abcdefghi", "sixteen": "0123456789abcdef",
                  "short": "abc", "empty": ""}
        for user, password in stored.items():
            self.run_ok("-allowempty", "-adduser", self.pw, user, password, "x")
        lengths = {u: len(e) for u, (e, _) in records(self.pw).items()}
        self.assertEqual(lengths, {"eight": 13, "nine": 26, "sixteen": 26, "short": 13, "empty": 0})
        table = [
            ("eight", "abcdefgh", True), ("eight", "abcdefgX", False), ("eight", "abcdefghi", True),
            ("eight", "abcdefgh" + "z" * 8, True), ("eight", "abcdefg", False), ("eight", "", False),
            ("nine", "abcdefghi", True), ("nine", "abcdefghZ", True), ("nine", "abcdefgh", False),
            ("nine", "abcdefgXi", False), ("sixteen", "0123456789abcdef", True),
            ("sixteen", "01234567", False), ("sixteen", "01234567........", True),
            ("short", "abc", True), ("short", "abcd", False), ("short", "abcdefgh", False),
            ("empty", "", True), ("empty", "x", False),
        ]
        for user, password, right in table:
            done = pwkeeper("-check", self.pw, user, password)
            self.assertEqual((done.returncode, done.stdout.decode(), done.stderr.decode()),
                             (0, "Correct\n", "") if right else (6, "Incorrect\n", ""), (user, password))
        # A user without an entry is said to be one, with the same status.
        for user, password in (("nobody", ""), ("nobody", "x"), ("eigh", "abcdefgh"), ("Eight", "abcdefgh")):
            done = pwkeeper("-check", self.pw, user, password)
            self.assertEqual((done.returncode, done.stdout.decode(), done.stderr.decode()),
                             (6, "", 'pwkeeper:  Error: Entry for user "%s" not found in password file\n' % user))
        self.assertEqual(sorted(os.listdir(self.dir)), ["pw", "pw.bak"], "-check writes nothing")

    def test_check_reads_the_records_of_todays_htpasswd(self):
        # bcrypt, SHA-256 and SHA-512 crypt records check right and wrong;
        # Apache MD5, SHA-1 and plain records cannot be checked and say so.
        kinds = [("bcrypt", "-B", True), ("sha256", "-2", True), ("sha512", "-5", True),
                 ("apr1", "-m", False), ("sha1", "-s", False), ("plain", "-p", False)]
        lines = b""
        for user, option, _ in kinds:
            done = subprocess.run(["htpasswd", "-nb", option, user, "Right-pass1"], capture_output=True,
                                  timeout=30, check=True)
            lines += done.stdout.split(b"\n")[0] + b"\n"
        write(self.pw, lines)
        for user, _, known in kinds:
            for password, right in (("Right-pass1", known), ("Wrong-pass1", False)):
                done = pwkeeper("-check", self.pw, user, password)
                self.assertEqual((done.returncode, done.stdout.decode()),
                                 (0, "Correct\n") if right else (6, "Incorrect\n"), (user, password))
                said = done.stderr.decode("latin-1")
                if known:
                    self.assertEqual(said, "", user)
                else:
                    self.assertTrue(said.startswith('pwkeeper:  Error: The record of user "%s" cannot be checked: '
                                                    % user), said)

    def test_a_record_is_found_as_the_server_reads_it(self):
        # The server reads a field without the blanks and tabs around it, and
        # a CR as a line end: the user it admits is the one pwkeeper finds,
        # changes and deletes, and refuses to add twice.
        scratch = os.path.join(self.dir, "scratch")
        write(scratch, b"")
        self.run_ok("-adduser", scratch, "x", "secret", "X")
        hashed = records(scratch)["x"][0].encode()
        first, last = b"cy:%s:Cy\n" % hashed, b"dee:%s:\n" % hashed
        rows = [
            # before ann's line, ann's line without its end, its end
            (b"", b" ann:%s:Ann" % hashed, b"\n"),
            (b"", b"\tann:%s:Ann" % hashed, b"\n"),
            (b"", b"ann \t:%s:Ann" % hashed, b"\n"),
            (b"", b"ann: %s\t:Ann" % hashed, b"\n"),
            (b"bob:%s:Bob\r" % hashed, b"ann:%s:Ann" % hashed, b"\n"),
            (b"bob:%s:Bob\r\n" % hashed, b"ann:%s:Ann" % hashed, b"\r\n"),
            (b"\n \n", b"ann:%s" % hashed, b"\r"),
            (b"", b"ann:%s:Ann" % hashed, b""),
        ]
        for before, line, end in rows:
            last_row = end == b""
            old = first + before + line + end + (b"" if last_row else last)
            with self.subTest(line=line, end=end):
                write(self.pw, old)
                self.assertEqual(pwkeeper("-check", self.pw, "ann", "secret").stdout, b"Correct\n")
                self.expect(["-adduser", self.pw, "ann", "other", "A"], 4,
                            'pwkeeper:  Error: Entry for user "ann" already in password file\n')
                self.assertEqual(read(self.pw), old)
                self.expect(["-passwd", self.pw, "ann", "n3w"], 0, "")
                # The record takes the old one's place, with its real name and line end.
                new = read(self.pw)
                ann = re.search(rb"ann:([./0-9A-Za-z]{13}):", new)
                self.assertIsNotNone(ann, new)
                rest = b":Ann" if line.endswith(b":Ann") else b":"
                self.assertEqual(new, first + before + b"ann:" + ann.group(1) + rest + end
                                 + (b"" if last_row else last))
                self.assertEqual(pwkeeper("-check", self.pw, "ann", "n3w").stdout, b"Correct\n")
                self.assertEqual(pwkeeper("-check", self.pw, "ann", "secret").stdout, b"Incorrect\n")
                self.expect(["-deluser", self.pw, "ann"], 0, "")
                self.assertEqual(read(self.pw), first + before + (b"" if last_row else last))
                self.assertEqual(pwkeeper("-check", self.pw, "ann", "n3w").returncode, 6)
                for user in ("cy",) + (("dee",) if not last_row else ()) + (("bob",) if b"bob" in before else ()):
                    self.assertEqual(pwkeeper("-check", self.pw, user, "secret").stdout, b"Correct\n", user)

    def test_lines_the_server_cannot_read_are_told_with_their_number(self):
        old = (b"# the staff\n"       # no ':': no record
               b"ann\n"
               b"bob:abcdefghijklm:Bob\n"
               b"\n"
               b" :abcdefghijklm:nobody\n"
               + b"u" * 256 + b":abcdefghijklm:\n"
               + b"cy:" + b"h" * 400 + b":\n"
               b"dee")
        write(self.pw, old)
        told = "".join(UNUSABLE % (line, self.pw, why) for line, why in (
            (1, "no ':' after the user name"), (2, "no ':' after the user name"),
            (5, "no user name before the ':'"), (6, "a user name longer than 255 characters"),
            (7, "an encrypted password longer than 383 characters"), (8, "no ':' after the user name")))
        # ann and dee have no record: ann is added; cy has one, which never matches.
        self.expect(["-adduser", self.pw, "ann", "pw", "Ann"], 0, told)
        self.assertTrue(read(self.pw).startswith(old + b"\nann:"))
        self.expect(["-check", self.pw, "cy", "x"], 6, told + 'pwkeeper:  Error: The record of user "cy" cannot be '
                    "checked: it is no hash that the system's crypt makes\n")
        self.expect(["-deluser", self.pw, "dee"], 4,
                    told + 'pwkeeper:  Error: Entry for user "dee" not found in password file\n')
        # What is told is what was read, before the edit.
        self.expect(["-deluser", self.pw, "cy"], 0, told)
        self.assertNotIn(b"cy:", read(self.pw))

    def test_a_password_longer_than_eight_characters_is_said_to_count_by_its_first_eight(self):
        write(self.pw, b"")
        for action, user, password, warned in (("-adduser", "ann", "abcdefgh", False),
                                               ("-adduser", "bob", "wonderland", True),
                                               ("-passwd", "ann", "looking-glass", True),
                                               ("-passwd", "bob", "tea", False)):
            with self.subTest(action=action, password=password):
                words = [action, self.pw, user, password] + (["Name"] if action == "-adduser" else [])
                self.expect(words, 0, DES_WARNING % user if warned else "")
        self.assertEqual(pwkeeper("-check", self.pw, "ann", "looking-XY").stdout, b"Correct\n")
        self.assertEqual(pwkeeper("-check", self.pw, "ann", "looking-").stdout, b"Incorrect\n")

    def test_adduser_real_names_and_the_kept_backup(self):
        write(self.pw, b"", 0o640)
        self.run_ok("-adduser", self.pw, "ann", "pw", "Ann", "Q.", "Smith:", "room", "4")
        self.assertEqual(read(self.pw + ".bak"), b"", "the old empty file is the backup")
        done = self.run_ok("-adduser", self.pw, "bob", "pw", stdin=b"Bob  Jones\n")
        self.assertEqual(done.stderr.decode(), "pwkeeper: Real name: ")
        self.run_ok("-adduser", self.pw, "cy", "pw", stdin=b"\n")
        self.run_ok("-adduser", self.pw, "dee", "pw", "")
        got = records(self.pw)
        self.assertEqual(list(got), ["ann", "bob", "cy", "dee"], "new users stand at the end")
        self.assertEqual(got["ann"][1], "Ann Q. Smith: room 4")
        self.assertEqual(got["bob"][1], "Bob  Jones")
        self.assertEqual(got["cy"][1], "")
        self.assertEqual(got["dee"][1], "")
        self.assertTrue(read(self.pw).endswith(b":\n"))
        self.assertEqual(stat.S_IMODE(os.stat(self.pw).st_mode), 0o640)
        self.no_tmp()

    def test_without_a_terminal_a_password_comes_only_from_the_command_line(self):
        # Each run is in a session of its own with standard input a pipe: a
        # password typed into the pipe is no answer to the no-echo question.
        old = b"ann:abcdefghijklm:Ann\n"
        new = os.path.join(self.dir, "new")
        rows = [
            # words after the action and file, standard input, status, standard error
            ("-adduser", ["carl"], b"secret\nsecret\nCarl C\n", 1, NO_PASSWORD),
            ("-adduser", [], b"carl\nsecret\nsecret\nCarl C\n", 1, "pwkeeper: Username: " + NO_PASSWORD),
            ("-passwd", ["ann"], b"secret\nsecret\n", 1, NO_PASSWORD),
            ("-check", ["ann"], b"secret\nsecret\n", 1, NO_PASSWORD),
            ("-create", ["secret"], b"", 1,
             "pwkeeper:  Error: Too many words for -create: it takes the password file only\n" + USAGE),
            ("-adduser", ["carl", "secret"], b"Carl C\n", 0, "pwkeeper: Real name: "),
            ("-adduser", ["carl", "secret", "Carl", "C"], b"", 0, ""),
            ("-passwd", ["ann", "secret"], b"", 0, ""),
            ("-check", ["ann", "abcdefgh"], b"", 6, ""),
            ("-create", [], b"", 0, ""),
        ]
        for action, words, stdin, status, err in rows:
            with self.subTest(action=action, words=words):
                write(self.pw, old)
                for name in (self.pw + ".bak", new):
                    if os.path.exists(name):
                        os.unlink(name)
                target = new if action == "-create" else self.pw
                done = self.expect([action, target] + words, status, err, stdin=stdin)
                self.no_tmp()
                if status != 0:
                    self.assertEqual(read(self.pw), old)
                    self.assertFalse(os.path.exists(self.pw + ".bak"))
                    self.assertFalse(os.path.exists(new))
                elif action == "-create":
                    self.assertEqual(read(new), b"")
                else:
                    user = words[0]
                    self.assertEqual(pwkeeper("-check", self.pw, user, "secret").returncode, 0, user)
                    self.assertEqual(records(self.pw)[user][1], "Carl C" if user == "carl" else "Ann")
                    self.assertEqual(read(self.pw + ".bak"), old)
                self.assertEqual(done.stdout, b"Incorrect\n" if status == 6 else b"")

    def test_passwd_keeps_the_rest_and_later_lines_of_the_user(self):
        old = [b"an:abcdefghijklm:An\n", b"ann:abcdefghijklm::x: y \t z\n", b"bob:x:\n",
               b"ann:second:line\n", b"cy:nothing-after"]
        write(self.pw, b"".join(old), 0o666)
        self.run_ok("-passwd", self.pw, "ann", "secret999")
        now = read(self.pw).split(b"\n")
        self.assertRegex(now[1], rb"^ann:[./0-9A-Za-z]{26}::x: y \t z$")
        self.assertEqual(b"\n".join(now[:1] + now[2:]), b"".join(old[:1] + old[2:]))
        self.assertEqual(stat.S_IMODE(os.stat(self.pw).st_mode), 0o666, "the bits stay, whatever the umask")
        self.assertEqual(pwkeeper("-check", self.pw, "ann", "secret999").returncode, 0)
        self.run_ok("-passwd", self.pw, "cy", "x")
        self.assertRegex(read(self.pw).split(b"\n")[-1], rb"^cy:[./0-9A-Za-z]{13}:$")

    def test_a_last_line_without_newline_stays_apart_from_the_new_record(self):
        write(self.pw, b"bob:abcdefghijklm:Bob")
        self.run_ok("-adduser", self.pw, "ann", "pw", "Ann")
        lines = read(self.pw).split(b"\n")
        self.assertEqual(lines[0], b"bob:abcdefghijklm:Bob")
        self.assertTrue(lines[1].startswith(b"ann:"))
        self.assertEqual(lines[2], b"")

    def test_size_check(self):
        # A file that grows while the run reads it (a writer that takes no
        # lock): the new file is larger than expected, so the old one stays
        # and the temporary file is removed.
        old = b"ann:abcdefghijklm:Ann\ncy:x:\n"
        added = b"bob:abcdefghijklm:\n"
        write(self.pw, old)
        proc = subprocess.Popen([program("pwkeeper"), "-deluser", self.pw], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            # The file is open and its size taken before the question.
            self.assertIn(b"Username: ", read_until(proc, b"Username: "))
            with open(self.pw, "ab") as f:
                f.write(added)
            out, err = proc.communicate(b"ann\n", timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 5)
        # The 28 bytes less Ann's 22 are expected; the 19 bytes of the line
        # added come too.
        self.assertEqual(err.decode(), "pwkeeper:  Error: new file size 25 doesn't match expected 6\n%s"
                         % INTACT)
        self.no_tmp()
        self.assertEqual(read(self.pw), old + added)
        self.assertFalse(os.path.lexists(self.pw + ".bak"))


class SafeEditing(Case):
    def test_salts_are_random_not_the_clock(self):
        # Runs in the same second would share a salt made from the clock.
        names = [os.path.join(self.dir, "pw%d" % i) for i in range(8)]
        for name in names:
            write(name, b"")
        procs = [subprocess.Popen([program("pwkeeper"), "-adduser", name, "ann", "same", "A"],
                                  stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
                 for name in names]
        for p in procs:
            p.communicate(timeout=60)
            self.assertEqual(p.returncode, 0)
        salts = {records(name)["ann"][0][:2] for name in names}
        self.assertGreaterEqual(len(salts), 7, salts)

    def test_names_that_forge_or_break_records_are_refused(self):
        old = b"ann:abcdefghijklm:Ann\n"
        write(self.pw, old)
        # A name the server would read otherwise: cut at a ':' or a line end,
        # blanks around it dropped, too long to be read whole.
        for name in ("x:y", "x\nroot", "x\rroot", "root\n", " ann", "ann\t", "an n ", "u" * 256):
            for args in (["-adduser", self.pw, name, "pw", "X"], ["-passwd", self.pw, name, "pw"],
                         ["-deluser", self.pw, name], ["-check", self.pw, name, "pw"]):
                self.expect(args, 1, REFUSED_NAME)
        # The same names typed at the question.
        for typed in (b"x:y\n", b"x\rroot\n", b"\tann\n"):
            done = self.expect(["-adduser", self.pw], 1, stdin=typed)
            self.assertEqual(done.stderr.decode(), "pwkeeper: Username: " + REFUSED_NAME)
        # Line breaks in the real name, given or typed.
        refused = "pwkeeper:  Error: Invalid real name (it holds CR or LF)\n"
        self.expect(["-adduser", self.pw, "bob", "pw", "Bob", "x\nroot::"], 1, refused)
        self.expect(["-adduser", self.pw, "bob", "pw", "Bob\r"], 1, refused)
        self.expect(["-adduser", self.pw, "bob", "pw"], 1, "pwkeeper: Real name: " + refused,
                    stdin=b"Bob\rroot::\n")
        self.assertEqual(read(self.pw), old)
        self.no_tmp()
        self.assertEqual(os.listdir(self.dir), ["pw"])
        # Longer names than sixteen characters are read whole, blanks inside too.
        self.run_ok("-adduser", self.pw, "seventeen-letters", "pw", "S")
        self.run_ok("-adduser", self.pw, "ann lee", "pw", "A")
        self.assertEqual(pwkeeper("-check", self.pw, "seventeen-letters", "pw").returncode, 0)
        self.assertEqual(pwkeeper("-check", self.pw, "ann lee", "pw").returncode, 0)

    def test_long_lines_are_read_whole(self):
        # The tail of a long line is no record of its own.
        long_line = b"bob:" + b"x" * 195 + b"ann:forged:tail\n"
        write(self.pw, long_line + b"cy:abcdefghijklm:\n")
        self.expect(["-deluser", self.pw, "ann"], 4)
        self.expect(["-passwd", self.pw, "ann", "pw"], 4)
        self.run_ok("-adduser", self.pw, "ann", "pw", "Ann")
        self.assertTrue(read(self.pw).startswith(long_line + b"cy:abcdefghijklm:\nann:"))
        self.run_ok("-deluser", self.pw, "cy")
        self.run_ok("-passwd", self.pw, "ann", "other")
        self.assertTrue(read(self.pw).startswith(long_line + b"ann:"))

    def test_an_old_temporary_file_is_removed_not_followed(self):
        victim = os.path.join(self.dir, "victim")
        write(victim, b"victim\n", 0o600)
        write(self.pw, b"", 0o640)
        os.symlink(victim, self.pw + ".tmp")
        self.run_ok("-adduser", self.pw, "ann", "pw", "Ann")
        self.assertEqual(read(victim), b"victim\n")
        self.assertEqual(stat.S_IMODE(os.stat(victim).st_mode), 0o600)
        self.assertIn("ann", records(self.pw))
        self.assertEqual(stat.S_IMODE(os.stat(self.pw).st_mode), 0o640)
        self.no_tmp()
        write(self.pw + ".tmp", b"stale junk\n")
        self.run_ok("-deluser", self.pw, "ann")
        self.assertEqual(read(self.pw), b"")
        self.no_tmp()

    def test_a_backup_that_cannot_be_replaced_leaves_the_file_alone(self):
        old = b"ann:abcdefghijklm:Ann\n"
        write(self.pw, old)
        os.mkdir(self.pw + ".bak")
        write(os.path.join(self.pw + ".bak", "busy"), b"")
        done = self.expect(["-deluser", self.pw, "ann"], 5)
        self.assertEqual(done.stderr.decode(),
                         'pwkeeper:  Error: Unable to remove old backup "%s.bak" (Is a directory)\n%s'
                         % (self.pw, INTACT))
        self.assertEqual(read(self.pw), old)
        self.no_tmp()

    @unittest.skipUnless(os.geteuid() == 0, "only root gives files to other users")
    def test_an_edited_file_keeps_its_owner_group_and_mode(self):
        nobody = pwd.getpwnam("nobody")
        old = b"ann:abcdefghijklm:Ann\ncy:abcdefghijklm:Cy\n"
        for words, user, present in ((["-adduser", "bob", "pw", "Bob"], "bob", True),
                                     (["-passwd", "ann", "n3w"], "ann", True),
                                     (["-deluser", "ann"], "ann", False)):
            with self.subTest(action=words[0]):
                write(self.pw, old, 0o600)
                os.chown(self.pw, nobody.pw_uid, nobody.pw_gid)
                self.run_ok(words[0], self.pw, *words[1:])
                st = os.stat(self.pw)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                                 (nobody.pw_uid, nobody.pw_gid, 0o600))
                self.assertEqual(user in records(self.pw), present)
                self.assertEqual(read(self.pw + ".bak"), old)
                self.no_tmp()

        # A user who may not give a file away leaves it as it is: here nobody,
        # in a directory it may write, on a file of root's.
        os.chmod(self.dir, 0o777)
        for name in (self.pw, self.pw + ".bak"):
            os.unlink(name)
        write(self.pw, old, 0o644)
        done = subprocess.run([program("pwkeeper"), "-deluser", self.pw, "ann"], user=nobody.pw_uid,
                              group=nobody.pw_gid, extra_groups=[], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60, start_new_session=True)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertEqual(done.stderr.decode(),
                         'pwkeeper:  Error: Unable to give temporary file "%s.tmp" the owner and group '
                         'of "%s" (Operation not permitted)\n' % (self.pw, self.pw))
        self.assertEqual((os.stat(self.pw).st_uid, read(self.pw)), (0, old))
        self.no_tmp()
        self.assertFalse(os.path.exists(self.pw + ".bak"))

    def test_a_full_disk_leaves_the_files_as_they_were_and_no_temporary_file(self):
        disk = os.path.join(self.dir, "disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", disk],
                                 capture_output=True, timeout=30)
        if mounted.returncode != 0:
            # No small disk to fill here: a file size limit makes the
            # writes fail instead.
            self.place_files(disk)
            self.check_failed_writes(disk, [], "File too large", file_size_limit=16)
            return
        try:
            self.place_files(disk)
            filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while os.write(filler, b"x" * 4096) > 0:
                    pass
            except OSError as e:
                self.assertEqual(e.errno, errno.ENOSPC)
            finally:
                os.close(filler)
            self.check_failed_writes(disk, ["filler"], "No space left on device")
        finally:
            subprocess.run(["umount", disk], capture_output=True, timeout=30)

    OLD = b"ann:abcdefghijklm:Ann\ncy:abcdefghijklm:Cy\n"

    def place_files(self, disk):
        write(os.path.join(disk, "pw"), self.OLD)
        write(os.path.join(disk, "pw.bak"), b"the old backup\n")

    def check_failed_writes(self, disk, others, reason, file_size_limit=None):
        """Every edit whose new file cannot be written stops with status 5,
        says why and leaves the file, its backup and the directory as they
        were."""
        pw = os.path.join(disk, "pw")
        for words in (["-adduser", "bob", "pw", "Bob"], ["-passwd", "ann", "n3w"], ["-deluser", "ann"]):
            with self.subTest(action=words[0]):
                self.expect([words[0], pw] + words[1:], 5,
                            'pwkeeper:  Error: Unable to write temporary file "%s.tmp" (%s)\n%s' % (pw, reason, INTACT),
                            file_size_limit=file_size_limit)
                self.assertEqual(read(pw), self.OLD)
                self.assertEqual(read(pw + ".bak"), b"the old backup\n")
                self.assertEqual(sorted(os.listdir(disk)), sorted(others + ["pw", "pw.bak"]))

    @needs("strace (allowed to trace)", present=strace_traces())
    def test_the_new_file_is_synced_and_the_old_one_never_moved_away(self):
        write(self.pw, b"bob:abcdefghijklm:\n")
        log = os.path.join(self.dir, "trace")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # no leak check under ptrace
        done = subprocess.run(["strace", "-f", "-s", "512", "-o", log, "-e",
                               "trace=openat,open,fsync,fdatasync,link,linkat,rename,renameat,"
                               "renameat2,unlink,unlinkat",
                               program("pwkeeper"), "-adduser", self.pw, "ann", "pw", "Ann"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env,
                              start_new_session=True)
        trace = read(log).decode("latin-1") if os.path.exists(log) else ""
        self.assertEqual(done.returncode, 0, done.stderr)
        calls = [re.sub(r"^\d+\s+", "", l) for l in trace.splitlines()]
        # strace shows paths in double quotes.
        pw, tmp, bak = ('"%s"' % self.pw, '"%s.tmp"' % self.pw, '"%s.bak"' % self.pw)

        def index(pattern, after=-1):
            for i, call in enumerate(calls):
                if i > after and re.search(pattern, call):
                    return i
            self.fail("no call like %r in:\n%s" % (pattern, "\n".join(calls)))

        fd = re.search(r"= (\d+)$", calls[index(r"open(at)?\(.*%s, O_WRONLY\|O_CREAT\|O_EXCL\|O_NOFOLLOW"
                                                 % re.escape(tmp))]).group(1)
        synced = index(r"^f(data)?sync\(%s\)\s+= 0" % fd)
        linked = index(r"^link(at)?\(.*%s,.*%s.*= 0" % (re.escape(pw), re.escape(bak)))
        renamed = index(r"^rename(at2?)?\(.*%s,.*%s.*= 0" % (re.escape(tmp), re.escape(pw)))
        self.assertLess(synced, renamed)
        self.assertLess(linked, renamed)
        # Then the directory, so that a crash leaves the new name in place.
        opened = index(r"^open(at)?\(.*\"%s\", O_RDONLY[^)]*O_DIRECTORY.*= \d+$" % re.escape(self.dir), renamed)
        directory = re.search(r"= (\d+)$", calls[opened]).group(1)
        index(r"^f(data)?sync\(%s\)\s+= 0" % directory, opened)
        for call in calls:
            self.assertNotRegex(call, r"^rename(at2?)?\(.*%s," % re.escape(pw), "the file is moved away")

    def test_an_edit_through_a_symbolic_link_changes_the_file_it_names(self):
        # other/pw leads to ../real/pw (from the link's own directory), and pw
        # to other/pw: each edit replaces real/pw, with its temporary file
        # and backup beside it, and the links stay as they were.
        real, other = os.path.join(self.dir, "real"), os.path.join(self.dir, "other")
        os.mkdir(real)
        os.mkdir(other)
        target = os.path.join(real, "pw")
        write(target, b"ann:abcdefghijklm:Ann\n", 0o640)
        links = {os.path.join(other, "pw"): "../real/pw", self.pw: os.path.join(other, "pw")}
        for link, points_to in links.items():
            os.symlink(points_to, link)
        for link in links:
            for words, user, present in ((["-adduser", "bob", "pw", "Bob"], "bob", True),
                                         (["-passwd", "ann", "n3w"], "ann", True), (["-deluser", "bob"], "bob", False)):
                with self.subTest(link=link, action=words[0]):
                    before = read(target)
                    self.run_ok(words[0], link, *words[1:])
                    self.assertEqual({l: os.readlink(l) for l in links}, links)
                    self.assertEqual(user in records(target), present)
                    self.assertEqual(read(target + ".bak"), before)
                    self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640)
                    self.assertEqual(sorted(os.listdir(real)), ["pw", "pw.bak"])
                    self.assertEqual(os.listdir(other), ["pw"])
                    self.assertEqual(sorted(os.listdir(self.dir)), ["other", "pw", "real"])
        self.assertEqual(pwkeeper("-check", self.pw, "ann", "n3w").returncode, 0)

    def test_a_second_edit_says_that_it_waits_for_the_first(self):
        # The message names the file as it was typed, a link to it too.
        write(self.pw, b"ann:abcdefghijklm:Ann\n")
        link = os.path.join(self.dir, "link")
        os.symlink("pw", link)
        for name, user in ((self.pw, "bob"), (link, "cy")):
            with self.subTest(name=name):
                waiting = b'pwkeeper:  Waiting for another edit of password file "%s" to end\n' % name.encode()
                with open(self.pw, "rb") as held:
                    fcntl.flock(held, fcntl.LOCK_EX)  # as an edit in progress holds it
                    proc = subprocess.Popen([program("pwkeeper"), "-adduser", name, user, "pw", "Bob"],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, start_new_session=True)
                    try:
                        self.assertEqual(read_until(proc, waiting), waiting)
                        self.assertIsNone(proc.poll())
                        self.assertNotIn(user, records(self.pw))
                        fcntl.flock(held, fcntl.LOCK_UN)
                        _, err = proc.communicate(timeout=60)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                self.assertEqual((proc.returncode, err), (0, b""))
                self.assertIn(user, records(self.pw))
        self.assertEqual(sorted(records(self.pw)), ["ann", "bob", "cy"])

    def test_an_ending_signal_at_a_question_leaves_no_temporary_file(self):
        old = b"ann:abcdefghijklm:Ann\n"
        write(self.pw, old)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig):
                proc = subprocess.Popen([program("pwkeeper"), "-adduser", self.pw], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                                        preexec_fn=no_core_images)
                try:
                    self.assertIn(b"pwkeeper: Username: ", read_until(proc, b"Username: "))
                    os.kill(proc.pid, sig)
                    proc.wait(timeout=30)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdin.close()
                    proc.stdout.close()
                    proc.stderr.close()
                self.assertEqual(proc.returncode, -sig)
                self.no_tmp()
                self.assertEqual(read(self.pw), old)

    def test_a_directory_that_cannot_be_read_is_locked_all_the_same(self):
        # Write and search permission are all an edit needs. Root reads every
        # directory: the edit runs as nobody then.
        old = b"ann:abcdefghijklm:Ann\n"
        box = os.path.join(self.dir, "box")
        os.mkdir(box)
        pw = os.path.join(box, "pw")
        write(pw, old)
        user = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chmod(self.dir, 0o711)
            for name in (box, pw):
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
            user = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        os.chmod(box, 0o333)
        try:
            done = subprocess.run([program("pwkeeper"), "-adduser", pw, "bob", "pw", "Bob"],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                  start_new_session=True, **user)
        finally:
            os.chmod(box, 0o755)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(records(pw)), ["ann", "bob"])
        self.assertEqual(read(pw + ".bak"), old)
        self.assertEqual(sorted(os.listdir(box)), ["pw", "pw.bak"])

    def test_concurrent_additions_all_land(self):
        write(self.pw, b"")
        users = ["user%02d" % i for i in range(12)]
        procs = [subprocess.Popen([program("pwkeeper"), "-adduser", self.pw, u, "pw" + u, "N"],
                                  stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
                 for u in users]
        for p in procs:
            _, err = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 0, err)
        got = records(self.pw)
        self.assertEqual(sorted(got), users)
        self.assertEqual(len(read(self.pw).splitlines()), len(users))
        for u in users[:3]:
            self.assertEqual(pwkeeper("-check", self.pw, u, "pw" + u).returncode, 0)
        self.no_tmp()


@needs("tmux")
class Questions(Case):
    def on_terminal(self, words, answers):
        """Runs pwkeeper with these words in an 80x24 tmux terminal and gives
        each answer as soon as its question (the text and how many times it
        has shown) is on the screen; the answer INTERRUPT types Ctrl-C. The
        status and the screen at the end."""
        conf = os.path.join(self.dir, "tmux.conf")
        write(conf, b"")
        tmux = ["tmux", "-S", os.path.join(self.dir, "socket"), "-f", conf]
        done = os.path.join(self.dir, "done")
        # Ctrl-C reaches the shell too: it ignores it, pwkeeper does not.
        command = "trap '' INT; (trap - INT; exec %s %s); echo status=$? > %s; exec sleep 120" % (
            shlex.quote(program("pwkeeper")), " ".join(shlex.quote(w) for w in words),
            shlex.quote(done))
        env = dict(os.environ, TERM="xterm")
        subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "24", "-s", "pw", command],
                       check=True, env=env, timeout=30)

        def screen():
            return subprocess.run(tmux + ["capture-pane", "-p", "-t", "pw"], capture_output=True,
                                  timeout=10, check=True).stdout.decode("latin-1")

        try:
            # The pane shows no blanks at the ends of its lines.
            for question, count, keys in answers:
                self.assertTrue(wait_for(lambda: screen().count(question) >= count, timeout=30),
                                "no %r on:\n%s" % (question, screen()))
                if keys is INTERRUPT:
                    subprocess.run(tmux + ["send-keys", "-t", "pw", "C-c"], check=True, timeout=10)
                    continue
                if keys:
                    subprocess.run(tmux + ["send-keys", "-t", "pw", "-l", keys], check=True, timeout=10)
                subprocess.run(tmux + ["send-keys", "-t", "pw", "Enter"], check=True, timeout=10)
            self.assertTrue(wait_for(lambda: os.path.exists(done), timeout=30), screen())
            question, _, keys = answers[-1]
            last = question if keys is INTERRUPT else (question + " " + keys).rstrip()
            self.assertTrue(wait_for(lambda: last in screen(), timeout=30), screen())
            shown = screen()
        finally:
            subprocess.run(tmux + ["kill-server"], capture_output=True, timeout=10)
        return read(done), [l.rstrip() for l in shown.splitlines() if l.strip()]

    def test_password_questions_on_a_terminal_echo_nothing(self):
        write(self.pw, b"")
        status, lines = self.on_terminal(["-adduser", self.pw], [
            ("pwkeeper: Username:", 1, "ann"),
            ("Password:", 1, "Zebra-1x"),
            ("Verify:", 1, "Zebra-2x"),
            ("Password:", 2, "Zebra-1x"),
            ("Verify:", 2, "Zebra-1x"),
            ("pwkeeper: Real name:", 1, "Ann Smith"),
        ])
        self.assertNotIn("Zebra", "\n".join(lines))
        # Every question begins with the program's name.
        self.assertEqual(lines, ["pwkeeper: Username: ann", "pwkeeper: Password:", "pwkeeper: Verify:",
                                 "pwkeeper:  Mismatch, type password again", "pwkeeper: Password:",
                                 "pwkeeper: Verify:", "pwkeeper: Real name: Ann Smith"])
        self.assertEqual(status, b"status=0\n")
        self.assertEqual(pwkeeper("-check", self.pw, "ann", "Zebra-1x").returncode, 0)
        self.assertEqual(records(self.pw)["ann"][1], "Ann Smith")

    def test_ctrl_c_at_the_password_question_leaves_no_temporary_file(self):
        old = b"ann:abcdefghijklm:Ann\n"
        write(self.pw, old)
        status, lines = self.on_terminal(["-adduser", self.pw, "bob"], [("Password:", 1, INTERRUPT)])
        self.assertEqual(status, b"status=%d\n" % (128 + signal.SIGINT))
        self.no_tmp()
        self.assertEqual(read(self.pw), old)

    def test_an_empty_password_typed_at_the_terminal_is_kept(self):
        write(self.pw, b"")
        status, lines = self.on_terminal(["-adduser", self.pw, "dee"], [
            ("Password:", 1, ""), ("Verify:", 1, ""), ("pwkeeper: Real name:", 1, "Dee")])
        self.assertEqual(status, b"status=0\n")
        self.assertIn((EMPTY_WARNING % "dee").rstrip(), lines)
        self.assertEqual(read(self.pw), b"dee::Dee\n")


if __name__ == "__main__":
    unittest.main()

"""What vexad's processes ask of the system, watched with strace: a serving
child finds the default user and group, the time zone and the suffix table
ready in the parent; it examines a document once and sets each phase's
alarm once; a script is started without copying the serving child; a listing
of 1,000 files goes out in a few large writes, byte for byte as it always
read; and the parent's loop makes no calls beyond waiting, accepting,
forking and reaping."""
import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2eutil  # noqa: E402
from e2eutil import http_request, wait_for, wait_port  # noqa: E402

VEXAD = e2eutil.program("vexad")
GOLDEN = os.path.join(os.path.dirname(__file__), "golden", "listing-1000.html")
ICONS = ["AddBlankIcon /icons/blank.gif", "AddUnknownIcon /icons/unknown.gif ???",
         "AddParentIcon /icons/back.gif UP", "AddDirIcon /icons/directory.gif DIR",
         "AddIcon /icons/text.gif TXT text/*", "AddIcon /icons/image.gif IMG image/*",
         "AddIcon /icons/compressed.gif GZP x-gzip", "AddIcon /icons/binary.gif BIN binary"]
# Names of every kind of suffix the listing looks up: bound ones in their own
# and in other cases, several suffixes, unbound ones and none.
SUFFIXES = [".html", ".HTML", ".txt", ".TXT", ".gif", ".JPEG", ".jpeg", ".ps", ".PS", ".tar.gz", ".ps.Z",
            ".c", ".C", ".xyz", "", ".html.en", "_v1.txt", ",old.gif", ".Gz", ".mime"]


def make_listing_tree(docs):
    """docs/many: 1,000 entries (files of all kinds, a few directories, HTML
    pages with titles, a README and descriptions), each of a fixed size and
    date."""
    many = os.path.join(docs, "many")
    os.makedirs(many)
    when = 1700000000
    for i in range(1000):
        if i % 97 == 0:
            path = os.path.join(many, "dir%03d" % i)
            os.mkdir(path)
        else:
            suffix = SUFFIXES[i % len(SUFFIXES)]
            path = os.path.join(many, "f%03d%s" % (i, suffix))
            with open(path, "w") as f:
                if suffix.lower().startswith(".html"):
                    f.write("<TITLE>Page %d</TITLE>\n" % i)
                f.write("x" * (i * 37 % 5000))
        os.utime(path, (when + i * 3607, when + i * 3607))
    with open(os.path.join(many, "README"), "w") as f:
        f.write("A directory of many files.\n")
    with open(os.path.join(many, ".kiv_descript"), "w") as f:
        f.write("Description *.gif A picture\nDescription f001.HTML Upper case page\n")
    for name in ("README", ".kiv_descript"):
        os.utime(os.path.join(many, name), (when, when))
    os.utime(many, (when, when))


class TracedServer(e2eutil.VexadServer):
    """vexad under strace -ff (one trace file per process), in the zone UTC,
    with a root that a serving child running as nobody can read."""

    def __init__(self, lines=(), rules=(), prepare=None):
        self.pid = None

        def readable(root):
            e2eutil.readable_to_all(root)
            if prepare:
                prepare(root)

        super().__init__(lines, readable, rules)

    def start(self):
        self.traces = os.path.join(self.root, "trace")
        env = dict(os.environ, TZ="UTC")

        def launch(port):
            for name in os.listdir(self.root):
                if name.startswith("trace."):
                    os.unlink(os.path.join(self.root, name))
            return subprocess.Popen(["strace", "-ff", "-q", "-s", "256", "-o", self.traces, VEXAD, "-r", self.conf,
                                     "-nobg", "-p", str(port)], cwd=self.root, env=env, stdin=subprocess.DEVNULL)

        def ready(proc, port):
            # The pid file names vexad, not strace.
            self.pid = e2eutil.await_pid_file(proc, port, self.pid_file, timeout=60)
            return self.pid is not None and wait_port(port, proc=proc, timeout=30)

        proc, port = e2eutil.start_on_free_port(launch, ready)
        if port is None:
            self.proc = proc
            self.close()
            raise AssertionError("vexad did not start under strace")
        return proc, port

    def trace(self, pid):
        with open("%s.%d" % (self.traces, pid), errors="replace") as f:
            return f.read()

    def children(self):
        """The process ids traced besides the parent."""
        prefix = os.path.basename(self.traces) + "."
        return [int(name[len(prefix):]) for name in os.listdir(self.root)
                if name.startswith(prefix) and int(name[len(prefix):]) != self.pid]

    def serve(self, request):
        """Sends the request; the reply and the trace of the child that
        served it, once it has ended."""
        before = set(self.children())
        reply = http_request(self.port, request)
        found = []

        def ended():
            for pid in set(self.children()) - before:
                text = self.trace(pid)
                if request.split(b"\r\n")[0].decode() in text and "+++ exited" in text:
                    found.append(text)
                    return True
            return False

        if not wait_for(ended, timeout=30):
            raise AssertionError("no serving child ended for %r" % request)
        return reply, found[0]

    def close(self):
        # vexad ends on SIGINT, and strace with it; strace alone would only
        # let go of it.
        for sig in (signal.SIGINT, signal.SIGKILL):
            if self.proc.poll() is not None or not self.pid:
                break
            try:
                os.kill(self.pid, sig)
                self.proc.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                pass
        super().close()


def calls(text, name):
    """The lines of a trace that call `name`."""
    return [line for line in text.splitlines() if re.match(r"%s\(" % name, line)]


def replies(text, request):
    """The writes on the connection whose request began with `request` (its
    descriptor is the one the request was read from)."""
    fd = re.search(r'^read\((\d+), "%s' % re.escape(request), text, re.M).group(1)
    return [line for line in text.splitlines() if re.match(r"(sendto|write|writev|sendmsg)\(%s," % fd, line)]


@e2eutil.needs("strace")
class ServingChild(unittest.TestCase):
    def test_a_small_file_asks_little_of_the_system(self):
        def prepare(root):
            with open(os.path.join(root, "docs", "small.bin"), "wb") as f:
                f.write(os.urandom(1024))

        with TracedServer(["DNSLookup Off", "IdentityCheck Off"], prepare=prepare) as server:
            reply, child = server.serve(b"GET /small.bin HTTP/1.0\r\n\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.0 200 "), reply[:80])
            self.assertEqual(len(reply.partition(b"\r\n\r\n")[2]), 1024)
            # The parent prepared the users, groups and zone: none of their
            # files is read here, and no name is looked up.
            for name in ("/etc/passwd", "/etc/group", "/etc/nsswitch.conf", "/etc/localtime", "/etc/hosts",
                         "nscd"):
                self.assertFalse(name in child, "the serving child reads %s" % name)
            # The document is examined by name once.
            document = os.path.join(server.root, "docs", "small.bin")
            by_name = [line for line in child.splitlines()
                       if re.match(r"(stat|lstat|newfstatat|statx|fstatat64)\(", line) and '"%s"' % document in line]
            self.assertEqual(len(by_name), 1, "\n".join(by_name))
            # Each phase (reading, replying, logging) sets its alarm once,
            # and the alarm's handler is never set again.
            self.assertEqual(len([c for c in calls(child, "alarm") if not c.startswith("alarm(0)")]), 3,
                             "\n".join(calls(child, "alarm")))
            self.assertEqual([c for c in calls(child, "rt_sigaction") if "SIGALRM" in c], [])
            # The header section and the document go out together.
            self.assertEqual(len(replies(child, "GET /small.bin")), 1, "\n".join(replies(child, "GET /small.bin")))

    def test_a_script_starts_without_a_copy_of_the_serving_child(self):
        def prepare(root):
            cgi = os.path.join(root, "cgi-bin")
            os.mkdir(cgi)
            with open(os.path.join(cgi, "hello.cgi"), "w") as f:
                f.write("#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello\\n'\n")
            os.chmod(os.path.join(cgi, "hello.cgi"), 0o755)

        with TracedServer(["DNSLookup Off"], rules=["Exec /cgi-bin/* @ROOT@/cgi-bin/*"], prepare=prepare) as server:
            reply, child = server.serve(b"GET /cgi-bin/hello.cgi HTTP/1.0\r\n\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.0 200 "), reply[:80])
            self.assertTrue(reply.endswith(b"\r\n\r\nhello\n"), reply)
            # The script's process shares the serving child's memory until
            # it executes the script: nothing of the child is copied.
            starts = [c for c in child.splitlines() if re.match(r"(clone|clone3|fork|vfork)\(", c)]
            self.assertEqual(len(starts), 1, "\n".join(starts))
            self.assertIn("CLONE_VM", starts[0])
            self.assertIn("CLONE_VFORK", starts[0])

    def test_a_listing_of_1000_files_reads_as_it_did_and_goes_out_in_a_few_writes(self):
        def prepare(root):
            make_listing_tree(os.path.join(root, "docs"))

        with TracedServer(["DNSLookup Off"] + ICONS, prepare=prepare) as server:
            reply, child = server.serve(b"GET /many/ HTTP/1.0\r\n\r\n")
            head, _, body = reply.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.0 200 "), head)
            with open(GOLDEN, "rb") as f:
                self.assertEqual(body, f.read())
            writes = replies(child, "GET /many/")
            self.assertLessEqual(len(writes), 4, "\n".join(w[:60] for w in writes))


@e2eutil.needs("strace")
class ParentLoop(unittest.TestCase):
    def test_the_parent_waits_accepts_forks_and_reaps_only(self):
        with TracedServer(["DNSLookup Off"]) as server:
            for _ in range(3):
                server.serve(b"GET / HTTP/1.0\r\n\r\n")
            parent = server.trace(server.pid)
            # From the first wait on: no clock, no signal masks, no files.
            loop = parent[parent.index("pselect6("):]
            names = {re.match(r"(\w+)\(", line).group(1) for line in loop.splitlines()
                     if re.match(r"\w+\(", line)}
            self.assertLessEqual(names, {"pselect6", "accept4", "clone", "clone3", "close", "read", "wait4"},
                                 loop)


if __name__ == "__main__":
    unittest.main()

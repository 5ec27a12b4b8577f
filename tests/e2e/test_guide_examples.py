"""The guide's examples (docs/*.md) run as a reader would type them, so that a
page that no longer matches the programs fails here.

Marked blocks of a page, taken in page order:
- ```<language> file=<path>``` : the block is written to <path>; a text that
  starts with "#!" is made executable;
- ```sh example``` : the commands run in bash -e, with the programs on PATH
  as the guide has them: installed (`cmake --install`, into a temporary
  prefix); what they leave running ends with the page. An example may leave
  no error-log line that reports a fault ([ERROR]) in the page's error logs
  (the files whose names hold "error");
- ```output``` right after an example: what the example writes on standard
  output. A line "..." stands for any lines, "..." inside a line for any text;
  trailing blanks (and CR) are not compared.
In every block /srv/vexa stands for a fresh directory of the page, /usr/local
for the prefix the programs were installed into, and the ports 8080 to 8089
for free ports on 127.0.0.1. Other fenced blocks are only shown."""
import glob
import os
import random
import re
import signal
import subprocess
import tempfile
import unittest

import e2eutil

DOCS = os.path.join(e2eutil.SOURCE_DIR, "docs")
SITE = "/srv/vexa"
PREFIX = "/usr/local"
PORT = re.compile(r"\b808\d\b")
FENCE = re.compile(r"^```(.*)$")
BLOCK_SECONDS = 60
FAULT = re.compile(r"^\[[^]]*\] \[ERROR\] ")


def marked_blocks(path):
    """(kind, argument, text, line) of the marked blocks of a page, where kind
    is "file", "example" or "output". A fence whose words mark nothing known
    is an error, so that a misspelt mark does not drop an example quietly."""
    found = []
    with open(path) as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        words = opening.group(1).split()
        start = i + 1
        i = start
        while i < len(lines) and lines[i] != "```":
            i += 1
        if i == len(lines):
            raise AssertionError("%s:%d: the block is not closed" % (path, start))
        text = "\n".join(lines[start:i]) + "\n"
        i += 1
        if words == ["sh", "example"]:
            found.append(("example", None, text, start))
        elif words == ["output"]:
            found.append(("output", None, text, start))
        elif len(words) == 2 and words[1].startswith("file="):
            found.append(("file", words[1][len("file="):], text, start))
        elif len(words) > 1:
            raise AssertionError("%s:%d: unknown block mark %r" % (path, start, opening.group(1)))
    return found


def output_pattern(expected):
    """A regular expression for an output block ("..." as described above)."""
    parts = []
    for line in expected.rstrip("\n").split("\n"):
        if line.strip() == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            # In a longer run of dots the last three are the wildcard.
            pieces = re.split(r"\.\.\.(?!\.)", line.rstrip())
            parts.append(".*?".join(re.escape(piece) for piece in pieces) + r"\n")
    return re.compile(r"\A" + "".join(parts) + r"\Z")


def normalized(text):
    """Output as it is compared: trailing blanks and CR off every line, no
    trailing empty lines, one final line end."""
    lines = [line.rstrip() for line in text.replace("\r\n", "\n").split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines) + "\n" if lines else ""


def ephemeral_range():
    """The ports the system hands out by itself (to a bind to port 0, to an
    outgoing connection)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(word) for word in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999  # Linux's default


def distinct_free_ports(count):
    """Free ports outside the system's own range and 8080-8089. A page binds
    them many seconds later: a port of the system's range may have gone to an
    outgoing connection by then, one outside it only to a program that asks
    for that very port."""
    low, high = ephemeral_range()
    outside = [p for p in range(1024, 65536) if not low <= p <= high and not 8080 <= p <= 8089]
    candidates = iter(random.sample(outside, len(outside)))
    ports = []
    while len(ports) < count:
        # The system's pick once its range leaves too few ports outside it.
        port = e2eutil.free_port(candidates=candidates) or e2eutil.free_port()
        if port not in ports and not 8080 <= port <= 8089:
            ports.append(port)
    return ports


def all_processes():
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


class Page:
    """One page's run: its directory, its ports and what its examples left,
    with the programs installed under `prefix`."""

    def __init__(self, prefix):
        self.dir = e2eutil.TempDir(prefix="vexa-guide-")
        e2eutil.readable_to_all(self.dir.path)
        self.prefix = prefix
        self.ports = dict(zip(range(8080, 8090), distinct_free_ports(10)))
        self.groups = []  # the process group of every example run
        self.fault_lines_seen = {}  # error log: the number of its fault lines seen so far
        self.env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", ""),
                        HOME=self.dir.path, LC_ALL="C")

    def local(self, text):
        text = text.replace(SITE, self.dir.path).replace(PREFIX, self.prefix)
        return PORT.sub(lambda m: str(self.ports[int(m.group(0))]), text)

    def write_file(self, name, text):
        path = self.local(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(self.local(text))
        os.chmod(path, 0o755 if text.startswith("#!") else 0o644)

    def run(self, script):
        """Runs an example; (status, standard output, standard error)."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(["bash", "-e", "-c", self.local(script)], cwd=self.dir.path, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True)
            self.groups.append(proc.pid)
            try:
                status = proc.wait(timeout=BLOCK_SECONDS)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                raise
            out.seek(0)
            err.seek(0)
            return status, out.read().decode(errors="replace"), err.read().decode(errors="replace")

    def new_fault_lines(self):
        """The error-log lines that report a fault ([ERROR]) written since the
        last call, in every error log under the page's directory."""
        new = []
        for top, dirs, files in os.walk(self.dir.path):
            for name in files:
                path = os.path.join(top, name)
                if "error" not in name or not os.path.isfile(path):
                    continue
                with open(path, errors="replace") as f:
                    faults = [line for line in f.read().splitlines() if FAULT.match(line)]
                new += faults[self.fault_lines_seen.get(path, 0):]
                self.fault_lines_seen[path] = len(faults)
        return new

    def close(self):
        # What the examples left running ends with the page: their background
        # jobs, and the servers that detached into sessions of their own.
        for group in self.groups:
            # A group that still has members is the one the example made.
            if any(stat and stat[2] == group for stat in map(e2eutil.proc_stat, all_processes())):
                try:
                    os.killpg(group, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.dir.cleanup()  # and the servers that name its files


class GuideExamples(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.installed = e2eutil.TempDir(prefix="vexa-guide-prefix-")
        e2eutil.readable_to_all(cls.installed.path)
        e2eutil.install(cls.installed.path)

    @classmethod
    def tearDownClass(cls):
        cls.installed.cleanup()

    def run_page(self, name):
        path = os.path.join(DOCS, name)
        blocks = marked_blocks(path)
        self.assertTrue([b for b in blocks if b[0] == "example"], "%s has no examples" % name)
        page = Page(self.installed.path)
        try:
            last = None  # the example an output block belongs to, with its results
            for kind, argument, text, line in blocks:
                where = "%s:%d" % (name, line)
                if kind == "file":
                    page.write_file(argument, text)
                    last = None
                elif kind == "example":
                    status, out, err = page.run(text)
                    self.assertEqual(status, 0, "%s: the example failed\n%s\nstdout:\n%s\nstderr:\n%s"
                                     % (where, text, out, err))
                    self.assertEqual(page.new_fault_lines(), [],
                                     "%s: the example left faults in an error log\n%s" % (where, text))
                    last = (text, out, err)
                else:
                    self.assertIsNotNone(last, "%s: an output block without an example before it" % where)
                    wanted, got = normalized(page.local(text)), normalized(last[1])
                    self.assertRegex(got, output_pattern(wanted), "%s: the output differs\n%s\nstderr:\n%s"
                                     % (where, last[0], last[2]))
                    last = None
        finally:
            page.close()

    def test_every_page_is_checked(self):
        pages = sorted(os.path.basename(p) for p in glob.glob(os.path.join(DOCS, "*.md")))
        self.assertEqual(pages, sorted(PAGES))

    def test_ports_are_free_and_outside_the_systems_own_range(self):
        low, high = ephemeral_range()
        ports = distinct_free_ports(10)
        self.assertEqual(len(set(ports)), 10)
        for port in ports:
            self.assertFalse(low <= port <= high or 8080 <= port <= 8089, port)
            self.assertEqual(e2eutil.free_port(candidates=[port]), port)

    def test_the_port_list_of_the_server_guide_names_the_ports_its_examples_use(self):
        with open(os.path.join(DOCS, "vexad.md")) as f:
            text = f.read()
        said = re.search(r"port 8080 is free \(some examples use (808\d) to (808\d) as well\)", text)
        self.assertIsNotNone(said, "the guide lists the ports its examples use")
        used = set()
        for kind, _, block, _ in marked_blocks(os.path.join(DOCS, "vexad.md")):
            used.update(int(port) for port in PORT.findall(block))
        self.assertEqual(used - {8080}, set(range(int(said.group(1)), int(said.group(2)) + 1)))

    def test_output_blocks_match_as_described(self):
        cases = [
            ("a\nb\n", "a\nb\n", True),
            ("a\n...\nd\n", "a\nb\nc\nd\n", True),
            ("a\n...\nd\n", "a\nd\n", True),
            ("a\n...\nd\n", "a\nb\n", False),
            ("HTTP/1.0 200 ...\n", "HTTP/1.0 200 Document follows\n", True),
            ("HTTP/1.0 200 ...\n", "HTTP/1.0 404 Not found\n", False),
            ("a\n", "a\nb\n", False),
            ("(x) [y]\n", "(x) [y]\n", True),
            ("access....\n", "access.Dec1626\n", True),
            ("access....\n", "access\n", False),
        ]
        for wanted, got, matches in cases:
            with self.subTest(wanted=wanted, got=got):
                self.assertEqual(bool(output_pattern(normalized(wanted)).match(normalized(got))), matches)


PAGES = ["vexad.md", "kiv.md", "tools.md"]
for _page in PAGES:
    setattr(GuideExamples, "test_" + _page.split(".")[0], lambda self, _p=_page: self.run_page(_p))


if __name__ == "__main__":
    unittest.main()

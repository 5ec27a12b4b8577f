"""kiv run as a program on file: fixtures: the source of a document, to standard
output or a file, byte for byte; filter mode; the log file; the exit statuses of
its failures; and the source and a HEAD request over HTTP."""
import gzip
import http.server
import os
import re
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import TempDir, program  # noqa: E402

KIV = program("kiv")
BINARY = b"line one\r\nline two\n\x00\x01\x1b[31m\xff\xfe tail without newline"


def run(args, cwd, stdin=b"", env_extra=None, timeout=30):
    env = dict(os.environ)
    env.pop("KIV_CONFIG", None)
    env.pop("DISPLAY", None)
    env.update(env_extra or {})
    return subprocess.run([KIV] + args, cwd=cwd, input=stdin, capture_output=True, env=env, timeout=timeout)


class KivTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-e2e-")
        self.dir = self.tmp.path
        self.write("data.bin", BINARY)
        self.write("notes.txt", b"hello\nworld\n")
        self.write("page.html", b"<h1>Title</h1>\n<p>Text &amp; more</p>\n")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def test_source_goes_out_byte_for_byte(self):
        for args in (["-source", "data.bin"], ["-source", "file:" + os.path.join(self.dir, "data.bin")]):
            r = run(args, self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, BINARY, args)
        r = run(["-source", "page.html"], self.dir)
        self.assertEqual(r.stdout, self.read("page.html"))

    def test_output_file_replaces_what_was_there(self):
        self.write("out.bin", b"x" * 5000)
        r = run(["-source", "-o", "out.bin", "data.bin"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(self.read("out.bin"), BINARY)
        # -o without a name writes KIV-out.
        r = run(["-source", "data.bin", "-o"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("KIV-out"), BINARY)

    def test_filter_mode_reads_standard_input(self):
        r = run(["-source", "-"], self.dir, stdin=BINARY)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BINARY)
        r = run(["-", "-from", "application/octet-stream", "-o", "f.out"], self.dir, stdin=BINARY)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("f.out"), BINARY)
        # Nothing converts to the wanted format: the run fails (254).
        r = run(["-", "-from", "text/plain", "-to", "text/x-none"], self.dir, stdin=b"text\n")
        self.assertEqual(r.returncode, 254)
        self.assertIn(b"KIV Alert:  Fatal Error 501 Command not Implemented "
                      b"Can't convert from text/plain to text/x-none", r.stderr)
        self.assertEqual(r.stdout, b"")

    def test_plain_text_is_laid_out_and_reference_list_follows_into_an_open_file(self):
        r = run(["-n", "notes.txt"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"hello\nworld\n"), r.stdout)
        r = run(["-listrefs", "-o", "refs.out", "notes.txt"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.read("refs.out").startswith(b"hello\nworld\n"))

    def test_reference_list_of_a_file_and_of_standard_input(self):
        # Each link as written, and its line in the list: TAB, CR and LF
        # taken out, a number that names no letter as U+FFFD.
        links = [
            ("http://127.0.0.1:9/a\tb\nc.html", "http://127.0.0.1:9/abc.html"),
            ("http://127.0.0.1:9/d&#9;e&#13;&#10;f.html", "http://127.0.0.1:9/def.html"),
            ("http://127.0.0.1:9/g.html?x=1&#0;y", "http://127.0.0.1:9/g.html?x=1\ufffdy"),
        ]
        page = "".join('<p><a href="%s">link %d</a>\n' % (href, n) for n, (href, _) in enumerate(links, 1))
        self.write("links.html", page.encode())
        want = "".join("[%d] %s\n" % (n, listed) for n, (_, listed) in enumerate(links, 1)).encode()
        for args, stdin in ((["-n", "-listrefs", "links.html"], b""), (["-n", "-listrefs", "-"], page.encode())):
            with self.subTest(args=args):
                r = run(args, self.dir, stdin=stdin, env_extra={"LC_ALL": "C.UTF-8"})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"link 3", r.stdout)
                self.assertIn(b"\n*** References from this document ***\n" + want, r.stdout)
                self.assertIsNone(re.search(rb"[\x00-\x08\x0b-\x1f\x7f]", r.stdout), r.stdout)

    def test_log_file_names_the_process(self):
        proc = subprocess.Popen([KIV, "-l", "-source", "notes.txt"], cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(out, b"hello\nworld\n")
        log = self.read("KIV-log-%d" % proc.pid).decode()
        self.assertRegex(log, r"^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} local GET file://[^ ]*/notes\.txt\n$")

        proc = subprocess.Popen([KIV, "-l", "mine", "-n", "missing.txt"], cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 254)
        self.assertRegex(self.read("mine-%d" % proc.pid).decode(), r" local FAIL file://[^ ]*/missing\.txt\n$")

    def test_a_local_file_is_read_by_the_last_suffixes_of_its_name(self):
        # Doxygen names its pages so: however many parts, .html makes HTML.
        page = b"<!DOCTYPE html>\n<p>Text <b>bold</b>\n"
        for name in ("a_a_a_a_a_a_a_a_a_a_a_a_a.html", "a_a_a_a_a_a_a_a_a_a_a_a_a_a_a.html",
                     "class_a_1_1_b_1_1_c_1_1_d_1_1_e_1_1_f.html", "x.y.z.a.b.c.d.e.f.g.h.i.j.k.l.m.html"):
            with self.subTest(name=name):
                self.write(name, page)
                r = run(["-n", name], self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, b"   Text bold\n")

    def test_working_directory_with_special_characters(self):
        odd = os.path.join(self.dir, "a #b?c%41 d")
        os.mkdir(odd)
        with open(os.path.join(odd, "doc.txt"), "wb") as f:
            f.write(b"found\n")
        r = run(["-source", "doc.txt"], odd)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"found\n")

    def test_failures_and_their_statuses(self):
        os.mkdir(os.path.join(self.dir, "sub"))
        missing = os.path.join(self.dir, "missing.txt")
        no_dir = os.path.join(self.dir, "no", "such", "dir")
        rules = os.path.join(self.dir, "missing.rules")
        home = {"KIV_HOME": "file:" + os.path.join(self.dir, "notes.txt")}  # what a run goes on to
        cases = [
            (["-source", "missing.txt"], 254,
             ("KIV Alert:  Fatal Error 500 Can't Access Document %s\n"
              "Reason: System call `fopen' failed: No such file or directory\n" % missing).encode()),
            # kiv lists no local directory.
            (["-source", "sub"], 254,
             ("KIV Alert:  Fatal Error 500 Can't Access Document %s (kiv lists no local directory: "
              "give the address of a file in it)\n" % os.path.join(self.dir, "sub")).encode()),
            # A byte of the name that is no letter shows as '?', as kiv shows
            # whatever has none (never as a character an address could hold).
            (["-source", b"caf\xe9.html"], 254,
             ("KIV Alert:  Fatal Error 500 Can't Access Document %s\n"
              % os.path.join(self.dir, "caf?.html")).encode()),
            # No access module takes the address: the run says so.
            (["-n", "foo:bar"], 254, b"kiv cannot follow the link to foo:bar.\n"),
            (["-n", "mailto:someone@127.0.0.1"], 254,
             b"kiv cannot send mail, so the link to mailto:someone@127.0.0.1 is not followed.\n"),
            (["-source", "-o", no_dir, "notes.txt"], 253,
             b"Tessel Browser: Can't open file for writing (%s: No such file or directory)\n" % no_dir.encode()),
            (["-r", rules, "-version"], 255,
             b"Tessel Browser: Can't open rule file (%s: No such file or directory)\n" % rules.encode()),
            (["-dtq", "-version"], 252, b"Tessel Browser: Bad parameter for directory listing -d option (-dtq)\n"),
            (["-dump"], 252, b"Tessel Browser: Bad parameter for directory listing -d option (-dump)\n"),
            (["-source", "-bogus"], 1, b"Tessel Browser: Bad Command Line Argument (-bogus)\n"),
            (["-n", "-p3"], 1, b"Tessel Browser: Page length must be 5 to 200 lines (3)\n"),
            (["-n", "-w", "200"], 1, b"Tessel Browser: Line width must be 10 to 150 columns (200)\n"),
        ]
        for args, status, said in cases:
            with self.subTest(args=args):
                r = run(args, self.dir, env_extra=home)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertIn(said, r.stderr)

    def test_version_and_unreadable_config(self):
        r = run(["-version", "-dtq", "whatever"], self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"KIV Tessel Browser version 2.15 (KIV Library 2.17)\n")
        none = os.path.join(self.dir, "none")
        r = run(["-source", "notes.txt"], self.dir, env_extra={"KIV_CONFIG": none})
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"hello\nworld\n")
        self.assertEqual(r.stderr, b"Tessel Browser: Cant't open rule file (%s: No such file or directory)\n"
                         % none.encode())

    def test_a_failed_write_is_a_failure(self):
        with open("/dev/full", "wb") as full:
            r = subprocess.run([KIV, "-source", "data.bin"], cwd=self.dir, stdout=full,
                               stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(r.returncode, 253)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


CUT_BODY = b"<p>" + b"word " * 200
REDIRECTIONS = {"/see-other": 303, "/temporary": 307, "/permanent": 308}
PACKED = gzip.compress(b"<p>packed words</p>\n", mtime=0)
LONG_BODY = b"<p>within the length</p>\n"
# Replies sent as they stand: an HTTP/1.1 server's chunks, a page packed
# with gzip that nobody asked for, a body longer than its Content-Length,
# and locations with a blank and with ".." above the root.
RAW_REPLIES = {
    "/chunked.html": b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"e\r\n<p>chunks</p>\n\r\n0\r\n\r\n",
    "/packed.html": b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
                    b"Content-Length: %d\r\n\r\n" % len(PACKED) + PACKED,
    "/long.html": b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(LONG_BODY) +
                  LONG_BODY + b"<p>past the length</p>\n",
    "/moved-blank": b"HTTP/1.0 302 Found\r\nLocation: /files/a b.txt\r\n\r\n",
    "/deep/moved-up": b"HTTP/1.0 302 Found\r\nLocation: ../../../doc.txt\r\n\r\n",
}
# A page whose links hold a ':' in their query, or are a query alone, and
# the pages they lead to on the same host.
WIKI_LINKS = {
    "index.php?title=Talk:Main": "/wiki/index.php?title=Talk:Main",
    "go?url=http://example.org/x": "/wiki/go?url=http://example.org/x",
    "list?t=12:30": "/wiki/list?t=12:30",
    "?page=2": "/wiki/Main?page=2",
}
RAW_REPLIES["/wiki/Main"] = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>Main</title>\n" + b"".join(
    b'<p><a href="%s">link %d</a>\n' % (link.encode(), n) for n, link in enumerate(WIKI_LINKS, 1))
for target in WIKI_LINKS.values():
    RAW_REPLIES[target] = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>Target</title>\n"
# Schemes written in other letters, for a Location and for links; the
# server's own address follows each.
SCHEMES = ("HTTP", "Http")
RAW_REPLIES["/schemes/target.html"] = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>Target</title>\n"
# Links of a UTF-8 page as written, and what each is asked as: references
# read, white space around it dropped, letters beyond ASCII as %XX of their
# UTF-8 bytes (python's server then finds the file), resolved against the
# page's BASE (the page is /pages/links.html, its BASE "/").
WRITTEN_LINKS = {
    "caf\u00e9.html": "/caf%C3%A9.html",
    "next.html?a=1&amp;b=2": "/next.html?a=1&b=2",
    "next.html?x=1&amp;y=2&#38;z=3": "/next.html?x=1&y=2&z=3",
    " \n\tnext.html?a=1&copy=2 \n": "/next.html?a=1&copy=2",
    "sub/../next.html": "/next.html",
    "next.html?a=1&#0;b": "/next.html?a=1%EF%BF%BDb",
    "ne&#9;xt&#13;&#10;.html?a=&#13;&#10;1\t2": "/next.html?a=12",
    "ne\txt.h\ntml\r": "/next.html",
}


class ScriptedHandler(QuietHandler):
    """Files of the directory, and besides them a page whose body ends 1000
    bytes before its Content-Length, redirections to /doc.txt and the
    RAW_REPLIES; every request's method and path are recorded."""

    def scripted(self):
        self.server.seen.append((self.command, self.path))
        here = "://127.0.0.1:%d" % self.server.server_address[1]
        if self.path.startswith("/schemes/moved-"):
            scheme = self.path[len("/schemes/moved-"):]
            self.wfile.write(b"HTTP/1.0 302 Found\r\nLocation: %s%s/doc.txt\r\n\r\n" % (
                scheme.encode(), here.encode()))
            self.close_connection = True
            return True
        if self.path == "/schemes/links.html":
            page = b"".join(b'<p><a href="%s%s/schemes/target.html">%s</a>\n' % (
                scheme.encode(), here.encode(), scheme.encode()) for scheme in SCHEMES)
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + page)
            self.close_connection = True
            return True
        if self.path in RAW_REPLIES:
            self.wfile.write(RAW_REPLIES[self.path])
            self.close_connection = True
            return True
        if self.path == "/cut.html":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(CUT_BODY) + 1000))
            self.end_headers()
            self.wfile.write(CUT_BODY)
            return True
        if self.path in REDIRECTIONS:
            self.send_response(REDIRECTIONS[self.path])
            self.send_header("Location", "/doc.txt")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return True
        return False

    def do_GET(self):
        if not self.scripted():
            super().do_GET()

    def do_HEAD(self):
        if not self.scripted():
            super().do_HEAD()


class KivHttpTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-http-")
        with open(os.path.join(self.tmp.path, "doc.txt"), "wb") as f:
            f.write(BINARY)
        handler = lambda *a, **k: ScriptedHandler(*a, directory=self.tmp.path, **k)  # noqa: E731
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.seen = []
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)
        self.tmp.cleanup()

    def test_source_and_head(self):
        url = "http://127.0.0.1:%d/doc.txt" % self.port
        r = run(["-source", url], self.tmp.path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BINARY)
        r = run(["-m", "HEAD", url], self.tmp.path)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The client reads the status line itself; the header lines reach
        # the output as the screen shows text (with -source as they came),
        # and a HEAD reply has no body.
        head = r.stdout.decode("latin-1")
        self.assertIn("\nContent-Length: %d\n" % len(BINARY), head)
        self.assertTrue(head.endswith("\n\n") and "\r" not in head, head)
        r = run(["-source", "-m", "HEAD", url], self.tmp.path)
        self.assertTrue(r.stdout.endswith(b"\r\n\r\n"), r.stdout)

    def test_a_body_cut_before_its_length_fails_the_load(self):
        url = "http://127.0.0.1:%d/cut.html" % self.port
        reason = b"reply ended after %d of its %d body bytes" % (len(CUT_BODY), len(CUT_BODY) + 1000)
        for args, came in ((["-n"], b"word word"), (["-source"], CUT_BODY)):
            with self.subTest(args=args):
                r = run(args + [url], self.tmp.path)
                self.assertEqual(r.returncode, 254, r.stderr)
                self.assertIn(b"KIV Alert:  Fatal Error Bad, Incomplete, or Unknown  Response " + reason, r.stderr)
                self.assertIn(came, r.stdout)  # what came before the cut was written

    def test_what_kiv_cannot_take_fails_and_the_body_ends_at_its_length(self):
        base = "http://127.0.0.1:%d" % self.port
        os.mkdir(os.path.join(self.tmp.path, "files"))
        with open(os.path.join(self.tmp.path, "files", "a b.txt"), "wb") as f:
            f.write(b"a name with a blank\n")
        alert = b"KIV Alert:  Fatal Error Bad, Incomplete, or Unknown  Response "
        # args, path: exit status, what stdout is (bytes) or holds (str), what
        # stderr holds, the path then asked for
        cases = {
            ("-n", "/chunked.html"): (254, b"", alert + b"unsupported transfer coding chunked", None),
            ("-source", "/chunked.html"): (254, b"", alert + b"unsupported transfer coding chunked", None),
            ("-n", "/packed.html"): (254, b"", alert + b"unsupported content coding gzip", None),
            ("-source", "/packed.html"): (0, PACKED, b"", None),
            ("-n", "/long.html"): (0, "within the length", b"", None),
            ("-source", "/long.html"): (0, LONG_BODY, b"", None),
            ("-source", "/moved-blank"): (0, b"a name with a blank\n", b"", "/files/a%20b.txt"),
            ("-source", "/deep/moved-up"): (0, BINARY, b"", "/doc.txt"),
        }
        for (option, path), (status, out, err, then) in cases.items():
            with self.subTest(option=option, path=path):
                self.server.seen.clear()
                r = run([option, base + path], self.tmp.path)
                self.assertEqual(r.returncode, status, r.stderr)
                if isinstance(out, bytes):
                    self.assertEqual(r.stdout, out)
                else:
                    self.assertIn(out.encode(), r.stdout)
                    self.assertNotIn(b"past the length", r.stdout)
                self.assertIn(err, r.stderr)
                if then:
                    self.assertEqual(self.server.seen, [("GET", path), ("GET", then)])

    def follow_each(self, path, targets):
        """Follows the n-th reference of the page at path for the n-th of
        targets: kiv asks for the page, then for that target. The runs."""
        page = "http://127.0.0.1:%d%s" % (self.port, path)
        runs = []
        for n, target in enumerate(targets, 1):
            with self.subTest(target=target):
                self.server.seen.clear()
                r = run([page], self.tmp.path, stdin=b"%d\nq\n" % n)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.server.seen, [("GET", path), ("GET", target)], r.stderr + r.stdout[-500:])
                runs.append(r)
        return runs

    def test_links_with_a_colon_in_their_query_or_a_query_alone_are_followed_on_the_page_s_host(self):
        self.follow_each("/wiki/Main", WIKI_LINKS.values())

    def test_links_are_asked_for_as_their_page_writes_them(self):
        os.mkdir(os.path.join(self.tmp.path, "pages"))
        files = {"caf\u00e9.html": "<p>caf\u00e9 reached", "next.html": "<p>next reached",
                 "pages/links.html": "<head><base href=' / '></head>\n" + "".join(
                     '<p><a href="%s">link %d</a>\n' % (link, n) for n, link in enumerate(WRITTEN_LINKS, 1)) +
                 '<p><a href="/na\u00efve.html">missing</a>\n'}
        for name, text in files.items():
            with open(os.path.join(self.tmp.path, name), "wb") as f:
                f.write(text.encode())
        for r in self.follow_each("/pages/links.html", WRITTEN_LINKS.values()):
            self.assertIn(b"reached", r.stdout)
        # The alert names the address as the link wrote it.
        page = "http://127.0.0.1:%d/pages/links.html" % self.port
        r = run([page], self.tmp.path, stdin=b"%d\nq\n" % (len(WRITTEN_LINKS) + 1), env_extra={"LC_ALL": "C.UTF-8"})
        self.assertEqual(self.server.seen[-1], ("GET", "/na%C3%AFve.html"))
        self.assertIn("404 No Match Found for http://127.0.0.1:%d/na\u00efve.html" % self.port, r.stderr.decode())

    def test_a_scheme_in_any_case_from_the_command_line_a_location_and_a_link(self):
        base = "http://127.0.0.1:%d" % self.port
        for n, scheme in enumerate(SCHEMES, 1):
            # where the address stands: kiv's arguments, its input, the paths then asked for
            forms = {
                "command line": (["-source", "%s://127.0.0.1:%d/doc.txt" % (scheme, self.port)], b"",
                                 [("GET", "/doc.txt")]),
                "Location": (["-source", base + "/schemes/moved-" + scheme], b"",
                             [("GET", "/schemes/moved-" + scheme), ("GET", "/doc.txt")]),
                "link": ([base + "/schemes/links.html"], b"%d\nq\n" % n,
                         [("GET", "/schemes/links.html"), ("GET", "/schemes/target.html")]),
            }
            for form, (args, stdin, asked) in forms.items():
                with self.subTest(scheme=scheme, form=form):
                    self.server.seen.clear()
                    r = run(args, self.tmp.path, stdin=stdin)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertNotIn(b"cannot follow", r.stdout + r.stderr)
                    self.assertEqual(self.server.seen, asked, r.stdout[-500:])
                    if args[0] == "-source":
                        self.assertEqual(r.stdout, BINARY)

    def test_redirections_by_code_and_method(self):
        base = "http://127.0.0.1:%d" % self.port
        # kiv asks with GET or HEAD: 303 fetches with GET (HEAD stays HEAD),
        # 307 and 308 keep the method.
        for path in REDIRECTIONS:
            for method in ("GET", "HEAD"):
                with self.subTest(path=path, method=method):
                    self.server.seen.clear()
                    r = run(["-source", "-m", method, base + path], self.tmp.path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(self.server.seen, [(method, path), (method, "/doc.txt")])
                    if method == "GET":
                        self.assertEqual(r.stdout, BINARY)
                    else:
                        self.assertIn(b"Content-Length: %d\r\n" % len(BINARY), r.stdout)


if __name__ == "__main__":
    unittest.main()

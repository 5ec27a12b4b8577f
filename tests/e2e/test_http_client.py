"""The library's HTTP client (through the htget driver) against a scripted
origin on 127.0.0.1: a standard-library server that answers each path from a
table of replies, sent in pieces, and records the request bytes it got."""
import os
import socket
import socketserver
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import HOST, TempDir, program  # noqa: E402
from proxyutil import read_request  # noqa: E402

HTGET = program("htget")
UA_NONE = b"User-Agent: unknown/0.0  razuro/2.17\r\n"


class Origin(socketserver.ThreadingTCPServer):
    """Answers by request path from `table` (path -> list of byte pieces,
    sent 20 ms apart); records every request in `requests`."""

    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, table):
        self.table = table
        self.requests = []
        super().__init__((HOST, 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.server_address[1]

    def url(self, path):
        return "http://%s:%d%s" % (HOST, self.port, path)

    def stop(self):
        self.shutdown()
        self.server_close()
        self.thread.join(timeout=10)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(10)
        request = read_request(self.request)
        self.server.requests.append(request)
        target = request.split(b" ")[1].decode("latin-1") if b" " in request else ""
        pieces = self.server.table.get(target, [b"HTTP/1.0 404 Not Found\r\n\r\n"])
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(0.02)
            self.request.sendall(piece)


def run(*args, stdin=None, env=None):
    full_env = dict(os.environ)
    for name in ("http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"):
        full_env.pop(name, None)
    full_env.update(env or {})
    return subprocess.run([HTGET, *args], input=stdin, capture_output=True, timeout=60, env=full_env)


def errors(proc):
    """The error entries htget listed: (element, severity, where) per line."""
    out = []
    for line in proc.stderr.decode("latin-1").splitlines():
        if line.startswith("error "):
            element, severity, where = line.split(" ")[1:4]
            out.append((int(element), int(severity), where))
    return out


class HTTPClientTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.origins = []

    def tearDown(self):
        for o in self.origins:
            o.stop()
        self.tmp.cleanup()

    def origin(self, table):
        o = Origin(table)
        self.origins.append(o)
        return o

    def test_request_bytes(self):
        o = self.origin({})
        host = b"Host: %s:%d\r\n" % (HOST.encode(), o.port)
        cases = [
            # Nothing set: GET, the path, the Host, User-Agent and empty lines.
            ([], "/plain?q=1#frag", b"GET /plain?q=1 HTTP/1.0\r\n" + host + UA_NONE + b"\r\n"),
            # Accept with and without q, Referer without user and fragment, From.
            (["-O", "kiv/present", "-A", "text/html", "-A", "image/gif=0.5", "-G", "text/plain=0.25",
              "-R", "http://u:pw@ref.dom/a.html#f", "-F", "joe@h.dom", "-m", "HEAD"], "/full",
             b"HEAD /full HTTP/1.0\r\n" + host +
             b"Accept: text/plain; q=0.250\r\n"
             b"Accept: image/gif; q=0.500\r\n"
             b"Accept: text/html\r\n"
             b"Referer: http://ref.dom/a.html\r\n"
             b"From: joe@h.dom\r\n" + UA_NONE + b"\r\n"),
            # Bytes that could end a line are encoded in the path and the Referer.
            (["-R", "http://ref.dom/x\r\nX-Bad: 1"], "/a b\tc",
             b"GET /a%20b%09c HTTP/1.0\r\n" + host + b"Referer: http://ref.dom/x%0D%0AX-Bad:%201\r\n" + UA_NONE +
             b"\r\n"),
        ]
        for args, path, want in cases:
            with self.subTest(path=path):
                o.requests.clear()
                run("-N", *args, o.url(path))
                self.assertEqual(o.requests, [want])
        # The program's product name and version when it gives them.
        o.requests.clear()
        run(o.url("/named"))
        self.assertIn(b"\r\nUser-Agent: htget/1.0  razuro/2.17\r\n", o.requests[0])

    def test_the_path_through_a_proxy(self):
        proxy = self.origin({"http://h.dom/x?y": [b"HTTP/1.0 200 OK\r\n\r\nfrom the proxy"]})
        proc = run("-N", "http://h.dom/x?y", env={"http_proxy": proxy.url("/")})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, b"from the proxy")
        self.assertEqual(proxy.requests, [b"GET http://h.dom/x?y HTTP/1.0\r\nHost: h.dom\r\n" + UA_NONE + b"\r\n"])

    def test_status_table(self):
        table = {
            "/200": [b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>ok</p>"],
            "/203": [b"HTTP/1.0 203 Partial\r\n\r\npart"],
            "/204": [b"HTTP/1.0 204 No Content\r\n\r\n"],
            "/304": [b"HTTP/1.0 304 Not Modified\r\n\r\n"],
            "/401": [b"HTTP/1.0 401 Unauthorized\r\n\r\n"],
            "/403": [b"HTTP/1.0 403 Forbidden\r\n\r\nno"],
            "/404": [b"HTTP/1.0 404 Not Found\r\n\r\nnot here"],
            "/418": [b"HTTP/1.0 418 Teapot\r\n\r\n"],
            "/500": [b"HTTP/1.0 500 Oops\r\n\r\n"],
            "/299": [b"HTTP/1.0 299 Odd\r\n\r\n"],
            "/old": [b"<HTML>an old\r\nserver</HTML>"],
            # The body ends at its length; one in chunks is no HTTP/1.0 body.
            "/long": [b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nfour", b" and more"],
            "/chunked": [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfour\r\n0\r\n\r\n"],
            # Interim replies are passed over for the final one; without
            # one, or with a switch of protocols nobody asked for, the reply is bad.
            "/100": [b"HTTP/1.1 100 Continue\r\n\r\n", b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nafter"],
            "/100-alone": [b"HTTP/1.1 100 Continue\r\n\r\n"],
            "/101": [b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", b"HTTP/1.0 200 OK\r\n\r\nx"],
            # A status line that does not fit is a bad reply, not a page
            # (one that wraps to 302 is not followed).
            "/wraps": [b"HTTP/1.0 4294967598 Moved\r\nLocation: /200\r\n\r\n"],
            "/2000": [b"HTTP/1.0 2000 OK\r\n\r\npage"],
            "/signed": [b"HTTP/1.0 -200 OK\r\n\r\npage"],
            "/icy": [b"ICY 200 OK\r\n\r\nmusic"],
        }
        o = self.origin(table)
        # path: (exit status, body, error entries (element, severity))
        want = {
            "/200": (0, b"<p>ok</p>", []),
            "/203": (0, b"part", [(3, 8)]),
            "/204": (1, b"", [(4, 8)]),
            "/304": (0, b"", [(8, 8)]),
            "/401": (1, b"", [(10, 1)]),  # nothing offered: no retry
            "/403": (1, b"", [(12, 1)]),
            "/404": (1, b"", [(13, 1)]),
            "/418": (1, b"", [(26, 1)]),
            "/500": (1, b"", [(14, 1)]),
            "/299": (1, b"", [(26, 1)]),
            "/old": (0, b"<HTML>an old\nserver</HTML>", []),
            "/long": (0, b"four", []),
            "/chunked": (1, b"", [(26, 1)]),
            "/100": (0, b"after", []),
            "/100-alone": (1, b"", [(26, 1)]),
            "/101": (1, b"", [(26, 1)]),
            "/wraps": (1, b"", [(26, 1)]),
            "/2000": (1, b"", [(26, 1)]),
            "/signed": (1, b"", [(26, 1)]),
            "/icy": (1, b"", [(26, 1)]),
        }
        for path, (status, body, entries) in want.items():
            with self.subTest(path=path):
                proc = run(o.url(path))
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertEqual(proc.stdout, body)
                self.assertEqual([(e, s) for e, s, _ in errors(proc)], entries)

    def test_headers_split_across_reads_and_nul_bytes(self):
        body = b"\x00binary\x00\xff\r\n\x00"
        whole = b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nServer: x\r\n\r\n" + body
        table = {
            "/bytes": [whole[i:i + 1] for i in range(len(whole))],
            "/split": [whole[:9], whole[9:30], whole[30:-3], whole[-3:]],
            "/crlf": [whole[:whole.index(b"\r\n\r\n") + 3], whole[whole.index(b"\r\n\r\n") + 3:]],
        }
        o = self.origin(table)
        for path in table:
            with self.subTest(path=path):
                out = os.path.join(self.tmp.path, "out")
                proc = run("-o", out, o.url(path))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), body)

    def test_location_forms(self):
        other = self.origin({"/there": [b"HTTP/1.0 200 OK\r\n\r\nother origin"]})
        table = {
            "/dir/abs": [b"HTTP/1.0 302 Found\r\nLocation: " + other.url("/there").encode() + b"\r\n\r\n"],
            "/dir/tight": [b"HTTP/1.0 302 Found\r\nLocation:/doc\r\n\r\n"],
            "/dir/uri": [b"HTTP/1.0 301 Moved\r\nuri:  ../doc \t\r\n\r\n"],
            "/dir/blank": [b"HTTP/1.0 302 Found\r\nLocation: /a doc\r\n\r\n"],
            "/dir/up": [b"HTTP/1.0 302 Found\r\nLocation: ../../../doc\r\n\r\n"],
            "/dir/relative": [b"HTTP/1.0 302 Found\r\nServer: x\r\nLOCATION: page#part\r\n\r\n"],
            "/dir/folded": [b"HTTP/1.0 302 Found\r\nServer: x\r\n\r\nLocation: /doc\r\n"],
            "/dir/blank-line": [b"HTTP/1.0 302 Found\r\nServer: x\r\n \r\nLocation: /doc\r\n\r\n"],
            "/dir/blank-line-200": [b"HTTP/1.0 200 OK\r\nServer: x\r\n \r\nContent-Type: text/html\r\n\r\n<P>doc"],
            "/dir/file": [b"HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n"],
            "/dir/FILE": [b"HTTP/1.0 302 Found\r\nLocation: FILE:///etc/passwd\r\n\r\n"],
            "/dir/HTTP": [b"HTTP/1.0 302 Found\r\nLocation: HTTP" + other.url("/there")[4:].encode() + b"\r\n\r\n"],
            "/dir/Http": [b"HTTP/1.0 301 Moved\r\nLocation: Http" + other.url("/there")[4:].encode() + b"\r\n\r\n"],
            "/doc": [b"HTTP/1.0 200 OK\r\n\r\nthe doc"],
            "/a%20doc": [b"HTTP/1.0 200 OK\r\n\r\na doc"],
            "/dir/page": [b"HTTP/1.0 200 OK\r\n\r\nthe page"],
        }
        o = self.origin(table)
        cases = {
            "/dir/abs": (0, b"other origin", "/there", 6),
            "/dir/tight": (0, b"the doc", "/doc", 6),
            "/dir/uri": (0, b"the doc", "/doc", 5),
            "/dir/blank": (0, b"a doc", "/a%20doc", 6),   # a blank is asked for as %20
            "/dir/up": (0, b"the doc", "/doc", 6),        # never above the root
            "/dir/relative": (0, b"the page", "/dir/page", 6),
            "/dir/folded": (1, b"", None, 26),    # the location stood in the body
            # A line of blanks, which another reader takes for a continuation,
            # is refused in every reply alike.
            "/dir/blank-line": (1, b"", None, 26),
            "/dir/blank-line-200": (1, b"", None, 26),
            "/dir/file": (1, b"", None, 12),      # not followed to a file
            "/dir/FILE": (1, b"", None, 12),      # in any case
            # A scheme in any case is the same scheme.
            "/dir/HTTP": (0, b"other origin", "/there", 6),
            "/dir/Http": (0, b"other origin", "/there", 5),
        }
        for path, (status, body, followed, element) in cases.items():
            with self.subTest(path=path):
                o.requests.clear()
                other.requests.clear()
                proc = run(o.url(path))
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertEqual(proc.stdout, body)
                self.assertIn(element, [e for e, _, _ in errors(proc)])
                if followed:
                    last = (other.requests or o.requests)[-1]
                    self.assertTrue(last.startswith(b"GET " + followed.encode() + b" HTTP/1.0\r\n"), last)

    def test_redirections_by_code_and_method(self):
        moved = {"/303": b"303 See Other", "/307": b"307 Temporary", "/308": b"308 Permanent"}
        table = {path: [b"HTTP/1.0 " + status + b"\r\nLocation: /doc\r\n\r\n"] for path, status in moved.items()}
        table["/doc"] = [b"HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nthe doc"]
        o = self.origin(table)
        # path, method: the method then used for /doc (None: not followed), the notice left
        cases = {
            ("/303", "POST"): ("GET", 7), ("/303", "GET"): ("GET", 7), ("/303", "HEAD"): ("HEAD", 7),
            ("/307", "GET"): ("GET", 6), ("/307", "HEAD"): ("HEAD", 6), ("/307", "POST"): (None, 26),
            ("/308", "GET"): ("GET", 5), ("/308", "PUT"): (None, 26),
        }
        for (path, method), (then, element) in cases.items():
            with self.subTest(path=path, method=method):
                o.requests.clear()
                proc = run("-m", method, o.url(path))
                methods = [r.split(b" ", 2)[:2] for r in o.requests]
                self.assertIn(element, [e for e, _, _ in errors(proc)])
                if then:
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    # The reply to HEAD ends at its header: the body sent after it is dropped.
                    self.assertEqual(proc.stdout, b"" if then == "HEAD" else b"the doc")
                    self.assertEqual(methods, [[method.encode(), path.encode()], [then.encode(), b"/doc"]])
                else:
                    self.assertEqual(proc.returncode, 1)
                    self.assertEqual(methods, [[method.encode(), path.encode()]])

    def test_proxy_mode_forwards_a_post_body(self):
        reply = b"HTTP/1.0 201 Created\r\nX-Kept:  as   sent\r\n\r\nstored\x00ok"
        o = self.origin({"/form": [reply[:12], reply[12:]]})
        headers = os.path.join(self.tmp.path, "headers")
        with open(headers, "wb") as f:
            f.write(b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n")
        proc = run("-m", "POST", "-P", headers, "-l", "11", o.url("/form"), stdin=b"name=v&x=1\nNOT BODY")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(o.requests, [b"POST /form HTTP/1.0\r\nHost: %s:%d\r\n" % (HOST.encode(), o.port) +
                                      b"Content-Type: application/x-www-form-urlencoded\r\n"
                                      b"Content-Length: 11\r\n\r\nname=v&x=1\n"])
        self.assertEqual(proc.stdout, reply)

    def test_a_refused_connection_fails(self):
        with socket.socket() as s:
            s.bind((HOST, 0))
            port = s.getsockname()[1]
        proc = run("http://%s:%d/x" % (HOST, port))
        self.assertEqual(proc.returncode, 1)
        self.assertIn(14, [e for e, _, _ in errors(proc)])


if __name__ == "__main__":
    unittest.main()

"""vexad as a proxy in front of real and scripted origins: lighttpd driven by
wget and curl through vexad, addresses the proxy cannot fetch or whose
origin is down, a news server that drops the connection inside an article,
a Gopher server whose menu ends without its final line, and names that ftp
(pyftpdlib), gopher (gophernicus) and news (a scripted server) loaders send
exactly as the rules judged them, or not at all."""
import fcntl
import ftplib
import io
import os
import socket
import struct
import subprocess
import termios
import threading
import time
import unittest

import e2eutil
import ftputil
import proxyutil
from proxyutil import curl, http_date, read_line, tree

FILES = {
    "one.txt": b"first document\n",
    "two.txt": b"second document\n",
    "hash#x.txt": b"the file with a hash\n",
    "q?x.txt": b"the file with a question mark\n",
    "pct%.txt": b"the file with a percent sign\n",
}


class Proxy(unittest.TestCase):
    """vexad with the given configuration lines and environment; `get` waits
    for the serving child to end."""
    config = ()

    def start_proxy(self, env=None, first=()):
        self.tmp = e2eutil.TempDir("vexa-proxy-origins-")
        self.addCleanup(self.tmp.cleanup)
        self.work = self.tmp.path
        self.vexad = proxyutil.start(self.work, self.config, env, first)
        self.addCleanup(self.vexad.stop)
        self.children = self.vexad.probe_children

    def served(self, count=1):
        self.children += count
        self.assertTrue(self.vexad.wait_children(self.children), self.vexad.trace_text()[-3000:])

    def get(self, url, *args):
        status, head, body, _ = curl(self.vexad.port, url, *args)
        self.served()
        return status, head, body

    def raw(self, url):
        """The status code and whole reply of a plain GET of url."""
        reply = e2eutil.http_request(self.vexad.port, ("GET %s HTTP/1.0\r\n\r\n" % url).encode(), timeout=30)
        self.served()
        words = reply.split(b"\r\n", 1)[0].split()
        return (int(words[1]) if len(words) > 1 and words[1].isdigit() else 0), reply


@e2eutil.needs(proxyutil.LIGHTTPD, "wget")
class LighttpdOriginTest(Proxy):
    def setUp(self):
        self.start_proxy()
        self.origin = proxyutil.Lighttpd(self.work, FILES)
        self.addCleanup(self.origin.stop)

    def test_wget_gets_two_documents_without_waiting_on_a_kept_connection(self):
        # wget asks to keep its connection; were that passed on, lighttpd
        # would hold the origin connection open and every read would wait.
        done = subprocess.run(["wget", "--no-config", "-q", "-O", "-", "--timeout=2", "--tries=1",
                               "-e", "use_proxy=yes", "-e", "http_proxy=http://%s:%d" % (e2eutil.HOST, self.vexad.port),
                               self.origin.url("/one.txt"), self.origin.url("/two.txt")],
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, FILES["one.txt"] + FILES["two.txt"])
        self.served(2)
        self.assertEqual(self.origin.requests(), ["200 GET /one.txt HTTP/1.0", "200 GET /two.txt HTTP/1.0"])

    def test_escapes_reach_the_origin_as_the_client_wrote_them(self):
        cases = [
            ("/hash%23x.txt", 200, FILES["hash#x.txt"]),
            ("/q%3Fx.txt", 200, FILES["q?x.txt"]),
            ("/pct%25.txt", 200, FILES["pct%.txt"]),
            ("/lm/x%2F..%2Fy", 400, None),
        ]
        for path, status, body in cases:
            got_status, _, got_body = self.get(self.origin.url(path))
            self.assertEqual(got_status, status, path)
            if body is not None:
                self.assertEqual(got_body, body, path)
        # A dot segment, escaped or not, is never sent for the origin to read.
        self.assertEqual(self.origin.requests(),
                         ["%d GET %s HTTP/1.0" % (status, path) for path, status, _ in cases if status != 400])


class FailedLoadsTest(Proxy):
    """Addresses the proxy cannot fetch, an origin that is down, and a news
    server that drops the connection inside an article."""
    config = ["Pass %s:*" % scheme for scheme in ("telnet", "rlogin", "https", "mailto", "finger", "news")]

    def setUp(self):
        self.commands = []
        self.news = proxyutil.ScriptedPeer(self.news_server)
        self.addCleanup(self.news.stop)
        self.start_proxy({"NNTPSERVER": "%s:%d" % (e2eutil.HOST, self.news.port)})

    def news_server(self, conn):
        conn.sendall(b"200 news.test ready\r\n")
        command = read_line(conn)
        self.commands.append(command)
        article = b"220 1 <%s> article\r\nSubject: a test\r\nFrom: a@news.test\r\n\r\nFirst line\r\n" % (
            command.split()[-1][1:-1].encode())
        if "whole" in command:
            conn.sendall(article + b"Last line\r\n.\r\n")
            read_line(conn)  # the client leaves when it is done
        else:
            conn.sendall(article + b"Second li")  # and the connection drops

    def assert_logged(self, url, status):
        logged = self.vexad.access_status(url)
        self.assertIsNotNone(logged, url)
        self.assertEqual(logged[0], str(status), url)
        self.assertNotEqual(logged[1], "-", url)
        self.assertGreater(int(logged[1]), 0, url)

    def test_each_address_the_proxy_cannot_fetch_gets_501(self):
        for url in ("telnet://127.0.0.1/", "rlogin://127.0.0.1/", "https://127.0.0.1/x", "mailto:someone@127.0.0.1",
                    "finger://127.0.0.1/someone"):
            status, reply = self.raw(url)
            self.assertEqual(status, 501, reply[:200])
            self.assert_logged(url, 501)
        # The way curl and browsers ask a proxy for an https: address.
        status, head, _, _ = curl(self.vexad.port, "https://127.0.0.1:9/x")
        self.served()
        self.assertEqual(status, 501, head)
        self.assertIn("This proxy does not carry https: it opens no CONNECT tunnels", head)
        self.assert_logged("127.0.0.1:9", 501)

    def test_an_https_address_gets_the_tunnels_501_whatever_the_rules(self):
        # This proxy passes https:*; another has no https rule, or maps one.
        tmp = e2eutil.TempDir("vexa-proxy-https-")
        self.addCleanup(tmp.cleanup)
        other = proxyutil.start(tmp.path, ["Map https://127.0.0.1/mapped/* http://127.0.0.1:9/*"])
        self.addCleanup(other.stop)
        children = other.probe_children
        for vexad in (self.vexad, other):
            for url in ("https://127.0.0.1/x", "HTTPS://127.0.0.1:8443/", "https://127.0.0.1/mapped/x",
                        "https://127.0.0.1:1:2/x"):
                with self.subTest(url=url, port=vexad.port):
                    reply = e2eutil.http_request(vexad.port, ("GET %s HTTP/1.0\r\n\r\n" % url).encode(),
                                                 timeout=30)
                    if vexad is self.vexad:
                        self.served()
                    else:
                        children += 1
                        self.assertTrue(other.wait_children(children))
                    self.assertTrue(reply.startswith(b"HTTP/1.0 501 This proxy does not carry https: it opens no "
                                                     b"CONNECT tunnels"), reply[:300])
                    logged = vexad.access_status(url)
                    self.assertIsNotNone(logged, url)
                    self.assertEqual(logged[0], "501", url)

    def test_an_address_whose_port_is_out_of_range_gets_400(self):
        for url in ("http://127.0.0.1:65536/x", "gopher://127.0.0.1:65536/"):
            status, reply = self.raw(url)
            self.assertEqual(status, 400, reply[:200])
            self.assertIn(b"the port of the address is not a number from 1 to 65535", reply)
            self.assert_logged(url, 400)

    def test_an_origin_that_is_down_gets_502(self):
        url = "http://%s:%d/page" % (e2eutil.HOST, e2eutil.free_port())
        status, reply = self.raw(url)
        self.assertEqual(status, 502, reply[:200])
        self.assert_logged(url, 502)
        self.assertEqual(tree(self.vexad.cache), set())

    def test_a_news_article_cut_midway_gets_502(self):
        status, reply = self.raw("news:cut@news.test")
        self.assertEqual(status, 502, reply[:300])
        self.assertIn(b"Network Error: connection lost", reply)
        self.assert_logged("news:cut@news.test", 502)
        status, reply = self.raw("news:whole@news.test")
        self.assertEqual(status, 200, reply[:300])
        self.assertIn(b"Last line", reply)
        self.assertEqual(self.commands, ["ARTICLE <cut@news.test>", "ARTICLE <whole@news.test>"])

    def test_a_news_address_in_any_case_is_fetched_as_in_lower_case(self):
        for url in ("NEWS:whole@news.test", "News:whole@news.test", "news:whole@news.test"):
            with self.subTest(url=url):
                status, reply = self.raw(url)
                self.assertEqual(status, 200, reply[:300])
                self.assertIn(b"Last line", reply)
        self.assertEqual(self.commands, ["ARTICLE <whole@news.test>"] * 3)


def fetch_until_end(port, url, part_seen=None):
    """The bytes of a plain GET of url through the proxy, and whether the
    connection ended with a reset; part_seen() runs once the reply holds
    "part one"."""
    seen = []

    def watch(data):
        if part_seen and not seen and b"part one" in data:
            seen.append(True)
            part_seen()
    with socket.create_connection((e2eutil.HOST, port), timeout=30) as s:
        s.sendall(("GET %s HTTP/1.0\r\n\r\n" % url).encode())
        return e2eutil.receive_until_end(s, watch)


class StalledOriginTest(Proxy):
    """An origin that stops answering, or drops the connection, while the
    proxy waits on it: the output time-out is short, and proxy requests
    have a log of their own."""
    config = ["OutputTimeOut 2", "ProxyAccessLog logs/proxy"]

    def setUp(self):
        self.requests = []
        self.drop = threading.Event()
        self.peer = proxyutil.ScriptedPeer(self.origin)
        self.addCleanup(self.peer.stop)
        self.addCleanup(self.drop.set)
        self.start_proxy()

    def origin(self, conn):
        request = proxyutil.read_request(conn)
        if b"\r\n\r\n" not in request:
            return
        path = request.split(b" ")[1].decode().lstrip("/")
        self.requests.append(path)
        head = ("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: %s\r\n\r\n"
                % http_date(time.time() + 86400)).encode()
        if path == "silent" or (path == "refresh" and self.requests.count(path) > 1):
            pass
        elif path == "refresh" or self.requests.count(path) > 1:
            conn.sendall(head + b"part one\npart two\n")
            return
        elif path == "half":
            conn.sendall(head + b"part one\n")
        elif path == "reset":
            conn.sendall(head + b"part one\n")
            self.drop.wait(20)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
            return
        while conn.recv(4096):  # until the proxy gives up the connection
            pass

    def url(self, name):
        return "http://%s:%d/%s" % (e2eutil.HOST, self.peer.port, name)

    def logged_status(self, name):
        """The status of the last proxy-log line of a request for name."""
        found = [line.split('" ', 1)[1].split()[0] for line in e2eutil.read_logs(self.work, "proxy").splitlines()
                 if '"GET %s HTTP/1.0"' % self.url(name) in line]
        return found[-1] if found else None

    def test_a_silent_origin_gets_the_client_a_504(self):
        host_dir = os.path.join(self.vexad.cache, "http", "%s-%d" % (e2eutil.HOST, self.peer.port))
        # A copy that is due for a refresh, which the origin will not answer.
        self.assertEqual(self.raw(self.url("refresh"))[0], 200)
        with open(os.path.join(host_dir, ".cache_info"), "a") as f:
            f.write("refresh\t1\t%d\t%d\t0\t0\n" % (time.time() - 10, time.time() - 10))
        with open(os.path.join(host_dir, "refresh"), "rb") as f:
            stored = f.read()
        for name in ("silent", "refresh"):
            started = time.monotonic()
            data, reset = fetch_until_end(self.vexad.port, self.url(name))
            self.served()
            self.assertLess(time.monotonic() - started, 15, name)
            self.assertTrue(data.startswith(b"HTTP/1.0 504 "), (name, data[:200]))
            self.assertFalse(reset, name)
            self.assertEqual(self.logged_status(name), "504", name)
        self.assertEqual(self.vexad.error_log().count("Timed out while sending response"), 2)
        # No lock, no backup: the copy that was being refreshed is back.
        self.assertEqual(tree(self.vexad.cache), {"http/%s-%d/%s" % (e2eutil.HOST, self.peer.port, name)
                                                  for name in ("refresh", ".cache_info")})
        with open(os.path.join(host_dir, "refresh"), "rb") as f:
            self.assertEqual(f.read(), stored)
        self.assertEqual(self.requests, ["refresh", "silent", "refresh"])

    def test_a_reply_cut_by_the_origin_ends_the_clients_connection_with_a_reset(self):
        cases = {"half": None, "reset": self.drop.set}
        host_dir = os.path.join(self.vexad.cache, "http", "%s-%d" % (e2eutil.HOST, self.peer.port))
        stored = set()
        for name, part_seen in cases.items():
            data, reset = fetch_until_end(self.vexad.port, self.url(name), part_seen)
            self.served()
            self.assertTrue(data.startswith(b"HTTP/1.0 200 OK\r\n"), (name, data[:200]))
            self.assertTrue(data.endswith(b"\r\n\r\npart one\n"), (name, data[-100:]))
            self.assertTrue(reset, name)
            self.assertEqual(self.logged_status(name), "200", name)
            # Neither a copy nor a lock: the next client gets the whole reply.
            self.assertEqual(tree(host_dir) - {".cache_info"}, stored, name)
            status, reply = self.raw(self.url(name))
            self.assertEqual(status, 200, name)
            self.assertTrue(reply.endswith(b"part one\npart two\n"), name)
            stored.add(name)
            self.assertEqual(tree(host_dir) - {".cache_info"}, stored, name)
        self.assertEqual(self.requests, ["half", "half", "reset", "reset"])


class ClientBodyTest(Proxy):
    """Request bodies that a client frames other than by one decimal length,
    or does not send whole: the proxy answers for itself, logs the request
    and is free again long before its output time-out. The input time-out
    is short."""
    config = ["InputTimeOut 1"]

    def setUp(self):
        self.reached = []
        self.peer = proxyutil.ScriptedPeer(self.origin)
        self.addCleanup(self.peer.stop)
        self.start_proxy()

    def origin(self, conn):
        head, _, body = proxyutil.read_request(conn).partition(b"\r\n\r\n")
        self.reached.append(head.split(b" ")[1].decode())
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ngot " + body)

    def test_a_body_framed_otherwise_or_cut_short_is_answered_by_the_proxy(self):
        # The fields and body sent (the connection stays open after them),
        # and the status the client gets and the log shows.
        cases = [
            ("Content-Length: 5", b"abcde", 200),
            ("Content-Length: -1", b"", 400),
            ("Content-Length: +5", b"abcde", 400),
            ("Content-Length: 3, 4", b"abc", 400),
            ("Content-Length: 5 5", b"abcde", 400),
            ("Content-Length: 18446744073709551621", b"", 400),
            ("Transfer-Encoding: chunked", b"5\r\nabcde\r\n0\r\n\r\n", 501),
            ("Content-Length: 10", b"abc", 408),
            # A header line that holds no field never reaches the origin.
            ("Content-Length: 5\r\nJustText", b"abcde", 400),
        ]
        for number, (fields, body, status) in enumerate(cases):
            url = "http://%s:%d/row/%d" % (e2eutil.HOST, self.peer.port, number)
            with self.subTest(fields=fields):
                started = time.monotonic()
                reply = e2eutil.http_request(self.vexad.port, b"POST %s HTTP/1.0\r\n%s\r\n\r\n%s" % (
                    url.encode(), fields.encode(), body), timeout=30)
                self.served()
                self.assertLess(time.monotonic() - started, 10)
                self.assertTrue(reply.startswith(b"HTTP/1.0 %d " % status), reply[:300])
                if status == 200:
                    self.assertTrue(reply.endswith(b"\r\n\r\ngot abcde"), reply[-100:])
                logged = self.vexad.access_status(url)
                self.assertIsNotNone(logged)
                self.assertEqual(logged[0], str(status))
        # What the proxy refused at once never reached the origin.
        self.assertTrue(e2eutil.wait_for(lambda: len(self.reached) == 2), self.reached)
        self.assertEqual(sorted(self.reached), ["/row/0", "/row/7"])

    def test_a_request_the_origin_could_read_otherwise_never_reaches_it(self):
        # The request line after the method, the fields and body sent, and
        # the refusal.
        base = "http://%s:%d/req/" % (e2eutil.HOST, self.peer.port)
        cases = [
            (b"%s HTTP/1.0\r\n\r\nbody", b"POST", "POST and PUT requests need a Content-Length"),
            (b"%s HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody", b"GET", "GET and HEAD requests take no body"),
            (b"%s HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody", b"HEAD", "GET and HEAD requests take no body"),
            (b"%s HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", b"GET", "Two Host fields"),
            (b"%s x HTTP/1.0\r\n\r\n", b"GET", "Request line of more than three words"),
            (b"%s HTTP/1.0\r\nX-A: a\x0bb\r\n\r\n", b"GET", "Header field value holds a control byte"),
            (b"%s HT\rTP/1.0\r\n\r\n", b"GET", "Request line holds a bare CR"),
        ]
        for number, (rest, method, reason) in enumerate(cases):
            url = base + str(number)
            with self.subTest(reason=reason, method=method):
                reply = e2eutil.http_request(self.vexad.port, method + b" " + rest % url.encode(), timeout=30)
                self.served()
                self.assertTrue(reply.startswith(b"HTTP/1.0 400 " + reason.encode() + b"\r\n"), reply[:300])
                self.assertEqual(self.vexad.access_status(url)[0], "400")
        # A plain request still reaches the origin, and the refused ones never did.
        url = base + "plain"
        reply = e2eutil.http_request(self.vexad.port, b"GET %s HTTP/1.0\r\nHost: a\r\n\r\n" % url.encode(), timeout=30)
        self.served()
        self.assertTrue(reply.startswith(b"HTTP/1.0 200 "), reply[:300])
        self.assertEqual(self.reached, ["/req/plain"])
        self.assertEqual(tree(self.vexad.cache), set())


class Upload(Proxy):
    """An origin that takes a body, and one that takes none."""
    input_time_out = 3
    output_time_out = 2

    @property
    def config(self):
        return ["InputTimeOut %d" % self.input_time_out, "OutputTimeOut %d" % self.output_time_out]

    def setUp(self):
        self.ended = threading.Event()
        self.addCleanup(self.ended.set)
        self.taker = proxyutil.ScriptedPeer(self.take)
        self.addCleanup(self.taker.stop)
        self.sitter = proxyutil.ScriptedPeer(lambda conn: self.ended.wait(20))
        self.addCleanup(self.sitter.stop)
        self.start_proxy()

    def take(self, conn):
        """An origin that takes the whole body and says how much came."""
        body = proxyutil.read_request(conn).partition(b"\r\n\r\n")[2]
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ngot %d" % len(body))

    def post(self, port, size):
        url = "http://%s:%d/up" % (e2eutil.HOST, port)
        return url, b"POST %s HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % (url.encode(), size)


class SlowUploadTest(Upload):
    """A client's request body on its way to the origin is bounded by the
    body's time-out, which grows while the body keeps coming, not by the
    output time-out: that bounds the origin. Both time-outs are short."""

    def test_a_steady_upload_completes_and_a_drip_is_the_clients_fault(self):
        url, head = self.post(self.taker.port, 6000)
        # 1200 bytes a second for five seconds: past both time-outs.
        data, took = e2eutil.upload(self.vexad.port, head, 6000, 120, 0.1)
        self.served()
        self.assertTrue(data.startswith(b"HTTP/1.0 200 "), data[:300])
        self.assertTrue(data.endswith(b"\r\n\r\ngot 6000"), data[-300:])
        self.assertGreater(took, self.input_time_out)
        self.assertEqual(self.vexad.access_status(url)[0], "200")
        # 40 bytes a second: the body's time-out grows by little and ends it.
        data, took = e2eutil.upload(self.vexad.port, head, 6000, 10, 0.25)
        self.served()
        self.assertTrue(data.startswith(b"HTTP/1.0 408 "), data[:300])
        self.assertGreaterEqual(took, self.input_time_out - 0.1)
        self.assertLess(took, 2 * self.input_time_out)
        self.assertEqual(self.vexad.access_status(url)[0], "408")


class SilentOriginTest(Upload):
    """An origin that takes no body is the origin's fault. The client's
    time-out is long here, so that a client held back by a busy machine is
    not taken for one that stalls. The output time-out is measured from what
    the test sees: the origin's last byte taken in, and the client's last
    byte taken by the proxy, so that a slow start on a busy machine counts
    for nothing."""
    input_time_out = 30

    def setUp(self):
        self.origin_last = None  # when the origin's connection last took bytes
        super().setUp()

    def sit(self, conn):
        """Takes nothing, and notes when the bytes waiting for it last grew."""
        waiting = -1
        while not self.ended.wait(0.05):
            now = struct.unpack("i", fcntl.ioctl(conn.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]
            if now != waiting:
                waiting = now
                self.origin_last = time.monotonic()

    def test_an_origin_that_takes_no_body_gets_the_client_a_504(self):
        self.sitter.talk = self.sit
        # More than the connections between proxy and origin hold.
        size = 64 << 20
        url, head = self.post(self.sitter.port, size)
        client_last = [time.monotonic()]
        with socket.create_connection((e2eutil.HOST, self.vexad.port), timeout=30) as client:
            client.sendall(head)

            def send():
                piece = b"x" * (64 << 10)
                try:
                    for _ in range(size // len(piece)):
                        client.sendall(piece)
                        client_last[0] = time.monotonic()
                except OSError:
                    pass  # the proxy gave up
            sender = threading.Thread(target=send, daemon=True)
            sender.start()
            self.served()
            ended = time.monotonic()
        sender.join(timeout=30)
        self.assertEqual(self.vexad.access_status(url)[0], "504")
        self.assertIsNotNone(self.origin_last)
        # Not before the origin has taken nothing for the whole time-out...
        self.assertGreaterEqual(ended - self.origin_last, self.output_time_out - 0.1)
        # ...and soon after the proxy stopped taking the client's bytes.
        self.assertLess(ended - client_last[0], 3 * self.output_time_out)


@e2eutil.needs(proxyutil.LIGHTTPD)
class NamedSitesTest(Proxy):
    """lighttpd with a site for the name localhost besides its default site:
    kiv reaches each by its name, directly and through the proxy, and a
    client's own Host line never changes which site the proxy asks for."""

    def setUp(self):
        self.start_proxy()
        self.sites = proxyutil.Lighttpd(self.work, {"index.html": b"<P>the default site\n"},
                                        sites={"localhost": {"index.html": b"<P>the named site\n"}})
        self.addCleanup(self.sites.stop)
        self.port = self.sites.port

    def kiv(self, url, proxy=False):
        env = dict(os.environ)
        for name in ("http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"):
            env.pop(name, None)
        if proxy:
            env["http_proxy"] = "http://%s:%d/" % (e2eutil.HOST, self.vexad.port)
        done = subprocess.run([e2eutil.program("kiv"), "-source", url], capture_output=True, timeout=60, env=env)
        if proxy:
            self.served()
        return done.stdout

    def test_each_name_reaches_its_own_site(self):
        for host, site in (("localhost", "named"), (e2eutil.HOST, "default")):
            url = "http://%s:%d/" % (host, self.port)
            want = ("<P>the %s site\n" % site).encode()
            self.assertEqual(self.kiv(url), want, url)
            self.assertEqual(self.kiv(url, proxy=True), want, url)
            # A client that names another host gets the site of the address.
            self.assertEqual(self.get(url, "-H", "Host: localhost:%d" % self.port)[2], want, url)


class UpstreamProxyTest(Proxy):
    """vexad's own fetches go through the proxy http_proxy names, and past it
    to the hosts no_proxy names: each item's host is read as an address's
    host is, and a lone "*" names every host."""

    def setUp(self):
        self.upstream = proxyutil.Origin()
        self.addCleanup(self.upstream.stop)
        self.upstream.script["/doc.txt"] = {"headers": [("Content-Type", "text/plain")], "body": b"proxied\n"}
        self.origins = []
        for _ in range(3):
            origin = proxyutil.Origin()
            self.addCleanup(origin.stop)
            origin.script["/doc.txt"] = {"headers": [("Content-Type", "text/plain")], "body": b"direct\n"}
            self.origins.append(origin)

    def fetched(self, no_proxy):
        """What each origin's document was fetched as, by a vexad with no_proxy."""
        self.start_proxy({"http_proxy": "http://%s:%d/" % (e2eutil.HOST, self.upstream.port), "no_proxy": no_proxy})
        return [self.get(origin.url("/doc.txt"))[2] for origin in self.origins]

    def test_numeric_items_and_a_lone_star(self):
        numeric, hexadecimal, other = (origin.port for origin in self.origins)
        cases = [
            ("127.1:%d, 0x7f.0.0.1:%d" % (numeric, hexadecimal), [b"direct\n", b"direct\n", b"proxied\n"]),
            (" * ", [b"direct\n"] * 3),
            # "*" as one item of a longer list is no wildcard.
            ("other.dom,*", [b"proxied\n"] * 3),
        ]
        for no_proxy, want in cases:
            with self.subTest(no_proxy=no_proxy):
                self.assertEqual(self.fetched(no_proxy), want)
        self.assertEqual([line for line in self.upstream.lines if "/doc.txt" in line],
                         ["GET http://%s:%d/doc.txt HTTP/1.0" % (e2eutil.HOST, port)
                          for port in (other, numeric, hexadecimal, other)])


class GopherMenuTest(Proxy):
    config = ["CacheDefaultExpiry gopher:* 1 day"]
    MENUS = {
        "/whole": b"1Docs\t/docs\t127.0.0.1\t70\r\n0Readme\t/readme\t127.0.0.1\t70\r\n.\r\n",
        "/cut": b"1Docs\t/docs\t127.0.0.1\t70\r\n0Readme\t/readme\t127.0.0.1\t70\r\n",
    }

    def setUp(self):
        self.selectors = []
        self.gopher = proxyutil.ScriptedPeer(self.gopher_server)
        self.addCleanup(self.gopher.stop)
        self.start_proxy()

    def gopher_server(self, conn):
        selector = read_line(conn)
        self.selectors.append(selector)
        conn.sendall(self.MENUS.get(selector, b"3No such item\t\terror.host\t1\r\n.\r\n"))

    def test_only_a_menu_that_ended_whole_is_stored(self):
        host_dir = os.path.join(self.vexad.cache, "gopher", "127.0.0.1-%d" % self.gopher.port)
        for name in ("whole", "cut"):
            url = "gopher://127.0.0.1:%d/1/%s" % (self.gopher.port, name)
            for _ in range(2):
                status, reply = self.raw(url)
                self.assertEqual(status, 200, (name, reply[:300]))
                self.assertIn(b"Readme", reply, name)
        self.assertEqual(self.selectors, ["/whole", "/cut", "/cut"])
        self.assertEqual(tree(host_dir), {"1/whole", "1/.cache_info"})


# Each byte that a loader once cut a name at, escaped: a control byte, an
# escape sequence, DEL, bytes 0x80-0x9F, 0xFF, and CR.
BYTE_CLASSES = ("%01", "%1b[0m", "%7f", "%85", "%9f", "%ff", "%0d")
UTF8_NAME = "\u0142\u00f3d\u017a.txt"  # a UTF-8 name with bytes 0x80-0x9F
UTF8_ESCAPED = "%C5%82%C3%B3d%C5%BA.txt"


class NamesSentAsJudged(Proxy):
    """A proxy whose rules refuse one name exactly and one directory, ahead of
    its Pass rules: each is asked with a byte class at the end of the name or
    of the directory segment. The refused document never reaches the client,
    whatever the byte: the loader sends the name the rules judged, whole, or
    the proxy refuses it with 400."""

    def ask(self, url, *kept):
        """The status of a plain GET of url, which must hold none of kept."""
        status, reply = self.raw(url)
        for secret in kept:
            self.assertNotIn(secret, reply, url)
        return status

    def peer_directory(self, prefix):
        """A directory of the test for a peer's files, which peers running
        as another user may read."""
        files = e2eutil.TempDir(prefix)
        self.addCleanup(files.cleanup)
        e2eutil.readable_to_all(files.path)
        return files.path

    def assert_nothing_stored(self, *names):
        stored = tree(self.vexad.cache)
        self.assertFalse([n for n in stored if any(name in n for name in names)], stored)


# ftp names a server may read as another name than the one judged: a segment
# that begins with '~' (a home directory), written or escaped, and globs, for
# a file (RETR) and a directory (CWD); and the part of the refusal's reason
# that says why.
FTP_READ_AGAIN = (
    ("/~/secret.txt", b"home directory"),
    ("/%7e/secret.txt", b"home directory"),
    ("/%7E/secret.txt", b"home directory"),
    ("/~/", b"home directory"),
    ("/~/s*", b"glob character"),
    ("/%7e/s%2A", b"glob character"),
    ("/*", b"glob character"),
    ("/s*", b"glob character"),
    ("/s*/", b"glob character"),
    ("/secret.tx%3F", b"glob character"),
    ("/%5Bs%5Decret.txt", b"glob character"),
    ("/%7Bs,x%7Decret.txt", b"glob character"),
)


class ReadAgainTest(NamesSentAsJudged):
    def assert_refused_unsent(self, url, why, *kept):
        status, reply = self.raw(url)
        self.assertEqual(status, 400, reply[:300])
        self.assertIn(why, reply.split(b"\r\n", 1)[0])
        for secret in kept:
            self.assertNotIn(secret, reply, url)


@e2eutil.needs("python3-pyftpdlib", present=ftputil.pyftpdlib_python() is not None)
class FtpNamesTest(ReadAgainTest):
    SECRET = b"the ftp secret\n"
    HIDDEN = b"the hidden ftp file\n"
    OPEN = b"an open ftp file\n"

    def setUp(self):
        files = self.peer_directory("vexa-proxy-ftp-names-")
        root = os.path.join(files, "root")
        ftputil.write(os.path.join(root, "secret.txt"), self.SECRET)
        ftputil.write(os.path.join(root, "d", "x.txt"), self.HIDDEN)
        ftputil.write(os.path.join(root, UTF8_NAME), b"a file with a UTF-8 name\n")
        ftputil.write(os.path.join(root, "open.txt"), self.OPEN)
        self.peer = ftputil.Peer(ftputil.pyftpdlib_python(), files, root, "plain")
        self.addCleanup(self.peer.stop)
        origin = "ftp://127.0.0.1:%d" % self.peer.port
        # Maps ahead of the Fail rules: the first writes the host in another
        # form, the second logs in as joe.
        self.start_proxy(first=["Map /ff/* ftp://0x7F.0.0.1:%d/*" % self.peer.port,
                                "Map /lfu/* ftp://joe:pw@127.0.0.1:%d/*" % self.peer.port,
                                "Fail %s/secret.txt" % origin, "Fail %s/d/*" % origin])

    def test_a_refused_name_is_not_fetched_with_a_byte_after_it(self):
        for byte in BYTE_CLASSES:
            for path in ("/secret.txt" + byte, "/d" + byte + "/x.txt"):
                for login in ("", "joe:pw@"):
                    with self.subTest(path=path, login=login):
                        status = self.ask(self.peer.url(path, login), self.SECRET, self.HIDDEN)
                        if byte == "%0d":
                            self.assertEqual(status, 400)
        commands = self.peer.commands()
        self.assertFalse([c for c in commands if c in ("RETR secret.txt", "RETR d/x.txt", "CWD d")], commands)
        self.assertIn("RETR secret.txt\x01", commands)  # the name went whole
        self.assert_nothing_stored("secret", "x.txt")

    def test_a_utf8_name_is_fetched_whole(self):
        status, reply = self.raw(self.peer.url("/" + UTF8_ESCAPED))
        self.assertEqual(status, 200, reply[:300])
        self.assertTrue(reply.endswith(b"\r\n\r\na file with a UTF-8 name\n"), reply[-200:])
        self.assertIn("RETR " + UTF8_NAME, self.peer.commands())

    def test_an_escaped_slash_at_the_end_names_a_directory(self):
        for path in ("/secret.txt%2f", "/secret.txt%2F", "/d%2Fx.txt"):
            for login in ("", "joe:pw@"):
                with self.subTest(path=path, login=login):
                    self.ask(self.peer.url(path, login), self.SECRET, self.HIDDEN)
        commands = self.peer.commands()
        self.assertFalse([c for c in commands if c.startswith("RETR secret.txt") or c == "RETR d/x.txt"], commands)
        self.assertIn("CWD secret.txt/", commands)
        self.assert_nothing_stored("secret", "x.txt")

    def test_what_a_map_makes_is_judged_as_an_ftp_address(self):
        for path in ("/ff/secret.txt", "/ff/d/x.txt", "/lfu/secret.txt", "/lfu/d/x.txt"):
            with self.subTest(path=path):
                self.assertEqual(self.ask(path, self.SECRET, self.HIDDEN), 403)
        self.assertEqual(self.peer.commands(), [])
        self.assert_nothing_stored("secret", "x.txt")

    def test_a_name_a_server_would_expand_is_not_sent(self):
        for path, why in FTP_READ_AGAIN:
            for login in ("", "joe:pw@"):
                with self.subTest(path=path, login=login):
                    self.assert_refused_unsent(self.peer.url(path, login), why, self.SECRET)
        # The Map's results alike.
        for path, why in FTP_READ_AGAIN[:6]:
            with self.subTest(path="/ff" + path):
                self.assert_refused_unsent("/ff" + path, why, self.SECRET)
        commands = self.peer.commands()
        self.assertFalse([c for c in commands if c.startswith(("RETR", "CWD", "SIZE", "LIST", "NLST", "MDTM"))],
                         commands)
        self.assert_nothing_stored("secret")
        status, reply = self.raw(self.peer.url("/open.txt"))
        self.assertEqual(status, 200, reply[:300])
        self.assertTrue(reply.endswith(b"\r\n\r\n" + self.OPEN), reply[-200:])

    def test_a_map_with_a_login_logs_in_as_its_user(self):
        status, reply = self.raw("/lfu/open.txt")
        self.assertEqual(status, 200, reply[:300])
        self.assertTrue(reply.endswith(b"\r\n\r\n" + self.OPEN), reply[-200:])
        commands = self.peer.commands()
        self.assertIn("USER joe", commands)
        self.assertNotIn("USER anonymous", commands)
        # A login's files are not every client's: no copy is kept.
        self.assert_nothing_stored("open.txt")


@e2eutil.needs(ftputil.INETUTILS_FTPD, "socat", "unshare")
class ExpandingFtpNamesTest(ReadAgainTest):
    """GNU inetutils ftpd, which reads a name that begins with '~' as one in
    the login's home directory and globs it, behind the exact rule
    `Fail ftp://h/secret.txt`."""
    SECRET = b"the ftp secret\n"
    OPEN = b"an open ftp file\n"

    def setUp(self):
        files = self.peer_directory("vexa-proxy-inetutils-ftpd-")
        root = os.path.join(files, "root")
        ftputil.write(os.path.join(root, "secret.txt"), self.SECRET)
        ftputil.write(os.path.join(root, "open.txt"), self.OPEN)
        e2eutil.readable_to_all(root, tree=True)
        self.ftpd = ftputil.InetutilsFtpd(files, root)
        self.addCleanup(self.ftpd.stop)
        origin = "ftp://127.0.0.1:%d" % self.ftpd.port
        self.start_proxy(first=["Map /ff/* %s/*" % origin, "Fail %s/secret.txt" % origin])

    def test_the_server_reads_a_home_directory_and_a_glob(self):
        with ftplib.FTP() as ftp:
            ftp.connect(e2eutil.HOST, self.ftpd.port, timeout=20)
            ftp.login()
            for name in ("~/secret.txt", "~/s*"):
                got = io.BytesIO()
                ftp.retrbinary("RETR " + name, got.write)
                self.assertEqual(got.getvalue(), self.SECRET, name)

    def test_a_name_it_would_expand_is_refused(self):
        for path, why in FTP_READ_AGAIN:
            for asked in (self.ftpd.url(path), "/ff" + path):
                with self.subTest(asked=asked):
                    self.assert_refused_unsent(asked, why, self.SECRET)
        self.assert_nothing_stored("secret")
        self.assertEqual(self.raw(self.ftpd.url("/secret.txt"))[0], 403)
        status, reply = self.raw(self.ftpd.url("/open.txt"))
        self.assertEqual(status, 200, reply[:300])
        self.assertTrue(reply.endswith(b"\r\n\r\n" + self.OPEN), reply[-200:])


class RoutingOriginTest(ReadAgainTest):
    """An http origin that routes on the path as it is sent, behind
    `Fail http://h/secret/*` and the exact `Fail http://h/secret.txt`."""
    SECRET = b"the routed secret\n"
    OPEN = b"an open page\n"

    def setUp(self):
        self.origin = proxyutil.RoutingOrigin({"secret": self.SECRET, "secret.txt": self.SECRET, "e": self.OPEN})
        self.addCleanup(self.origin.stop)
        origin = self.origin.url("")
        self.start_proxy(first=["Fail %s/secret/*" % origin, "Fail %s/secret.txt" % origin])

    def test_a_path_the_origin_would_route_as_sent_is_not_sent(self):
        dots, slashes = b'".." segment', b"run of slashes"
        for path, why in (("/secret/../e/x", dots), ("/secret/%2e%2e/e/x", dots), ("/secret/%2E./e/x", dots),
                          ("/secret/..%2fe/x", dots), ("/secret/x/../../e/x", dots), ("/secret.txt/.", dots),
                          ("/secret.txt/./", dots), ("/secret.txt/%2E", dots), ("/secret.txt//", slashes),
                          ("/secret.txt%2F%2F", slashes)):
            with self.subTest(path=path):
                self.assert_refused_unsent(self.origin.url(path), why, self.SECRET)
        self.assertEqual(self.origin.lines, [])
        self.assert_nothing_stored("secret")
        # The names the rules judge are answered as before.
        self.assertEqual(self.raw(self.origin.url("/secret/x"))[0], 403)
        status, reply = self.raw(self.origin.url("/e/x"))
        self.assertEqual(status, 200, reply[:300])
        self.assertTrue(reply.endswith(b"\r\n\r\n" + self.OPEN), reply[-200:])
        self.assertEqual(self.origin.lines, ["GET /e/x HTTP/1.0"])


@e2eutil.needs(proxyutil.GOPHERNICUS, "socat")
class GopherNamesTest(NamesSentAsJudged):
    SECRET = b"the gopher secret"
    HIDDEN = b"the hidden gopher file"
    PRIVATE = b"the private gopher file"

    def setUp(self):
        self.gopher = proxyutil.Gophernicus(self.peer_directory("vexa-proxy-gopher-names-"), {
            "secret/s.txt": self.SECRET + b"\n", "d/x.txt": self.HIDDEN + b"\n",
            "private/p.txt": self.PRIVATE + b"\n", UTF8_NAME: b"a gopher file with a UTF-8 name\n"})
        self.addCleanup(self.gopher.stop)
        origin = self.gopher.url("")
        # A Map ahead of the Fail rules writes the host in another form.
        mapped = origin.replace("//127.0.0.1:", "//0x7F.0.0.1:")
        self.assertNotEqual(mapped, origin)
        self.start_proxy(first=["Map /gg/* %s/*" % mapped, "Fail %s/9/secret/s.txt" % origin,
                                "Fail %s/0/d/*" % origin, "Fail %s/*private/*" % origin])

    def test_a_selector_the_server_would_decode_again_is_not_sent(self):
        # gophernicus decodes a selector's escapes itself.
        with socket.create_connection((e2eutil.HOST, self.gopher.port), timeout=20) as s:
            s.sendall(b"/%70rivate/p.txt\r\n")
            self.assertIn(self.PRIVATE, e2eutil.receive_all(s))
        for path in ("/0/%2570rivate/p.txt", "/0/private%252Fp.txt", "/gg/0/%2570rivate/p.txt"):
            with self.subTest(path=path):
                url = path if path.startswith("/gg/") else self.gopher.url(path)
                status, reply = self.raw(url)
                self.assertEqual(status, 400, reply[:300])
                self.assertIn(b"decode", reply.split(b"\r\n", 1)[0])
                self.assertNotIn(self.PRIVATE, reply)
        self.assertEqual(self.raw(self.gopher.url("/0/private/p.txt"))[0], 403)
        self.assert_nothing_stored("private")

    def test_a_refused_selector_is_not_fetched_with_a_byte_after_it(self):
        for byte in BYTE_CLASSES + ("%09x",):
            for path in ("/9/secret/s.txt" + byte, "/0/d" + byte + "/x.txt"):
                with self.subTest(path=path):
                    status = self.ask(self.gopher.url(path), self.SECRET, self.HIDDEN)
                    if byte == "%0d":
                        self.assertEqual(status, 400)
        # The selector ends at an escaped TAB: the rules judge it as sent.
        self.assertEqual(self.ask(self.gopher.url("/9/secret/s.txt%09x"), self.SECRET), 403)
        # A TAB in a selector outside its search is refused.
        self.assertEqual(self.ask(self.gopher.url("/0/d/x.txt?%09"), self.HIDDEN), 400)
        self.assert_nothing_stored("secret", "x.txt")

    def test_a_utf8_name_is_fetched_whole(self):
        status, reply = self.raw(self.gopher.url("/0/" + UTF8_ESCAPED))
        self.assertEqual(status, 200, reply[:300])
        self.assertIn(b"a gopher file with a UTF-8 name", reply)

    def test_what_a_map_makes_is_judged_as_a_gopher_address(self):
        for path in ("/gg/9/secret/s.txt", "/gg/9/secret/s.txt%09x", "/gg/0/d/x.txt"):
            with self.subTest(path=path):
                self.assertEqual(self.ask(path, self.SECRET, self.HIDDEN), 403)
        self.assert_nothing_stored("secret", "x.txt")
        status, reply = self.raw("/gg/0/" + UTF8_ESCAPED)
        self.assertEqual(status, 200, reply[:300])
        self.assertIn(b"a gopher file with a UTF-8 name", reply)


class NewsNamesTest(NamesSentAsJudged):
    config = ["Pass news:*"]
    ARTICLE = b"the secret article"
    GROUP = b"the secret group"

    def setUp(self):
        self.commands = []
        self.news = proxyutil.ScriptedPeer(self.news_server)
        self.addCleanup(self.news.stop)
        self.start_proxy({"NNTPSERVER": "%s:%d" % (e2eutil.HOST, self.news.port)},
                         first=["Map /nn/* news:*", "Fail news:secret@x", "Fail news:alt.secret"])

    def news_server(self, conn):
        conn.sendall(b"200 news.test ready\r\n")
        while True:
            command = read_line(conn)
            if not command:
                return
            self.commands.append(command)
            if command == "ARTICLE <secret@x>":
                conn.sendall(b"220 1 <secret@x>\r\nSubject: s\r\n\r\n" + self.ARTICLE + b"\r\n.\r\n")
            elif command == "GROUP alt.secret":
                conn.sendall(b"211 1 1 1 alt.secret\r\n")
            elif command == "HEAD 1":
                conn.sendall(b"221 1 <one@x>\r\nSubject: " + self.GROUP + b"\r\nMessage-ID: <one@x>\r\n.\r\n")
            elif command.startswith("GROUP "):
                conn.sendall(b"411 No such group\r\n")
            else:
                conn.sendall(b"430 No such article\r\n")

    def test_a_refused_name_is_not_fetched_with_a_byte_after_it(self):
        for byte in BYTE_CLASSES:
            for name in ("news:secret@x" + byte, "news:alt.secret" + byte):
                with self.subTest(name=name):
                    status = self.ask(name, self.ARTICLE, self.GROUP)
                    if byte in ("%01", "%1b[0m", "%7f", "%0d"):
                        self.assertEqual(status, 400)
        # One message-id, with or without its angle brackets.
        for name in ("news:<secret@x>", "news:%3Csecret@x%3E"):
            self.assertEqual(self.ask(name, self.ARTICLE), 403, name)
        self.assertFalse([c for c in self.commands if c in ("ARTICLE <secret@x>", "GROUP alt.secret")], self.commands)
        self.assertIn("GROUP alt.secret\xff", self.commands)  # sent whole

    def test_what_a_map_makes_is_judged_as_a_news_address(self):
        for path in ("/nn/%3csecret@x%3e", "/nn/%3Csecret@x%3E", "/nn/<secret@x>", "/nn/ALT.SECRET",
                     "/nn/Alt.Secret"):
            with self.subTest(path=path):
                self.assertEqual(self.ask(path, self.ARTICLE, self.GROUP), 403)
        self.assertEqual(self.commands, [])
        # What is not refused goes to the server in the form it was judged in.
        self.ask("/nn/%3Copen@x%3E")
        self.assertEqual(self.commands, ["ARTICLE <open@x>"])


@e2eutil.needs("python3-pyftpdlib", present=ftputil.pyftpdlib_python() is not None)
@e2eutil.needs(proxyutil.GOPHERNICUS, "socat")
class GatewayMethodsTest(NamesSentAsJudged):
    """The ftp, gopher and news loaders only read: a request whose method
    would carry a body there is refused with 501 before anything is fetched,
    where it was once answered with the document and its body went nowhere."""
    config = ["Enable PUT", "Enable DELETE", "Pass news:*"]
    FILE = b"the ftp file\n"
    ITEM = b"the gopher file"
    ARTICLE = b"the news article"
    BODY = b"name=value"

    def setUp(self):
        files = self.peer_directory("vexa-proxy-gateway-methods-")
        root = os.path.join(files, "root")
        ftputil.write(os.path.join(root, "f.txt"), self.FILE)
        self.ftp = ftputil.Peer(ftputil.pyftpdlib_python(), files, root, "plain")
        self.addCleanup(self.ftp.stop)
        self.gopher = proxyutil.Gophernicus(self.peer_directory("vexa-proxy-gateway-gopher-"),
                                            {"g.txt": self.ITEM + b"\n"})
        self.addCleanup(self.gopher.stop)
        self.commands = []
        self.news = proxyutil.ScriptedPeer(self.news_server)
        self.addCleanup(self.news.stop)
        # PUT and DELETE are served where a setup allows them.
        setup = os.path.join(files, "methods.setup")
        with open(setup, "w") as f:
            f.write("Mask: @%s\n" % e2eutil.HOST)
        self.start_proxy({"NNTPSERVER": "%s:%d" % (e2eutil.HOST, self.news.port)},
                         first=["Protect %s:* %s" % (scheme, setup) for scheme in ("ftp", "gopher", "news")])

    def news_server(self, conn):
        conn.sendall(b"200 news.test ready\r\n")
        command = read_line(conn)
        self.commands.append(command)
        conn.sendall(b"220 1 <a@x>\r\nSubject: s\r\n\r\n" + self.ARTICLE + b"\r\n.\r\n")
        read_line(conn)

    def send(self, method, url):
        """The status code and whole reply of a request with a body."""
        head = "%s %s HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % (
            method, url, len(self.BODY))
        reply = e2eutil.http_request(self.vexad.port, head.encode() + self.BODY, timeout=30)
        self.served()
        words = reply.split(b"\r\n", 1)[0].split()
        return (int(words[1]) if len(words) > 1 and words[1].isdigit() else 0), reply

    def test_a_body_to_ftp_gopher_or_news_is_refused_before_anything_is_fetched(self):
        documents = [(self.ftp.url("/f.txt"), self.FILE), (self.gopher.url("/0/g.txt"), self.ITEM),
                     ("news:a@x", self.ARTICLE)]
        for method in ("POST", "PUT", "DELETE"):
            for url, content in documents:
                with self.subTest(method=method, url=url):
                    status, reply = self.send(method, url)
                    self.assertEqual(status, 501, reply[:300])
                    self.assertIn(b"Method %s cannot be carried to " % method.encode(), reply)
                    self.assertNotIn(content, reply)
                    self.assertEqual(self.vexad.access_status(url)[0], "501")
        self.assertFalse([c for c in self.ftp.commands() if c.startswith(("RETR", "CWD", "SIZE"))], self.ftp.commands())
        self.assertEqual(self.commands, [])
        self.assert_nothing_stored("f.txt", "g.txt", "a@x")
        # Asked for with GET, each peer gives its document.
        for url, content in documents:
            status, reply = self.raw(url)
            self.assertEqual(status, 200, reply[:300])
            self.assertIn(content, reply)


class GuideHostRulesTest(Proxy):
    """The guide's host rules, ahead of a proxy that passes http and gopher:
    gopher is kept from the ports of other protocols on this machine."""

    def guide_rules(self):
        with open(os.path.join(e2eutil.SOURCE_DIR, "docs", "vexad.md")) as f:
            text = f.read()
        start = text.index("```conf\nFail  http://127.*")
        block = text[start:text.index("```\n", start + 3)]
        return [line for line in block.splitlines() if line.startswith("Fail")]

    def setUp(self):
        # An http origin that answers a request line of HTTP/0.9 as well.
        self.lines = []
        self.origin = proxyutil.ScriptedPeer(self.http_origin)
        self.addCleanup(self.origin.stop)
        self.start_proxy(first=self.guide_rules())

    def http_origin(self, conn):
        line = read_line(conn)
        self.lines.append(line)
        if line.split()[1:2] == ["/secret/s.txt"]:
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nthe http secret\n")

    def test_the_http_secret_is_not_reached_through_gopher(self):
        port = self.origin.port
        for url in ("gopher://127.0.0.1:%d/0GET%%20/secret/s.txt" % port,
                    "gopher://localhost:%d/0GET%%20/secret/s.txt" % port,
                    "http://127.0.0.1:%d/secret/s.txt" % port):
            with self.subTest(url=url):
                status, reply = self.raw(url)
                self.assertEqual(status, 403, reply[:300])
                self.assertNotIn(b"the http secret", reply)
        self.assertEqual(self.lines, [])


if __name__ == "__main__":
    unittest.main()

"""vexad as a caching proxy: curl -x through vexad to scripted origins, with
the cache tree and its .cache_info records compared with what each step must
leave behind."""
import calendar
import fcntl
import gzip
import hashlib
import os
import re
import subprocess
import time
import unittest

import e2eutil
import ftputil
import proxyutil
from proxyutil import curl, http_date, records, tree

PLACEHOLDER = b"Expires: Will-be-filled-out-by-cache-proxy\r\n"


def parse_date(text):
    """Seconds of an HTTP date in RFC 850 or RFC 1123 form; None for others."""
    for form in ("%A, %d-%b-%y %H:%M:%S GMT", "%a, %d %b %Y %H:%M:%S GMT"):
        try:
            return calendar.timegm(time.strptime(text or "", form))
        except ValueError:
            pass
    return None


class ProxyFixture(unittest.TestCase):
    """An origin, vexad proxying to it, and helpers; subclasses add tests."""
    config = ()
    trace = "-v"  # the server's trace option

    def rules_first(self):
        """Configuration lines that come before the proxy's Pass rules."""
        return ()

    def setUp(self):
        self.tmp = e2eutil.TempDir("vexa-proxy-")
        self.work = self.tmp.__enter__()
        self.origin = proxyutil.Origin()
        try:
            self.vexad = proxyutil.start(self.work, self.config, first=self.rules_first(), trace=self.trace)
        except BaseException:
            self.origin.stop()
            self.tmp.__exit__(None, None, None)
            raise
        self.children = self.vexad.probe_children
        self.host_dir = os.path.join(self.vexad.cache, "http", "127.0.0.1-%d" % self.origin.port)

    def tearDown(self):
        self.vexad.stop()
        self.origin.stop()
        self.tmp.__exit__(None, None, None)

    # Helpers -------------------------------------------------------------

    def get(self, path, *args):
        status, head, body, rc = curl(self.vexad.port, self.origin.url(path), *args)
        self.children += 1
        self.assertTrue(self.vexad.wait_children(self.children), self.vexad.trace_text()[-3000:])
        return status, head, body, rc

    def script(self, path, body=b"document body\n", status=200, expires=86400, headers=(), **extra):
        h = []
        if expires is not None:
            h.append(("Expires", http_date(time.time() + expires)))
        h.extend(headers)
        h.append(("Content-Length", str(len(body))))
        entry = {"status": status, "headers": h, "body": body}
        entry.update(extra)
        self.origin.script[path] = entry

    def cached(self, rel):
        return os.path.join(self.host_dir, rel)

    def read(self, rel):
        with open(self.cached(rel), "rb") as f:
            return f.read()

    def make_stale(self, rel):
        """Appends a record that says the copy expired, keeping its other times."""
        directory, name = os.path.split(self.cached(rel))
        old = records(directory)[name]
        with open(os.path.join(directory, ".cache_info"), "a") as f:
            f.write("%s\t%d\t%d\t%d\t%d\t%d\n" % (name, old[0], old[1], int(time.time()) - 10, old[3], old[4]))

    def assert_no_leftovers(self):
        for name in tree(self.vexad.cache):
            self.assertFalse(name.endswith(".cache_lock") or name.endswith(".cache_tmp"), name)



class ProxyCacheTest(ProxyFixture):

    def test_stores_a_copy_and_serves_it_from_disk(self):
        lm = int(time.time()) - 3600
        self.script("/doc.html", body=b"<P>cached page\n", headers=[("Last-Modified", http_date(lm))])
        status, head, body, _ = self.get("/doc.html")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"<P>cached page\n")
        # The client of the fetch gets the origin's own Expires line.
        origin_expires = dict(self.origin.script["/doc.html"]["headers"])["Expires"]
        self.assertIn("\r\nExpires: %s\r\n" % origin_expires, head)
        self.assertNotIn("Will-be-filled", head)
        self.assertEqual(self.origin.hits["/doc.html"], 1)

        stored = self.read("doc.html")
        self.assertTrue(stored.startswith(b"HTTP/1.0 200 OK\r\n"))
        self.assertIn(PLACEHOLDER, stored)
        self.assertTrue(stored.endswith(b"\r\n\r\n<P>cached page\n"))
        rec = records(self.host_dir)["doc.html"]
        self.assertEqual(rec[4], lm)                      # Last-Modified
        self.assertAlmostEqual(rec[2], time.time() + 86400, delta=30)  # expires
        self.assertEqual(rec[3], 1209600)                 # CacheUnused default
        self.assertEqual(self.vexad.kilobytes_reported()[-1], 1)  # under 1 KB counts 1 K

        status, head, body, _ = self.get("/doc.html")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"<P>cached page\n")
        self.assertEqual(self.origin.hits["/doc.html"], 1)
        line = [l for l in head.split("\r\n") if l.startswith("Expires:")][0]
        self.assertEqual(len(line) + 2, 44)
        self.assertNotIn("Will-be-filled", head)
        self.assertEqual(self.vexad.kilobytes_reported()[-1], 0)
        self.assertEqual(self.read("doc.html"), stored)
        self.assert_no_leftovers()

    def test_a_far_expiry_is_read_as_the_origin_wrote_it(self):
        far = "Fri, 31 Dec 2088 23:59:59 GMT"
        self.script("/far", body=b"far\n", expires=None, headers=[("Expires", far)])
        for client in ("first", "later"):
            status, head, body, _ = self.get("/far")
            self.assertEqual((status, body), (200, b"far\n"), client)
            lines = [l for l in head.split("\r\n") if l.startswith("Expires:")]
            self.assertEqual(len(lines), 1, head)
            self.assertEqual(parse_date(lines[0][len("Expires: "):].rstrip()), parse_date(far), client)
            if client == "first":
                self.assertEqual(lines[0], "Expires: " + far)
        # The proxy itself takes the copy as fresh.
        self.assertEqual(self.origin.hits["/far"], 1)
        self.assertEqual(records(self.host_dir)["far"][2], parse_date(far))

    def test_reports_the_size_of_a_large_copy(self):
        self.script("/big", body=b"b" * (150 * 1024))
        status, _, body, _ = self.get("/big")
        self.assertEqual(len(body), 150 * 1024)
        self.assertEqual(self.vexad.kilobytes_reported()[-1], 150)

    def test_names_directories_and_turns_files_into_directories(self):
        self.script("/dir/", body=b"welcome\n")
        self.script("/a", body=b"file a\n")
        self.script("/a/b", body=b"file b\n")
        for path in ("/dir/", "/a", "/a/b"):
            self.assertEqual(self.get(path)[0], 200)
        self.assertEqual(self.read("dir/.cache_welcome")[-8:], b"welcome\n")
        self.assertTrue(os.path.isdir(self.cached("a")))
        self.assertTrue(self.read("a/.cache_dirindex").endswith(b"file a\n"))
        self.assertTrue(self.read("a/b").endswith(b"file b\n"))
        self.assertIn(".cache_dirindex", records(self.cached("a")))
        self.assertIn("b", records(self.cached("a")))
        self.assertEqual(self.get("/a")[2], b"file a\n")
        self.assertEqual(self.origin.hits["/a"], 1)
        self.assert_no_leftovers()

    def test_passes_on_without_storing_what_must_not_be_kept(self):
        cases = {
            "/cookie": dict(headers=[("Set-Cookie", "id=1")]),
            "/private": dict(headers=[("Cache-Control", "private")]),
            "/nostore": dict(headers=[("Cache-Control", "no-store")]),
            "/nocache": dict(headers=[("Cache-Control", "public, no-cache")]),
            "/maxage0": dict(headers=[("Cache-Control", "max-age=0")]),
            "/smaxage0": dict(headers=[("Cache-Control", "max-age=3600, s-maxage=0")]),
            "/pragma": dict(headers=[("Pragma", "no-cache")]),
            # A quoted string left open hides the private from this reader alone.
            "/open-quote": dict(headers=[("Cache-Control", 'x-note="open, private')]),
            "/soon": dict(expires=30),
            "/dateless": dict(expires=None),
            # An Expires that is no date counts as already expired.
            "/bad-month": dict(expires=None, headers=[("Expires", "Thu, 01 Foo 2037 00:00:00 GMT")]),
            "/no-such-day": dict(expires=None, headers=[("Expires", "Thu, 31 Apr 2037 00:00:00 GMT")]),
            "/after-date": dict(expires=None, headers=[("Expires", "Thu, 01 Jan 2037 00:00:00 GMTjunk")]),
            "/missing": dict(status=404),
            "/short": dict(short=5, body=b"0123456789"),
        }
        for path, how in cases.items():
            self.script(path, **how)
            for _ in range(2):
                status, head, body, rc = self.get(path)
                if path != "/short":  # known too short only at its end
                    self.assertNotIn("Will-be-filled", head, path)
                else:  # which the client learns from a reset, not from a close
                    self.assertEqual((rc, body), (56, b"01234"), path)
                for name, value in how.get("headers", []):  # passed on as they came
                    self.assertIn("%s: %s\r\n" % (name, value), head + "\r\n", path)
            self.assertEqual(self.origin.hits[path], 2, path)
            self.assertEqual(self.vexad.kilobytes_reported()[-1], 0, path)
        self.assertEqual(tree(self.vexad.cache), set())

    def test_a_two_digit_year_not_50_years_ahead_is_of_this_century(self):
        # RFC 850's "70" is 2070 (a Wednesday) from 2020 on, not 1970: kept.
        self.script("/far", body=b"far\n", expires=None, headers=[("Expires", "Wednesday, 01-Jan-70 00:00:00 GMT")])
        for _ in range(2):
            status, _, body, _ = self.get("/far")
            self.assertEqual((status, body), (200, b"far\n"))
        self.assertEqual(self.origin.hits["/far"], 1)
        self.assertTrue(os.path.exists(self.cached("far")))

    def test_refreshes_a_stale_copy_with_if_modified_since(self):
        lm = int(time.time()) - 7200
        self.script("/r", body=b"version 1\n", headers=[("Last-Modified", http_date(lm))],
                    not_modified=[("Expires", http_date(time.time()))])
        self.get("/r")
        old = records(self.host_dir)["r"]
        self.make_stale("r")
        # The refresh's record is of a later second than the first fetch's.
        self.assertTrue(e2eutil.wait_for(lambda: int(time.time()) > old[1], timeout=5))

        # 304: the stored copy goes to the client, even though the 304 says
        # it expires at once; the record keeps its load delay and date.
        status, head, body, _ = self.get("/r")
        self.assertEqual((status, body), (200, b"version 1\n"))
        self.assertEqual(self.origin.hits["/r"], 2)
        self.assertEqual(parse_date(self.origin.requests["/r"][-1].get("If-Modified-Since")), lm)
        new = records(self.host_dir)["r"]
        self.assertEqual(new[0], old[0])
        self.assertEqual(new[4], lm)
        self.assertGreater(new[1], old[1])
        self.assertEqual(self.vexad.kilobytes_reported()[-1], 0)
        self.assert_no_leftovers()

        # A changed document replaces the copy.
        self.script("/r", body=b"version 2\n", headers=[("Last-Modified", http_date(lm + 60))])
        self.make_stale("r")
        self.assertEqual(self.get("/r")[2], b"version 2\n")
        self.assertTrue(self.read("r").endswith(b"version 2\n"))
        self.assertEqual(records(self.host_dir)["r"][4], lm + 60)
        self.assert_no_leftovers()

    def test_a_refresh_answered_with_a_reply_not_kept_drops_the_old_copy(self):
        # The origin no longer gives every client the stored document: the
        # stale copy goes, backup and all, and the next request fetches anew.
        lm = int(time.time()) - 7200
        cases = {
            "/cookie": dict(headers=[("Set-Cookie", "id=1")]),
            "/broken": dict(status=500, body=b"broken\n"),
        }
        for path, reply in cases.items():
            name = path[1:]
            self.script(path, body=b"old copy\n", headers=[("Last-Modified", http_date(lm))])
            self.get(path)
            self.assertTrue(self.read(name).endswith(b"old copy\n"), path)
            self.make_stale(name)

            self.script(path, **dict(dict(body=b"new reply\n"), **reply))
            status, _, body, _ = self.get(path)
            self.assertEqual(status, reply.get("status", 200), path)
            self.assertEqual(body, reply.get("body", b"new reply\n"), path)
            self.assertIn("If-Modified-Since", self.origin.requests[path][-1], path)
            self.assertFalse(os.path.exists(self.cached(name)), path)
            self.assert_no_leftovers()

            hits = self.origin.hits[path]
            self.assertEqual(self.get(path)[2], reply.get("body", b"new reply\n"), path)
            self.assertEqual(self.origin.hits[path], hits + 1, path)
            self.assertNotIn("If-Modified-Since", self.origin.requests[path][-1], path)

    def test_a_refresh_with_the_origin_stopped_keeps_the_copy(self):
        lm = int(time.time()) - 7200
        self.script("/kept", body=b"kept version\n", headers=[("Last-Modified", http_date(lm))])
        self.get("/kept")
        stored = self.read("kept")
        self.make_stale("kept")

        port = self.origin.port
        self.origin.stop()
        status, _, body, _ = self.get("/kept")
        self.assertEqual(status, 502, body)
        self.assertEqual(self.vexad.access_status(self.origin.url("/kept"))[0], "502")
        self.assertEqual(self.read("kept"), stored)
        self.assert_no_leftovers()

        # The origin is back: the copy is refreshed and served, never a 500.
        self.origin = proxyutil.Origin(port)
        self.script("/kept", body=b"new version\n", headers=[("Last-Modified", http_date(lm))], not_modified=[])
        status, _, body, _ = self.get("/kept")
        self.assertEqual((status, body), (200, b"kept version\n"))
        self.assertIn("If-Modified-Since", self.origin.requests["/kept"][-1])
        self.assertEqual(self.read("kept"), stored)
        self.assert_no_leftovers()

    def test_a_body_holding_the_placeholder_comes_back_byte_for_byte(self):
        lm = int(time.time()) - 86400
        body = b"<PRE>\r\n" + PLACEHOLDER + b"the text above is the document's own\n</PRE>\n"
        # No Expires line of its own: the lifetime comes from Last-Modified.
        self.script("/own", body=body, expires=None, headers=[("Last-Modified", http_date(lm))])
        # An Expires line after more than a block of header lines.
        self.script("/long", body=body, expires=None,
                    headers=[("X-Pad", "p" * 5000), ("Expires", http_date(time.time() + 86400))])
        for path in ("/own", "/long"):
            for hit in range(3):
                status, head, got, _ = self.get(path)
                self.assertEqual(status, 200, path)
                self.assertEqual(hashlib.sha256(got).hexdigest(), hashlib.sha256(body).hexdigest(), (path, hit))
                if path == "/long" and hit:
                    expires = [l for l in head.split("\r\n") if l.startswith("Expires:")]
                    self.assertEqual(len(expires), 1, head[-200:])
                    self.assertNotIn("Will-be-filled", expires[0])
                    self.assertEqual(len(expires[0]) + 2, 44)
            self.assertEqual(self.origin.hits[path], 1, path)

    def test_refuses_a_faulty_reply_header_and_keeps_nothing(self):
        far = ("Expires: %s\r\n" % http_date(time.time() + 86400)).encode()
        endless = b"".join(b"X-Line-%05d: %s\r\n" % (i, b"h" * 80) for i in range(800))  # about 75 KiB
        cases = {
            "/nul": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: before\0after\r\n\r\nbody\n",
            "/cr": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: one\rtwo\r\n\r\nbody\n",
            "/endless": b"HTTP/1.0 200 OK\r\n" + far + endless + b"\r\nbody\n",
            "/cut": b"HTTP/1.0 200 OK\r\n" + far + b"Content-Ty",
            "/silent": b"",
            # The proxy's clients speak HTTP/1.0: a body in chunks goes to none.
            "/chunked": b"HTTP/1.1 200 OK\r\n" + far + b"X-Name: before\r\nTransfer-Encoding: chunked\r\n\r\n"
                        b"5\r\nbody\n\r\n0\r\n\r\n",
            # Header sections that readers could read apart: a client may
            # see what the cache did not, or the other way round.
            "/private-blank": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: before\r\nCache-Control : private\r\n\r\nbody\n",
            "/vary-blank": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: before\r\nVary : Cookie\r\n\r\nbody\n",
            "/chunked-blank": b"HTTP/1.1 200 OK\r\n" + far + b"X-Name: before\r\nTransfer-Encoding : chunked\r\n\r\n"
                              b"5\r\nbody\n\r\n0\r\n\r\n",
            "/blank-line": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: before\r\n \r\nCache-Control: private\r\n\r\n"
                           b"body\n",
            "/blank-line-302": b"HTTP/1.0 302 Found\r\nX-Name: before\r\n \r\nLocation: /elsewhere\r\n\r\n",
            "/folded-nothing": b"HTTP/1.0 200 OK\r\n Cache-Control: private\r\n" + far + b"X-Name: before\r\n\r\n"
                               b"body\n",
            # An interim reply is no reply; a switch of protocols is never asked for.
            "/interim-alone": b"HTTP/1.1 100 Continue\r\nX-Name: before\r\n\r\n",
            "/switch": b"HTTP/1.1 101 Switching Protocols\r\nX-Name: before\r\nUpgrade: x\r\n\r\nbody\n",
            # The origin's reply is held to the rules a client's request is:
            # one decimal length, no folded line, no control byte in a value.
            "/two-lengths": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: before\r\nContent-Length: 15\r\n"
                            b"Content-Length: 19\r\n\r\n0123456789abcdefghi",
            "/plus-length": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: before\r\nContent-Length: +15\r\n\r\n"
                            b"0123456789abcdefghi",
            "/listed-length": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: before\r\nContent-Length: 16, 16\r\n\r\n"
                              b"0123456789abcdefghi",
            "/folded": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: before\r\n Transfer-Encoding: chunked\r\n\r\n"
                       b"5\r\nbody\n\r\n0\r\n\r\n",
            "/control": b"HTTP/1.0 200 OK\r\n" + far + b"X-Name: before\x1b[2J\r\n\r\nbody\n",
        }
        # A status line that does not fit, or none: curl itself refuses each.
        unfit = {
            "/four-digits": b"HTTP/1.0 2000 OK\r\n" + far + b"X-Name: before\r\n\r\nbody\n",
            "/wraps": b"HTTP/1.0 4294967496 OK\r\n" + far + b"X-Name: before\r\n\r\nbody\n",
            "/two-digits": b"HTTP/1.0 20 OK\r\n" + far + b"X-Name: before\r\n\r\nbody\n",
            "/signed": b"HTTP/1.0 -200 OK\r\n" + far + b"X-Name: before\r\n\r\nbody\n",
            "/icy": b"ICY 200 OK\r\n" + far + b"X-Name: before\r\n\r\nbody\n",
            "/no-status-line": b"<HTML>X-Name: before</HTML>\n",
        }
        for path, reply in unfit.items():
            self.origin.script[path] = {"raw": reply}
            self.assertNotEqual(e2eutil.curl([self.origin.url(path)]).exit, 0, path)
        cases.update(unfit)
        for path, reply in cases.items():
            self.origin.script[path] = {"raw": reply}
            status, head, body, _ = self.get(path)
            self.assertEqual(status, 502, (path, head))
            self.assertNotIn(b"before", body, path)
            self.assertNotIn("X-Name", head, path)
            self.assertEqual(self.vexad.access_status(self.origin.url(path))[0], "502", path)
            self.assertEqual(self.vexad.kilobytes_reported()[-1], 0, path)
        self.assertEqual(tree(self.vexad.cache), set())
        log = self.vexad.error_log()
        for reason in ("Header field name holds a character that names may not hold",
                       "Header line holds nothing but blanks", "Header line continues no field",
                       "no final reply after an interim reply", "a switch of protocols, which was not asked for",
                       "Conflicting Content-Length lines", "Content-Length is not one decimal number",
                       "Folded header line", "Header field value holds a control byte",
                       "status line that does not fit: HTTP/1.0 2000 OK", "no status line"):
            self.assertIn(reason, log)

    def test_the_proxy_sends_its_own_version_and_one_length(self):
        far = ("Expires: %s\r\n" % http_date(time.time() + 86400)).encode()
        self.origin.script["/v11"] = {"raw": b"HTTP/1.1 200 Fine\r\n" + far + b"Content-Length: 5\r\n"
                                             b"content-length: 5\r\n\r\nhello"}
        request = ("GET %s HTTP/1.0\r\n\r\n" % self.origin.url("/v11")).encode()
        for _ in range(2):
            reply = e2eutil.http_request(self.vexad.port, request, timeout=20)
            self.children += 1
            self.assertTrue(self.vexad.wait_children(self.children))
            self.assertTrue(reply.startswith(b"HTTP/1.0 200 Fine\r\n"), reply[:100])
            self.assertEqual(reply.lower().count(b"content-length"), 1, reply[:300])
            self.assertTrue(reply.endswith(b"\r\nContent-Length: 5\r\n\r\nhello"), reply[-100:])
        self.assertEqual(self.origin.hits["/v11"], 1)
        self.assertTrue(self.read("v11").startswith(b"HTTP/1.0 200 Fine\r\n"))

    def test_a_reply_without_a_body_ends_at_its_header(self):
        far = ("Expires: %s\r\n" % http_date(time.time() + 86400)).encode()
        cases = [  # path, method, the origin's reply, what of it reaches the client
            ("/head", "HEAD", b"HTTP/1.0 200 OK\r\n" + far + b"Content-Length: 5\r\n\r\n", b"hello"),
            ("/204", "GET", b"HTTP/1.0 204 No Content\r\n" + far + b"\r\n", b"HTTP/1.0 200 OK\r\n\r\nnot yours"),
            ("/304", "GET", b"HTTP/1.0 304 Not Modified\r\n" + far + b"\r\n", b"stale body"),
        ]
        for path, method, head, extra in cases:
            self.origin.script[path] = {"raw": head + extra}
            request = ("%s %s HTTP/1.0\r\n\r\n" % (method, self.origin.url(path))).encode()
            for _ in range(2):
                reply = e2eutil.http_request(self.vexad.port, request, timeout=20)
                self.children += 1
                self.assertTrue(self.vexad.wait_children(self.children))
                self.assertEqual(reply, head, path)
            self.assertEqual(self.origin.hits[path], 2, path)
        self.assertEqual(tree(self.vexad.cache), set())

    def test_an_interim_reply_is_dropped_and_the_final_one_goes_on(self):
        far = ("Expires: %s\r\n" % http_date(time.time() + 86400)).encode()
        final = b"HTTP/1.0 200 OK\r\n" + far + b"Content-Length: 6\r\n\r\nfinal\n"
        cases = {
            "/continue": b"HTTP/1.1 100 Continue\r\n\r\n" + final,
            "/processing": b"HTTP/1.1 102 Processing\r\nX-Name: interim\r\n\r\n"
                           b"HTTP/1.1 103 Early Hints\r\nX-Name: interim\r\n\r\n" + final,
        }
        for path, raw in cases.items():
            self.origin.script[path] = {"raw": raw}
            request = ("GET %s HTTP/1.0\r\n\r\n" % self.origin.url(path)).encode()
            for _ in range(2):
                reply = e2eutil.http_request(self.vexad.port, request, timeout=20)
                self.children += 1
                self.assertTrue(self.vexad.wait_children(self.children))
                self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply[:100])
                self.assertTrue(reply.endswith(b"\r\n\r\nfinal\n"), reply[-100:])
                self.assertNotIn(b"interim", reply)
                self.assertNotIn(b"Continue", reply)
            self.assertEqual(self.origin.hits[path], 1, path)
            self.assertNotIn(b"interim", self.read(path[1:]))
        self.assert_no_leftovers()

    def test_a_body_longer_than_its_length_ends_there_for_client_and_copy(self):
        far = ("Expires: %s\r\n" % http_date(time.time() + 86400)).encode()
        self.origin.script["/long"] = {"raw": b"HTTP/1.0 200 OK\r\n" + far + b"Content-Length: 5\r\n\r\n"
                                              b"hello, and more past the length\n"}
        request = ("GET %s HTTP/1.0\r\n\r\n" % self.origin.url("/long")).encode()
        for _ in range(2):
            reply = e2eutil.http_request(self.vexad.port, request, timeout=20)
            self.children += 1
            self.assertTrue(self.vexad.wait_children(self.children))
            self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply[:100])
            self.assertTrue(reply.endswith(b"\r\n\r\nhello"), reply[-100:])
        self.assertEqual(self.origin.hits["/long"], 1)
        self.assertTrue(self.read("long").endswith(b"\r\n\r\nhello"))
        self.assert_no_leftovers()

    def test_a_deep_address_is_fetched_but_not_stored(self):
        deep = "/d" * 70 + "/page"
        self.script(deep, body=b"deep\n")
        for _ in range(2):
            self.assertEqual(self.get(deep)[2], b"deep\n")
        self.assertEqual(self.origin.hits[deep], 2)
        self.assertFalse(os.path.exists(self.host_dir))

    def test_keeps_per_connection_fields_on_their_hop(self):
        self.script("/hop")
        self.get("/hop", "-H", "Connection: keep-alive, X-Hop", "-H", "X-Hop: 1", "-H", "Keep-Alive: 300",
                 "-H", "Proxy-Connection: keep-alive", "-H", "Proxy-Authorization: Basic dXNlcjpwdw==",
                 "-H", "TE: trailers", "-H", "X-Kept: 2")
        sent = {name.lower() for name in self.origin.requests["/hop"][-1]}
        for name in ("connection", "x-hop", "keep-alive", "proxy-connection", "proxy-authorization", "te"):
            self.assertNotIn(name, sent)
        self.assertIn("x-kept", sent)

    def test_a_clients_no_cache_forces_a_refresh(self):
        cases = [("Pragma: no-cache", True), ("Cache-Control: no-cache", True),
                 ("Cache-Control: max-age=0", True), ("cache-control: Max-Age=\"00\"", True),
                 ("Cache-Control: max-age=60", False), ("Cache-Control: no-transform", False)]
        for n, (line, refreshes) in enumerate(cases):
            path = "/p%d" % n
            self.script(path, body=b"p\n", not_modified=[])
            self.get(path)
            self.get(path)
            self.assertEqual(self.origin.hits[path], 1, line)
            status, _, body, _ = self.get(path, "-H", line)
            self.assertEqual((status, body), (200, b"p\n"), line)
            self.assertEqual(self.origin.hits[path], 2 if refreshes else 1, line)
            if refreshes:
                self.assertIn("If-Modified-Since", self.origin.requests[path][-1], line)

    def test_answers_a_client_copy_that_is_new_enough_with_304(self):
        lm = int(time.time()) - 3600
        self.script("/ims", headers=[("Last-Modified", http_date(lm))])
        self.get("/ims")
        status, _, body, _ = self.get("/ims", "-H", "If-Modified-Since: " + http_date(lm))
        self.assertEqual((status, body), (304, b""))
        status, _, body, _ = self.get("/ims", "-H", "If-Modified-Since: " + http_date(lm - 60))
        self.assertEqual(status, 200)
        self.assertEqual(self.origin.hits["/ims"], 1)

    def test_only_a_document_is_not_modified(self):
        # An origin that now answers with an error or a redirection is heard
        # as it answers, whatever Last-Modified it sends with it.
        lm = int(time.time()) - 3600
        rows = [("/gone", 404, b"gone\n", []),
                ("/moved", 302, b"moved\n", [("Location", "http://127.0.0.1:9/elsewhere")]),
                ("/fault", 500, b"fault\n", [])]
        for path, code, body, headers in rows:
            self.script(path, body=body, status=code, headers=[("Last-Modified", http_date(lm))] + headers)
            status, _, got, _ = self.get(path, "-H", "If-Modified-Since: " + http_date(lm + 60))
            self.assertEqual((status, got), (code, body), path)

    def test_a_client_date_that_is_no_date_gets_the_whole_copy(self):
        lm = int(time.time()) - 3600
        self.script("/ims", body=b"kept\n", headers=[("Last-Modified", http_date(lm))])
        self.get("/ims")
        now = http_date(time.time())  # "Sun, 06 Nov 1994 08:49:37 GMT"
        other_day = "Tue" if now.startswith("Mon") else "Mon"
        cases = [(now, 304, b""),
                 # Later than now: no copy a client could have.
                 ("Thu, 01 Jan 2037 00:00:00 GMT", 200, b"kept\n"),
                 (http_date(time.time() + 3600), 200, b"kept\n"),
                 # Now, but not as HTTP writes a date.
                 (now[:8] + now[8:11].lower() + now[11:], 200, b"kept\n"),
                 (now[:8] + now[8:11].upper() + now[11:], 200, b"kept\n"),
                 (now[:-3] + "gmt", 200, b"kept\n"),
                 (now[:3].lower() + now[3:], 200, b"kept\n"),
                 (other_day + now[3:], 200, b"kept\n"),
                 (now[:4] + now[5:], 200, b"kept\n"),
                 ("Thu, 01 Foo 2037 00:00:00 GMT", 200, b"kept\n"),
                 ("Thu, 31 Apr 2037 00:00:00 GMT", 200, b"kept\n"),
                 ("Thu, 01 Jan 2037 00:00:00 GMTjunk", 200, b"kept\n"),
                 ("Thursday, 01-Jan-37 00:00:00 UTC", 200, b"kept\n")]
        for date, want, body in cases:
            status, _, got, _ = self.get("/ims", "-H", "If-Modified-Since: " + date)
            self.assertEqual((status, got), (want, body), date)
        self.assertEqual(self.origin.hits["/ims"], 1)

    def test_old_style_clients_get_the_body_alone(self):
        self.script("/zero", body=b"zero body\n")
        request = ("GET %s\r\n" % self.origin.url("/zero")).encode()
        for _ in range(2):
            self.assertEqual(e2eutil.http_request(self.vexad.port, request, timeout=20), b"zero body\n")
            self.children += 1
            self.assertTrue(self.vexad.wait_children(self.children))
        self.assertEqual(self.origin.hits["/zero"], 1)
        self.assertTrue(self.read("zero").startswith(b"HTTP/1.0 200 OK\r\n"))

    def test_a_held_lock_keeps_the_copy_from_being_written_until_its_writer_is_gone(self):
        self.script("/locked", body=b"locked\n")
        proxyutil.make_dir(self.host_dir)
        lock = self.cached("locked.cache_lock")
        with open(lock, "w") as writer:
            fcntl.flock(writer, fcntl.LOCK_EX)  # a writer at work, however old its lock
            for age in (None, "21 minutes ago"):
                if age:
                    subprocess.run(["touch", "-d", age, lock], check=True)
                self.assertEqual(self.get("/locked")[2], b"locked\n")
                self.assertEqual(tree(self.host_dir), {"locked.cache_lock"}, age)
        # Its writer gone, nobody holds it: the next request breaks it.
        self.assertEqual(self.get("/locked")[2], b"locked\n")
        self.assertEqual(tree(self.host_dir), {"locked", ".cache_info"})
        self.assertEqual(self.origin.hits["/locked"], 3)

    def test_the_origin_is_asked_for_the_addresss_own_host(self):
        own = "127.0.0.1:%d" % self.origin.port
        self.script("/site", body=b"the default site\n")
        self.origin.script["/site"]["by_host"] = {own: b"the site asked for\n", "other.test": b"another site\n"}
        # What the client names in its Host lines never reaches the origin,
        # and so never a copy that later clients get.
        for args in (["-H", "Host: other.test"], ["-H", "Host: other.test", "-H", "Host: third.test"], []):
            status, _, body, _ = self.get("/site", *args)
            self.assertEqual((status, body), (200, b"the site asked for\n"), args)
        self.assertEqual(self.origin.hosts["/site"], [[own]])
        self.assertTrue(self.read("site").endswith(b"the site asked for\n"))

    def test_a_copy_is_kept_only_when_it_suits_every_client(self):
        body = b"<P>plain text, compressed on request\n" * 40
        self.script("/gz", body=body, gzip=True)
        self.script("/vary", body=body, headers=[("Vary", "Accept-Encoding")])
        self.script("/star", body=body, headers=[("Vary", "*")])
        proxy = "http://%s:%d" % (e2eutil.HOST, self.vexad.port)

        # A client that takes gzip gets it, and nothing is kept for others.
        status, head, got, _ = self.get("/gz", "-H", "Accept-Encoding: gzip")
        self.assertEqual(status, 200)
        self.assertIn("Content-Encoding: gzip", head)
        self.assertEqual(gzip.decompress(got), body)
        self.assertFalse(os.path.exists(self.cached("gz")))
        # Clients that never asked for gzip get the document as it is.
        self.assertEqual(self.get("/gz")[2], body)
        self.assertEqual(self.get("/gz", "--compressed")[2], body)
        if e2eutil.have_peers(self, "wget"):
            done = subprocess.run(["wget", "--no-config", "-q", "-O", "-", "--tries=1", "-e", "use_proxy=yes",
                                   "-e", "http_proxy=" + proxy, self.origin.url("/gz")],
                                  capture_output=True, timeout=60)
            self.children += 1
            self.assertTrue(self.vexad.wait_children(self.children))
            self.assertEqual(done.stdout, body)
        done = subprocess.run([e2eutil.program("kiv"), "-source", self.origin.url("/gz")], capture_output=True,
                              timeout=60, env=dict(os.environ, http_proxy=proxy + "/"))
        self.children += 1
        self.assertTrue(self.vexad.wait_children(self.children))
        self.assertEqual(done.stdout, body, done.stderr)
        self.assertEqual(self.origin.hits["/gz"], 2)

        # A reply that varies, on anything, is passed on and never kept.
        for path, vary in (("/vary", "Accept-Encoding"), ("/star", "*")):
            for _ in range(2):
                status, head, got, _ = self.get(path)
                self.assertEqual((status, got), (200, body), path)
                self.assertIn("Vary: %s\r\n" % vary, head + "\r\n", path)
            self.assertEqual(self.origin.hits[path], 2, path)
        self.assertEqual({name for name in tree(self.host_dir) if name != ".cache_info"}, {"gz"})

    def test_a_copy_lives_no_longer_than_the_origin_allows(self):
        day = 86400
        # path: (Cache-Control, Expires from now or None, the copy's lifetime or None when not kept)
        cases = {
            "/max-age": ("max-age=3600", day, 3600),
            "/s-maxage": ("max-age=60, s-maxage=7200", None, 7200),
            "/shared-only": ("s-maxage=3600, max-age=0", None, 3600),
            "/past-expires": ("must-revalidate, max-age=600", -3600, 600),
            "/too-short": ("max-age=60", day, None),
        }
        for path, (control, expires, lifetime) in cases.items():
            self.script(path, body=b"counted\n", expires=expires, headers=[("Cache-Control", control)])
            loaded = time.time()
            for _ in range(2):
                status, head, body, _ = self.get(path)
                self.assertEqual((status, body), (200, b"counted\n"), path)
                self.assertIn("Cache-Control: %s\r\n" % control, head + "\r\n", path)
            if lifetime is None:
                self.assertEqual(self.origin.hits[path], 2, path)
                self.assertFalse(os.path.exists(self.cached(path[1:])), path)
                self.assertNotIn("Will-be-filled", head, path)
                continue
            self.assertEqual(self.origin.hits[path], 1, path)
            self.assertAlmostEqual(records(self.host_dir)[path[1:]][2], loaded + lifetime, delta=30, msg=path)
        self.assert_no_leftovers()

    def test_every_expires_placeholder_of_a_copy_is_filled(self):
        far = http_date(time.time() + 86400)
        self.script("/twice", body=b"two dates\n", headers=[("Expires", far)])
        status, head, _, _ = self.get("/twice")
        self.assertEqual(status, 200)
        self.assertEqual(self.read("twice").count(PLACEHOLDER), 2)
        status, head, body, _ = self.get("/twice")
        self.assertEqual((status, body), (200, b"two dates\n"))
        self.assertNotIn("Will-be-filled", head)
        lines = [l for l in head.split("\r\n") if l.startswith("Expires:")]
        self.assertEqual(len(lines), 2, head)
        for line in lines:
            self.assertEqual(len(line) + 2, 44)
            self.assertIsNotNone(parse_date(line[len("Expires: "):].rstrip()), line)
        self.assertEqual(self.origin.hits["/twice"], 1)

    def test_a_failed_load_leaves_no_directories(self):
        self.script("/file.txt", body=b"the file\n")
        self.assertEqual(self.get("/file.txt")[2], b"the file\n")
        # The origin has no such directory: the file stays a file.
        for path in ("/file.txt/", "/file.txt/below", "/a/b/c", "/d/"):
            self.assertEqual(self.get(path)[0], 404, path)
        self.assertTrue(os.path.isfile(self.cached("file.txt")))
        self.assertEqual(sorted(os.listdir(self.host_dir)), [".cache_info", "file.txt"])
        status, _, body, _ = self.get("/file.txt")
        self.assertEqual((status, body), (200, b"the file\n"))
        self.assertEqual(self.origin.hits["/file.txt"], 1)
        # Only failed loads: not even the host's directory is made.
        port = self.origin.port
        self.origin.stop()
        self.origin = proxyutil.Origin()
        self.get("/x/y")
        self.assertFalse(os.path.exists(os.path.join(self.vexad.cache, "http", "127.0.0.1-%d" % self.origin.port)))
        self.assertEqual(os.listdir(os.path.join(self.vexad.cache, "http")), ["127.0.0.1-%d" % port])

    def test_authorized_and_head_requests_are_not_cached(self):
        self.script("/auth")
        self.get("/auth", "-H", "Authorization: Basic dXNlcjpwdw==")
        self.get("/auth", "-I")
        self.assertEqual(tree(self.vexad.cache), set())
        self.assertEqual(self.origin.hits["/auth"], 2)
        # The access log shows the status the client got, kept or not.
        self.script("/gone", status=410)
        for args in ((), ("-I",), ("-H", "Authorization: Basic dXNlcjpwdw==")):
            status, _, _, _ = self.get("/gone", *args)
            self.assertEqual(status, 410, args)
            self.assertEqual(self.vexad.access_status(self.origin.url("/gone"))[0], "410", args)

    def test_kiv_through_the_proxy_fails_a_cut_body_that_is_not_kept(self):
        self.script("/cut.html", body=b"<P>" + b"word " * 100, short=50)
        env = {k: v for k, v in os.environ.items() if k not in ("KIV_CONFIG", "DISPLAY", "no_proxy", "NO_PROXY")}
        env["http_proxy"] = "http://%s:%d/" % (e2eutil.HOST, self.vexad.port)
        for _ in range(2):
            r = subprocess.run([e2eutil.program("kiv"), "-n", self.origin.url("/cut.html")], capture_output=True,
                               env=env, timeout=60)
            self.children += 1
            self.assertTrue(self.vexad.wait_children(self.children), self.vexad.trace_text()[-3000:])
            self.assertEqual(r.returncode, 254, r.stderr)
            self.assertIn(b"reply ended after 453 of its 503 body bytes", r.stderr)
            self.assertIn(b"word word", r.stdout)
        self.assertEqual(self.origin.hits["/cut.html"], 2)
        self.assertEqual(tree(self.vexad.cache), set())
        self.assert_no_leftovers()


class RuleSpellingTest(ProxyFixture):
    """Fail rules for parts of the origin, ahead of the proxy's Pass rules."""

    def rules_first(self):
        origin = "http://127.0.0.1:%d" % self.origin.port
        return ["Fail %s/secret/*" % origin, "Fail %s/exact.txt" % origin,
                "Fail http://localhost:%d/secret/*" % self.origin.port]

    def test_rules_see_the_origin_as_the_loader_reaches_it(self):
        self.script("/secret/s", body=b"kept from clients\n")
        port = self.origin.port
        spellings = ["127.0.0.1:%d" % port, "user@127.0.0.1:%d" % port, "user:pw@127.0.0.1:%d" % port,
                     "127.1:%d" % port, "2130706433:%d" % port, "0x7f.0.0.1:%d" % port, "0X7F000001:%d" % port,
                     "0177.0.0.1:%d" % port, "127.0.0.1:0%d" % port, "127.0.0.1:000%d" % port]
        for spelling in spellings:
            status, _, _, _ = self.get_url("http://%s/secret/s" % spelling)
            self.assertEqual(status, 403, spelling)
        # A port that is no number is no address at all.
        for spelling in ("127.0.0.1:%dx" % port, "127.0.0.1:99999"):
            status, _, _, _ = self.get_url("http://%s/secret/s" % spelling)
            self.assertEqual(status, 400, spelling)
        self.assertEqual(self.origin.hits.get("/secret/s", 0), 0)

    def test_one_reading_of_the_host_the_path_and_the_query(self):
        here = "127.0.0.1:%d" % self.origin.port
        closed = "127.0.0.1:%d" % e2eutil.free_port()  # nobody listens there
        for path in ("/", "/?/secret/s", "/secret/s", "/exact.txt", "/open/x"):
            self.script(path, body=("at %s\n" % path).encode())
        cases = [
            # An '@' after '?' or '#' is no user information: the host is
            # the one before it, and nobody answers there.
            ("http://%s?@%s/secret/s" % (closed, here), 502),
            ("http://%s#@%s/secret/s" % (closed, here), 502),
            # An escaped '?' or '#' is part of the user information.
            ("http://%s%%3F@%s/secret/s" % (closed, here), 403),
            ("http://%s%%23@%s/secret/s" % (closed, here), 403),
            # A query right after the host: the path is "/".
            ("http://%s?/secret/s" % here, 200),
            ("http://%s" % here, 200),
            # A fragment is never sent on, and the rules never see it.
            ("http://%s/exact.txt#x" % here, 403),
            ("http://%s/exact.txt#" % here, 403),
            ("http://%s/secret/s#/../../open/x" % here, 403),
        ]
        for address, want in cases:
            with self.subTest(address=address):
                self.assertEqual(self.get_url(address)[0], want)
        # Each origin request the rules let through named the origin itself
        # and the path the rules judged.
        self.assertEqual(self.origin.hits, {"/?/secret/s": 1, "/": 1})
        self.assertEqual(self.origin.hosts["/?/secret/s"], [[here]])
        self.assertEqual(self.origin.hosts["/"], [[here]])

    def test_no_second_reading_of_the_host_or_the_port(self):
        self.script("/secret/s", body=b"kept from clients\n")
        self.script("/open/x", body=b"open\n")
        port = self.origin.port
        cases = [
            # Two ports, or an empty one followed by more: no address at all.
            ("http://127.0.0.1:%d:1/secret/s" % port, 400),
            ("http://127.0.0.1:%d:%d/secret/s" % (port, port), 400),
            ("http://localhost:%d:7/secret/s" % port, 400),
            ("http://127.0.0.1:80:%d/secret/s" % port, 400),
            ("http://127.0.0.1::%d/secret/s" % port, 400),
            # Every trailing dot names the same host.
            ("http://127.0.0.1..:%d/secret/s" % port, 403),
            ("http://localhost..:%d/secret/s" % port, 403),
            ("http://LocalHost.:%d/secret/s" % port, 403),
            # The rules see the scheme in lower case.
            ("HTTP://127.0.0.1:%d/secret/s" % port, 403),
            ("HTTP://127.0.0.1:%d/open/x" % port, 200),
            ("hTTp://localhost:%d/open/x" % port, 200),
        ]
        for address, want in cases:
            with self.subTest(address=address):
                status, _, reply, _ = self.get_url(address)
                self.assertEqual(status, want, reply[:300])
        self.assertEqual(self.origin.hits, {"/open/x": 2})

    def test_an_ipv6_address_is_refused_as_such(self):
        for address in ("http://[::1]:%d/x" % self.origin.port, "http://[::1]/x"):
            status, _, reply, _ = self.get_url(address)
            self.assertEqual(status, 502, reply)
            self.assertIn(b"IPv6", reply)
            self.assertNotIn(b"not a number", reply)
        self.assertEqual(self.origin.hits, {})

    def get_url(self, url):
        reply = e2eutil.http_request(self.vexad.port, ("GET %s HTTP/1.0\r\n\r\n" % url).encode(), timeout=30)
        self.children += 1
        self.assertTrue(self.vexad.wait_children(self.children))
        words = reply.split(b"\r\n", 1)[0].split()
        return int(words[1]), None, reply, None


class OneCopyPerAddressTest(ProxyFixture):
    def test_an_address_with_an_empty_segment_is_never_sent_nor_shares_a_copy(self):
        for path in ("/a/b", "/a//b", "/c/d", "/c//d"):
            self.script(path, body=("raw path %s\n" % path).encode())
        # "//" first and then "/", and the other way round; each asked twice.
        for order in (("/a//b", "/a/b"), ("/c/d", "/c//d")):
            for path in order + order:
                reply = e2eutil.http_request(self.vexad.port,
                                             ("GET %s HTTP/1.0\r\n\r\n" % self.origin.url(path)).encode(), timeout=30)
                self.children += 1
                self.assertTrue(self.vexad.wait_children(self.children))
                if "//" in path:
                    # The origin may read it as written, the rules would not.
                    self.assertTrue(reply.startswith(b"HTTP/1.0 400 "), reply[:200])
                    self.assertIn(b"run of slashes", reply.split(b"\r\n", 1)[0])
                else:
                    self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply[:200])
                    self.assertTrue(reply.endswith(("\r\n\r\nraw path %s\n" % path).encode()), (path, reply))
        # The addresses without an empty segment are stored and served from there.
        self.assertEqual(self.origin.hits, {"/a/b": 1, "/c/d": 1})
        self.assertEqual(tree(self.host_dir), {"a/.cache_info", "a/b", "c/.cache_info", "c/d"})


class OneFormTest(ProxyFixture):
    def test_the_loader_connects_to_the_address_the_rules_saw(self):
        self.script("/page", body=b"one origin\n")
        port = self.origin.port
        for spelling in ("0x7f.1:0%d" % port, "USER@127.0.0.1:%d" % port, "127.0.0.1:%d" % port):
            reply = e2eutil.http_request(self.vexad.port, ("GET http://%s/page HTTP/1.0\r\n\r\n" % spelling).encode(),
                                         timeout=30)
            self.children += 1
            self.assertTrue(self.vexad.wait_children(self.children))
            self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply[:200])
            self.assertTrue(reply.endswith(b"\r\n\r\none origin\n"), spelling)
        # One copy for the one origin, fetched once and asked for by its own name.
        self.assertEqual(self.origin.hits["/page"], 1)
        self.assertEqual(self.origin.hosts["/page"], [["127.0.0.1:%d" % port]])
        self.assertEqual(os.listdir(os.path.join(self.vexad.cache, "http")), ["127.0.0.1-%d" % port])


class ExpiryCheckOffTest(ProxyFixture):
    config = ("CacheExpiryCheck Off",)

    def test_serves_any_copy_without_reading_its_record(self):
        self.script("/old", body=b"old\n")
        self.get("/old")
        self.make_stale("old")
        status, head, body, _ = self.get("/old")
        self.assertEqual((status, body), (200, b"old\n"))
        self.assertIn("X-Proxy-Notice: Expiry checking disabled. ", head)
        self.assertEqual(self.origin.hits["/old"], 1)


class NoConnectTest(ProxyFixture):
    config = ("CacheNoConnect On",)

    def test_answers_from_the_cache_alone(self):
        self.script("/x")
        status, head, _, _ = self.get("/x")
        self.assertEqual(status, 404)
        self.assertIn("not found in the cache", head)
        self.assertEqual(self.origin.hits.get("/x", 0), 0)
        self.assertEqual(tree(self.vexad.cache), set())

        proxyutil.make_dir(self.host_dir)
        with open(self.cached("x"), "wb") as f:
            f.write(b"HTTP/1.0 200 OK\r\n" + PLACEHOLDER + b"\r\nkept\n")
        with open(os.path.join(self.host_dir, ".cache_info"), "w") as f:
            f.write("x\t1\t%d\t%d\t0\t0\n" % (time.time(), time.time() + 3600))
        status, head, body, _ = self.get("/x")
        self.assertEqual((status, body), (200, b"kept\n"))
        self.make_stale("x")
        status, head, _, _ = self.get("/x")
        self.assertEqual(status, 404)
        self.assertIn("had expired", head)
        self.assertEqual(self.origin.hits.get("/x", 0), 0)
        self.assertEqual(tree(self.host_dir), {"x", ".cache_info"})


class SecretsInLogsTest(ProxyFixture):
    """Run under -v; the classes below run it under -vv (request and header
    lines traced) and -vc (the cache's trace alone)."""

    def logged(self, log, text):
        """Waits until the log (None: any) holds text: the request has ended."""
        logs = [log] if log else ["proxy", "access", "error"]
        return e2eutil.wait_for(lambda: any(text in e2eutil.read_logs(self.work, name) for name in logs))

    @property
    def config(self):
        return ("ProxyAccessLog %s/logs/proxy" % self.work, "Map /lfu/* ftp://joe:secret@127.0.0.1:9/*")

    def test_passwords_in_addresses_are_masked_in_every_log(self):
        # The logs are world-readable: a password shows as error pages show
        # it, in the proxy log, the access log and the error log alike.
        self.script("/doc", body=b"a document\n")
        sent = [
            ("GET http://joe:secret@127.0.0.1:%d/doc HTTP/1.0" % self.origin.port, "proxy"),
            ("GET ftp://joe:secret@127.0.0.1:9/x HTTP/1.0", "proxy"),  # a fetch that fails
            ("GET ftp://joe:secret@127.0.0.1:9/y HTTP/1.0", "proxy"),  # with credentials below: not cached
            ("GET /nowhere?back=ftp://joe:secret@h/x HTTP/1.0", "access"),  # refused by the rules
            ("GET /lfu/x HTTP/1.0", "access"),  # the login of a Map target, a fetch that fails
        ]
        for line, log in sent:
            # With a Referer that holds an address's password too.
            referer = b"Referer: ftp://ann:secret@127.0.0.1:9/from\r\n"
            if "/y " in line:
                referer += b"Authorization: Basic eDp5\r\n"
            reply = e2eutil.http_request(self.vexad.port, line.encode() + b"\r\n" + referer + b"\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.0 "), reply[:200])
            self.assertNotIn(b"secret", reply)
            shown = line.replace("joe:secret@", "joe:********@")
            self.assertTrue(self.logged(log, '"%s"' % shown), self.vexad.trace_text()[-2000:])
        logs = "".join(e2eutil.read_logs(self.work, name) for name in ("proxy", "access", "error"))
        self.assertNotIn("secret", logs)
        self.assertIn("/nowhere?back=ftp://joe:********@h/x", e2eutil.read_logs(self.work, "error"))
        # Nor in the trace, which may go to a shared terminal or file.
        trace = self.vexad.trace_text()
        traced = [line for line in trace.splitlines() if "secret" in line]
        self.assertEqual(traced, [])
        # The addresses are traced, masked.
        self.assertIn("No caching.. ftp://joe:********@127.0.0.1:9/y", trace)
        if self.trace != "-vc":
            self.assertIn('Map........."/lfu/*" --> "ftp://joe:********@127.0.0.1:9/*"', trace)
        if self.trace == "-vv":
            self.assertIn("Request..... GET ftp://joe:********@127.0.0.1:9/x HTTP/1.0", trace)

    def test_every_spelling_of_a_password_is_masked(self):
        # A password the parse refuses is the user information all the same:
        # never in a log line or on the page, whatever it holds.
        port = self.origin.port
        self.script("/doc", body=b"a document\n")
        sent = [
            b"http://joe:se\"cret@127.0.0.1:%d/doc" % port,
            b"http://joe:se\x01cret@127.0.0.1:%d/doc" % port,
            b"http://joe:se\x7fcret@127.0.0.1:%d/doc" % port,
            b"http://joe:se@cret@127.0.0.1:%d/doc" % port,
            b"http:/joe:secret@127.0.0.1:%d/doc" % port,
            b"http:joe:secret@127.0.0.1:%d/doc" % port,
            b"HTTP:joe:secret@127.0.0.1:%d/doc" % port,
            b"http:///joe:secret@127.0.0.1:%d/doc" % port,
            b"ftp:/joe:secret@127.0.0.1:9/x",
            b"gopher:joe:secret@127.0.0.1:9/1",
            b"http://joe:secret@127.0.0.1:%d/a%%00b" % port,
            b"http://joe:secret@127.0.0.1:%d/a%%zzb" % port,
        ]
        for address in sent:
            with self.subTest(address=address):
                reply = e2eutil.http_request(self.vexad.port, b"GET " + address + b" HTTP/1.0\r\n\r\n")
                shown = re.sub(rb"joe:.*@", b"joe:********@", address).decode()
                self.assertTrue(self.logged("access", '"GET %s HTTP/1.0"' % shown))
                self.assertTrue(reply.startswith(b"HTTP/1.0 400 "), reply[:300])
                self.assertNotIn(b"cret", reply)
        logs = "".join(e2eutil.read_logs(self.work, name) for name in ("proxy", "access", "error"))
        self.assertNotIn("cret", logs)
        access = e2eutil.read_logs(self.work, "access")
        for address in sent:
            shown = re.sub(rb"joe:.*@", b"joe:********@", address).decode()
            self.assertIn('"GET %s HTTP/1.0"' % shown, access)
        self.assertEqual(self.origin.hits, {})
        self.assertEqual([line for line in self.vexad.trace_text().splitlines() if "cret" in line], [])


class SecretsInVeryVerboseTraceTest(SecretsInLogsTest):
    trace = "-vv"


class SecretsInCacheTraceTest(SecretsInLogsTest):
    trace = "-vc"


class NoProxyItemsTest(unittest.TestCase):
    def test_ignored_no_proxy_items_are_told_once_in_the_error_log(self):
        with e2eutil.TempDir("vexa-proxy-noproxy-") as work:
            origin = proxyutil.Origin()
            env = {"http_proxy": "http://127.0.0.1:9/", "no_proxy": "127.0.0.1, h:99999,*,[::1"}
            vexad = proxyutil.start(work, env=env)
            try:
                origin.script["/doc"] = {"status": 200, "body": b"doc\n", "headers": [("Content-Length", "4")]}
                for n in (3, 4):  # both fetched directly: 127.0.0.1 is excluded
                    status, _, body, _ = curl(vexad.port, origin.url("/doc"), "-H", "Pragma: no-cache")
                    self.assertEqual((status, body), (200, b"doc\n"))
                    self.assertTrue(vexad.wait_children(n))
                log = vexad.error_log()
                for item in ("h:99999", "*", "[::1"):
                    self.assertEqual(log.count('The no_proxy item "%s" is ignored: ' % item), 1, log)
                self.assertNotIn('item "127.0.0.1"', log)
            finally:
                vexad.stop()
                origin.stop()


class FtpThroughProxyTest(unittest.TestCase):
    def test_ftp_files_are_fetched_and_stored(self):
        python = ftputil.pyftpdlib_python()
        self.assertIsNotNone(python, "python3-pyftpdlib is needed (scripts/test installs it)")
        with e2eutil.TempDir("vexa-proxy-ftp-") as work:
            root = os.path.join(work, "ftproot")
            os.makedirs(os.path.join(root, "pub"))
            e2eutil.readable_to_all(work)
            with open(os.path.join(root, "pub", "file.txt"), "wb") as f:
                f.write(b"ftp file\n" * 50)
            vexad = proxyutil.start(work, ["CacheDefaultExpiry ftp:* 1 day"])
            peer = ftputil.Peer(python, work, root, "plain")
            try:
                url = "ftp://127.0.0.1:%d/pub/file.txt" % peer.port
                for n in (3, 4):  # after the two children of the start-up probes
                    status, head, body, _ = curl(vexad.port, url)
                    self.assertEqual(status, 200, head)
                    self.assertEqual(body, b"ftp file\n" * 50)
                    self.assertTrue(vexad.wait_children(n))
                retrs = [l for l in peer.commands() if l.startswith("RETR")]
                self.assertEqual(len(retrs), 1)
                name = os.path.join(vexad.cache, "ftp", "127.0.0.1-%d" % peer.port, "pub", "file.txt")
                with open(name, "rb") as f:
                    stored = f.read()
                self.assertTrue(stored.startswith(b"HTTP/1.0 200"))
                self.assertTrue(stored.endswith(b"\r\n\r\n" + b"ftp file\n" * 50) or stored.endswith(b"\n\n" + b"ftp file\n" * 50))
                self.assertIn("file.txt", records(os.path.dirname(name)))
            finally:
                peer.stop()
                vexad.stop()


class FtpTypeParameterTest(unittest.TestCase):
    """The rules judge the file the ftp client fetches: a type parameter is
    not part of the path they compare."""

    def test_a_type_parameter_does_not_get_past_a_rule(self):
        python = ftputil.pyftpdlib_python()
        self.assertIsNotNone(python, "python3-pyftpdlib is needed (scripts/test installs it)")
        with e2eutil.TempDir("vexa-proxy-ftp-type-") as work:
            root = os.path.join(work, "ftproot")
            os.makedirs(root)
            e2eutil.readable_to_all(work)
            for name in ("secret.txt", "open.txt"):
                with open(os.path.join(root, name), "wb") as f:
                    f.write(b"the file %s\n" % name.encode())
            peer = ftputil.Peer(python, work, root, "plain")
            try:
                origin = "ftp://127.0.0.1:%d" % peer.port
                vexad = proxyutil.start(work, ["CacheDefaultExpiry ftp:* 1 day"],
                                        first=["Fail %s/secret.txt" % origin])
                children = vexad.probe_children
                try:
                    def get(address):
                        nonlocal children
                        reply = e2eutil.http_request(vexad.port, ("GET %s HTTP/1.0\r\n\r\n" % address).encode(),
                                                     timeout=30)
                        children += 1
                        self.assertTrue(vexad.wait_children(children))
                        return int(reply.split(b"\r\n", 1)[0].split()[1]), reply

                    for suffix in (";type=i", ";type=a", ";TYPE=I", ";Type=d", ""):
                        with self.subTest(suffix=suffix):
                            self.assertEqual(get(origin + "/secret.txt" + suffix)[0], 403)
                    status, reply = get(origin + "/open.txt;type=i")
                    self.assertEqual(status, 200, reply[:300])
                    self.assertTrue(reply.endswith(b"the file open.txt\n"))
                    self.assertEqual(get(origin + "/open.txt")[0], 200)
                    self.assertFalse([c for c in peer.commands() if "secret" in c], peer.commands())
                    self.assertIn("TYPE I", peer.commands())
                    # The copy is named by the path alone, and only the
                    # address without a type parameter keeps one.
                    stored = tree(vexad.cache)
                    self.assertEqual({n for n in stored if not n.endswith(".cache_info")},
                                     {"ftp/127.0.0.1-%d/open.txt" % peer.port}, stored)
                finally:
                    vexad.stop()
            finally:
                peer.stop()


class FtpCopyNameTest(unittest.TestCase):
    """An ftp copy is named after the name the rules judged, in one escaped
    form: every spelling of one name finds the one copy."""

    def test_every_spelling_of_a_name_finds_one_copy(self):
        python = ftputil.pyftpdlib_python()
        self.assertIsNotNone(python, "python3-pyftpdlib is needed (scripts/test installs it)")
        with e2eutil.TempDir("vexa-proxy-ftp-names-") as work:
            root = os.path.join(work, "ftproot")
            os.makedirs(os.path.join(root, "pub"))
            e2eutil.readable_to_all(work)
            for name in ("t.txt", "a=b.txt"):
                with open(os.path.join(root, "pub", name), "wb") as f:
                    f.write(b"the file %s\n" % name.encode())
            peer = ftputil.Peer(python, work, root, "plain")
            try:
                origin = "ftp://127.0.0.1:%d/pub/" % peer.port
                vexad = proxyutil.start(work, ["CacheDefaultExpiry ftp:* 1 day"])
                children = vexad.probe_children
                try:
                    spellings = {
                        "t.txt": ("t.txt", "%74.txt", "%74%2etxt", "t%2Etxt"),
                        "a=b.txt": ("a=b.txt", "a%3db.txt", "a%3Db.txt", "%61%3D%62.txt"),
                    }
                    for name, written in spellings.items():
                        for spelling in written:
                            with self.subTest(spelling=spelling):
                                status, head, body, _ = curl(vexad.port, origin + spelling)
                                children += 1
                                self.assertTrue(vexad.wait_children(children))
                                self.assertEqual(status, 200, head)
                                self.assertEqual(body, b"the file %s\n" % name.encode())
                    retrs = sorted(c for c in peer.commands() if c.startswith("RETR"))
                    self.assertEqual(retrs, ["RETR pub/a=b.txt", "RETR pub/t.txt"], peer.commands())
                    stored = tree(vexad.cache)
                    self.assertEqual({n for n in stored if not n.endswith(".cache_info")},
                                     {"ftp/127.0.0.1-%d/pub/t.txt" % peer.port,
                                      "ftp/127.0.0.1-%d/pub/a%%3Db.txt" % peer.port}, stored)
                finally:
                    vexad.stop()
            finally:
                peer.stop()


if __name__ == "__main__":
    unittest.main()

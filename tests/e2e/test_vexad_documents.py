"""vexad serving a document tree end to end, with curl and raw sockets on
127.0.0.1: documents, listings, 304, redirections, refusals, a protected tree
(an htpasswd -d password file, a group file and a ".kiv_acl"), an address
template that refuses 127.0.0.2, a table of traversal attempts, and an
access log whose every line is in common log format."""
import glob
import os
import re
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import (HOST, TempDir, VexadServer, curl, http_request, needs, program, readable_to_all,  # noqa: E402
                     start_vexad, stop_vexad, wait_for)

VEXAD = program("vexad")

CONFIG = """\
DNSLookup Off
PidFile {root}/logs/vexad-pid
AccessLog {root}/logs/access
ErrorLog {root}/logs/errors
LogFileDateExt e2e
LogFormat Common
Enable PUT
Enable DELETE
Redirect /old/* http://elsewhere.example/new/*
Fail /private/*
Protect /prot/* {root}/prot.setup
Protect /local/* {root}/local.setup
Pass /* {root}/docs/*
"""

PROT_SETUP = """\
AuthType: Basic
ServerId: TestRealm
PasswordFile: {root}/passwd
GroupFile: {root}/groups
GetMask: staff, alice
"""

LOCAL_SETUP = "GetMask: @127.0.0.1\n"

ACL = """\
secret.html : GET, HEAD : staff
*.html : PUT : alice
"""

COMMON_LOG = re.compile(r'^(\S+) (\S+) (\S+) \[\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2} [+-]\d{4}\] '
                        r'"((?:[^"\\]|\\.)*)" (\d{3}|-) (\d+|-)$')

PASSWD_LINE = "root:x:0:0"


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


@needs("curl", "htpasswd")
class VexadServesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        root = cls.root = cls.tmp.path
        readable_to_all(root)
        for d in ("docs", "docs/dir", "docs/plain", "docs/sub", "docs/prot", "docs/local", "logs"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
            readable_to_all(os.path.join(root, d))
        os.chmod(os.path.join(root, "logs"), 0o777)
        cls.index = "<HTML><TITLE>Home</TITLE><BODY>the home page</BODY></HTML>\n"
        write(os.path.join(root, "docs/index.html"), cls.index)
        write(os.path.join(root, "docs/dir/index.html"), "<TITLE>Dir</TITLE>welcome\n")
        write(os.path.join(root, "docs/plain/alpha.txt"), "alpha\n")
        write(os.path.join(root, "docs/plain/beta.txt"), "beta\n")
        write(os.path.join(root, "docs/sub/page.html"), "<TITLE>Sub</TITLE>\n")
        write(os.path.join(root, "docs/prot/secret.html"), "<TITLE>Secret</TITLE>the secret\n")
        write(os.path.join(root, "docs/prot/.kiv_acl"), ACL)
        write(os.path.join(root, "docs/local/near.html"), "<TITLE>Near</TITLE>near\n")
        passwd = os.path.join(root, "passwd")
        for i, (user, password) in enumerate((("alice", "wonder1"), ("bob", "builder"))):
            subprocess.run(["htpasswd", "-b", "-d"] + (["-c"] if i == 0 else []) + [passwd, user, password],
                           check=True, capture_output=True, timeout=30)
        os.chmod(passwd, 0o644)
        write(os.path.join(root, "groups"), "staff: bob, carol\n")
        write(os.path.join(root, "prot.setup"), PROT_SETUP.format(root=root))
        write(os.path.join(root, "local.setup"), LOCAL_SETUP)
        conf = os.path.join(root, "vexad.conf")
        write(conf, CONFIG.format(root=root))
        cls.stderr = open(os.path.join(root, "stderr"), "w")
        try:
            cls.server, cls.port = start_vexad(["-r", conf], root, os.path.join(root, "logs", "vexad-pid"),
                                               stdout=subprocess.DEVNULL, stderr=cls.stderr)
        except AssertionError:
            cls.stderr.close()
            cls.tmp.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        stop_vexad(cls.server)
        cls.stderr.close()
        cls.tmp.cleanup()

    def url(self, path):
        return "http://%s:%d%s" % (HOST, self.port, path)

    def curl(self, *args):
        """(status, headers, body) of one curl run."""
        reply = curl(["-S", "--path-as-is"] + list(args))
        return reply.status, reply.head, reply.body.decode("latin-1")

    def raw(self, data, source=HOST):
        """The whole reply to raw request bytes."""
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.settimeout(20)
            s.bind((source, 0))
            s.connect((HOST, self.port))
            s.sendall(data)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        return b"".join(chunks).decode("latin-1")

    def status_of(self, reply):
        m = re.match(r"HTTP/1\.0 (\d{3})", reply)
        return int(m.group(1)) if m else 0

    def access_lines(self):
        lines = []
        for name in glob.glob(os.path.join(self.root, "logs", "access*")):
            with open(name, encoding="latin-1") as f:
                lines += f.read().splitlines()
        return lines

    def test_documents_listings_and_head(self):
        status, head, body = self.curl(self.url("/"))
        self.assertEqual(status, 200, head)
        self.assertEqual(body, self.index)
        self.assertIn("Content-Type: text/html", head)
        status, head, body = self.curl(self.url("/index.html"))
        self.assertEqual((status, body), (200, self.index))
        # A directory without a welcome page is listed.
        status, head, body = self.curl(self.url("/plain/"))
        self.assertEqual(status, 200, head)
        self.assertIn("alpha.txt", body)
        self.assertIn("beta.txt", body)
        # HEAD: the header section alone.
        status, head, _ = self.curl("-I", self.url("/index.html"))
        self.assertEqual(status, 200, head)
        self.assertIn("Last-Modified: ", head)
        reply = self.raw(b"HEAD /index.html HTTP/1.0\r\n\r\n")
        self.assertEqual(self.status_of(reply), 200, reply)
        self.assertTrue(reply.endswith("\r\n\r\n"), reply)
        self.assertNotIn("the home page", reply)

    def test_not_modified_with_curl_z(self):
        document = os.path.join(self.root, "docs/index.html")
        status, head, body = self.curl("-z", document, self.url("/index.html"))
        self.assertEqual(status, 304, head)
        self.assertEqual(body, "")
        status, _, body = self.curl("-z", "Sun, 06 Nov 1994 08:49:37 GMT", self.url("/index.html"))
        self.assertEqual((status, body), (200, self.index))

    def test_redirections(self):
        status, head, _ = self.curl(self.url("/dir"))
        self.assertEqual(status, 302, head)
        self.assertRegex(head, r"Location: http://[^/\s]+/dir/\r?\n?")
        status, head, body = self.curl("-L", self.url("/dir"))
        self.assertIn("welcome", body)
        status, head, _ = self.curl(self.url("/old/page?q=1"))
        self.assertEqual(status, 302, head)
        self.assertIn("Location: http://elsewhere.example/new/page", head)

    def test_refusals(self):
        reply = self.raw(b"FOO / HTTP/1.0\r\n\r\n")
        self.assertEqual(self.status_of(reply), 400, reply)
        self.assertIn("(unknown method)", reply)
        status, head, body = self.curl(self.url("/missing.html"))
        self.assertEqual(status, 404, head)
        status, head, _ = self.curl(self.url("/private/x.html"))
        self.assertEqual(status, 403, head)
        # The access control list itself is never served.
        status, head, body = self.curl("-u", "bob:builder", self.url("/prot/.kiv_acl"))
        self.assertEqual(status, 403, head)
        self.assertNotIn("staff", body)
        # PUT and DELETE need a protection that allows them.
        status, head, _ = self.curl("-X", "PUT", "--data-binary", "x", self.url("/index.html"))
        self.assertEqual(status, 403, head)
        self.assertIn("PUT/DELETE must be explicitly allowed", head)

    def test_protected_tree(self):
        status, head, body = self.curl(self.url("/prot/secret.html"))
        self.assertEqual(status, 401, head)
        self.assertIn('WWW-Authenticate: Basic realm="TestRealm"', head)
        self.assertNotIn("the secret", body)
        status, _, body = self.curl("-u", "bob:builder", self.url("/prot/secret.html"))
        self.assertEqual(status, 200)
        self.assertIn("the secret", body)
        # A wrong password is no better than none.
        status, head, _ = self.curl("-u", "bob:wrong", self.url("/prot/secret.html"))
        self.assertEqual(status, 401, head)
        # alice passes the mask but no entry of the list lets her GET.
        status, head, _ = self.curl("-u", "alice:wonder1", self.url("/prot/secret.html"))
        self.assertEqual(status, 401, head)
        # PUT: the list allows it to alice alone; DELETE to nobody.
        status, head, _ = self.curl("-u", "bob:builder", "-X", "PUT", "--data-binary", "x",
                                    self.url("/prot/secret.html"))
        self.assertEqual(status, 401, head)
        status, head, _ = self.curl("-u", "alice:wonder1", "-X", "PUT", "--data-binary", "x",
                                    self.url("/prot/secret.html"))
        self.assertEqual(status, 500, head)  # allowed, but no PutScript
        self.assertIn("not configured to handle PUT", head)
        status, head, _ = self.curl("-u", "alice:wonder1", "-X", "DELETE", self.url("/prot/secret.html"))
        self.assertEqual(status, 403, head)
        self.assertIn("no ACL entry", head)
        with open(os.path.join(self.root, "docs/prot/secret.html")) as f:
            self.assertIn("the secret", f.read())
        # A missing file in the protected tree: the client learns nothing first.
        status, head, _ = self.curl(self.url("/prot/none.html"))
        self.assertEqual(status, 401, head)

    def test_special_files_are_answered_at_once(self):
        # A FIFO (nobody ever writes to it), a device and a socket in the
        # tree are answered at once as files that cannot be read.
        specials = os.path.join(self.root, "docs", "specials")
        os.makedirs(specials, exist_ok=True)
        readable_to_all(specials)
        fifo = os.path.join(specials, "pipe")
        if not os.path.exists(fifo):
            os.mkfifo(fifo, 0o666)
            os.symlink("/dev/zero", os.path.join(specials, "zero"))
            sock = socket.socket(socket.AF_UNIX)
            sock.bind(os.path.join(specials, "sock"))
            sock.close()
        for name in ("pipe", "zero", "sock"):
            with self.subTest(name=name):
                status, head, body = self.curl("-m", "15", self.url("/specials/" + name))
                self.assertEqual(status, 404, head)

    def test_address_template(self):
        status, head, body = self.curl(self.url("/local/near.html"))
        self.assertEqual(status, 200, head)
        status, head, body = self.curl("--interface", "127.0.0.2", self.url("/local/near.html"))
        self.assertEqual(status, 403, head)
        self.assertIn("refuses to serve to your IP address", head)
        reply = self.raw(b"GET /local/near.html HTTP/1.0\r\n\r\n", source="127.0.0.2")
        self.assertEqual(self.status_of(reply), 403, reply)
        self.assertNotIn("near\n", reply)

    def test_traversal(self):
        cases = [
            ("/../etc/passwd", 400),
            ("/%2e%2e/%2e%2e/etc/passwd", 400),
            ("/%2E%2E/etc/passwd", 400),
            ("/sub/..%2f..%2f..%2fetc/passwd", 400),
            ("/sub/../../etc/passwd", 400),
            ("/%252e%252e/%252e%252e/etc/passwd", 404),  # decoded once: a name, not a parent
            ("//etc/passwd", 404),
            ("file:///etc/passwd", None),
            ("/sub/../", 200),  # stays inside the root: the home page
            ("/sub/..", 200),
            ("/sub/./page.html", 200),
        ]
        for path, want in cases:
            reply = self.raw(("GET %s HTTP/1.0\r\n\r\n" % path).encode("ascii"))
            status = self.status_of(reply)
            self.assertNotIn(PASSWD_LINE, reply, path)
            if want is None:
                self.assertIn(status, (400, 403, 404), path + "\n" + reply)
            else:
                self.assertEqual(status, want, path + "\n" + reply[:300])
        self.assertIn("the home page", self.raw(b"GET /sub/../ HTTP/1.0\r\n\r\n"))

    def test_zz_access_log_is_common_log_format(self):
        # Runs last: every line the other tests caused is checked.
        self.curl("-I", self.url("/index.html"))
        self.raw(b"FOO / HTTP/1.0\r\n\r\n")
        self.assertTrue(wait_for(lambda: any('"HEAD /index.html HTTP/1.0"' in l or '"HEAD /index.html HTTP/1.1"' in l
                                             for l in self.access_lines())))
        lines = self.access_lines()
        self.assertGreater(len(lines), 5)
        for line in lines:
            self.assertRegex(line, COMMON_LOG)
        heads = [l for l in lines if re.search(r'"HEAD /index\.html HTTP/1\.[01]" 200 ', l)]
        self.assertTrue(heads)
        for line in heads:
            self.assertTrue(line.endswith(" 200 0"), line)
        authed = [l for l in lines if '"GET /prot/secret.html' in l and " 200 " in l]
        self.assertTrue(authed and authed[0].split(" ")[2] == "bob", authed)


class LocationsTest(unittest.TestCase):
    def test_every_location_goes_out_with_what_no_address_holds_raw_escaped(self):
        # A script's Location, a Redirect rule's and the one that leads to a
        # directory's name with its slash: blanks, controls and bytes from
        # 0x80 on are percent-encoded, in the header line and on the page
        # alike.
        answers = {
            "blank": b"Location: http://elsewhere.example/a b?c d\n\n",
            "eight": b"Location: http://elsewhere.example/caf\xc3\xa9\n\n",
            "control": b"Location: /doc#a\x01b\n\n",
        }

        def prepare(root):
            readable_to_all(root)
            cgi = os.path.join(root, "cgi-bin")
            os.makedirs(os.path.join(root, "docs", "a dir"))
            os.mkdir(cgi)
            for name, answer in answers.items():
                with open(os.path.join(cgi, name + ".answer"), "wb") as f:
                    f.write(answer)
                write(os.path.join(cgi, name), "#!/bin/sh\ncat %s/%s.answer\n" % (cgi, name), 0o755)

        rules = ["Exec /cgi-bin/* @ROOT@/cgi-bin/*", "Redirect /old/* http://elsewhere.example/new/*"]
        with VexadServer(rules=rules, prepare=prepare) as server:
            here = b"http://127.0.0.1:%d" % server.port
            cases = [
                (b"/cgi-bin/blank", b"http://elsewhere.example/a%20b?c%20d"),
                (b"/cgi-bin/eight", b"http://elsewhere.example/caf%C3%A9"),
                (b"/cgi-bin/control", here + b"/doc#a%01b"),
                (b"/old/a%20b?c\xc3\xa9\x01", b"http://elsewhere.example/new/a%20b?c%C3%A9%01"),
                (b"/a%20dir?x\xc3\xa9", here + b"/a%20dir/?x%C3%A9"),
            ]
            for path, want in cases:
                with self.subTest(path=path):
                    reply = http_request(server.port, b"GET " + path + b" HTTP/1.0\r\n\r\n")
                    head, _, body = reply.partition(b"\r\n\r\n")
                    self.assertTrue(head.startswith(b"HTTP/1.0 302 "), head)
                    locations = [line for line in head.split(b"\r\n") if line.lower().startswith(b"location:")]
                    self.assertEqual(locations, [b"Location: " + want], head)
                    self.assertIn(b'<A HREF="' + want + b'">', body)


if __name__ == "__main__":
    unittest.main()

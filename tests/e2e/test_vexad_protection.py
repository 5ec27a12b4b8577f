"""vexad's protection against every spelling of a request, end to end: one
table of spellings (doubled and escaped slashes, names without suffix,
".multi", directories without their slash, NUL bytes, writing methods,
proxy paths) against a fixture tree with a password-protected suffix, an
address-protected directory, a ".kiv_acl" directory, a Fail rule with a
suffix, a CGI directory and, with vexad run as root, files and directories
the serving user (nobody) cannot read. Every GET of the table is asked as
HEAD too, which must answer alike without a body; no refusal carries
anything of the document it refuses."""
import base64
import os
import re
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import (HOST, DirectoryServer, TempDir, VexadServer, needs, program, readable_to_all, receive_all,  # noqa: E402
                     wait_for)

ROOT_ONLY = "switching to the serving user needs vexad run as root"

SECRET_SETUP = "AuthType: Basic\nServerId: Secret\nPasswordFile: {root}/passwd\nGetMask: alice\n"
ACL_SETUP = "AuthType: Basic\nServerId: Listed\nPasswordFile: {root}/passwd\n"
IPMASK_SETUP = "GetMask: @10.9.9.9\n"
SCRIPT = "#!/bin/sh\n# SCRIPT SOURCE\nprintf 'Content-Type: text/plain\\r\\n\\r\\nran\\n'\n"
SEARCH = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nfound\\n'\n"
WRITER = "#!/bin/sh\ntouch {root}/logs/written\nprintf 'Content-Type: text/plain\\r\\n\\r\\nwritten\\n'\n"

ALICE = "alice:wonder"

# method, spelling, credentials ("user:password" for Basic, or the field
# name with them), status; text the body must hold, text it must not hold;
# whether vexad must run as root.
CASES = [
    # A password-protected suffix, however the path is spelled.
    ("GET", "/secret/s.html", None, 401, None, "the secret", False),
    ("GET", "//secret/s.html", None, 401, None, "the secret", False),
    ("GET", "/%2Fsecret/s.html", None, 401, None, "the secret", False),
    ("GET", "/secret//s.html", None, 401, None, "the secret", False),
    ("GET", "/secret/./s.html", None, 401, None, "the secret", False),
    ("GET", "/secret/s", None, 401, None, "the secret", False),
    ("GET", "/secret/s.multi", None, 401, None, "the secret", False),
    ("GET", "/secret/none.html", None, 401, None, None, False),
    ("GET", "/secret/s.html", ALICE, 200, "the secret", None, False),
    # Credentials count only under the field's own name.
    ("GET", "/secret/s.html", ("Authorization-X", ALICE), 401, None, "the secret", False),
    ("GET", "//secret/s", ALICE, 200, "the secret", None, False),
    # A Fail rule with a suffix.
    ("GET", "/notes.txt", None, 403, None, "the notes", False),
    ("GET", "//notes.txt", None, 403, None, "the notes", False),
    ("GET", "/notes", None, 403, None, "the notes", False),
    ("GET", "/notes.multi", None, 403, None, "the notes", False),
    # An address-protected directory; without its slash it is refused as
    # with it (a redirect would tell that it exists), never listed.
    ("GET", "/ipmask/a.html", None, 403, None, "ipmask page", False),
    ("GET", "//ipmask/a.html", None, 403, None, "ipmask page", False),
    ("GET", "/ipmask/a", None, 403, None, "ipmask page", False),
    ("GET", "/ipmask", None, 403, None, "a.html", False),
    ("GET", "/ipmask/", None, 403, None, "a.html", False),
    ("GET", "//ipmask/", None, 403, None, "a.html", False),
    # A directory under an access control list.
    ("GET", "/acl/a.html", None, 401, None, "acl page", False),
    ("GET", "//acl/a.html", None, 401, None, "acl page", False),
    ("GET", "/acl/a", None, 401, None, "acl page", False),
    ("GET", "/acl/a.html", ALICE, 200, "acl page", None, False),
    ("GET", "/acl", None, 403, None, "a.html", False),
    ("GET", "/acl/", None, 403, None, "a.html", False),
    ("GET", "/acl/.kiv_acl", ALICE, 403, None, "alice", False),
    ("GET", "//acl/.kiv_acl", ALICE, 403, None, "alice", False),
    # A CGI directory: the script runs, its source is never sent.
    ("GET", "/cgi-bin/t.sh", None, 200, "ran", "SCRIPT SOURCE", False),
    ("GET", "//cgi-bin/t.sh", None, 200, "ran", "SCRIPT SOURCE", False),
    ("GET", "/%2Fcgi-bin/t.sh", None, 200, "ran", "SCRIPT SOURCE", False),
    ("GET", "/cgi-bin//t.sh", None, 200, "ran", "SCRIPT SOURCE", False),
    # A NUL byte never names a shorter file.
    ("GET", "/%00anything", None, 400, None, "home page", False),
    ("GET", "/index.html%00.txt", None, 400, None, "home page", False),
    # Searches answer for themselves.
    ("GET", "/index.html?word", None, 200, "found", "home page", False),
    # Documents: HEAD must tell the type GET sends.
    ("GET", "/index.html", None, 200, "home page", None, False),
    ("GET", "/README", None, 200, "no suffix", None, False),
    ("GET", "/page.mime", None, 200, "mime body", "Content-Type", False),
    ("GET", "/plain/", None, 200, "x.html", None, False),
    ("GET", "/plain", None, 302, None, "x.html", False),
    # Methods that run the PUT or DELETE script need a protection.
    ("PUT", "/index.html", None, 403, None, "written", False),
    ("CHECKIN", "/index.html", None, 403, None, "written", False),
    ("DELETE", "/index.html", None, 403, None, "written", False),
    ("CHECKIN", "//secret/s.html", None, 403, None, "written", False),
    # Proxy requests: the path after the host is spelled one way too.
    ("GET", "http://127.0.0.1:{up}/open.html", None, 200, "open upstream", None, False),
    ("GET", "http://127.0.0.1:{up}/ipmask/a.html", None, 403, None, "upstream ipmask", False),
    # A run of slashes, written or escaped, is never sent for the origin to read.
    ("GET", "http://127.0.0.1:{up}//ipmask/a.html", None, 400, "run of slashes", "upstream ipmask", False),
    ("GET", "http://127.0.0.1:{up}/%2Fipmask/a.html", None, 400, "run of slashes", "upstream ipmask", False),
    # The serving user's rights: a root-only directory, an unreadable best
    # variant and an unreadable welcome page.
    ("GET", "/rootonly/r.html", None, 404, None, "root only", True),
    ("GET", "/rootonly/", None, 404, None, "r.html", True),
    ("GET", "/rootonly/r", None, 404, None, "root only", True),
    ("GET", "/neg/doc", None, 200, "c variant", "html variant", True),
    ("GET", "/neg/doc.multi", None, 200, "c variant", "html variant", True),
    ("GET", "/neg/doc.html", None, 404, None, "html variant", True),
    ("GET", "/wel/", None, 200, "Index of", "unreadable welcome", True),
    ("GET", "/wel", None, 302, None, "unreadable welcome", True),
]

# Header fields that tell something of a document.
DOCUMENT_FIELDS = ("last-modified", "x-meta")


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def prepare_root(root):
    """Readies a server's root for the cases: @ROOT@ in its configuration
    lines becomes the root, and the root and its documents are open to the
    serving children, which run as nobody. The documents' directory."""
    conf = os.path.join(root, "vexad.conf")
    with open(conf) as f:
        text = f.read().replace("@ROOT@", root)
    with open(conf, "w") as f:
        f.write(text)
    docs = os.path.join(root, "docs")
    readable_to_all(root, docs)
    return docs


class Reply:
    """Status, header fields (names in lower case) and body of raw reply bytes."""

    def __init__(self, data):
        head, _, self.body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        words = lines[0].split(" ")
        self.status = int(words[1]) if lines[0].startswith("HTTP/") and len(words) > 1 else 0
        self.fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.fields[name.strip().lower()] = value.strip()
        self.text = data.decode("latin-1")


@needs("htpasswd")
class Protection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.upstream_dir = TempDir()
        write(os.path.join(cls.upstream_dir.path, "open.html"), "open upstream\n")
        write(os.path.join(cls.upstream_dir.path, "ipmask/a.html"), "upstream ipmask\n")
        cls.upstream = DirectoryServer(cls.upstream_dir.path)
        up = cls.upstream.port
        rules = ["Exec /cgi-bin/* {root}/docs/cgi-bin/*", "Fail /*.txt",
                 "Protect /secret/*.html {root}/secret.setup", "Protect /ipmask/* {root}/ipmask.setup",
                 "Protect http://127.0.0.1:%d/ipmask/* {root}/ipmask.setup" % up,
                 "DefProt /acl/* {root}/acl.setup", "Pass http:*"]
        lines = ["DNSLookup Off", "Enable PUT", "Enable DELETE", "Enable CHECKIN",
                 "PutScript {root}/writer.sh", "DeleteScript {root}/writer.sh", "Search {root}/search.sh"]
        # The rules name the server's root, which exists only once it is made.
        cls.server = None
        try:
            cls.server = VexadServer(lines=[l.replace("{root}", "@ROOT@") for l in lines],
                                     rules=[r.replace("{root}", "@ROOT@") for r in rules],
                                     prepare=cls.prepare)
        except BaseException:
            cls.upstream.stop()
            cls.upstream_dir.cleanup()
            raise
        cls.port = cls.server.port

    @classmethod
    def prepare(cls, root):
        # The tree is readable to the serving children, except where a case
        # says otherwise.
        docs = prepare_root(root)
        os.chmod(os.path.join(root, "logs"), 0o777)
        write(os.path.join(docs, "index.html"), "<TITLE>Home</TITLE>the home page\n")
        write(os.path.join(docs, ".web/index.html.meta"), "X-Meta: home\n")
        write(os.path.join(docs, "README"), "a plain text with no suffix\n")
        write(os.path.join(docs, "page.mime"), "Content-Type: text/x-special\r\n\r\nthe mime body\n")
        write(os.path.join(docs, "secret/s.html"), "<TITLE>S</TITLE>the secret\n")
        write(os.path.join(docs, "secret/.web/s.html.meta"), "X-Meta: secret\n")
        write(os.path.join(docs, "notes.txt"), "the notes\n")
        write(os.path.join(docs, "ipmask/a.html"), "<TITLE>A</TITLE>ipmask page\n")
        write(os.path.join(docs, "acl/a.html"), "<TITLE>A</TITLE>acl page\n")
        write(os.path.join(docs, "acl/.kiv_acl"), "a.html : GET, HEAD : alice\n")
        write(os.path.join(docs, "cgi-bin/t.sh"), SCRIPT, 0o755)
        write(os.path.join(docs, "plain/x.html"), "<TITLE>X</TITLE>x\n")
        write(os.path.join(docs, "rootonly/r.html"), "<TITLE>R</TITLE>root only\n")
        os.chmod(os.path.join(docs, "rootonly"), 0o700)
        write(os.path.join(docs, "neg/doc.html"), "<TITLE>D</TITLE>html variant\n", 0o600)
        write(os.path.join(docs, "neg/doc.c"), "c variant\n")
        write(os.path.join(docs, "wel/index.html"), "<TITLE>W</TITLE>unreadable welcome\n", 0o600)
        write(os.path.join(docs, "wel/other.html"), "<TITLE>O</TITLE>other\n")
        write(os.path.join(root, "search.sh"), SEARCH, 0o755)
        write(os.path.join(root, "writer.sh"), WRITER.format(root=root), 0o755)
        for name, text in (("secret.setup", SECRET_SETUP), ("acl.setup", ACL_SETUP), ("ipmask.setup", IPMASK_SETUP)):
            write(os.path.join(root, name), text.format(root=root))
        passwd = os.path.join(root, "passwd")
        user, password = ALICE.split(":")
        subprocess.run(["htpasswd", "-c", "-b", "-d", passwd, user, password], check=True, capture_output=True,
                       timeout=30)
        os.chmod(passwd, 0o644)

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            cls.server.close()
        cls.upstream.stop()
        cls.upstream_dir.cleanup()

    def ask(self, method, spelling, credentials=None):
        request = "%s %s HTTP/1.0\r\n" % (method, spelling)
        if credentials:
            field, credentials = credentials if isinstance(credentials, tuple) else ("Authorization", credentials)
            request += "%s: Basic %s\r\n" % (field, base64.b64encode(credentials.encode()).decode())
        if method in ("PUT", "CHECKIN"):
            request += "Content-Length: 1\r\n\r\nx"
        else:
            request += "\r\n"
        with socket.create_connection((HOST, self.port), timeout=20) as s:
            s.sendall(request.encode("latin-1"))
            return Reply(receive_all(s))

    def test_every_spelling_against_every_protection(self):
        root = os.geteuid() == 0
        replies = {}
        for method, spelling, credentials, status, holds, lacks, as_root in CASES:
            spelling = spelling.replace("{up}", str(self.upstream.port))
            with self.subTest(method=method, spelling=spelling, credentials=credentials):
                if as_root and not root:
                    self.skipTest(ROOT_ONLY)
                reply = self.ask(method, spelling, credentials)
                replies[(method, spelling, credentials)] = reply
                self.assertEqual(reply.status, status, reply.text[:400])
                if holds:
                    self.assertIn(holds, reply.text)
                if lacks:
                    self.assertNotIn(lacks, reply.body.decode("latin-1"))
                if status == 302:
                    self.assertTrue(reply.fields.get("location", "").endswith(spelling.lstrip("/") + "/"),
                                    reply.fields)
                if status >= 400 or "?" in spelling:
                    # Nothing of the document: neither its dates nor its meta
                    # lines nor its length.
                    for field in DOCUMENT_FIELDS:
                        self.assertNotIn(field, reply.fields, reply.text[:400])
                    self.assertEqual(int(reply.fields.get("content-length", "0")), len(reply.body))
                for field in ("content-type",):
                    self.assertFalse(reply.fields.get(field, "").startswith("kiv/"), reply.fields)
                if method != "GET":
                    continue
                head = self.ask("HEAD", spelling, credentials)
                self.assertEqual(head.status, reply.status, head.text[:400])
                self.assertEqual(head.body, b"", head.text[:400])
                for field in ("content-type", "content-length", "location", "www-authenticate"):
                    self.assertEqual(head.fields.get(field), reply.fields.get(field), field)
        self.assertFalse(os.path.exists(os.path.join(self.server.root, "logs", "written")))

        # A protected file that exists and one that does not are refused alike.
        there = replies.get(("GET", "/secret/s.html", None))
        missing = replies.get(("GET", "/secret/none.html", None))
        if there and missing:
            self.assertEqual(sorted(there.fields), sorted(missing.fields))


# A handler of the kind that tidies the name it is handed before it acts
# (os.path.normpath drops a slash or "/." after a name): the PUT, DELETE
# and POST script, and a CGI script that shows the file of its extra path.
HANDLER = r"""#!/usr/bin/python3
import os
import sys

given = os.environ.get("PATH_TRANSLATED", "")
method = os.environ.get("REQUEST_METHOD", "")
out = "handed [%s]\n" % given
if given:
    name = os.path.normpath(given)
    try:
        if method == "PUT":
            data = sys.stdin.buffer.read(int(os.environ.get("CONTENT_LENGTH") or 0))
            with open(name, "wb") as f:
                f.write(data)
            out += "wrote\n"
        elif method == "DELETE":
            (os.rmdir if os.path.isdir(name) else os.remove)(name)
            out += "deleted\n"
        else:
            with open(name, errors="replace") as f:
                out += f.read()
    except OSError as e:
        out += "failed: %s\n" % e
sys.stdout.write("Content-Type: text/plain\r\n\r\n" + out)
"""

BOB = "bob:builder"
CAROL = "carol:cards"
# Files no row may change, and what they hold.
KEPT = {
    "acl2/a.txt": "carol's own text\n",
    "acl2/h": "carol's h\n",
    "acl2/.kiv_acl": ("a.txt : GET, HEAD, PUT, DELETE, POST : carol\nh : GET, HEAD, PUT, DELETE, POST : carol\n"
                      "sub : GET, HEAD, PUT, DELETE, POST : carol\nb.txt : PUT : carol\n"
                      "h#x.txt : GET, HEAD, PUT, DELETE, POST : bob, carol\n"),
    "sfx/a.txt": "suffix-protected text\n",
    "notes/old.bak": "failed notes\n",
}
# The spellings of a slash after a name, and of "." after it, which is the
# name itself.
SLASHED = ("/", "%2F", "%2f", "//", "/./", "/%2e/")
DOTTED = ("/.", "/%2e")


def slash_rows(after):
    """method, path, credentials, status, and the text of a file the reply
    must not hold, for one spelling after a name."""
    named = after in DOTTED
    rows = [
        ("PUT", "/acl2/a.txt" + after, BOB, 401 if named else 404, None),
        ("DELETE", "/acl2/a.txt" + after, BOB, 401 if named else 404, None),
        ("POST", "/acl2/a.txt" + after, BOB, 401 if named else 404, "carol's own"),
        ("PUT", "/acl2/.kiv_acl" + after, BOB, 403, None),
        ("PUT", "/sfx/a.txt" + after, None, 401 if named else 404, None),
        ("DELETE", "/notes/old.bak" + after, None, 403 if named else 404, None),
        ("POST", "/notes/old.bak" + after, None, 403 if named else 404, "failed notes"),
        ("GET", "/cgi-bin/show.py/acl2/a.txt" + after, BOB, 200, "carol's own"),
        ("POST", "/cgi-bin/show.py/acl2/a.txt" + after, BOB, 200, "carol's own"),
        ("GET", "/cgi-bin/show.py/acl2/.kiv_acl" + after, CAROL, 200, "PUT"),
        ("GET", "/cgi-bin/show.py/sfx/a.txt" + after, None, 200, "suffix-protected"),
        ("GET", "/cgi-bin/show.py/notes/old.bak" + after, None, 200, "failed notes"),
    ]
    if not named:
        # A name with a slash after it is a directory or nothing, also for
        # those the file's own name lets in.
        rows += [("PUT", "/acl2/a.txt" + after, CAROL, 404, None),
                 ("GET", "/cgi-bin/show.py/acl2/a.txt" + after, CAROL, 200, "carol's own")]
    return rows


class HandlersActOnTheJudgedName(unittest.TestCase):
    """PUT, DELETE and POST scripts and a CGI script that tidy the name they
    are handed: a name with a slash after it (in every spelling) reaches no
    file that the access control list, a suffix Protect or a suffix Fail
    keeps from the client, and the access control list reaches no handler."""

    @classmethod
    def setUpClass(cls):
        rules = ["Exec /cgi-bin/* @ROOT@/docs/cgi-bin/*", "Fail /notes/*.bak", "Fail /fdir/*",
                 "Protect /pdir/* @ROOT@/sfx.setup",
                 "Protect /notes/* @ROOT@/open.setup", "Protect /sfx/* @ROOT@/open.setup",
                 "Protect /sfx/*.txt @ROOT@/sfx.setup", "Protect /acl2/* @ROOT@/acl2.setup"]
        lines = ["DNSLookup Off", "Enable PUT", "Enable DELETE"] + [
            "%s @ROOT@/handler.py" % d for d in ("PutScript", "DeleteScript", "PostScript")]
        cls.server = VexadServer(lines=lines, rules=rules, prepare=cls.prepare)

    @classmethod
    def prepare(cls, root):
        docs = prepare_root(root)
        # The handlers run as nobody and may write everywhere in the tree:
        # only the decision keeps them from a file.
        for name, text in KEPT.items():
            write(os.path.join(docs, name), text, 0o666)
        write(os.path.join(docs, "acl2/h#x.txt"), "bob's\n", 0o666)
        os.makedirs(os.path.join(docs, "acl2/sub"))
        for d in ("pdir", "fdir"):
            write(os.path.join(docs, d, "f.txt"), "in %s\n" % d)
        for d in ("acl2", "acl2/sub", "sfx", "notes"):
            os.chmod(os.path.join(docs, d), 0o777)
        write(os.path.join(docs, "cgi-bin/show.py"), HANDLER, 0o755)
        write(os.path.join(root, "handler.py"), HANDLER, 0o755)
        passwd = os.path.join(root, "passwd")
        subprocess.run([program("pwkeeper"), "-create", passwd], check=True, capture_output=True, timeout=30)
        for user, password in (BOB.split(":"), CAROL.split(":")):
            subprocess.run([program("pwkeeper"), "-adduser", passwd, user, password, user], check=True,
                           capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
        os.chmod(passwd, 0o644)
        write(os.path.join(root, "groups"), "staff: bob, carol\n")
        common = "AuthType: Basic\nPasswordFile: %s\nGroupFile: %s/groups\n" % (passwd, root)
        masks = "".join("%s-Mask: %%s\n" % m for m in ("GET", "PUT", "POST", "DELETE"))
        write(os.path.join(root, "open.setup"), masks % (("Anybody",) * 4))
        write(os.path.join(root, "sfx.setup"), common + "ServerId: Sfx\n" + masks % (("carol",) * 4))
        write(os.path.join(root, "acl2.setup"), common + "ServerId: Acl2\n" + masks % (("staff",) * 4))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def ask(self, method, path, credentials=None):
        request = "%s %s HTTP/1.0\r\n" % (method, path)
        if credentials:
            request += "Authorization: Basic %s\r\n" % base64.b64encode(credentials.encode()).decode()
        body = "mine\n" if method == "PUT" else "x=1" if method == "POST" else ""
        if body:
            request += "Content-Length: %d\r\n" % len(body)
        with socket.create_connection((HOST, self.server.port), timeout=20) as s:
            s.sendall((request + "\r\n" + body).encode("latin-1"))
            return Reply(receive_all(s))

    def file(self, name):
        try:
            with open(os.path.join(self.server.root, "docs", name)) as f:
                return f.read()
        except OSError:
            return None

    def test_a_directory_without_its_slash_is_handed_only_where_it_is_let_in_with_it(self):
        # A protected directory, one under an access control list and a
        # failed one, named by a script's path information without the
        # slash in every spelling: PATH_TRANSLATED only for who may have
        # the directory's name with the slash.
        docs = os.path.join(self.server.root, "docs")
        for after in ("", "/.", "/%2e", "/x/..", "%2f.", "%2F%2E", "/f.txt/.."):
            for path, credentials, handed in (("/pdir", None, ""), ("/pdir", BOB, ""),
                                              ("/pdir", CAROL, docs + "/pdir"), ("/acl2", None, ""),
                                              ("/acl2", CAROL, ""), ("/fdir", None, ""),
                                              ("/sfx", None, docs + "/sfx")):
                for method in ("GET", "POST"):
                    with self.subTest(method=method, path=path + after, credentials=credentials):
                        reply = self.ask(method, "/cgi-bin/show.py" + path + after, credentials)
                        self.assertEqual(reply.status, 200, reply.text[:400])
                        self.assertIn("handed [%s]" % handed, reply.text)

    def test_a_slash_after_a_name_reaches_no_file_the_name_keeps(self):
        # The handlers at work: what carol may do, and a name with '#' in it
        # written as it was judged.
        for method, path, credentials, status, holds in (
                ("GET", "/cgi-bin/show.py/acl2/a.txt", CAROL, 200, "carol's own"),
                ("GET", "/cgi-bin/show.py/sfx/a.txt", CAROL, 200, "suffix-protected"),
                ("PUT", "/acl2/b.txt", CAROL, 200, "wrote"),
                ("PUT", "/acl2/h%23x.txt", BOB, 200, "wrote")):
            with self.subTest(method=method, path=path, credentials=credentials):
                reply = self.ask(method, path, credentials)
                self.assertEqual(reply.status, status, reply.text[:400])
                self.assertIn(holds, reply.text)
        with self.subTest(written=("acl2/b.txt", "acl2/h#x.txt")):
            self.assertEqual([self.file("acl2/b.txt"), self.file("acl2/h#x.txt")], ["mine\n", "mine\n"])

        for after in SLASHED + DOTTED:
            for method, path, credentials, status, lacks in slash_rows(after):
                with self.subTest(method=method, path=path, credentials=credentials):
                    reply = self.ask(method, path, credentials)
                    self.assertEqual(reply.status, status, reply.text[:400])
                    if lacks:
                        self.assertNotIn(lacks, reply.body.decode("latin-1"))
                    if path.startswith("/cgi-bin/"):
                        self.assertIn("handed []", reply.text)
        # A directory is let in under both its names: bob may not remove
        # /acl2/sub, with a slash after it or not; carol may.
        for method, path, credentials, status in (("DELETE", "/acl2/sub/", BOB, 401),
                                                  ("DELETE", "/acl2/sub", BOB, 401),
                                                  ("DELETE", "/acl2/sub/", CAROL, 200)):
            with self.subTest(method=method, path=path, credentials=credentials):
                reply = self.ask(method, path, credentials)
                self.assertEqual(reply.status, status, reply.text[:400])
                self.assertEqual(os.path.isdir(os.path.join(self.server.root, "docs/acl2/sub")), status != 200)
        for name, text in KEPT.items():
            with self.subTest(kept=name):
                self.assertEqual(self.file(name), text)


class SetupMistakes(unittest.TestCase):
    """Protection files that cannot be used are refused as before, and the
    error log says which file and line, or which rule is missing."""

    @classmethod
    def setUpClass(cls):
        def prepare(root):
            docs = prepare_root(root)
            write(os.path.join(docs, "loose/a.html"), "<TITLE>A</TITLE>loose page\n")
            write(os.path.join(docs, "loose/.kiv_acl"), "a.html : GET, HEAD : alice\n")
            write(os.path.join(docs, "broken/a.html"), "<TITLE>A</TITLE>broken page\n")
            write(os.path.join(docs, "listed/a.html"), "<TITLE>A</TITLE>listed page\n")
            write(os.path.join(docs, "listed/.kiv_acl"), "b.html : GET : bob\na.html : GET\n")
            write(os.path.join(root, "broken.setup"), "ServerId: Broken\nGetMask: (alice\nMask: All\n")
            write(os.path.join(root, "listed.setup"), "ServerId: Listed\n")
            # Lines a setup, a group file and an access list cannot use.
            write(os.path.join(docs, "mistaken/a.html"), "<TITLE>A</TITLE>mistaken page\n")
            write(os.path.join(root, "mistaken.setup"),
                  "ServerId: Mistaken\nPaswordFile: %s/passwd\nColour: red\nGroupFile: %s/groups\n"
                  "GET-Mask: staff\nGET-Mask Anybody\nGETT-Mask: Anybody\nPUT-Mask: Anybody\n"
                  "PUT-Mask: nobody-here\n" % (root, root))
            write(os.path.join(root, "groups"), "staff: alice, bob # the team\nbad line\nlater: Anybody\n")
            write(os.path.join(docs, "acl/a.html"), "<TITLE>A</TITLE>acl page\n")
            write(os.path.join(docs, "acl/.kiv_acl"), "*.html GET Anybody\na.html : GETT : Anybody\n")
            write(os.path.join(root, "acl.setup"), "ServerId: Acl\n")
            # Lines for other files than the one asked are read and told too.
            write(os.path.join(docs, "acl/other/b.html"), "<TITLE>B</TITLE>other page\n")
            write(os.path.join(docs, "acl/other/.kiv_acl"), "*.txt  GET, HEAD : alice\nc.html : GETT : bob\n"
                                                            "d.html : GET\n")
            # A password or group file that cannot be opened (a name mistyped),
            # and a page the serving user may not read.
            write(os.path.join(docs, "typo/a.html"), "<TITLE>A</TITLE>typo page\n")
            write(os.path.join(root, "typo.setup"),
                  "AuthType: Basic\nServerId: Typo\nPasswordFile: %s/passwd-typo\nGetMask: alice\n" % root)
            write(os.path.join(docs, "nogroups/a.html"), "<TITLE>A</TITLE>nogroups page\n")
            write(os.path.join(root, "nogroups.setup"),
                  "ServerId: NoGroups\nGroupFile: %s/no-groups\nGetMask: staff\n" % root)
            write(os.path.join(docs, "private.txt"), "private page\n")
            # Serving children of a server run as root are nobody.
            os.chmod(os.path.join(docs, "private.txt"), 0o600 if os.geteuid() == 0 else 0o000)
        cls.server = VexadServer(rules=["Protect /broken/* @ROOT@/broken.setup", "DefProt /listed/* @ROOT@/listed.setup",
                                        "Protect /mistaken/* @ROOT@/mistaken.setup",
                                        "Protect /acl/* @ROOT@/acl.setup", "Protect /typo/* @ROOT@/typo.setup",
                                        "Protect /nogroups/* @ROOT@/nogroups.setup"],
                                 prepare=prepare)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def get(self, path):
        with socket.create_connection((HOST, self.server.port), timeout=20) as s:
            s.sendall(("GET %s HTTP/1.0\r\n\r\n" % path).encode())
            return Reply(receive_all(s))

    def test_an_acl_that_no_protect_rule_covers_is_named(self):
        reply = self.get("/loose/a.html")
        self.assertEqual(reply.status, 403, reply.text[:300])
        self.assertNotIn("loose page", reply.text)
        self.assertIn(" No Protect or DefProt rule covers the path of the access control list %s/docs/loose/.kiv_acl\n"
                      % self.server.root, self.server.log())

    def test_setup_and_acl_lines_that_cannot_be_read_are_logged_with_file_and_line(self):
        # Each once, tagged as the fault it is.
        root = self.server.root
        known = (" (a setup holds Authenticate, PasswordFile, GroupFile, ServerId, ACL-OverRide, GET-Mask, PUT-Mask, "
                 "POST-Mask, DELETE-Mask and Mask; UserId and GroupId inline)")
        cases = [
            ("/broken/a.html", ["broken.setup line 2: Syntax error, line ignored: "]),
            ("/listed/a.html", ['docs/listed/.kiv_acl line 2: Entry without its groups, expecting '
                                '"template : methods : groups": no \':\' after the methods\n']),
            ("/mistaken/a.html", [
                "mistaken.setup line 2: Unknown field, line ignored: PaswordFile" + known + "\n",
                "mistaken.setup line 3: Unknown field, line ignored: Colour" + known + "\n",
                "mistaken.setup line 6: Syntax error, line ignored: Expecting ':' after GET-Mask; found "
                "alphanumeric string 'Anybody'\n",
                "mistaken.setup line 7: Unknown method in mask field, line ignored: GETT-Mask" + known + "\n",
                "mistaken.setup line 9: Second PUT-Mask line refused, the first is kept: PUT-Mask\n",
                "groups line 1: Rest of the line ignored, the definition before it is kept: expected the end of "
                "the line; found alphanumeric string '#'\n",
                "groups line 2: Syntax error, the rest of the group file is not read: Expecting field separator; "
                "found alphanumeric string 'line'\n"]),
            ("/acl/a.html", ['docs/acl/.kiv_acl line 1: Entry ignored, expecting "template : methods : groups": '
                             "no ':' after *.html GET Anybody\n",
                             "docs/acl/.kiv_acl line 2: Unknown method in entry: GETT\n"]),
            ("/acl/other/b.html", ['docs/acl/other/.kiv_acl line 1: Entry ignored, expecting "template : methods : '
                                   "groups\": a blank or ',' in the template (is a ':' missing?): *.txt  GET, HEAD\n",
                                   "docs/acl/other/.kiv_acl line 2: Unknown method in entry: GETT\n",
                                   'docs/acl/other/.kiv_acl line 3: Entry without its groups, expecting '
                                   '"template : methods : groups": no \':\' after the methods\n']),
        ]
        for path, lines in cases:
            with self.subTest(path=path):
                reply = self.get(path)
                self.assertIn(reply.status, (401, 403), reply.text[:300])
                self.assertNotIn("page", reply.body.decode("latin-1"))
                log = self.server.log()
                for line in lines:
                    tagged = r"\] \[ERROR\] \[host: [^]]*\] " + re.escape("%s/%s" % (root, line))
                    self.assertEqual(len(re.findall(tagged, log)), 1, line + "\n" + log)


    def test_a_file_that_cannot_be_opened_is_named_with_the_reason(self):
        # The refusal stays as it was; the error log says which file, once.
        root = self.server.root
        cases = [
            ("/typo/a.html", ALICE, (401,),
             "Can't open password file, nobody is authenticated: %s/passwd-typo (No such file or directory)" % root),
            ("/nogroups/a.html", None, (401, 403),
             "Can't open group file, no group is known: %s/no-groups (No such file or directory)" % root),
            ("/private.txt", None, (404,), "Permission denied: %s/docs/private.txt" % root),
        ]
        for path, credentials, statuses, told in cases:
            with self.subTest(path=path), socket.create_connection((HOST, self.server.port), timeout=20) as s:
                auth = ""
                if credentials:
                    auth = "Authorization: Basic %s\r\n" % base64.b64encode(credentials.encode()).decode()
                s.sendall(("GET %s HTTP/1.0\r\n%s\r\n" % (path, auth)).encode())
                reply = Reply(receive_all(s))
                self.assertIn(reply.status, statuses, reply.text[:300])
                self.assertNotIn("page", reply.body.decode("latin-1"))
                self.assertTrue(wait_for(lambda: told in self.server.log()), self.server.log())
                self.assertEqual(self.server.log().count(told), 1, self.server.log())


if __name__ == "__main__":
    unittest.main()

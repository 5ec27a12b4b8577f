"""mapclick run by vexad through an Exec rule and asked with curl: the
redirection of a click (sent on, or served by the server when local), the
error pages, a map with a syntax error, and the map file taken from the
server's translation of the extra path, never from the raw path; an extra
path is translated for a script only when a request for it would be let in
(a Protect rule, a DefProt with an access control list)."""
import base64
import os
import shutil
import subprocess
import unittest

from e2eutil import HOST, VexadServer, curl, program, readable_to_all

SITE_MAP = (
    "default /index.html\n"
    "circle (100,100) 50 http://elsewhere.test/circle?a=1&b=2\n"
    "rect (0,0) (200,200) /rect.html\n"
    "poly (300,0) (400,100) (300,200) http://elsewhere.test/poly\n"
)


def page(message):
    return ("<HEAD><TITLE>Mapclick error</TITLE></HEAD>\n<BODY>\n"
            "<H1>Error</H1>\nError calling Mapclick:<P>\n" + message + "<P>\n</BODY>\n")


def not_found(tried):
    return page("Picture config file not found, tried the following:<UL>\n<LI> %s\n</UL>\n" % tried)


def not_known(path_info):
    return page("Picture config file not known: no map this request may read (PATH_TRANSLATED env.variable not set "
                "for PATH_INFO %s)" % path_info)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o644)


def prepare(root):
    """The script directory, the maps and documents, and a map outside the
    document tree; all readable by the user the serving process takes."""
    readable_to_all(root)
    cgi = os.path.join(root, "cgi-bin")
    os.makedirs(cgi)
    shutil.copy(program("mapclick"), cgi)
    docs = os.path.join(root, "docs")
    write(os.path.join(docs, "rect.html"), "<TITLE>rect</TITLE>the rectangle\n")
    write(os.path.join(docs, "maps", "site.map"), SITE_MAP)
    write(os.path.join(docs, "maps", "bare.map"), "rect (0,0) (10,10) /rect.html\n")
    write(os.path.join(docs, "maps", "broken.map"),
          "default /index.html\nrect (0,0) (10,10) /rect.html\ncircle (1,1) big /c\n")
    write(os.path.join(docs, "private", "site.map"), "default http://private.test/\n")
    write(os.path.join(root, "outside.map"), "default http://outside.test/\n")
    # A protected map and file, and a directory under an access control list.
    write(os.path.join(docs, "secret", "sec.map"), "default http://secret.test/\n")
    write(os.path.join(docs, "secret", "s.txt"), "the secret\n")
    write(os.path.join(docs, "acl", "a.map"), "default http://listed.test/\n")
    write(os.path.join(docs, "acl", ".kiv_acl"), "*.map : GET, HEAD : alice\n")
    write(os.path.join(root, "secret.setup"),
          "AuthType: Basic\nServerId: Secret\nPasswordFile: %s/passwd\nGetMask: alice\n" % root)
    write(os.path.join(root, "put.setup"),
          "AuthType: Basic\nServerId: Put\nPasswordFile: %s/passwd\nGetMask: alice\nPutMask: alice\n" % root)
    write(os.path.join(root, "acl.setup"), "AuthType: Basic\nServerId: Listed\nPasswordFile: %s/passwd\n" % root)
    passwd = os.path.join(root, "passwd")
    subprocess.run([program("pwkeeper"), "-create", passwd], check=True, capture_output=True, timeout=30)
    subprocess.run([program("pwkeeper"), "-adduser", passwd, "alice", "wonder", "Alice"], check=True,
                   capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
    os.chmod(passwd, 0o644)
    env = os.path.join(cgi, "env.cgi")
    write(env, "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n%s' \"${PATH_TRANSLATED:-unset}\"\n")
    os.chmod(env, 0o755)
    # The method, the user let in (and how), the credentials if any were
    # handed on, and the translation.
    who = os.path.join(cgi, "who.cgi")
    write(who, "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n%s %s %s %s %s' \"$REQUEST_METHOD\" "
               "\"${REMOTE_USER:-none}\" \"${AUTH_TYPE:-none}\" \"${HTTP_AUTHORIZATION:-none}\" "
               "\"${PATH_TRANSLATED:-unset}\"\n")
    os.chmod(who, 0o755)
    readable_to_all(docs, os.path.join(docs, "maps"), os.path.join(docs, "private"), os.path.join(docs, "secret"),
                    os.path.join(docs, "acl"))


class MapclickUnderVexadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = _Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def curl(self, path, credentials=None, posted=None, method=None):
        """The status line, the header fields (names in lower case) and the
        body; a POST of `posted` when it is given (sent with `method` when
        that is given)."""
        sent = ["-H", "Authorization: Basic " + base64.b64encode(credentials.encode()).decode()] if credentials else []
        if posted is not None:
            sent += ["--data-binary", posted]
        if method:
            sent += ["-X", method]
        reply = curl(sent + ["http://%s:%d%s" % (HOST, self.server.port, path)])
        self.assertEqual(reply.exit, 0)
        return reply.status_line, reply.fields, reply.body.decode("latin-1")

    def error_page(self, path):
        status, fields, body = self.curl(path)
        self.assertTrue(status.startswith("HTTP/1.0 200"), (path, status))
        self.assertEqual(fields.get("content-type"), "text/html", path)
        return body

    def test_a_click_on_a_remote_url_is_a_302_with_its_location(self):
        cases = [
            ("100,100", "http://elsewhere.test/circle?a=1&b=2"),   # the circle, written before the rectangle
            ("x=100&y=120", "http://elsewhere.test/circle?a=1&b=2"),
            ("y=100&x=350", "http://elsewhere.test/poly"),
            ("400,100", "http://elsewhere.test/poly"),             # a vertex
        ]
        for query, url in cases:
            with self.subTest(query=query):
                status, fields, _ = self.curl("/cgi-bin/mapclick/maps/site.map?" + query)
                self.assertTrue(status.startswith("HTTP/1.0 302"), status)
                self.assertEqual(fields.get("location"), url)

    def test_a_click_on_a_local_url_is_served_by_the_server(self):
        cases = [
            ("5,5", "the rectangle"),
            ("200,200", "the rectangle"),   # the rectangle's corner
            ("401,100", "hello"),           # nothing holds it: the default
        ]
        for query, text in cases:
            with self.subTest(query=query):
                status, _, body = self.curl("/cgi-bin/mapclick/maps/site.map?" + query)
                self.assertTrue(status.startswith("HTTP/1.0 200"), status)
                self.assertIn(text, body)

    def test_error_pages(self):
        cases = [
            ("/cgi-bin/mapclick?1,1",
             page("Neither PATH_INFO nor PATH_TRANSLATED env.variable is set")),
            ("/cgi-bin/mapclick/maps/site.map",
             page("Invalid QUERY_STRING: '' expecting either x,y or x=x&y=y")),
            ("/cgi-bin/mapclick/maps/site.map?x=1&junk&y=2",
             page("Invalid QUERY_STRING: 'x=1&amp;junk&amp;y=2' expecting either x,y or x=x&y=y")),
            ("/cgi-bin/mapclick/maps/site.map?X=<b>",
             page("Invalid QUERY_STRING: 'X=&lt;b&gt;' expecting either x,y or x=x&y=y")),
            ("/cgi-bin/mapclick/maps/bare.map?50,50",
             page("No URL returned, not even default set for the picture.")),
            ("/cgi-bin/mapclick/maps/broken.map?5,5",
             page("Mapclick: Syntax error at line 3\nexpecting radius (got an alphanumeric string)\n")),
            ("/cgi-bin/mapclick/maps/none.map?5,5",
             not_found(os.path.join(self.server.docs, "maps", "none.map"))),
        ]
        for path, want in cases:
            with self.subTest(path=path):
                self.assertEqual(self.error_page(path), want)

    def test_the_map_is_the_translated_path_only(self):
        # A refused extra path leaves no translation: nothing is opened, and
        # the page names the map asked for.
        self.assertEqual(self.error_page("/cgi-bin/mapclick/private/site.map?1,1"),
                         not_known("/private/site.map"))
        # The raw extra path names a readable map outside the documents; only
        # its translation below the documents is tried and named.
        outside = os.path.join(self.server.root, "outside.map")
        self.assertEqual(self.error_page("/cgi-bin/mapclick%s?1,1" % outside),
                         not_found(self.server.docs + outside))

    def test_an_extra_path_is_translated_only_for_those_let_in(self):
        # path, credentials, what the script makes of it: a redirection to
        # the map's target, or the PATH_TRANSLATED a script sees.
        docs = self.server.docs
        cases = [
            ("/cgi-bin/mapclick/secret/sec.map?1,1", None, ("page", not_known("/secret/sec.map"))),
            ("/cgi-bin/mapclick/secret/sec.map?1,1", "alice:wrong", ("page", not_known("/secret/sec.map"))),
            ("/cgi-bin/mapclick/secret/sec.map?1,1", "alice:wonder", ("302", "http://secret.test/")),
            ("/cgi-bin/mapclick/acl/a.map?1,1", None, ("page", not_known("/acl/a.map"))),
            ("/cgi-bin/mapclick/acl/a.map?1,1", "alice:wonder", ("302", "http://listed.test/")),
            ("/cgi-bin/env.cgi/secret/s.txt", None, ("200", "unset")),
            ("/cgi-bin/env.cgi/secret/s.txt", "alice:wonder", ("200", docs + "/secret/s.txt")),
            ("/cgi-bin/env.cgi/acl/.kiv_acl", "alice:wonder", ("200", "unset")),
            ("/cgi-bin/env.cgi/maps/site.map", None, ("200", docs + "/maps/site.map")),
            # A slash after a file's name (however spelled) names no file:
            # nothing is translated, whoever asks; a directory keeps its slash.
            ("/cgi-bin/mapclick/acl/a.map%2F?1,1", None, ("page", not_known("/acl/a.map/"))),
            ("/cgi-bin/env.cgi/acl/a.map/", None, ("200", "unset")),
            ("/cgi-bin/env.cgi/acl/a.map%2f", "alice:wonder", ("200", "unset")),
            ("/cgi-bin/env.cgi/acl/a.map/./", "alice:wonder", ("200", "unset")),
            ("/cgi-bin/env.cgi/acl/.kiv_acl/", "alice:wonder", ("200", "unset")),
            ("/cgi-bin/env.cgi/acl/.kiv_acl%2F", None, ("200", "unset")),
            ("/cgi-bin/env.cgi/maps/", None, ("200", docs + "/maps/")),
            # An open script learns the user let in to the file it was
            # given; it never gets the credentials themselves.
            ("/cgi-bin/who.cgi/secret/s.txt", "alice:wonder",
             ("200", "GET alice Basic none " + docs + "/secret/s.txt")),
            ("/cgi-bin/who.cgi/maps/site.map", "alice:wonder",
             ("200", "GET none none none " + docs + "/maps/site.map")),
        ]
        # A script asked with POST reads the file as a form or a map does:
        # it gets the translation for whoever may GET the file (/secret/
        # lets alice GET only). A PUT is judged as a PUT: alice may PUT to
        # the scripts under /cgi-put/ but write neither /secret/ nor an
        # unprotected file, so a script asked to write them gets no
        # translation.
        posted = [
            ("/cgi-bin/mapclick/secret/sec.map?1,1", None, ("page", not_known("/secret/sec.map"))),
            ("/cgi-bin/mapclick/secret/sec.map?1,1", "alice:wrong", ("page", not_known("/secret/sec.map"))),
            ("/cgi-bin/mapclick/secret/sec.map?1,1", "alice:wonder", ("302", "http://secret.test/")),
            ("/cgi-bin/env.cgi/secret/s.txt", None, ("200", "unset")),
            ("/cgi-bin/env.cgi/secret/s.txt", "alice:wonder", ("200", docs + "/secret/s.txt")),
            ("/cgi-bin/env.cgi/acl/a.map", "alice:wonder", ("200", docs + "/acl/a.map")),
            ("/cgi-bin/env.cgi/acl/a.map/", None, ("200", "unset")),
            # The script is asked with POST, whatever the name was judged as.
            ("/cgi-bin/who.cgi/secret/s.txt", "alice:wonder",
             ("200", "POST alice Basic none " + docs + "/secret/s.txt")),
            ("/cgi-bin/who.cgi/maps/site.map", None, ("200", "POST none none none " + docs + "/maps/site.map")),
        ]
        put = [
            ("/cgi-put/env.cgi/secret/s.txt", "alice:wonder", ("200", "unset")),
            ("/cgi-put/env.cgi/maps/site.map", "alice:wonder", ("200", "unset")),
            ("/cgi-put/who.cgi/maps/site.map", "alice:wonder", ("200", "PUT alice Basic none unset")),
        ]
        rows = ([c + (None, None) for c in cases] + [c + ("x=1", None) for c in posted] +
                [c + ("x=1", "PUT") for c in put])
        for path, credentials, (kind, want), data, method in rows:
            with self.subTest(path=path, credentials=credentials, posted=data, method=method):
                status, fields, body = self.curl(path, credentials, data, method)
                if kind == "302":
                    self.assertTrue(status.startswith("HTTP/1.0 302"), (status, body))
                    self.assertEqual(fields.get("location"), want)
                else:
                    self.assertTrue(status.startswith("HTTP/1.0 200"), status)
                    self.assertEqual(body, want)
        # The protected map itself asks for credentials.
        status, _, _ = self.curl("/secret/sec.map")
        self.assertTrue(status.startswith("HTTP/1.0 401"), status)


class _Server(VexadServer):
    """vexad whose Exec rule runs the scripts of <root>/cgi-bin, also as
    /cgi-put/ where alice may PUT to them, whose Fail rule refuses /private/,
    and whose /secret/ and /acl/ are protected. The
    root exists only once the server is being made: the Exec target is
    filled in before it starts."""

    def __init__(self):
        super().__init__(prepare=self._prepare, lines=("Enable PUT",),
                         rules=("Fail /private/*", "Protect /secret/* @ROOT@/secret.setup",
                                "DefProt /acl/* @ROOT@/acl.setup", "Exec /cgi-bin/* @CGI@",
                                "Protect /cgi-put/* @ROOT@/put.setup", "Exec /cgi-put/* @CGI@"))

    def _prepare(self, root):
        prepare(root)
        self.docs = os.path.join(root, "docs")
        with open(self.conf) as f:
            text = f.read()
        with open(self.conf, "w") as f:
            f.write(text.replace("@CGI@", os.path.join(root, "cgi-bin", "*")))


if __name__ == "__main__":
    unittest.main()

"""mapclick run as a CGI program: the environment in, a redirection or an
error page out, and status 0 every time."""
import errno
import os
import pwd
import socket
import subprocess
import unittest

from e2eutil import TempDir, program, readable_to_all

CGI_NAMES = ("QUERY_STRING", "PATH_INFO", "PATH_TRANSLATED", "REQUEST_METHOD", "SCRIPT_NAME")

MAP = (
    "default /nothing.html\n"
    "circle (100,100) 50 http://example.test/circle?a=1&b=2\n"
    "rect (0,0) (200,200) /rect.html\n"
    "poly (300,0) (400,100) (300,200) /poly.html\n"
)


def page(message):
    return ("Content-Type: text/html\r\n\r\n"
            "<HEAD><TITLE>Mapclick error</TITLE></HEAD>\n<BODY>\n"
            "<H1>Error</H1>\nError calling Mapclick:<P>\n" + message + "<P>\n</BODY>\n")


class MapclickTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("vexa-mapclick-")
        self.addCleanup(self.tmp.cleanup)
        self.map = self.write("site.map", MAP)

    def write(self, name, text):
        path = os.path.join(self.tmp.path, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def run_cgi(self, preexec=None, **cgi):
        """Runs mapclick with these CGI variables (None: unset); its output."""
        env = {k: v for k, v in os.environ.items() if k not in CGI_NAMES}
        env.update({"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/cgi-bin/mapclick"})
        env.update({k: v for k, v in cgi.items() if v is not None})
        done = subprocess.run([program("mapclick")], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30, preexec_fn=preexec)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        return done.stdout.decode("latin-1")

    def click(self, query, map_path=None):
        return self.run_cgi(QUERY_STRING=query, PATH_INFO="/maps/site.map",
                            PATH_TRANSLATED=map_path or self.map)

    def test_redirects_to_the_first_area_holding_the_point(self):
        cases = [
            ("100,100", "http://example.test/circle?a=1&b=2"),  # circle before rect
            ("x=100&y=100", "http://example.test/circle?a=1&b=2"),
            ("y=5&x=5", "/rect.html"),
            ("200,200", "/rect.html"),
            ("350,100", "/poly.html"),
            ("400,100", "/poly.html"),                 # a vertex
            ("401,100", "/nothing.html"),              # the default
            ("2147483647,2147483647", "/nothing.html"),
        ]
        for query, url in cases:
            with self.subTest(query=query):
                self.assertEqual(self.click(query), "Location: %s\r\n\r\n" % url)

    def test_wide_coordinates_are_tested_exactly(self):
        wide = self.write("wide.map",
                          "circle (0,0) 2147483647 /circle\r\n"
                          "rect (0,0) (2147483647,-2147483648) /rect\r\n"
                          "default /none\r\n")
        cases = [
            ("2147483647,0", "/circle"),
            ("2147483647,1", "/none"),
            ("x=0&y=0", "/circle"),
        ]
        for query, url in cases:
            with self.subTest(query=query):
                self.assertEqual(self.click(query, wide), "Location: %s\r\n\r\n" % url)

    def test_environment_errors_in_their_order(self):
        cases = [
            ({}, "Neither PATH_INFO nor PATH_TRANSLATED env.variable is set"),
            ({"QUERY_STRING": "1,1"}, "Neither PATH_INFO nor PATH_TRANSLATED env.variable is set"),
            ({"PATH_TRANSLATED": self.map}, "QUERY_STRING environment variable not set"),
            ({"PATH_INFO": "/maps/site.map"}, "QUERY_STRING environment variable not set"),
            # Empty path variables name no file: as if unset.
            ({"QUERY_STRING": "1,1", "PATH_INFO": "", "PATH_TRANSLATED": ""},
             "Neither PATH_INFO nor PATH_TRANSLATED env.variable is set"),
        ]
        for cgi, message in cases:
            with self.subTest(cgi=cgi):
                self.assertEqual(self.run_cgi(**cgi), page(message))

    def test_a_query_without_a_point_is_shown_escaped(self):
        cases = [
            ("", "''"),
            ("10", "'10'"),
            ("X=1&Y=2", "'X=1&amp;Y=2'"),
            ("x=1&junk&y=2", "'x=1&amp;junk&amp;y=2'"),
            ("x=-1&y=5", "'x=-1&amp;y=5'"),
            # x and y are digits only, within the 32-bit range.
            ("x=-2&y=5", "'x=-2&amp;y=5'"),
            ("x=1e2&y=5", "'x=1e2&amp;y=5'"),
            ("10abc,20", "'10abc,20'"),
            ("10,", "'10,'"),
            (",20", "',20'"),
            ("-1,5", "'-1,5'"),
            ("200, 200", "'200, 200'"),
            ("10,20,30", "'10,20,30'"),
            ("2147483648,0", "'2147483648,0'"),
            ("x=-99999999999&y=0", "'x=-99999999999&amp;y=0'"),
            ("<script>\"&", "'&lt;script&gt;&quot;&amp;'"),
        ]
        for query, shown in cases:
            with self.subTest(query=query):
                self.assertEqual(
                    self.click(query),
                    page("Invalid QUERY_STRING: %s expecting either x,y or x=x&y=y" % shown))

    def test_only_the_translated_path_is_opened_and_named(self):
        missing = os.path.join(self.tmp.path, "a&b<c>.map")
        escaped = missing.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        not_found = "Picture config file not found, tried the following:<UL>\n<LI> %s\n</UL>\n"
        unreadable = "Picture config file cannot be read, tried the following:<UL>\n<LI> %s: %s\n</UL>\n"
        unknown = ("Picture config file not known: no map this request may read (PATH_TRANSLATED env.variable not "
                   "set for PATH_INFO %s)")
        cases = [
            # PATH_INFO is a URL path: even naming a readable map it is not
            # opened, and the page lists only what was.
            ({"PATH_TRANSLATED": missing, "PATH_INFO": self.map}, not_found % escaped),
            ({"PATH_INFO": self.map}, unknown % self.map),
            ({"PATH_TRANSLATED": "", "PATH_INFO": self.map}, unknown % self.map),
            ({"PATH_INFO": "/maps/<x>&.map"}, unknown % "/maps/&lt;x&gt;&amp;.map"),
            ({"PATH_TRANSLATED": self.tmp.path}, unreadable % (self.tmp.path, os.strerror(errno.EISDIR))),
        ]
        # A device, a FIFO and a socket are no map files, whoever may read them.
        fifo = os.path.join(self.tmp.path, "fifo.map")
        os.mkfifo(fifo)
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(os.path.join(self.tmp.path, "socket.map"))
        for special in ("/dev/null", fifo, sock.getsockname()):
            cases.append(({"PATH_TRANSLATED": special}, unreadable % (special, "not a regular file")))
        for cgi, want in cases:
            with self.subTest(cgi=cgi):
                self.assertEqual(self.run_cgi(QUERY_STRING="1,1", **cgi), page(want))

    def test_a_map_that_cannot_be_read_is_said_so(self):
        # Root reads every file: the program runs as nobody then.
        readable_to_all(self.tmp.path)
        os.chmod(self.map, 0)
        as_user = None
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            as_user = lambda: (os.setgid(nobody.pw_gid), os.setuid(nobody.pw_uid))  # noqa: E731
        want = page("Picture config file cannot be read, tried the following:<UL>\n<LI> %s: %s\n</UL>\n"
                    % (self.map, os.strerror(errno.EACCES)))
        self.assertEqual(self.run_cgi(QUERY_STRING="1,1", PATH_TRANSLATED=self.map, preexec=as_user), want)

    def test_map_errors(self):
        broken = self.write("broken.map", "default /d\r\nrect (0,0) (10,10) /r\r\ncircle (1,1) big /c\r\n")
        self.assertEqual(self.click("5,5", broken),
                         page("Mapclick: Syntax error at line 3\nexpecting radius (got an alphanumeric string)\n"))
        bare = self.write("bare.map", "rect (0,0) (10,10) /r\n")
        self.assertEqual(self.click("50,50", bare),
                         page("No URL returned, not even default set for the picture."))
        self.assertEqual(self.click("10,10", bare), "Location: /r\r\n\r\n")
        # A number no 32-bit coordinate can hold is a mistake in the map.
        for text, line in [("default /d\nrect (0,0) (2147483648,10) /r\n", 2),
                           ("circle (1,1) 99999999999999999999 /c\n", 1),
                           ("poly (0,0)\n(-2147483649,5) (1,1) /p\n", 2)]:
            with self.subTest(map=text):
                wide = self.write("wide.map", text)
                self.assertEqual(self.click("5,5", wide),
                                 page("Mapclick: Syntax error at line %d\nexpecting an integer from -2147483648 to "
                                      "2147483647 (got an integer value)\n" % line))
        # A word is taken whole or refused: a URL cut to 259 characters would
        # send the client elsewhere, a zero-padded number cut short would be
        # another number. A map cut short has its fault on its last line.
        long_url = "http://h/" + "a" * 251
        for text, line, want in [
                ("default /d\nrect (0,0) (10,10) %s\n" % long_url, 2,
                 "expecting a word of at most 259 characters (got an alphanumeric string)"),
                ("default /d\ncircle (5,5)\n%s7 /c\n" % ("0" * 259), 3,
                 "expecting a word of at most 259 characters (got an integer value)"),
                ("default /d\nrect (0,0)\n(10,10)\n\n", 3, "expecting URL (got end of file)")]:
            with self.subTest(map=text[:40]):
                bad = self.write("bad.map", text)
                self.assertEqual(self.click("5,5", bad), page("Mapclick: Syntax error at line %d\n%s\n" % (line, want)))


if __name__ == "__main__":
    unittest.main()

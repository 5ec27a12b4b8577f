"""kiv's messages and what stands behind them: -help prints the options and
loads nothing; MANUAL, when its page cannot be loaded, says where it looked
and how to move it; PRINT starts the kiv that is running, wherever it lies;
proxy variables in the forms curl and wget take, a value that cannot be used
named; a redirection to mailto: told as a link to it is; a load that fails
through the proxy names the document and the proxy's reason, and so does a
reply refused through it; https:, FIND on no index, a reference number
the page lacks, a local directory and an address taken by -o are told; the
host cache's lines are traces."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proxyutil  # noqa: E402
from e2eutil import HOST, TempDir, free_port, program  # noqa: E402

KIV = program("kiv")
MENU = '<title>Menu</title><h1>Menu</h1><p>North: roses. <a href="other.html">Other</a>\n'


def run(args, cwd, lines=(), env_extra=None, timeout=60):
    env = dict(os.environ)
    for name in ("KIV_CONFIG", "KIV_PRINT_COMMAND", "KIV_HOME", "DISPLAY", "no_proxy", "NO_PROXY"):
        env.pop(name, None)
    for name in list(env):
        if name.lower().endswith("_proxy"):
            del env[name]
    env.update(env_extra or {})
    stdin = "".join(line + "\n" for line in lines).encode()
    r = subprocess.run([KIV] + list(args), cwd=cwd, input=stdin, capture_output=True, env=env, timeout=timeout)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


class Messages(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir("kiv-msg-")
        self.dir = self.tmp.path
        self.write("menu.html", MENU)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def test_help_prints_the_options_and_loads_nothing(self):
        for args in (["-help"], ["-n", "-?", "http://%s:1/never" % HOST]):
            with self.subTest(args=args):
                code, out, err = run(args, self.dir)
                self.assertEqual(code, 0, err)
                self.assertEqual(err, "")
                self.assertTrue(out.startswith("Usage: kiv [options] [address [keywords...]]\n"), out)
                for option in ("-n ", "-o [file]", "-source", "-listrefs", "-p lines", "-version", "-help, -?"):
                    self.assertIn("\n  " + option, out)

    def test_a_manual_that_cannot_be_loaded_says_where_it_looked_and_how_to_move_it(self):
        missing = "file:" + os.path.join(self.dir, "missing.html")
        rules = self.write("rules", "map http://localhost/kiv/manual.html %s\n" % missing)
        code, out, err = run(["menu.html"], self.dir, ["manual", "q"], {"KIV_CONFIG": rules})
        self.assertEqual(code, 0, err)
        self.assertIn("\n  The manual could not be loaded from %s.\n"
                      "  A rule reads it from elsewhere: type SET map http://localhost/kiv/manual.html ADDRESS,\n"
                      "  or put that map line into the rule file that KIV_CONFIG names.\n" % missing, out)
        # The rule it names, typed after SET, moves it.
        self.write("manual.html", "<title>Manual</title><p>How kiv is used.\n")
        code, out, err = run(["menu.html"], self.dir, [
            "set map http://localhost/kiv/manual.html file:%s" % os.path.join(self.dir, "manual.html"),
            "manual", "q"])
        self.assertEqual(code, 0, err)
        self.assertIn("How kiv is used.", out)
        self.assertNotIn("could not be loaded", out)

    def test_print_starts_the_running_kiv_wherever_it_lies(self):
        # Nothing but a spooler on PATH: no kiv there.
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        spooled = os.path.join(self.dir, "spooled.txt")
        with open(os.path.join(bin_dir, "lpr"), "w") as f:
            f.write("#!/bin/sh\nexec /bin/cat > '%s'\n" % spooled)
        os.chmod(os.path.join(bin_dir, "lpr"), 0o755)
        path = {"PATH": bin_dir}
        code, out, err = run(["menu.html"], self.dir, ["print", "q"], path)
        self.assertEqual(code, 0, err)
        self.assertNotIn("returns", out)
        self.assertIn("   North: roses. Other\n", self.read("spooled.txt"))

        # A print command of the user's names the running kiv $KIV_PROGRAM.
        command = "\"$KIV_PROGRAM\" -n -na '%s' > printed.txt"
        code, out, err = run(["menu.html"], self.dir, ["print", "q"], dict(path, KIV_PRINT_COMMAND=command))
        self.assertEqual(code, 0, err)
        self.assertNotIn("returns", out)
        self.assertIn("   North: roses. Other\n", self.read("printed.txt"))

        # Without a spooler the message says so.
        os.unlink(os.path.join(bin_dir, "lpr"))
        code, out, err = run(["menu.html"], self.dir, ["print", "q"], path)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"  /\S*/kiv -n -na -p66 'file://[^']*/menu\.html' \| lpr\n"
                              r"  cannot be run: lpr: No such file or directory\n")

    def test_proxy_variables_in_the_forms_of_curl_and_wget(self):
        proxy = proxyutil.Origin()
        self.addCleanup(proxy.stop)
        target = "http://origin.invalid/doc.txt"
        proxy.script["/doc.txt"] = {"headers": [("Content-Type", "text/plain")],
                                    "body": ("proxied %s\n" % target).encode()}
        hostport = "%s:%d" % (HOST, proxy.port)
        for name, value in (("http_proxy", "http://%s/" % hostport), ("http_proxy", "http://%s" % hostport),
                            ("http_proxy", hostport), ("HTTP_PROXY", "HTTP://%s" % hostport)):
            with self.subTest(value=value):
                del proxy.lines[:]
                code, out, err = run(["-n", target], self.dir, env_extra={name: value})
                self.assertEqual(code, 0, err)
                self.assertEqual(out, "proxied %s\n\n" % target)
                self.assertEqual(proxy.lines, ["GET %s HTTP/1.0" % target])

        # A value that names no proxy is named, its password masked, and
        # nothing is fetched, through the proxy or past it.
        del proxy.lines[:]
        for value, why in (("ftp://%s/" % hostport, "a proxy is reached by http, not ftp"),
                           ("http://joe:secret@%s:0/" % HOST, "the port of the address is not a number from 1 to 65535"),
                           ("http://%s/cgi-bin/" % hostport, "it has a path")):
            with self.subTest(value=value):
                code, out, err = run(["-n", target], self.dir, env_extra={"http_proxy": value})
                self.assertEqual(code, 254, err)
                shown = value.replace("secret", "********")
                self.assertIn("KIV Alert:  Fatal Error 500 Can't Access Document %s (the proxy setting "
                              "http_proxy=%s cannot be used: %s; write http://host:port/ or host:port)\n"
                              % (target, shown, why), err)
                self.assertNotIn("secret", err)
        self.assertEqual(proxy.lines, [])

    def test_no_proxy_items_are_read_as_the_host_of_an_address_is(self):
        origin = proxyutil.Origin()
        self.addCleanup(origin.stop)
        proxy = proxyutil.Origin()
        self.addCleanup(proxy.stop)
        for server, said in ((origin, b"direct\n"), (proxy, b"proxied\n")):
            server.script["/doc.txt"] = {"headers": [("Content-Type", "text/plain")], "body": said}
        target = origin.url("/doc.txt")
        port = origin.port
        # no_proxy -> reached directly
        cases = [
            ("127.1:%d" % port, True),
            ("0x7f.0.0.1:%d" % port, True),
            ("2130706433", True),
            ("*", True),
            (" * ", True),
            ("other.dom,*", False),  # "*" is every host only as the whole list
            ("127.1:%d" % proxy.port, False),
            ("localhost:%d" % port, False),  # a name is not looked up
            ("*.0.0.1", False),
        ]
        for no_proxy, direct in cases:
            with self.subTest(no_proxy=no_proxy):
                del origin.lines[:], proxy.lines[:]
                code, out, err = run(["-n", target], self.dir,
                                     env_extra={"http_proxy": "%s:%d" % (HOST, proxy.port), "no_proxy": no_proxy})
                self.assertEqual(code, 0, err)
                self.assertEqual(out, "direct\n\n" if direct else "proxied\n\n")
                self.assertEqual(origin.lines, ["GET /doc.txt HTTP/1.0"] if direct else [])
                self.assertEqual(proxy.lines, [] if direct else ["GET %s HTTP/1.0" % target])

    def test_a_redirection_to_mail_says_what_a_mail_link_says(self):
        origin = proxyutil.Origin()
        origin.script["/write"] = {"status": 302, "headers": [("Location", "mailto:someone@%s" % HOST)]}
        self.addCleanup(origin.stop)
        address = "http://%s:%d/write" % (HOST, origin.port)
        code, out, err = run(["-n", address], self.dir)
        self.assertEqual(code, 254)
        self.assertIn("kiv cannot send mail, so the link to mailto:someone@%s is not followed.\n" % HOST, err)
        self.assertNotIn("403", err)
        # Selected at the terminal, the link says the same.
        self.write("menu.html", '<p>Write <a href="%s">to us</a>\n%s' % (address, "<p>more\n" * 30))
        code, out, err = run(["menu.html"], self.dir, ["1", "q"])
        self.assertEqual(code, 0, err)
        self.assertIn("\n  kiv cannot send mail, so the link to mailto:someone@%s is not followed.\n" % HOST, out)
        self.assertNotIn("403", err)

    def test_a_load_failed_through_the_proxy_names_the_document_and_the_reason(self):
        origin = proxyutil.Origin()
        self.addCleanup(origin.stop)
        origin.script["/chunked.html"] = {"raw": b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                                 b"Transfer-Encoding: chunked\r\n\r\n4\r\nfour\r\n0\r\n\r\n"}
        vexad = proxyutil.start(self.dir)
        self.addCleanup(vexad.stop)
        document = origin.url("/chunked.html")
        code, out, err = run(["-n", document], self.dir,
                             env_extra={"http_proxy": "%s:%d" % (HOST, vexad.port)})
        self.assertEqual(code, 254, err)
        self.assertIn("KIV Alert:  Fatal Error 500 Can't Access Document %s (through the proxy %s:%d, which "
                      "answered 502 Bad gateway: Bad, Incomplete, or Unknown Response: unsupported transfer "
                      "coding chunked.)\n" % (document, HOST, vexad.port), err)
        self.assertNotIn("/http://", err)

    def test_https_goes_to_the_proxy_https_proxy_names(self):
        # kiv has no TLS: an https: address is asked of the proxy in plain
        # HTTP; vexad, which carries no https, says so whatever its rules.
        vexad = proxyutil.start(self.dir)
        self.addCleanup(vexad.stop)
        document = "https://%s:%d/doc.html" % (HOST, free_port())
        for variable in ("https_proxy", "HTTPS_PROXY"):
            with self.subTest(variable=variable):
                code, out, err = run(["-n", document], self.dir, env_extra={variable: "%s:%d" % (HOST, vexad.port)})
                self.assertEqual(code, 254, err)
                self.assertIn("Can't Access Document %s (through the proxy %s:%d, which answered 501 "
                              % (document, HOST, vexad.port), err)
                self.assertIn("This proxy does not carry https: it opens no CONNECT tunnels; fetch https: "
                              "addresses directly)", err)

    def test_a_local_name_that_exists_is_that_file(self):
        # '#' and '%' in the name of an existing file are the file's letters;
        # where no such file exists the name is read as an address is.
        self.write("x#y.html", "<p>hash in the name\n")
        self.write("p%41.html", "<p>percent in the name\n")
        self.write("z.html", "<p>zed\n")
        for name, said in (("x#y.html", "hash in the name"), ("p%41.html", "percent in the name"),
                           (os.path.join(self.dir, "x#y.html"), "hash in the name"), ("z.html#top", "zed")):
            with self.subTest(name=name):
                code, out, err = run(["-n", name], self.dir)
                self.assertEqual(code, 0, err)
                self.assertEqual(out, "   %s\n" % said)

    def test_a_proxys_refusal_is_quoted_once(self):
        # vexad's page says again what its status line says: kiv quotes it once.
        vexad = proxyutil.start(self.dir, first=["Fail http://origin.invalid/*"])
        self.addCleanup(vexad.stop)
        document = "http://origin.invalid/x.html"
        code, out, err = run(["-n", document], self.dir, env_extra={"http_proxy": "%s:%d" % (HOST, vexad.port)})
        self.assertEqual(code, 254, err)
        self.assertIn("%s (through the proxy %s:%d, which answered 403 Forbidden - by rule)\n"
                      % (document, HOST, vexad.port), err)

    def test_every_reply_refused_through_the_proxy_names_the_document_and_the_proxy(self):
        proxy = proxyutil.Origin()
        self.addCleanup(proxy.stop)
        proxy.script["/packed.html"] = {"raw": b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
                                               b"Content-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd"}
        proxy.script["/short.txt"] = {"headers": [("Content-Type", "text/plain"), ("Content-Length", "100")],
                                      "body": b"x" * 100, "short": 90}
        hostport = "%s:%d" % (HOST, proxy.port)
        for path, why in (("/packed.html", "unsupported content coding gzip"),
                          ("/short.txt", "reply ended after 10 of its 100 body bytes")):
            with self.subTest(path=path):
                document = "http://origin.invalid" + path
                code, out, err = run(["-n", document], self.dir, env_extra={"http_proxy": hostport})
                self.assertEqual(code, 254, err)
                self.assertIn("%s (through the proxy %s: %s)" % (document, hostport, why), err)

    @staticmethod
    def news_server(conn):
        conn.sendall(b"200 news.test ready\r\n")
        if proxyutil.read_line(conn).startswith("ARTICLE "):
            conn.sendall(b"220 1 <a@news.test>\r\nSubject: s\r\n\r\nThe article's text.\r\n.\r\n")
        proxyutil.read_line(conn)  # the client leaves when it is done

    def test_what_kiv_cannot_do_is_said_and_traces_stay_traces(self):
        port = free_port()  # nothing listens there
        origin = proxyutil.Origin()
        self.addCleanup(origin.stop)
        origin.script["/moved"] = {"status": 302, "headers": [("Location", "")]}
        origin.script["/gone"] = {"status": 301, "headers": []}
        origin.script["/nohost"] = {"status": 302, "headers": [("Location", "http://")]}
        cases = [
            # A redirection that names no address: said, with the document.
            (["-n", origin.url("/moved")], 254,
             "Bad, Incomplete, or Unknown  Response %s (a 302 redirection whose Location names no address)\n"
             % origin.url("/moved")),
            (["-n", origin.url("/gone")], 254,
             "Bad, Incomplete, or Unknown  Response %s (a 301 redirection without a Location)\n" % origin.url("/gone")),
            (["-n", origin.url("/nohost")], 254,
             "Bad, Incomplete, or Unknown  Response %s (a 302 redirection whose Location names no host: http://)\n"
             % origin.url("/nohost")),
            # A refused connection: the host cache's lines are traces.
            (["-n", "http://%s:%d/doc.html" % (HOST, port)], 254,
             "Can't Access Document http://%s:%d/doc.html\n" % (HOST, port)),
            (["-n", "https://%s:%d/doc.html" % (HOST, port)], 254,
             "kiv has no TLS, so the link to https://%s:%d/doc.html is not followed.\n" % (HOST, port)),
            # -o takes the next word: an address so taken is said.
            (["-n", "-o", "http://%s:%d/" % (HOST, port)], 253,
             "Tessel Browser: -o took the next word as the name of its file, not as the address "
             "(http://%s:%d/)\n" % (HOST, port)),
            # A local directory: kiv makes no listing of it, and says so.
            (["-n", self.dir], 254,
             "Can't Access Document %s (kiv lists no local directory: give the address of a file in it)\n"
             % self.dir),
            (["-n", "file:%s/" % self.dir], 254,
             "Can't Access Document %s/ (kiv lists no local directory: give the address of a file in it)\n"
             % self.dir),
            (["-n", "file://localhost%s/" % self.dir], 254,
             "Can't Access Document %s/ (kiv lists no local directory: give the address of a file in it)\n"
             % self.dir),
            # An option without its number.
            (["-p"], 1, "Tessel Browser: Page length must be 5 to 200 lines (-p has no number)\n"),
            (["-n", "-w"], 1, "Tessel Browser: Line width must be 10 to 150 columns (-w has no number)\n"),
        ]
        for args, status, said in cases:
            with self.subTest(args=args):
                code, out, err = run(args, self.dir)
                self.assertEqual(code, status, err)
                self.assertIn(said, err)
                self.assertNotIn("HostCache", err)
        # A news load in a dump writes the page alone: no progress lines.
        news = proxyutil.ScriptedPeer(self.news_server)
        self.addCleanup(news.stop)
        code, out, err = run(["-n", "news:a@news.test"], self.dir,
                             env_extra={"NNTPSERVER": "%s:%d" % (HOST, news.port)})
        self.assertEqual(code, 0, err)
        self.assertIn("The article's text.", out)
        self.assertEqual(err, "")
        # FIND on a page that is no index.
        self.write("long.html", "<p>line\n" * 40)
        code, out, err = run(["long.html"], self.dir, ["find roses", "q"])
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "This document cannot be searched: it is no index.\n")
        # A reference number the page does not have says which it has.
        self.write("refs.html", '<p><a href="menu.html">a</a> <a href="menu.html">b</a>\n')
        self.write("one.html", '<p><a href="menu.html">a</a>\n')
        self.write("none.html", "<p>no links\n" * 40)
        numbers = [
            ("refs.html", "3", "There is no reference 3: this page has references 1 to 2.\n"),
            ("refs.html", "0", "There is no reference 0: this page has references 1 to 2.\n"),
            ("one.html", "12", "There is no reference 12: this page has only reference 1.\n"),
            ("none.html", "1", "There is no reference 1: this page has no references.\n"),
            ("refs.html", "2x", "Bad command, for list of commands type help.\n"),
        ]
        for page, line, said in numbers:
            with self.subTest(page=page, line=line):
                code, out, err = run([page], self.dir, [line, "q"])
                self.assertEqual(code, 0, err)
                self.assertEqual(err, said)


if __name__ == "__main__":
    unittest.main()

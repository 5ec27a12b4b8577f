"""CGI, pre-parsed and NPH scripts run by vexad, asked with curl and raw
sockets: arguments and environment (dumped by sh and python3 fixture
scripts), a POST body and one the script leaves unread, Location and Status
answers, the reply's one framing, standard error, the script time-out and
what a script leaves running, requests that stall (a body that does not
come, a daemon that holds the output, a reply the time-out or a signal
cuts), slow uploads, requests that SIGTERM ends, redirections on the fly,
addresses that name no script, and the ident check against a client without
ident."""
import glob
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

from e2eutil import (HOST, SOURCE_DIR, TempDir, alive, children_of, curl, proc_stat, read_logs, read_pid_file,
                     readable_to_all, receive_until_end, server_socket, serving_child, start_detached, start_vexad,
                     stop_vexad, upload, vexad_conf, wait_for, wait_pid_file, wait_taken)

FIXTURES = os.path.join(SOURCE_DIR, "tests", "server", "cgi")


# Scripts that answer with these bytes, and the framing of the replies
# made of them: the header fields a script may not set for the server
# (its own framing), lines that are no header fields, replies that end at
# their header, and Status lines that name no status.
ANSWERS = {
    "length-right": "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
    "length-short": "Content-Type: text/plain\r\nContent-Length: 100\r\n\r\nhello world",
    "length-long": "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\ntwenty-one bytes here",
    "length-abc": "Content-Type: text/plain\r\nContent-Length: abc\r\n\r\nhello",
    "chunked": "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "no-colon": "Content-Type: text/plain\r\nJustText\r\nBad Name: x\r\nX-Good: 1\r\n\r\nhi",
    "continues-nothing": " Stray\r\nContent-Type: text/plain\r\n\r\nhi",
    "no-content": "Status: 204\r\n\r\nbody",
    "not-modified": "Status: 304\r\nContent-Type: text/plain\r\n\r\nbody",
    "status-4044": "Status: 4044 Odd\r\nContent-Type: text/plain\r\n\r\nbody",
    "status-99": "Status: 99\r\n\r\nbody",
    "status-abc": "Status: abc\r\n\r\nbody",
    "status-100": "Status: 100 Continue\r\nContent-Type: text/plain\r\n\r\nbody",
    "status-600": "Status: 600\r\nContent-Type: text/plain\r\n\r\nbody",
    "folded": "Content-Type: text/plain\r\nX-Folded: a\r\n b\r\n\r\nhi",
    "bare-cr": "Content-Type: text/plain\r\nX-A: a\rb\r\n\r\nhi",
    "blank-line": "Content-Type: text/plain\r\n \r\nhi\r\n\r\n",
    "empty-location": "Location:\r\nContent-Type: text/plain\r\n\r\nstays",
    "servers-own": "Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nServer: Other/1.0\r\n"
                   "Date: Mon, 01 Jan 1990 00:00:00 GMT\r\nMIME-Version: 9.9\r\nContent-Type: text/plain\r\n\r\nhi",
    "connection-names": "Connection: close, X-Hop\r\nX-Hop: 1\r\nX-Hop-Kept: 2\r\nContent-Type: text/plain\r\n\r\nhi",
}
# Header sections followed by that many bytes, more than the server keeps
# to count a body.
LONG_ANSWERS = {
    "big-length-right": ("Content-Type: text/plain\r\nContent-Length: 60000\r\n\r\n", 60000),
    "big-length-long": ("Content-Type: text/plain\r\nContent-Length: 70000\r\n\r\n", 60000),
    "big-length-short": ("Content-Type: text/plain\r\nContent-Length: 10000\r\n\r\n", 60000),
    "big-length-abc": ("Content-Type: text/plain\r\nContent-Length: abc\r\n\r\n", 60000),
}
DIFFERS = "[ERROR] [host: 127.0.0.1] Script's Content-Length differs from the body it wrote: "
BAD_STATUS = "[ERROR] [host: 127.0.0.1] Bad Status line from script: "
UNREADABLE = "[ERROR] [host: 127.0.0.1] Script header section refused: "
DROPPED = "[ERROR] [host: 127.0.0.1] Script header line dropped: "
BAD_NAME = "Header field name holds a character that names may not hold"
OWN = "[ERROR] [host: 127.0.0.1] Script header fields dropped; the server writes its own: "
# script, status, Content-Length (None: no such line), body (None: an error
# page), whether the connection ends with a reset, texts the error log gains.
FRAMING = [
    ("length-right", 200, 5, b"hello", False, ()),
    ("length-short", 200, 11, b"hello world", False, (DIFFERS + "100 announced, 11 written",)),
    ("length-long", 200, 21, b"twenty-one bytes here", False, (DIFFERS + "2 announced, 21 written",)),
    ("length-abc", 200, 5, b"hello", False, ("Script's Content-Length is not one decimal number: abc",)),
    ("chunked", 200, 15, b"5\r\nhello\r\n0\r\n\r\n", False,
     ("Script's Transfer-Encoding dropped; the server frames the reply: chunked",)),
    ("no-colon", 200, 2, b"hi", False, (DROPPED + "Header line without a colon: JustText",
                                        DROPPED + BAD_NAME + ": Bad Name: x")),
    ("continues-nothing", 200, 2, b"hi", False, (DROPPED + "Header line continues no field:  Stray",)),
    ("no-content", 204, None, b"", False, ()),
    ("not-modified", 304, None, b"", False, ()),
    ("status-4044", 500, 0, None, False, (BAD_STATUS + "4044 Odd",)),
    ("status-99", 500, 0, None, False, (BAD_STATUS + "99",)),
    ("status-abc", 500, 0, None, False, (BAD_STATUS + "abc",)),
    # An interim status has no body and no other is HTTP's: neither frames
    # a reply.
    ("status-100", 500, 0, None, False, (BAD_STATUS + "100 Continue",)),
    ("status-600", 500, 0, None, False, (BAD_STATUS + "600",)),
    # A field goes on over continuation lines; a header section that cannot
    # be read is no answer.
    ("folded", 200, 2, b"hi", False, ()),
    ("bare-cr", 500, 0, None, False, (UNREADABLE + "Header line holds a bare CR",)),
    ("blank-line", 500, 0, None, False, (UNREADABLE + "Header line holds nothing but blanks",)),
    # An empty Location names nothing to go to; what belongs to the
    # connection, and what the server writes itself, is the server's.
    ("empty-location", 200, 5, b"stays", False, ("[ERROR] [host: 127.0.0.1] Script's empty Location ignored",)),
    ("servers-own", 200, 2, b"hi", False, (OWN + "Connection, Date, Keep-Alive, MIME-Version, Server",)),
    ("connection-names", 200, 2, b"hi", False,
     (OWN + "Connection\n", "[ERROR] [host: 127.0.0.1] Script header fields its Connection line names dropped: X-Hop\n")),
    # Past the buffer the script's length goes out when it is one number
    # that the body may still meet; a body that comes short of it is cut.
    ("big-length-right", 200, 60000, b"x" * 60000, False, ()),
    ("big-length-long", 200, 70000, b"x" * 60000, True, (DIFFERS + "70000 announced, 60000 written",)),
    ("big-length-short", 200, None, b"x" * 60000, False, (DIFFERS + "10000 announced, 60000 written",)),
    ("big-length-abc", 200, None, b"x" * 60000, False, ("Script's Content-Length is not one decimal number: abc",)),
]


def parse_dump(body):
    """Arguments and environment of a dump script's answer body."""
    args, _, env = body.partition(b"\n==\n")
    argv = [a.decode("latin-1") for a in args.split(b"\0")[:-1]] if args else []
    environ = {}
    for entry in env.split(b"\0"):
        name, eq, value = entry.partition(b"=")
        if eq:
            environ[name.decode("latin-1")] = value.decode("latin-1")
    return argv, environ


class CgiServer:
    """vexad with the fixture scripts under /cgi-bin/, a Search and a
    PostScript script, and the class's ScriptTimeOut (and InputTimeOut and
    OutputTimeOut, when it names them)."""
    script_time_out = None
    input_time_out = None
    output_time_out = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        root = cls.tmp.path
        cls.root = root
        cls.cgi = os.path.join(root, "cgi-bin")
        docs = os.path.join(root, "docs")
        # Run as root, the serving process takes the default user of the
        # protection (nobody): it must reach the tree, and scripts write
        # their marks into a directory open to all.
        readable_to_all(root)
        cls.marks = os.path.join(root, "marks")
        for d in (cls.cgi, docs, os.path.join(root, "logs"), cls.marks):
            os.makedirs(d)
        os.chmod(cls.marks, 0o1777)
        for name in ("dump.sh", "dump.py", "post.py", "nph-test", "sleeper"):
            shutil.copy(os.path.join(FIXTURES, name), cls.cgi)
        shutil.copy(os.path.join(FIXTURES, "dump.sh"), os.path.join(cls.cgi, "form.pp"))
        scripts = {
            "local": "printf 'Location: /doc.html\\r\\n\\r\\n'",
            "loop": "printf 'Location: /cgi-bin/loop\\r\\n\\r\\n'",
            "away": "printf 'Location: http://elsewhere.example/x\\r\\n\\r\\n'",
            "missing": "printf 'Status: 404 Not here\\r\\nContent-Type: text/plain\\r\\n\\r\\ngone\\n'",
            "empty": "printf 'Status: 204\\r\\n\\r\\n'",
            "cookie": "printf 'Set-Cookie: x=1\\r\\nContent-Type: text/plain\\r\\n\\r\\nhi'",
            "noisy": "echo 'complaint from a script' >&2\nprintf 'Content-Type: text/plain\\n\\nfine'",
            "form": "cat >/dev/null\nprintf 'Content-Type: text/html\\r\\nLocation: /cgi-bin/thanks\\r\\n\\r\\n'",
            "thanks": "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                      "printf '%s %s %s|' \"$REQUEST_METHOD\" \"${CONTENT_LENGTH-none}\" \"${CONTENT_TYPE-none}\"\ncat",
            # Each leaves a child behind: one that holds the script's output
            # open (so the script times out), one that does not.
            "holder": "sleep 1000 &\necho $! > \"$QUERY_STRING/pid\"\nprintf 'Content-Type: text/plain\\r\\n\\r\\nstarted'",
            "leaver": "sleep 1000 >/dev/null 2>&1 &\necho $! > \"$QUERY_STRING/pid\"\n"
                      "printf 'Content-Type: text/plain\\r\\n\\r\\nleft'",
            # Stalling ones: scripts that wait for their whole body; one
            # that answers whole and exits, leaving a daemon of a session of
            # its own with its output; ones that the time-out ends within
            # their body, a short body and one past the buffer limit.
            "reader": "echo $$ > \"$QUERY_STRING/pid\"\ncat >/dev/null\n"
                      "printf 'Content-Type: text/plain\\r\\n\\r\\nread'",
            "nph-reader": "cat >/dev/null\nprintf 'HTTP/1.0 200 Read\\r\\n\\r\\nread'",
            "daemon": "setsid sh -c 'echo $$ > \"$1/pid\"; exec sleep 1000' sh \"$QUERY_STRING\" &\n"
                      "until [ -s \"$QUERY_STRING/pid\" ]; do sleep 0.01; done\n"
                      "printf 'Content-Type: text/plain\\r\\n\\r\\nwhole'",
            "cutter": "printf 'Content-Type: text/plain\\r\\n\\r\\npart one\\n'\nsleep 1000",
            "bigcutter": "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                         "dd if=/dev/zero bs=1000 count=60 2>/dev/null | tr '\\0' x\nsleep 1000",
            # One that writes more than the connection holds, for a client
            # that reads slower than that.
            "flood": "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                     "head -c 16000000 /dev/zero | tr '\\0' x\nsleep 1000",
            # Ones that outlive their answer: a child that writes the rest
            # of it, a job the script leaves running, and scripts a signal
            # kills within their body and within their header.
            "background": "printf 'Content-Type: text/plain\\r\\n\\r\\npart1'\n(sleep 1; echo part2) &\nexit 0",
            "job": "printf 'Content-Type: text/plain\\r\\n\\r\\npart1'\n"
                   "bash -c 'set -m; (sleep 1; echo part2) &' 2>/dev/null\nexit 0",
            "nohup": "nohup sh -c 'echo $$ > \"$1/pid\"; sleep 1; echo ran > \"$1/ran\"' sh \"$QUERY_STRING\" "
                     ">/dev/null 2>&1 &\nprintf 'Content-Type: text/plain\\r\\n\\r\\nstarted'",
            "killed": "ulimit -c 0\nprintf 'Content-Type: text/plain\\r\\n\\r\\nline one\\n'\nkill -SEGV $$",
            "killed-early": "ulimit -c 0\nprintf 'Content-Type: text/plain\\r\\n'\nkill -SEGV $$",
            # One that closes its input at once and then answers without end.
            "deaf": "exec 0<&-\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nexec yes",
            "unreading": "echo $$ > \"$QUERY_STRING/pid\"\nexec sleep 1000",
            "count": "printf 'Content-Type: text/plain\\r\\n\\r\\n'\nwc -c",
        }
        scripts.update({name: "printf '%s'" % answer.replace("\r\n", "\\r\\n") for name, answer in ANSWERS.items()})
        scripts.update({name: "printf '%s'\nhead -c %d /dev/zero | tr '\\0' x" % (head.replace("\r\n", "\\r\\n"), n)
                        for name, (head, n) in LONG_ANSWERS.items()})
        for name, text in scripts.items():
            cls.write(os.path.join(cls.cgi, name), "#!/bin/sh\n" + text + "\n", 0o755)
        cls.write(os.path.join(cls.cgi, "bare"),
                  "printf 'Content-Type: text/plain\\n\\n'\nprintf '%s|' \"$@\"\n", 0o755)
        cls.write(os.path.join(docs, "doc.html"), "<TITLE>doc</TITLE>the document\n", 0o644)
        cls.conf = os.path.join(root, "vexad.conf")
        cls.write(cls.conf, "\n".join([
            "ServerRoot %s" % root,
            "HostName 127.0.0.1",
            "AccessLog %s/logs/access" % root,
            "ErrorLog %s/logs/error" % root,
            "DNSLookup Off",
            "IdentityCheck On",
            "ScriptTimeOut %d" % cls.script_time_out,
        ] + (["InputTimeOut %d" % cls.input_time_out] if cls.input_time_out else [])
          + (["OutputTimeOut %d" % cls.output_time_out] if cls.output_time_out else []) + [
            "Search %s/dump.sh" % cls.cgi,
            "PostScript %s/post.py" % cls.cgi,
            "Exec /cgi-bin/* %s/*" % cls.cgi,
            "Pass /* %s/*" % docs,
            "",
        ]), 0o644)
        try:
            cls.server, cls.port = start_vexad(["-r", cls.conf], root, os.path.join(root, "vexad-pid"),
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
        except AssertionError:
            cls.tmp.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        stop_vexad(cls.server)
        cls.tmp.cleanup()

    @staticmethod
    def write(path, text, mode):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def curl(self, path, *options, input=None, timeout=30):
        """curl's exit status, the reply's header section and its body."""
        reply = curl(list(options) + ["http://%s:%d%s" % (HOST, self.port, path)], input=input, timeout=timeout)
        return reply.exit, reply.head, reply.body

    def log(self, prefix):
        text = ""
        for name in glob.glob(os.path.join(self.root, "logs", prefix + "*")):
            with open(name, encoding="latin-1") as f:
                text += f.read()
        return text

class CgiTest(CgiServer, unittest.TestCase):
    # Time enough for any script to start, on a busy machine too.
    script_time_out = 120

    def test_search_words_are_arguments_for_sh_and_python(self):
        for script in ("dump.sh", "dump.py"):
            status, head, body = self.curl("/cgi-bin/%s?x+y" % script)
            self.assertEqual(status, 0)
            self.assertTrue(head.startswith("HTTP/1.0 200 "), head)
            argv, env = parse_dump(body)
            self.assertEqual(argv, ["x", "y"], script)
            self.assertEqual(env["QUERY_STRING"], "x+y")
            self.assertEqual(env["GATEWAY_INTERFACE"], "CGI/1.1")
            self.assertEqual(env["SERVER_SOFTWARE"], "Zent/os2")
            self.assertEqual(env["SERVER_PORT"], str(self.port))
            self.assertEqual(env["REMOTE_ADDR"], "127.0.0.1")
            self.assertEqual(env["SCRIPT_NAME"], "/cgi-bin/" + script)
            self.assertEqual(env["HTTP_USER_AGENT"].split("/")[0], "curl")

    def test_search_on_a_document_runs_the_search_script(self):
        _, head, body = self.curl("/doc.html?x+y")
        argv, env = parse_dump(body)
        self.assertEqual(argv, ["x", "y"], head)
        self.assertEqual(env["PATH_INFO"], "/doc.html")

    def test_pre_parsed_script_gets_the_form_fields(self):
        _, head, body = self.curl("/cgi-bin/form.pp?a=1+2&b=%41")
        argv, env = parse_dump(body)
        self.assertEqual(argv, ["", "a=", "1 2", "b=", "A"], head)
        self.assertEqual(env["GATEWAY_INTERFACE"], "Zent-PreParsed")
        self.assertNotIn("HTTP_USER_AGENT", env)
        _, _, body = self.curl("/cgi-bin/dump.sh?a=1+2&b=%41")
        argv, env = parse_dump(body)
        self.assertEqual(argv, [])
        self.assertEqual(env["QUERY_STRING"], "a=1+2&b=%41")

    def test_shell_characters_arrive_literally_and_run_nothing(self):
        made = os.path.join(self.marks, "made")
        query = ("%3Btouch%20{m}1%3B+%60touch%20{m}2%60+%24(touch%20{m}3)+%22'%22+%3E{m}4"
                 .format(m=made))
        for script in ("dump.sh", "dump.py"):
            _, head, body = self.curl("/cgi-bin/%s?%s" % (script, query))
            argv, _ = parse_dump(body)
            self.assertEqual(argv, [";touch %s1;" % made, "`touch %s2`" % made, "$(touch %s3)" % made,
                                    "\"'\"", ">%s4" % made], head)
        for n in "1234":
            self.assertFalse(os.path.exists(made + n))

    def test_post_of_a_megabyte_is_read_to_the_end(self):
        data = bytes((i * 7919) % 256 for i in range(1 << 20))
        body_file = os.path.join(self.root, "body")
        with open(body_file, "wb") as f:
            f.write(data)
        for path in ("/cgi-bin/post.py", "/doc.html"):  # an Exec path, then PostScript
            status, head, body = self.curl(path, "-H", "Content-Type: application/octet-stream",
                                           "--data-binary", "@" + body_file)
            self.assertEqual(status, 0)
            self.assertTrue(head.startswith("HTTP/1.0 200 "), head)
            self.assertEqual(body.decode(), "%d %s %d application/octet-stream\n"
                             % (len(data), hashlib.sha256(data).hexdigest(), len(data)))

    def test_an_upload_comes_with_its_whole_content_type(self):
        # The boundary that parts a multipart form comes with the type.
        status, head, body = self.curl("/cgi-bin/thanks", "-F", "note=hello", "-F", "other=x")
        self.assertEqual(status, 0, head)
        said, _, sent = body.partition(b"|")
        method, length, content_type = said.decode().split(" ", 2)
        self.assertEqual((method, int(length)), ("POST", len(sent)), body)
        media_type, _, boundary = content_type.partition("; boundary=")
        self.assertEqual(media_type, "multipart/form-data", content_type)
        self.assertTrue(boundary and sent.startswith(b"--" + boundary.encode()), body)
        self.assertIn(b'name="note"\r\n\r\nhello\r\n', sent)

    def test_header_fields_make_variables_of_their_own_names(self):
        # Two spellings never meet in one variable: a name with '_' makes
        # none. The client's credentials are the server's to check: an open
        # script gets none of them.
        _, head, body = self.curl("/cgi-bin/dump.sh", "-H", "X-A_B: under", "-H", "X-A-B: dash",
                                  "-H", "Authorization: Basic YWxpY2U6d29uZGVy",
                                  "-H", "Proxy-Authorization: Basic eDp5")
        _, env = parse_dump(body)
        self.assertEqual(env.get("HTTP_X_A_B"), "dash", head)
        self.assertNotIn("HTTP_AUTHORIZATION", env)
        self.assertNotIn("HTTP_PROXY_AUTHORIZATION", env)
        self.assertEqual((env["REMOTE_USER"], env["AUTH_TYPE"]), ("", ""))

    def test_script_that_leaves_the_body_unread_still_answers(self):
        # The broken pipe is the script's, not the client's connection.
        said = self.log("error").count("Script did not read its request body")
        status, head, body = self.curl("/cgi-bin/cookie?unread", "--data-binary", "@-", input=b"x" * (1 << 20))
        self.assertEqual(status, 0)
        self.assertEqual(body, b"hi", head)
        self.assertTrue(wait_for(lambda: self.log("error").count("Script did not read its request body") > said,
                                 timeout=5), self.log("error")[-600:])
        self.assertNotIn("Connection interrupted [SIGPIPE], req: POST /cgi-bin/cookie?unread", self.log("error"))

    def test_a_client_that_goes_away_after_the_script_left_its_body_unread_is_logged(self):
        # The script closes its input and answers without end; the client
        # reads the start of the answer and goes away.
        request = b"POST /cgi-bin/deaf HTTP/1.0\r\nContent-Length: 200000\r\n\r\n" + b"x" * 200000
        with socket.create_connection((HOST, self.port), timeout=30) as s:
            s.sendall(request)
            got = b""
            while b"\r\n\r\n" not in got:
                chunk = s.recv(4096)
                self.assertTrue(chunk, got)
                got += chunk
        self.assertTrue(got.startswith(b"HTTP/1.0 200 "), got[:200])
        gone = "Connection interrupted [SIGPIPE], req: POST /cgi-bin/deaf HTTP/1.0"
        self.assertTrue(wait_for(lambda: gone in self.log("error"), timeout=10), self.log("error")[-600:])
        self.assertEqual(self.log("error").count(gone), 1)
        self.assertIn("Script did not read its request body", self.log("error"))
        self.assertTrue(wait_for(lambda: '"POST /cgi-bin/deaf HTTP/1.0" 200 ' in self.log("access"), timeout=5))

    def test_a_reply_has_one_framing_the_servers(self):
        for script, status, length, body, reset, logged in FRAMING:
            with self.subTest(script=script):
                path = "/cgi-bin/" + script
                with socket.create_connection((HOST, self.port), timeout=30) as s:
                    s.sendall(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
                    data, was_reset = receive_until_end(s)
                head, _, got = data.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                self.assertTrue(lines[0].startswith("HTTP/1.0 %d " % status), head)
                lengths = [line for line in lines if line.lower().startswith("content-length:")]
                if length is None:
                    self.assertEqual(lengths, [], head)
                else:
                    self.assertEqual(len(lengths), 1, head)
                    self.assertEqual(int(lengths[0].split(":")[1]), length or len(got), head)
                self.assertFalse([line for line in lines if line.lower().startswith("transfer-encoding")], head)
                self.assertFalse([line for line in lines[1:] if ":" not in line or " " in line.split(":")[0]], head)
                named = [line.split(":")[0].lower() for line in lines[1:]]
                for field in ("server", "date", "mime-version"):
                    self.assertLessEqual(named.count(field), 1, head)
                self.assertFalse({"connection", "keep-alive", "x-hop"} & set(named), head)
                if body is not None:
                    self.assertEqual(got, body, head)
                self.assertEqual(was_reset, reset)
                for text in logged:
                    self.assertTrue(wait_for(lambda: text in self.log("error"), timeout=5), text)
        # A real client takes the body that came short of its length as the
        # failure it is.
        status, _, _ = self.curl("/cgi-bin/big-length-long")
        self.assertNotEqual(status, 0)

    def test_a_field_goes_on_over_its_continuation_lines(self):
        status, head, body = self.curl("/cgi-bin/folded")
        self.assertEqual((status, body), (0, b"hi"), head)
        self.assertIn("\r\nX-Folded: a b\r\n", head + "\r\n")

    def test_head_gets_the_header_section_only(self):
        status, head, body = self.curl("/cgi-bin/cookie", "-I")
        self.assertEqual(status, 0)
        self.assertIn("\r\nSet-Cookie: x=1", head)
        self.assertEqual(body, b"")

    def test_nph_script_writes_the_reply_itself(self):
        status, head, body = self.curl("/cgi-bin/nph-test?q")
        self.assertEqual(status, 0)
        self.assertEqual(head, "HTTP/1.0 200 Script speaking\r\nContent-Type: text/plain")
        self.assertEqual(body, b"nph body q\n")

    def test_location_and_status_answers(self):
        _, head, body = self.curl("/cgi-bin/local")
        self.assertTrue(head.startswith("HTTP/1.0 200 "), head)
        self.assertEqual(body, b"<TITLE>doc</TITLE>the document\n")
        _, head, _ = self.curl("/cgi-bin/away")
        self.assertTrue(head.startswith("HTTP/1.0 302 Found\r\n"), head)
        self.assertIn("\r\nLocation: http://elsewhere.example/x", head)
        _, head, body = self.curl("/cgi-bin/missing")
        self.assertTrue(head.startswith("HTTP/1.0 404 Not here\r\n"), head)
        self.assertEqual(body, b"gone\n")
        _, head, _ = self.curl("/cgi-bin/empty")
        self.assertTrue(head.startswith("HTTP/1.0 204 No response\r\n"), head)
        _, head, body = self.curl("/cgi-bin/cookie")
        self.assertIn("\r\nSet-Cookie: x=1", head)
        self.assertEqual(body, b"hi")
        _, head, _ = self.curl("/cgi-bin/loop")
        self.assertTrue(head.startswith("HTTP/1.0 501 Too many redirection-on-the-fly hops"), head)
        self.assertNotIn("\r\nLocation:", head)  # the refusal leads nowhere

    def test_post_redirected_on_the_fly_continues_without_a_body(self):
        status, head, body = self.curl("/cgi-bin/form", "-d", "name=x", timeout=10)
        self.assertEqual(status, 0, head)
        self.assertTrue(head.startswith("HTTP/1.0 200 "), head)
        self.assertEqual(body, b"GET none none|")

    def test_a_script_that_cannot_be_run_is_named_in_the_error_log_alone(self):
        # The status line and page name no file of the server; the error log
        # names the script, why, and the interpreter line exec could not
        # follow (CR LF line ends: "/bin/sh" and a CR).
        cases = [
            ("lazy-here", "#!/bin/sh\necho never\n", 0o644, "Internal error: the script cannot be run",
             "Script cannot be run: Bad script request -- neither '%s/lazy-here' nor "),
            ("crlf-here", "#!/bin/sh\r\necho never\r\n", 0o755, "Internal error: execve() failed",
             "Script could not be executed: %s/crlf-here (No such file or directory) -- its first line: "
             "#!/bin/sh\\x0d"),
        ]
        for name, text, mode, status, logged in cases:
            with self.subTest(script=name):
                path = os.path.join(self.cgi, name)
                with open(path, "w", newline="") as f:
                    f.write(text)
                os.chmod(path, mode)
                _, head, body = self.curl("/cgi-bin/" + name)
                self.assertTrue(head.startswith("HTTP/1.0 500 %s\r\n" % status), head)
                self.assertNotIn(self.cgi.encode(), body)
                self.assertNotIn(name, head)
                self.assertTrue(wait_for(lambda: logged % self.cgi in self.log("error")), self.log("error"))

    def test_exec_directory_and_missing_scripts_are_not_found(self):
        os.makedirs(os.path.join(self.cgi, "subdir"), exist_ok=True)
        for path in ("/cgi-bin/", "/cgi-bin/subdir", "/cgi-bin/subdir/", "/cgi-bin/nothere",
                     "/cgi-bin/nothere/extra", "/cgi-bin/nothere.pp"):
            with self.subTest(path=path):
                _, head, _ = self.curl(path)
                self.assertTrue(head.startswith("HTTP/1.0 404 Not found - "), head)
        self.assertNotRegex(self.log("error"), r"execve\(\) failed.*/cgi-bin/(subdir|nothere)")

    def test_old_client_gets_no_header_section(self):
        with socket.create_connection((HOST, self.port), timeout=20) as s:
            s.sendall(b"GET /cgi-bin/cookie\r\n")
            reply = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        self.assertEqual(reply, b"<PLAINTEXT>\r\nhi")

    def test_script_without_interpreter_line_runs_under_sh(self):
        _, head, body = self.curl("/cgi-bin/bare?one+two%20words")
        self.assertEqual(body, b"one|two words|", head)

    def test_standard_error_goes_to_the_error_log(self):
        _, head, body = self.curl("/cgi-bin/noisy")
        self.assertEqual(body, b"fine", head)
        self.assertTrue(wait_for(lambda: "complaint from a script" in self.log("error"), timeout=5))

    def test_ident_without_a_service_is_unknown(self):
        with socket.socket() as probe:
            self.assertNotEqual(probe.connect_ex((HOST, 113)), 0,
                                "an ident service answers on 127.0.0.1:113: this test needs none")
        _, _, body = self.curl("/cgi-bin/dump.sh?ident")
        _, env = parse_dump(body)
        self.assertEqual(env["REMOTE_IDENT"], "")

        def logged():
            return any('"GET /cgi-bin/dump.sh?ident ' in line and line.split(" ")[1] == "-"
                       for line in self.log("access").splitlines())
        self.assertTrue(wait_for(logged, timeout=5), self.log("access"))


def kill_noted(pid_file):
    """Ends the process whose id a script noted in pid_file, if any."""
    pid = read_pid_file(pid_file)
    if pid is not None:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


class ScriptTimeOutTest(CgiServer, unittest.TestCase):
    """Scripts that outlive the time-out, and requests that stall: shell
    scripts, which are running long before it, and a client body read under
    a short InputTimeOut."""
    script_time_out = 4
    input_time_out = 1

    def access_line(self, path):
        """The access-log line of the request for `path`, or None."""
        for line in self.log("access").splitlines():
            if ' %s ' % path in line:
                return line
        return None

    def marks_for(self, name):
        marks = os.path.join(self.marks, name)
        os.mkdir(marks)
        os.chmod(marks, 0o777)
        return marks

    def test_a_normal_exit_ends_nobody(self):
        # The leaver's child has let go of the output, and the answer goes
        # out as soon as the script has exited; the child lives on. The
        # nohup job runs to its end after the answer.
        for script, body, logged in (("leaver", b"left", "200 4"), ("nohup", b"started", "200 7")):
            with self.subTest(script=script):
                marks = self.marks_for(script)
                self.addCleanup(kill_noted, os.path.join(marks, "pid"))
                path = "/cgi-bin/%s?%s" % (script, marks)
                started = time.monotonic()
                status, head, got = self.curl(path)
                self.assertLess(time.monotonic() - started, self.script_time_out)
                self.assertEqual((status, got), (0, body), head)
                self.assertTrue(head.startswith("HTTP/1.0 200 "), head)
                pid = wait_pid_file(os.path.join(marks, "pid"), timeout=10)
                self.assertIsNotNone(pid)
                if script == "leaver":
                    self.assertTrue(alive(pid), "the script's child %d was ended" % pid)
                else:
                    self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(marks, "ran")), timeout=10),
                                    "the nohup job did not run")
                self.assertTrue(wait_for(lambda: self.access_line(path), timeout=5), self.log("access"))
                self.assertTrue(self.access_line(path).endswith(" " + logged), self.access_line(path))

    def test_stalled_requests_end_on_time_and_are_logged(self):
        # Each row: the script, the body sent with the length it names (a
        # POST; else a GET), the start and end of what the client gets,
        # whether the connection ends with a reset, whether the script
        # time-out cut the reply, the status and bytes logged, and the
        # bounds of the time it took.
        script_end = self.script_time_out
        cases = [
            # A body shorter than its length: the script is ended once the
            # input time-out has passed, and the client learns why.
            dict(name="short body", script="reader", body=(b"abc", 10), start=b"HTTP/1.0 408 ", end=b"</HTML>\n",
                 logged="408 ", failure=True, took=(0.9, script_end)),
            # A script that never takes its body keeps the server waiting
            # for its time-out, which ends it.
            dict(name="body never taken", script="unreading", body=(b"x" * 200000, 200000), start=b"HTTP/1.0 504 ",
                 end=b"</HTML>\n", logged="504 ", took=(script_end - 0.1, script_end + 10)),
            # An NPH script has the connection: the server writes nothing
            # into it, and ends it with a reset.
            dict(name="short body, NPH", script="nph-reader", body=(b"abc", 10), start=b"", end=b"", reset=True,
                 logged="408 -", failure=True, took=(0.9, script_end)),
            # The script answered whole and exited; a daemon of a session of
            # its own holds the output, and is not waited for.
            dict(name="setsid daemon", script="daemon", start=b"HTTP/1.0 200 ",
                 end=b"Content-Length: 5\r\n\r\nwhole", logged="200 5", took=(0, script_end)),
            # The script has exited; its child writes the rest of the answer.
            dict(name="background writer", script="background", start=b"HTTP/1.0 200 ",
                 end=b"Content-Length: 11\r\n\r\npart1part2\n", logged="200 11", took=(0.9, script_end)),
            # The same from a job its shell put in a process group of its
            # own (job control): it is still of the script's session.
            dict(name="job writer", script="job", start=b"HTTP/1.0 200 ",
                 end=b"Content-Length: 11\r\n\r\npart1part2\n", logged="200 11", took=(0.9, script_end)),
            # The script has exited; its child holds the output and writes
            # nothing: the time-out ends it and cuts the answer.
            dict(name="child holds the output", script="holder", start=b"HTTP/1.0 200 ", end=b"\r\n\r\nstarted",
                 cut=True, logged="200 7", took=(script_end - 0.1, script_end + 10)),
            # A signal ends the script within its body: the answer is cut;
            # within its header: there is no answer to send.
            dict(name="killed by a signal", script="killed", start=b"HTTP/1.0 200 ", end=b"\r\n\r\nline one\n",
                 reset=True, error="Script killed by signal SIGSEGV", logged="200 9", took=(0, script_end)),
            dict(name="killed before its header", script="killed-early", start=b"HTTP/1.0 500 ", end=b"</HTML>\n",
                 error="Script killed by signal SIGSEGV", logged="500 ", took=(0, script_end)),
            # Cut by the time-out within the body, kept back or already
            # passed on: no length of the server's making, and a reset.
            dict(name="killed mid-body", script="cutter", start=b"HTTP/1.0 200 ",
                 end=b"text/plain\r\n\r\npart one\n", cut=True, logged="200 9",
                 took=(script_end - 0.1, script_end + 10)),
            dict(name="killed past the buffer", script="bigcutter", start=b"HTTP/1.0 200 ",
                 end=b"\r\n\r\n" + b"x" * 60000, cut=True, logged="200 60000",
                 took=(script_end - 0.1, script_end + 10)),
        ]
        failed = "[ERROR] [host: %s] Request body did not come whole; script ended" % HOST
        for case in cases:
            c = {"body": None, "reset": False, "cut": False, "failure": False, "error": None, **case}
            with self.subTest(name=c["name"]):
                script = c["script"]
                marks = self.marks_for(c["name"].replace(" ", "-").replace(",", ""))
                path = "/cgi-bin/%s?%s" % (script, marks)
                if c["body"]:
                    sent, length = c["body"]
                    request = b"POST %s HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s" % (path.encode(), length, sent)
                else:
                    request = b"GET %s HTTP/1.0\r\n\r\n" % path.encode()
                cuts = self.log("error").count("Script reply cut by the time-out")
                failures = self.log("error").count(failed)
                errors = self.log("error").count("[ERROR] [host: %s] %s" % (HOST, c["error"]))
                self.addCleanup(kill_noted, os.path.join(marks, "pid"))
                # The sending side stays open while the reply is read.
                started = time.monotonic()
                with socket.create_connection((HOST, self.port), timeout=30) as s:
                    s.sendall(request)
                    data, was_reset = receive_until_end(s)
                spent = time.monotonic() - started
                pid = None
                if script in ("reader", "daemon", "holder"):
                    pid = wait_pid_file(os.path.join(marks, "pid"), timeout=10)
                    self.assertIsNotNone(pid)
                if script == "daemon":
                    self.assertTrue(alive(pid), "the daemon held the output while the reply went out")
                self.assertTrue(data.startswith(c["start"]), data[:300])
                self.assertTrue(data.endswith(c["end"]), data[-300:])
                if not c["start"]:
                    self.assertEqual(data, b"")
                if c["cut"] or c["reset"]:
                    self.assertNotIn(b"Content-Length", data.partition(b"\r\n\r\n")[0])
                self.assertEqual(was_reset, c["reset"] or c["cut"])
                self.assertGreaterEqual(spent, c["took"][0])
                self.assertLess(spent, c["took"][1])
                self.assertTrue(wait_for(lambda: self.access_line(path), timeout=5), self.log("access"))
                self.assertIn('" ' + c["logged"], self.access_line(path))
                self.assertEqual(self.log("error").count("Script reply cut by the time-out"), cuts + c["cut"])
                self.assertEqual(self.log("error").count(failed), failures + c["failure"], self.log("error")[-600:])
                if c["error"]:
                    self.assertEqual(self.log("error").count("[ERROR] [host: %s] %s" % (HOST, c["error"])),
                                     errors + 1, self.log("error")[-600:])
                if script in ("reader", "holder"):
                    self.assertTrue(wait_for(lambda: not alive(pid), timeout=10), "the process %d lives on" % pid)

    def test_a_cut_reply_fails_in_curl(self):
        # A real client takes a reply the time-out or a signal cut as the
        # failure it is.
        for script in ("cutter", "bigcutter", "killed"):
            with self.subTest(script=script):
                status, head, _ = self.curl("/cgi-bin/" + script)
                self.assertEqual(status, 56, head)  # the connection was reset
                self.assertNotIn("content-length", head.lower())

    def test_a_cut_reply_logs_the_bytes_the_client_got(self):
        # A client with a small receive buffer reads slowly: when the
        # time-out cuts the reply, much of it still waits in the server's
        # side of the connection, and the reset drops that. The access line
        # and the error line count the body bytes the client got.
        cut_line = "Script reply cut by the time-out"
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
            s.settimeout(30)
            s.connect((HOST, self.port))
            s.sendall(b"GET /cgi-bin/flood HTTP/1.0\r\n\r\n")
            got, reset = b"", False
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    piece = s.recv(4096)
                except ConnectionResetError:
                    reset = True
                    break
                if not piece:
                    break
                got += piece
                time.sleep(0.01)  # a slow reader: about 400 kB/s
        self.assertTrue(reset, "the connection was not reset")
        head, _, body = got.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.0 200 "), head)
        self.assertNotIn(b"content-length", head.lower())
        self.assertLess(len(body), 16000000)
        path = "/cgi-bin/flood"
        self.assertTrue(wait_for(lambda: self.access_line(path), timeout=10), self.log("access"))
        self.assertTrue(self.access_line(path).endswith('" 200 %d' % len(body)), (self.access_line(path), len(body)))
        self.assertIn("%s; body bytes sent: %d\n" % (cut_line, len(body)), self.log("error"))

    def test_script_that_never_answers_is_ended(self):
        marks = self.marks_for("sleeper")
        path = "/cgi-bin/sleeper?" + marks
        status, head, body = self.curl(path)
        # Nothing came from the script: the client is told the time-out.
        self.assertEqual(status, 0, head)
        self.assertTrue(head.startswith("HTTP/1.0 504 "), head)
        with open(os.path.join(marks, "term")) as f:
            self.assertEqual(f.read(), "TERM\n")
        with open(os.path.join(marks, "pid")) as f:
            pid = int(f.read())
        self.assertTrue(wait_for(lambda: not alive(pid), timeout=10))
        self.assertTrue(wait_for(lambda: "Script timed out" in self.log("error"), timeout=5))
        self.assertTrue(wait_for(lambda: self.access_line(path), timeout=5), self.log("access"))
        self.assertIn('" 504 %d' % len(body), self.access_line(path))


class SlowUploadTest(CgiServer, unittest.TestCase):
    """A client body that keeps coming buys time as it comes; one that
    drips does not, and its slowness is the client's (408), not the
    script's, although ScriptTimeOut is below InputTimeOut, nor the
    reply's, although OutputTimeOut is too."""
    script_time_out = 2
    input_time_out = 3
    output_time_out = 2

    def upload(self, size, piece, pause):
        """POSTs `size` bytes to the counting script, `piece` bytes every
        `pause` seconds (e2eutil.upload)."""
        return upload(self.port, b"POST /cgi-bin/count HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % size, size, piece,
                      pause)

    def test_a_steady_upload_completes_and_a_drip_is_the_clients_fault(self):
        # 1200 bytes a second for five seconds: past both time-outs.
        data, took = self.upload(6000, 120, 0.1)
        self.assertTrue(data.startswith(b"HTTP/1.0 200 "), data[:300])
        self.assertTrue(data.endswith(b"\r\n\r\n6000\n"), data[-300:])
        self.assertGreater(took, self.input_time_out)
        # 40 bytes a second: the time-out grows by little and ends it.
        data, took = self.upload(6000, 10, 0.25)
        self.assertTrue(data.startswith(b"HTTP/1.0 408 "), data[:300])
        self.assertGreaterEqual(took, self.input_time_out - 0.1)
        self.assertLess(took, 2 * self.input_time_out)
        self.assertNotIn("Script timed out", self.log("error"))


def blocked_sending(child, port, client):
    """Whether the serving child sleeps with a reply the client does not
    take: bytes wait in its socket's send queue."""
    fields = server_socket(port, client)
    stat = proc_stat(child)
    return fields is not None and int(fields[4].split(":")[0], 16) > 0 and stat is not None and stat[0] == "S"


class SigtermTest(unittest.TestCase):
    """Requests that SIGTERM to their serving process ends, each in a
    detached server of its own: the access log shows the status that went
    out and the bytes really sent (503 and none when nothing went out), and
    the error log says why the request ended."""

    def serve(self, root):
        readable_to_all(root)
        cgi = os.path.join(root, "cgi-bin")
        os.makedirs(cgi)
        CgiServer.write(os.path.join(cgi, "big"), "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                        "head -c 60000 /dev/zero | tr '\\0' x\nsleep 1000\n", 0o755)
        CgiServer.write(os.path.join(cgi, "mute"), "#!/bin/sh\nsleep 1000\n", 0o755)
        CgiServer.write(os.path.join(cgi, "endless"), "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                        "exec yes\n", 0o755)
        conf = vexad_conf(root, rules=["Exec /cgi-bin/* %s/*" % cgi])
        with open(os.path.join(root, "docs", "large"), "wb") as f:
            f.write(b"y" * (20 << 20))
        readable_to_all(os.path.join(root, "docs"))
        os.chmod(os.path.join(root, "docs", "large"), 0o644)
        port, starter = start_detached(root, conf)
        self.assertEqual(starter.returncode, 0, starter.stderr)
        pid = wait_pid_file(os.path.join(root, "logs", "vexad-pid"))
        self.assertIsNotNone(pid)
        self.addCleanup(lambda: alive(pid) and os.kill(pid, signal.SIGKILL))
        return port, pid

    def test_the_log_shows_what_went_out(self):
        # path, body bytes the client reads before the signal (None: it
        # waits until the serving process blocks), the status logged.
        cases = [("/cgi-bin/big", 60000, 200), ("/cgi-bin/mute", 0, 503), ("/large", None, 200)]
        for path, wanted, status in cases:
            with self.subTest(path=path), TempDir() as root:
                port, pid = self.serve(root)
                with socket.create_connection((HOST, port), timeout=30) as client:
                    client.sendall(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
                    child = serving_child(pid, port, client)
                    got = b""
                    while wanted and len(got.partition(b"\r\n\r\n")[2]) < wanted:
                        got += client.recv(65536)
                    if wanted is None:
                        got = client.recv(65536)
                        self.assertTrue(wait_for(lambda: blocked_sending(child, port, client)))
                    elif not wanted:
                        self.assertTrue(wait_taken(child, port, client))
                    os.kill(child, signal.SIGTERM)
                    self.assertTrue(wait_for(lambda: not alive(child)))
                logged = [line for line in read_logs(root, "access").splitlines() if path in line]
                self.assertEqual(len(logged), 1, read_logs(root, "access"))
                status_field, bytes_field = logged[0].split('" ')[-1].split(" ")
                self.assertEqual(int(status_field), status, logged[0])
                if wanted is None:
                    self.assertGreaterEqual(int(bytes_field), len(got.partition(b"\r\n\r\n")[2]), logged[0])
                    self.assertLess(int(bytes_field), 20 << 20, logged[0])
                else:
                    self.assertEqual(bytes_field, str(wanted) if wanted else "-", logged[0])
                self.assertRegex(read_logs(root), r"\] \[ERROR\] \[host: [^]]*\] Request ended by SIGTERM \n")

    def test_a_reply_past_the_buffer_that_sigterm_ends_fails_in_curl(self):
        # An endless answer, past what the server keeps to count a body, as
        # curl reads it: SIGTERM cuts it as the time-out would, with no
        # length and a reset, and the log counts the body bytes curl got.
        with TempDir() as root:
            port, pid = self.serve(root)
            got = os.path.join(root, "got")
            with subprocess.Popen(["curl", "-s", "--max-time", "60", "-o", got,
                                   "http://%s:%d/cgi-bin/endless" % (HOST, port)]) as client:
                try:
                    self.assertTrue(wait_for(lambda: os.path.exists(got) and os.path.getsize(got) > 200000))
                    children = list(children_of(pid))
                    self.assertEqual(len(children), 1, children)
                    os.kill(children[0], signal.SIGTERM)
                    self.assertEqual(client.wait(timeout=30), 56)  # the connection was reset
                finally:
                    if client.poll() is None:
                        client.kill()
            logged = [line for line in read_logs(root, "access").splitlines() if "/cgi-bin/endless" in line]
            self.assertEqual(len(logged), 1, read_logs(root, "access"))
            self.assertTrue(logged[0].endswith('" 200 %d' % os.path.getsize(got)), (logged[0], os.path.getsize(got)))


if __name__ == "__main__":
    unittest.main()

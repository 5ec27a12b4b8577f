"""CGI, pre-parsed and NPH scripts run by vexad, asked with curl and raw
sockets: arguments and environment (dumped by sh and python3 fixture
scripts), a POST body, Location and Status answers, standard error, the
script time-out and the children a script leaves, requests that stall (a
body that does not come, a daemon that holds the output, a reply the
time-out cuts), redirections on the fly, addresses that name no script, and
the ident check against a client without ident."""
import glob
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

from e2eutil import (HOST, SOURCE_DIR, TempDir, alive, curl, read_pid_file, receive_until_end, start_vexad,
                     stop_vexad, wait_for, wait_pid_file)

FIXTURES = os.path.join(SOURCE_DIR, "tests", "server", "cgi")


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
    PostScript script, and the class's ScriptTimeOut (and InputTimeOut,
    when it names one)."""
    script_time_out = None
    input_time_out = None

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
        os.chmod(root, 0o755)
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
        }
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
        ] + (["InputTimeOut %d" % cls.input_time_out] if cls.input_time_out else []) + [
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

    def test_script_that_leaves_the_body_unread_still_answers(self):
        status, head, body = self.curl("/cgi-bin/cookie", "--data-binary", "@-", input=b"x" * (1 << 20))
        self.assertEqual(status, 0)
        self.assertEqual(body, b"hi", head)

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

    def test_exec_directory_and_missing_scripts_are_not_found(self):
        os.makedirs(os.path.join(self.cgi, "subdir"), exist_ok=True)
        for path in ("/cgi-bin/", "/cgi-bin/subdir", "/cgi-bin/subdir/", "/cgi-bin/nothere",
                     "/cgi-bin/nothere/extra", "/cgi-bin/nothere.pp"):
            with self.subTest(path=path):
                _, head, _ = self.curl(path)
                self.assertTrue(head.startswith("HTTP/1.0 404 Not found - "), head)
        self.assertNotIn("execve() failed", self.log("error"))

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

    def test_children_a_script_leaves_end_with_it(self):
        # (script, what the client gets, the status and bytes logged): the
        # holder answers whole and exits, but its child keeps the output
        # open; the leaver's child does not. Once the script has exited,
        # what is left in its group ends, and both answers reach the client
        # before the script time-out.
        for script, body, logged in (("holder", b"started", "200 7"), ("leaver", b"left", "200 4")):
            with self.subTest(script=script):
                marks = self.marks_for(script)
                path = "/cgi-bin/%s?%s" % (script, marks)
                started = time.monotonic()
                status, head, got = self.curl(path)
                self.assertLess(time.monotonic() - started, self.script_time_out)
                self.assertEqual((status, got), (0, body), head)
                self.assertTrue(head.startswith("HTTP/1.0 200 "), head)
                with open(os.path.join(marks, "pid")) as f:
                    pid = int(f.read())
                self.assertTrue(wait_for(lambda: not alive(pid), timeout=10), "the script's child %d lives on" % pid)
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
            # An NPH script has the connection: the server writes nothing
            # into it, and ends it with a reset.
            dict(name="short body, NPH", script="nph-reader", body=(b"abc", 10), start=b"", end=b"", reset=True,
                 logged="408 -", failure=True, took=(0.9, script_end)),
            # The script answered whole and exited; a daemon of a session of
            # its own holds the output, and is not waited for.
            dict(name="setsid daemon", script="daemon", start=b"HTTP/1.0 200 ",
                 end=b"Content-Length: 5\r\n\r\nwhole", logged="200 5", took=(0, script_end)),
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
            c = {"body": None, "reset": False, "cut": False, "failure": False, **case}
            with self.subTest(name=c["name"]):
                script = c["script"]
                marks = self.marks_for(script)
                path = "/cgi-bin/%s?%s" % (script, marks)
                if c["body"]:
                    sent, length = c["body"]
                    request = b"POST %s HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s" % (path.encode(), length, sent)
                else:
                    request = b"GET %s HTTP/1.0\r\n\r\n" % path.encode()
                cuts = self.log("error").count("Script reply cut by the time-out")
                failures = self.log("error").count(failed)
                self.addCleanup(kill_noted, os.path.join(marks, "pid"))
                # The sending side stays open while the reply is read.
                started = time.monotonic()
                with socket.create_connection((HOST, self.port), timeout=30) as s:
                    s.sendall(request)
                    data, was_reset = receive_until_end(s)
                spent = time.monotonic() - started
                pid = None
                if script in ("reader", "daemon"):
                    pid = wait_pid_file(os.path.join(marks, "pid"), timeout=10)
                    self.assertIsNotNone(pid)
                if script == "daemon":
                    self.assertTrue(alive(pid), "the daemon held the output while the reply went out")
                self.assertTrue(data.startswith(c["start"]), data[:300])
                self.assertTrue(data.endswith(c["end"]), data[-300:])
                if not c["start"]:
                    self.assertEqual(data, b"")
                if c["cut"]:
                    self.assertNotIn(b"Content-Length", data.partition(b"\r\n\r\n")[0])
                self.assertEqual(was_reset, c["reset"] or c["cut"])
                self.assertGreaterEqual(spent, c["took"][0])
                self.assertLess(spent, c["took"][1])
                self.assertTrue(wait_for(lambda: self.access_line(path), timeout=5), self.log("access"))
                self.assertIn('" ' + c["logged"], self.access_line(path))
                self.assertEqual(self.log("error").count("Script reply cut by the time-out"), cuts + c["cut"])
                self.assertEqual(self.log("error").count(failed), failures + c["failure"], self.log("error")[-600:])
                if script == "reader":
                    self.assertTrue(wait_for(lambda: not alive(pid), timeout=10), "the script %d lives on" % pid)

    def test_a_cut_reply_fails_in_curl(self):
        # A real client takes a reply the time-out cut as the failure it is.
        for script in ("cutter", "bigcutter"):
            with self.subTest(script=script):
                status, head, _ = self.curl("/cgi-bin/" + script)
                self.assertEqual(status, 56, head)  # the connection was reset
                self.assertNotIn("content-length", head.lower())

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


if __name__ == "__main__":
    unittest.main()

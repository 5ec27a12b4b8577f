"""vexad's processes: a child per connection, reloads while serving and
reloads that fail, many connections at once, the end of a connection,
requests that would hold a child without end, time-outs, crashes and broken
pipes. What each reply says is the business of the request-handling tests;
here a reply is any complete HTTP/1.0 answer."""
import calendar
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2eutil  # noqa: E402
from e2eutil import VexadServer as Server, alive, children_of, http_request, read_logs, receive_all, wait_for  # noqa: E402

VEXAD = e2eutil.program("vexad")
REPLY = b"HTTP/1.0 "


class Serving(unittest.TestCase):
    def test_reload_on_sighup_while_a_child_serves(self):
        with Server() as server:
            slow = server.connect()
            slow.sendall(b"GET / HTTP/1.0\r\n")
            child = server.child(slow)
            server.proc.send_signal(signal.SIGHUP)
            self.assertTrue(wait_for(lambda: "Restart successful" in server.log()))
            self.assertIn("SIGHUP caught - reloading configuration files", server.log())
            # The child ignores SIGHUP, never reloads, and still answers.
            self.assertTrue(alive(child))
            self.assertEqual(server.log().count("SIGHUP caught"), 1)
            slow.sendall(b"\r\n")
            self.assertTrue(receive_all(slow).startswith(REPLY))
            slow.close()
            self.assertTrue(http_request(server.port).startswith(REPLY))
            # A second reload, asked for with -restart, while another child waits.
            slow = server.connect()
            server.child(slow)
            conf = os.path.join(server.root, "vexad.conf")
            result = subprocess.run([VEXAD, "-restart", "-r", conf], cwd=server.root, capture_output=True, timeout=10)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(wait_for(lambda: server.log().count("Restart successful") == 2))
            slow.sendall(b"GET / HTTP/1.0\r\n\r\n")
            self.assertTrue(receive_all(slow).startswith(REPLY))
            slow.close()

    def test_300_connections_at_once_all_answered_none_left_behind(self):
        with Server() as server:
            clients = [server.connect() for _ in range(300)]
            try:
                for c in clients:
                    c.sendall(b"GET / HTTP/1.0\r\n\r\n")
                replies = [receive_all(c) for c in clients]
            finally:
                for c in clients:
                    c.close()
            self.assertEqual(sum(r.startswith(REPLY) for r in replies), 300)
            self.assertTrue(wait_for(lambda: not children_of(server.proc.pid), timeout=20),
                            children_of(server.proc.pid))

    def test_reply_survives_unread_input(self):
        # The client sends more than the server reads and looks for the reply
        # only after the server is done: the reply must not be lost to a reset.
        with Server() as server:
            with server.connect() as s:
                child = server.child(s)
                s.sendall(b"GET / HTTP/1.0\r\n\r\n" + b"x" * 65536)
                self.assertTrue(wait_for(lambda: not alive(child)))
                self.assertTrue(receive_all(s).startswith(REPLY))

    def test_child_holds_no_listener_nor_signal_descriptor_and_listener_closes_on_exec(self):
        def descriptors(pid):
            """fd number -> what it is open on."""
            return {int(fd): os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)}

        with Server() as server:
            with server.connect() as s:
                child = server.child(s)
                with open("/proc/net/tcp") as f:
                    rows = [line.split() for line in f.readlines()[1:]]
                listener = ["socket:[%s]" % row[9] for row in rows
                            if int(row[1].split(":")[1], 16) == server.port and row[3] == "0A"]
                parent_fds = descriptors(server.proc.pid)
                held = [fd for fd, target in parent_fds.items() if [target] == listener]
                self.assertEqual(len(held), 1, (listener, parent_fds))
                with open("/proc/%d/fdinfo/%d" % (server.proc.pid, held[0])) as f:
                    flags = int([l for l in f if l.startswith("flags:")][0].split()[1], 8)
                self.assertTrue(flags & 0o2000000, "listening socket is not close-on-exec")
                child_fds = set(descriptors(child).values())
                self.assertNotIn(listener[0], child_fds)
                # Nor what the parent takes its signals through, whatever its
                # kind: an anonymous inode, or a pipe of the parent's own.
                self.assertEqual([t for t in child_fds if t.startswith("anon_inode:")], [])
                own_pipes = {t for fd, t in parent_fds.items() if fd > 2 and t.startswith("pipe:")}
                self.assertEqual(own_pipes & child_fds, set())


class Reloads(unittest.TestCase):
    def test_reload_that_cannot_read_the_file_keeps_the_configuration(self):
        def missing(conf):
            os.rename(conf, conf + ".away")

        def directory(conf):
            os.rename(conf, conf + ".away")
            os.mkdir(conf)

        def unreadable(conf):
            os.rename(conf, conf + ".away")
            shutil.copy(conf + ".away", conf)
            os.chmod(conf, 0)

        # (how the file is spoilt, the reason logged)
        cases = [(missing, "Can't open configuration file:"), (directory, "Can't read configuration file:")]
        if os.geteuid() != 0:  # root reads a file whatever its mode
            cases.append((unreadable, "Can't open configuration file:"))
        with Server(prepare=e2eutil.readable_to_all) as server:
            for failures, (spoil, reason) in enumerate(cases, 1):
                with self.subTest(spoil=spoil.__name__):
                    self.assertTrue(http_request(server.port).startswith(b"HTTP/1.0 200 "))
                    spoil(server.conf)
                    server.proc.send_signal(signal.SIGHUP)
                    self.assertTrue(wait_for(lambda: server.log().count("Restart failed") == failures), server.log())
                    self.assertEqual(server.log().count("%s %s (" % (reason, server.conf)), 1, server.log())
                    # The rules in force still serve every request as before.
                    self.assertTrue(http_request(server.port).startswith(b"HTTP/1.0 200 "))
                    if os.path.isdir(server.conf):
                        os.rmdir(server.conf)
                    elif os.path.exists(server.conf):
                        os.unlink(server.conf)
                    os.rename(server.conf + ".away", server.conf)
            self.assertNotIn("Restart successful", server.log())

    def test_a_reload_that_reads_a_bad_port_says_so_and_keeps_serving(self):
        # The port of a running server never changes; a bad Port line, which
        # would end a start-up, is told with its file and line, the reload
        # is refused, and the server stays as it was.
        with Server(prepare=e2eutil.readable_to_all) as server:
            with open(server.conf) as f:
                line = len(f.readlines()) + 1
            with open(server.conf, "a") as f:
                f.write("Port 99999\n")
            server.proc.send_signal(signal.SIGHUP)
            self.assertTrue(wait_for(lambda: "Restart failed" in server.log()), server.log())
            self.assertNotIn("Restart successful", server.log())
            self.assertIn("] %s line %d: Invalid param to Port directive: 99999\n" % (server.conf, line), server.log())
            self.assertIsNone(server.proc.poll())
            self.assertTrue(http_request(server.port).startswith(b"HTTP/1.0 200 "))

    def test_log_that_cannot_be_reopened_stays_in_use(self):
        with Server(["LogFileDateExt log"]) as server:
            logs = os.path.join(server.root, "logs")
            http_request(server.port)
            self.assertTrue(wait_for(lambda: "GET / " in read_logs(server.root, "access")))
            # Where the log's name now leads, nothing can be opened for writing.
            os.rename(os.path.join(logs, "access.log"), os.path.join(logs, "kept"))
            os.mkdir(os.path.join(logs, "access.log"))
            server.proc.send_signal(signal.SIGHUP)
            self.assertTrue(wait_for(lambda: "Restart failed" in server.log()), server.log())
            self.assertEqual(server.log().count("still writing to the one open before"), 1, server.log())
            self.assertTrue(http_request(server.port, b"GET /after HTTP/1.0\r\n\r\n").startswith(REPLY))

            def logged():
                with open(os.path.join(logs, "kept")) as f:
                    return "GET /after " in f.read()
            self.assertTrue(wait_for(logged))


class Bounds(unittest.TestCase):
    """No request holds a serving child without end, whatever it asks."""

    @classmethod
    def setUpClass(cls):
        def prepare(root):
            e2eutil.readable_to_all(root)
            os.makedirs(os.path.join(root, "docs", "images", "p-q-r-s"))
            with open(os.path.join(root, "docs", "images", "p-q-r-s", "t.gif"), "w") as f:
                f.write("GIF")
            # A password file that is a pipe nobody writes: opening it waits for ever.
            os.mkfifo(os.path.join(root, "passwd"))
            with open(os.path.join(root, "prot.setup"), "w") as f:
                f.write("AuthType: Basic\nServerId: Slow\nPasswordFile: %s/passwd\nGetMask: All\n" % root)
            e2eutil.vexad_conf(root, ["OutputTimeOut 1"], ["Protect /prot/* %s/prot.setup" % root,
                                                          "Map /*/*/*/*.gif /images/*-*-*-*.gif"])
        cls.server = Server(prepare=prepare)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_many_wildcards_against_a_long_path(self):
        reply = http_request(self.server.port, b"GET /p/q/r/s/t.gif HTTP/1.0\r\n\r\n", timeout=5)
        self.assertTrue(reply.startswith(b"HTTP/1.0 200 "), reply[:100])
        self.assertTrue(reply.endswith(b"\r\n\r\nGIF"), reply[:100])
        # The rule does not match: the path goes on to the documents.
        reply = http_request(self.server.port, b"GET " + b"/a" * 4000 + b" HTTP/1.0\r\n\r\n", timeout=5)
        self.assertTrue(reply.startswith(b"HTTP/1.0 404 "), reply[:100])

    def test_over_long_request_line_gets_an_http_reply(self):
        done = subprocess.run(["curl", "-s", "-i", "--max-time", "10",
                               "http://%s:%d/%s" % (e2eutil.HOST, self.server.port, "a" * 9000)],
                              capture_output=True, timeout=20)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith(b"HTTP/1.0 400 Request line too long\r\n"), done.stdout[:100])

    def test_a_request_line_that_hides_its_protocol_word_gets_400_with_a_status_line(self):
        cases = [
            (b"GET /a\x00b HTTP/1.0\r\n\r\n", b"Request line holds a NUL byte"),
            (b"\x00GET / HTTP/1.0\r\n\r\n", b"Request line holds a NUL byte"),
            (b"GET / HTTP/1.0\x00\r\n\r\n", b"Request line holds a NUL byte"),
            (b"GET /index.html HT\rTP/1.0\r\n\r\n", b"Request line holds a bare CR"),
            (b"GET /index.html \rHTTP/1.0\r\n\r\n", b"Request line holds a bare CR"),
            (b"\r\n\r\nGET /index.html HTTP/1.0\r\n\r\n", b"More than one empty line before the request line"),
            (b"\n\nGET /index.html HTTP/1.0\n\n", b"More than one empty line before the request line"),
            (b"GET /index.html x HTTP/1.0\r\n\r\n", b"Request line of more than three words"),
            (b"  \r\nGET /index.html HTTP/1.0\r\n\r\n", b"Blank or TAB before the request line"),
            (b"\t\r\nGET /index.html HTTP/1.0\r\n\r\n", b"Blank or TAB before the request line"),
            (b"GE\nT /index.html HTTP/1.0\r\n\r\n", b"Request line without an address"),
            (b"G\x01ET /index.html HTTP/1.0\r\n\r\n", b"Method holds a control byte"),
        ]
        self.assert_refused(cases)

    def assert_refused(self, cases):
        """Each request gets 400 with a status line that gives its reason."""
        for request, reason in cases:
            with self.subTest(request=request):
                reply = http_request(self.server.port, request, timeout=5)
                self.assertTrue(reply.startswith(b"HTTP/1.0 400 " + reason + b"\r\n"), reply[:100])

    def test_a_request_a_peer_could_read_otherwise_gets_400(self):
        cases = [
            (b"GET /index.html HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", b"Two Host fields"),
            (b"POST /index.html HTTP/1.0\r\n\r\nbody", b"POST and PUT requests need a Content-Length"),
            (b"GET /index.html HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody", b"GET and HEAD requests take no body"),
            (b"GET /index.html HTTP/1.0\r\nX-A: a\x01b\r\n\r\n", b"Header field value holds a control byte"),
            (b"GET /index.html HTTP/1.0\r\nAuthorization: Basic YTpi\r\nAuthorization: Basic Yzpk\r\n\r\n",
             b"Two Authorization fields"),
            (b"POST /index.html HTTP/1.0\r\nContent-Type: text/plain\r\nContent-type: text/html\r\n"
             b"Content-Length: 0\r\n\r\n", b"Two Content-Type fields"),
            (b"POST /index.html HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
             b"Conflicting Content-Length lines"),
        ]
        self.assert_refused(cases)
        # What the rules take is still read: a length of nothing, one Host.
        reply = http_request(self.server.port, b"GET /index.html HTTP/1.0\r\nHost: a\r\nContent-Length: 0\r\n\r\n",
                             timeout=5)
        self.assertTrue(reply.startswith(b"HTTP/1.0 200 "), reply[:100])

    def test_the_version_word_is_read_by_its_prefix_and_the_child_ends(self):
        # Sent as a one-shot client sends them (socat -t 10): the line, then
        # the end of the client's side. A third word that begins with HTTP/,
        # in any case, is a version; any other makes an HTTP/0.9 request.
        cases = [
            (b"HTTP/", b"HTTP/1.0 200 "),
            (b"HTTP/1.0junk", b"HTTP/1.0 200 "),
            (b"HTTP/x.y", b"HTTP/1.0 200 "),
            (b"Http/1.0", b"HTTP/1.0 200 "),
            (b"HTTPX/1.0", b"<TITLE>test</TITLE>hello\n"),
        ]
        for version, start in cases:
            with self.subTest(version=version):
                with self.server.connect() as s:
                    s.sendall(b"GET /index.html " + version + b"\r\n")
                    child = self.server.child(s)
                    s.shutdown(socket.SHUT_WR)
                    reply = receive_all(s)
                self.assertTrue(reply.startswith(start), reply[:100])
                self.assertTrue(reply.endswith(b"hello\n"), reply[-100:])
                self.assertTrue(wait_for(lambda: not alive(child), timeout=10))

    def test_one_empty_line_before_the_request_line_is_passed_over(self):
        for empty in (b"\r\n", b"\n"):
            with self.subTest(empty=empty):
                reply = http_request(self.server.port, empty + b"GET /index.html HTTP/1.0\r\n\r\n", timeout=5)
                self.assertTrue(reply.startswith(b"HTTP/1.0 200 "), reply[:100])
                self.assertTrue(reply.endswith(b"hello\n"), reply[-100:])

    def test_authorization_that_never_finishes_is_ended(self):
        with self.server.connect() as s:
            s.sendall(b"GET /prot/x HTTP/1.0\r\nAuthorization: Basic dTpw\r\n\r\n")
            child = self.server.child(s)
            receive_all(s)  # the connection ends (a reply, or the time-out's close)
        self.assertTrue(wait_for(lambda: not alive(child)))


class Endings(unittest.TestCase):
    def test_input_time_out_ends_the_child(self):
        with Server(["InputTimeOut 2", "LogTime GMT"]) as server:
            # The probe that saw the port open closed at once: its line first.
            wait_for(lambda: read_logs(server.root, "access") != "", timeout=5)
            before = read_logs(server.root, "access")
            connected = int(time.time())
            with server.connect() as s:
                child = server.child(s)
                started = time.monotonic()
                self.assertEqual(receive_all(s), b"")
                self.assertLess(time.monotonic() - started, 8)
            self.assertTrue(wait_for(lambda: not alive(child)))
            line = [l for l in server.log().splitlines() if "Timed out when reading request" in l][0]
            # The line tells when the time-out fired, not when the request began.
            logged = calendar.timegm(time.strptime(line[1:line.index("]")], "%d/%b/%Y:%H:%M:%S +0000"))
            self.assertGreaterEqual(logged, connected + 2, line)
            self.assertEqual(read_logs(server.root, "access"), before)

    def test_crash_is_logged_with_its_request(self):
        for sig, message in ((signal.SIGSEGV, "CRASHED (segmentation fault, core dumped)"),
                             (signal.SIGBUS, "CRASHED (bus error, core dumped)")):
            with self.subTest(message=message), Server() as server:
                with server.connect() as s:
                    s.sendall(b"GET /crash HTTP/1.0\r\n")
                    child = server.child(s)
                    self.assertTrue(server.wait_taken(child, s))  # the request line has been read
                    os.kill(child, sig)
                    self.assertEqual(receive_all(s), b"")
                self.assertTrue(wait_for(lambda: "Crashing request was: GET /crash HTTP/1.0" in server.log()))
                self.assertIn(message, server.log())
                self.assertTrue(wait_for(lambda: not children_of(server.proc.pid)))
                self.assertIsNone(server.proc.poll())

    def test_broken_pipe_is_logged_once_and_ends_the_child(self):
        with Server() as server:
            s = server.connect()
            s.sendall(b"GET /gone HTTP/1.0\r\n\r\n")
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()  # a reset: the reply cannot be delivered
            self.assertTrue(wait_for(lambda: "Connection interrupted [SIGPIPE]" in server.log()))
            self.assertEqual(server.log().count("Connection interrupted [SIGPIPE]"), 1)
            self.assertTrue(wait_for(lambda: not children_of(server.proc.pid)))
            # The request was read: it has its access-log line all the same.
            self.assertEqual(read_logs(server.root, "access").count('"GET /gone HTTP/1.0" 404'), 1)

    def test_output_time_out_ends_the_child_and_logs_the_request(self):
        def big_file(root):
            e2eutil.readable_to_all(root)
            with open(os.path.join(root, "docs", "big.txt"), "wb") as f:
                f.write(b"x" * (32 << 20))

        with Server(["OutputTimeOut 2"], prepare=big_file) as server:
            with server.connect() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(b"GET /big.txt HTTP/1.0\r\n\r\n")
                child = server.child(s)
                # The client reads nothing: the reply stalls until the time-out.
                self.assertTrue(wait_for(lambda: not alive(child), timeout=20))
            self.assertIn("Timed out while sending response", server.log())
            lines = [l for l in read_logs(server.root, "access").splitlines() if '"GET /big.txt HTTP/1.0"' in l]
            self.assertEqual(len(lines), 1, lines)
            # The status and the length the reply was to carry.
            self.assertEqual(lines[0].rsplit(" ", 2)[1:], ["200", str(32 << 20)], lines[0])


if __name__ == "__main__":
    unittest.main()

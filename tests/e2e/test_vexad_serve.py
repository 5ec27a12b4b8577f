"""vexad's processes: a child per connection, reloads while serving, many
connections at once, the end of a connection, time-outs, crashes and broken
pipes. What each reply says is the business of the request-handling tests;
here a reply is any complete HTTP/1.0 answer."""
import os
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

    def test_child_holds_no_listener_and_listener_closes_on_exec(self):
        with Server() as server:
            with server.connect() as s:
                child = server.child(s)
                listener = None
                for fd in os.listdir("/proc/%d/fd" % server.proc.pid):
                    target = os.readlink("/proc/%d/fd/%s" % (server.proc.pid, fd))
                    if target.startswith("socket:"):
                        listener = target, fd
                self.assertIsNotNone(listener)
                with open("/proc/%d/fdinfo/%s" % (server.proc.pid, listener[1])) as f:
                    flags = int([l for l in f if l.startswith("flags:")][0].split()[1], 8)
                self.assertTrue(flags & 0o2000000, "listening socket is not close-on-exec")
                child_fds = [os.readlink("/proc/%d/fd/%s" % (child, fd)) for fd in os.listdir("/proc/%d/fd" % child)]
                self.assertNotIn(listener[0], child_fds)


class Endings(unittest.TestCase):
    def test_input_time_out_ends_the_child(self):
        with Server(["InputTimeOut 1"]) as server:
            # The probe that saw the port open closed at once: its line first.
            wait_for(lambda: read_logs(server.root, "access") != "", timeout=5)
            before = read_logs(server.root, "access")
            with server.connect() as s:
                child = server.child(s)
                started = time.monotonic()
                self.assertEqual(receive_all(s), b"")
                self.assertLess(time.monotonic() - started, 8)
            self.assertTrue(wait_for(lambda: not alive(child)))
            self.assertIn("Timed out when reading request", server.log())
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


if __name__ == "__main__":
    unittest.main()

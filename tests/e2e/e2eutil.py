"""Shared helpers of the end-to-end tests: where the built programs are,
free ports on 127.0.0.1, bounded waits, and processes that are always stopped."""
import http.server
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

SOURCE_DIR = os.environ.get("VEXA_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.environ.get("VEXA_BUILD_DIR", os.path.join(SOURCE_DIR, "build-test"))
HOST = "127.0.0.1"


def program(name):
    """The path of a built program of this project (vexad, kiv, pwkeeper...)."""
    return os.path.join(BUILD_DIR, name)


def have(command):
    """True when an outside program (a peer) is on PATH or at this path."""
    return os.path.isabs(command) and os.access(command, os.X_OK) or shutil.which(command) is not None


def free_port(host=HOST):
    """A TCP port on `host` that nobody listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_port(port, host=HOST, timeout=10.0, proc=None):
    """Waits until something accepts on host:port; False after `timeout` seconds
    or as soon as `proc` (when given) has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def wait_for(predicate, timeout=10.0, step=0.05):
    """Polls `predicate` until it is true or `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return bool(predicate())


def stop(proc, timeout=5.0):
    """Ends a started process (TERM, then KILL) and reaps it."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)


class TempDir:
    """A fresh temporary directory, removed with its content on exit."""

    def __init__(self, prefix="vexa-e2e-"):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """python3's file handler without its log lines; `requests` lists the
    paths asked for (query included) since the server started."""
    requests = []

    def do_GET(self):
        QuietHandler.requests.append(self.path)
        super().do_GET()

    def log_message(self, *args):
        pass


class DirectoryServer:
    """python3's http.server for a directory on 127.0.0.1 and a free port,
    served from a thread until stop()."""

    def __init__(self, directory):
        QuietHandler.requests = []
        handler = lambda *a, **k: QuietHandler(*a, directory=directory, **k)  # noqa: E731
        self.server = http.server.ThreadingHTTPServer((HOST, 0), handler)
        self.port = self.server.server_address[1]
        self.base = "http://%s:%d/" % (HOST, self.port)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)

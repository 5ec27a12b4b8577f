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


class CurlReply:
    """One curl run: its exit status, the reply's status code (0 when there is
    none), status line, header text, header fields (names in lower case) and
    body bytes."""

    def __init__(self, done):
        self.exit = done.returncode
        head, _, self.body = done.stdout.partition(b"\r\n\r\n")
        self.head = head.decode("latin-1")
        lines = self.head.split("\r\n")
        self.status_line = lines[0]
        words = self.status_line.split()
        self.status = int(words[1]) if self.status_line.startswith("HTTP/") and len(words) > 1 \
            and words[1].isdigit() else 0
        self.fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.fields[name.strip().lower()] = value.strip()


def curl(args, input=None, timeout=30):
    """Runs `curl -s -i` with these arguments (each bounded in time)."""
    done = subprocess.run(["curl", "-s", "-i", "--max-time", "20"] + list(args),
                          input=input, capture_output=True, timeout=timeout)
    return CurlReply(done)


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
# ---------------------------------------------------------------------------
# vexad

def vexad_conf(root, lines=(), rules=()):
    """Writes <root>/vexad.conf for a server whose root, logs and pid file are
    under `root` and whose documents are <root>/docs (made with an index
    page); `rules` come before the Pass rule of the documents (which takes
    every path), `lines` are added at the end. Returns the file's path."""
    docs = os.path.join(root, "docs")
    os.makedirs(docs, exist_ok=True)
    os.makedirs(os.path.join(root, "logs"), exist_ok=True)
    with open(os.path.join(docs, "index.html"), "w") as f:
        f.write("<TITLE>test</TITLE>hello\n")
    path = os.path.join(root, "vexad.conf")
    with open(path, "w") as f:
        f.write("ServerRoot %s\nHostName 127.0.0.1\nAccessLog %s/logs/access\nErrorLog %s/logs/error\n"
                "PidFile logs/vexad-pid\n" % (root, root, root))
        for line in rules:
            f.write(line + "\n")
        f.write("Pass /* %s/*\n" % docs)
        for line in lines:
            f.write(line + "\n")
    return path


def read_logs(root, name="error"):
    """The text of the dated log files <root>/logs/<name>.* together."""
    text = ""
    logs = os.path.join(root, "logs")
    for entry in sorted(os.listdir(logs)):
        if entry.startswith(name + "."):
            with open(os.path.join(logs, entry), errors="replace") as f:
                text += f.read()
    return text


def receive_all(sock):
    """Everything the peer sends until it closes the connection."""
    chunks = []
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def http_request(port, data=b"GET / HTTP/1.0\r\n\r\n", timeout=10.0):
    """Sends `data` to 127.0.0.1:port and returns everything the server sends
    until it closes the connection."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(data)
        return receive_all(s)


def proc_stat(pid):
    """(state, parent pid, process group, session) of a process, or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[2]), int(fields[3])


def children_of(pid):
    """The process ids whose parent is `pid`, with their states."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat and stat[1] == pid:
                found[int(entry)] = stat[0]
    return found


def alive(pid):
    """True while the process exists and is not a zombie."""
    stat = proc_stat(pid)
    return stat is not None and stat[0] != "Z"


def serving_child(parent, server_port, client):
    """The child of `parent` that holds the server's end of the connection
    `client` (a socket connected to 127.0.0.1:server_port), once it exists."""
    def inode():
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if (int(fields[1].split(":")[1], 16) == server_port
                        and int(fields[2].split(":")[1], 16) == client.getsockname()[1]):
                    return fields[9]
        return None

    found = []

    def look():
        wanted = "socket:[%s]" % inode()
        for pid in children_of(parent):
            try:
                if any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == wanted for fd in os.listdir("/proc/%d/fd" % pid)):
                    found.append(pid)
                    return True
            except OSError:
                pass
        return False

    if not wait_for(look):
        raise AssertionError("no serving child for the connection")
    return found[0]


class VexadServer:
    """A foreground vexad (-nobg) on a free port with its own root, made by
    vexad_conf(root, lines, rules); `prepare(root)` runs before it starts. It
    makes no core images."""

    def __init__(self, lines=(), prepare=None, rules=()):
        import resource
        self.dir = TempDir()
        self.root = self.dir.path
        self.port = free_port()
        self.conf = vexad_conf(self.root, lines, rules)
        if prepare:
            prepare(self.root)
        self.proc = subprocess.Popen(
            [program("vexad"), "-nobg", "-p", str(self.port), "-r", self.conf], cwd=self.root,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        if not wait_port(self.port, proc=self.proc):
            self.close()
            raise AssertionError("vexad did not start")

    def connect(self):
        return socket.create_connection((HOST, self.port), timeout=10)

    def child(self, client):
        """The serving child of the client's connection, once it exists."""
        return serving_child(self.proc.pid, self.port, client)

    def log(self, name="error"):
        return read_logs(self.root, name)

    def close(self):
        stop(self.proc)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

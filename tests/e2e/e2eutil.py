"""Shared helpers of the end-to-end tests: where the built programs are,
the peers they need, free ports on 127.0.0.1, bounded waits, and processes
that are always stopped."""
import functools
import http.server
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

# kiv writes in the locale's charset: every program a test starts runs in the
# C locale (kiv then writes pages' bytes as they came) unless the test names
# another, whatever the locale of the one who runs the tests.
os.environ["LC_ALL"] = "C"
UTF8_LOCALE = "C.UTF-8"

SOURCE_DIR = os.environ.get("VEXA_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.environ.get("VEXA_BUILD_DIR", os.path.join(SOURCE_DIR, "build-test"))
HOST = "127.0.0.1"


def program(name):
    """The path of a built program of this project (vexad, kiv, pwkeeper...)."""
    return os.path.join(BUILD_DIR, name)


def install(prefix):
    """Installs the build into `prefix` as a user would: `cmake --install`."""
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL,
                   timeout=300)


def have(command):
    """True when an outside program (a peer) is on PATH or at this path."""
    return os.path.isabs(command) and os.access(command, os.X_OK) or shutil.which(command) is not None


# scripts/test installs every peer of the tests (scripts/deps.sh) and sets
# VEXA_REQUIRE_PEERS: there a test whose peer is missing fails, naming it.
# Elsewhere such a test is skipped.
REQUIRE_PEERS = bool(os.environ.get("VEXA_REQUIRE_PEERS"))


def peers_missing_message(missing):
    return "missing peer tool%s: %s (scripts/test installs %s)" % (
        "s" if len(missing) > 1 else "", ", ".join(missing), "them" if len(missing) > 1 else "it")


def needs(*tools, present=None):
    """Decorates a test, or a class of tests, that needs outside tools
    (commands, or absolute paths of programs): without them it is skipped,
    or fails naming them when VEXA_REQUIRE_PEERS is set. `present`, when
    given, says whether the tools named are there (a Python module, say)."""
    missing = [t for t in tools if not have(t)] if present is None else ([] if present else list(tools))
    if not missing:
        return lambda item: item
    message = peers_missing_message(missing)
    if not REQUIRE_PEERS:
        return unittest.skip(message)

    def failing(item):
        if isinstance(item, type):
            def refuse(cls):
                raise AssertionError(message)
            item.setUpClass = classmethod(refuse)
            return item

        @functools.wraps(item)
        def test(self, *args, **kwargs):
            self.fail(message)
        return test
    return failing


def have_peers(test, *tools):
    """Within a test: True when the outside tools are there. Without them the
    part of the test that needs them is left out, or the test fails naming
    them when VEXA_REQUIRE_PEERS is set."""
    missing = [t for t in tools if not have(t)]
    if missing and REQUIRE_PEERS:
        test.fail(peers_missing_message(missing))
    return not missing


def free_port(host=HOST, candidates=(0,)):
    """A TCP port on `host` that nobody listens on right now: one the system
    picks, or the first of `candidates` that can be bound (None when none
    can; an iterator is consumed up to the port returned)."""
    for port in candidates:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind((host, port))
            except OSError:
                continue
            return s.getsockname()[1]
    return None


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


def start_on_free_port(launch, ready=None, attempts=5):
    """Starts a peer on a free port and waits until it is ready (by default:
    its port accepts): launch(port) starts it and returns its process. A peer
    that ends first (another program took the port since free_port()) is
    started again on a new port. Returns (process, port), with port None when
    it never became ready."""
    for _ in range(attempts):
        port = free_port()
        proc = launch(port)
        if ready(proc, port) if ready else wait_port(port, proc=proc, timeout=30):
            return proc, port
        if proc.poll() is None:
            break  # alive but not ready in time: not a port race
    return proc, None


def read_pid_file(path):
    """The process id a pid file holds, or None while it is missing, empty or
    half written."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    return int(text) if text.endswith("\n") and text.strip().isdigit() else None


def wait_pid_file(path, timeout=20.0, pid=None):
    """Waits until the pid file holds a process id (`pid`, when given) and
    returns it; None after `timeout` seconds."""
    found = []

    def written():
        value = read_pid_file(path)
        if value is not None and (pid is None or value == pid):
            found.append(value)
            return True
        return False

    return found[0] if wait_for(written, timeout=timeout) else None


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


def listing_icons(listing_url):
    """What a directory listing's icons answer: {the icon's address as the
    listing names it: the CurlReply of its GET}, with the listing's own
    reply."""
    listing = curl([listing_url])
    sources = set(re.findall(r'<IMG\b[^>]*\bSRC="([^"]+)"', listing.body.decode("latin-1"), re.I))
    return listing, {source: curl([urllib.parse.urljoin(listing_url, source)]) for source in sources}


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


def stop_vexad(proc, timeout=10.0):
    """Ends a foreground vexad, which ignores SIGTERM, with SIGINT (then
    SIGKILL) and reaps it."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)


def processes_naming(path):
    """The processes whose command line names `path` or a file below it."""
    wanted = path.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if any(word == wanted or (wanted + b"/") in word for word in words):
            found.append(int(entry))
    return found


def end_processes_naming(path):
    """Kills every process whose command line names `path` or a file below
    it (a server detached from the test, a script it started) and waits
    until they are gone."""
    mine = os.getpid()
    for pid in processes_naming(path):
        if pid != mine:
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
    wait_for(lambda: not [p for p in processes_naming(path) if p != mine and alive(p)])


def readable_to_all(*dirs, tree=False):
    """Opens directories to every user (0755), for a tree that a process of
    another user must reach: a vexad started as root serves as nobody, and
    so do the peers and programs a test runs as nobody. With tree, every
    directory below each one too."""
    for top in dirs:
        for d in ([d for d, _, _ in os.walk(top)] if tree else [top]):
            os.chmod(d, 0o755)


class TempDir:
    """A fresh temporary directory, removed with its content on exit. What
    still runs naming it (a detached server given a file in it) is ended
    first, also when the test that started it failed."""

    def __init__(self, prefix="vexa-e2e-"):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        self.cleanup()
        return False

    def cleanup(self):
        end_processes_naming(self.path)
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


def receive_until_end(sock, watch=None):
    """Everything the peer sends until the connection ends, and whether it
    ended with a reset. watch(data), when given, sees what has come so far
    after each piece."""
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, False
        data += chunk
        if watch:
            watch(data)


def receive_all(sock):
    """Everything the peer sends until it closes the connection; a reset
    raises ConnectionResetError."""
    data, reset = receive_until_end(sock)
    if reset:
        raise ConnectionResetError("the peer reset the connection")
    return data


def http_request(port, data=b"GET / HTTP/1.0\r\n\r\n", timeout=10.0):
    """Sends `data` to 127.0.0.1:port and returns everything the server sends
    until it closes the connection."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(data)
        return receive_all(s)


def upload(port, head, size, piece, pause):
    """Sends a request whose header section `head` announces a body of
    `size` bytes, then the body, `piece` bytes every `pause` seconds until it
    is sent or the server answers; what the server sent and the seconds it
    took."""
    started = time.monotonic()
    with socket.create_connection((HOST, port), timeout=30) as s:
        s.sendall(head)
        sent = 0
        while sent < size and not select.select([s], [], [], pause)[0]:
            try:
                s.sendall(b"x" * min(piece, size - sent))
            except OSError:
                break
            sent += piece
        data, _ = receive_until_end(s)
    return data, time.monotonic() - started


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


def server_socket(server_port, client):
    """The /proc/net/tcp fields of the server's end of the connection `client`
    (a socket connected to 127.0.0.1:server_port), or None."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if (int(fields[1].split(":")[1], 16) == server_port
                    and int(fields[2].split(":")[1], 16) == client.getsockname()[1]):
                return fields
    return None


def serving_child(parent, server_port, client):
    """The child of `parent` that holds the server's end of the connection
    `client` (a socket connected to 127.0.0.1:server_port), once it exists."""
    found = []

    def look():
        fields = server_socket(server_port, client)
        if fields is None:
            return False
        wanted = "socket:[%s]" % fields[9]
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


def wait_taken(child, server_port, client, timeout=10.0):
    """Waits until the serving child has taken everything the client sent
    (its socket's receive queue is empty) and sleeps waiting for more."""
    def taken():
        fields = server_socket(server_port, client)
        stat = proc_stat(child)
        return fields is not None and int(fields[4].split(":")[1], 16) == 0 and stat is not None and stat[0] == "S"

    return wait_for(taken, timeout=timeout)


PORT_IN_USE = 256 - 98  # vexad's exit status when it cannot bind its port


def listening(port):
    """True while a socket listens on this TCP port (any IPv4 address)."""
    try:
        with open("/proc/net/tcp") as f:
            lines = f.readlines()[1:]
    except OSError:
        return False
    for line in lines:
        fields = line.split()
        if int(fields[1].split(":")[1], 16) == port and fields[3] == "0A":
            return True
    return False


PID_FILE_GRACE = 5.0  # seconds a listening vexad may take to write its pid file


def await_pid_file(proc, port, pid_file, pid=None, timeout=30.0):
    """Waits until the pid file of a vexad started on `port` holds a process
    id (`pid`, when given) and returns it; None when the process ended first,
    after `timeout` seconds, or when the server listens and a few seconds
    later still has not written it (the file is written right after the
    listener is open: it never comes then)."""
    listening_since = []

    def settled():
        value = read_pid_file(pid_file)
        if proc.poll() is not None or (value is not None and (pid is None or value == pid)):
            return True
        if not listening_since:
            if listening(port):
                listening_since.append(time.monotonic())
            return False
        return time.monotonic() - listening_since[0] > PID_FILE_GRACE

    wait_for(settled, timeout=timeout)
    value = read_pid_file(pid_file)
    return value if value is not None and (pid is None or value == pid) else None


def start_vexad(args, cwd, pid_file, vexad=None, **popen):
    """Starts vexad (the built one, or the program `vexad` names) in the
    foreground (`args`, then -nobg -p PORT) on a free port and waits, once,
    for the state every test relies on: the pid file holds the server's pid
    (it is written after the listener is open, the parent has its user and
    its signal handlers are set) and the port accepts. A server that never
    writes its pid file fails within seconds (see await_pid_file). Returns
    (process, port)."""
    # Standard input that is a connection would make it an inetd server.
    popen.setdefault("stdin", subprocess.DEVNULL)

    def launch(port):
        return subprocess.Popen([vexad or program("vexad")] + list(args) + ["-nobg", "-p", str(port)], cwd=cwd,
                                **popen)

    def ready(proc, port):
        return await_pid_file(proc, port, pid_file, pid=proc.pid) is not None and wait_port(port, proc=proc)

    proc, port = start_on_free_port(launch, ready)
    if port is None:
        stop_vexad(proc)
        raise AssertionError("vexad did not start (status %s)" % proc.returncode)
    return proc, port


def start_detached(root, conf):
    """Starts a detached vexad with the configuration on a free port; the
    port and the finished starting process (its status and output)."""
    for _ in range(5):  # a port taken since free_port() is tried again
        port = free_port()
        starter = subprocess.run([program("vexad"), "-p", str(port), "-r", conf], cwd=root, timeout=10,
                                 stdin=subprocess.DEVNULL, capture_output=True)
        if starter.returncode != PORT_IN_USE:
            break
    return port, starter


def no_core_images():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class VexadServer:
    """A foreground vexad (-nobg) on a free port with its own root, made by
    vexad_conf(root, lines, rules) with @ROOT@ in a rule standing for the
    root; `prepare(root)` runs before it starts. It makes no core images. It
    is ready when made (see start_vexad)."""

    def __init__(self, lines=(), prepare=None, rules=()):
        self.dir = TempDir()
        self.root = self.dir.path
        self.conf = vexad_conf(self.root, lines, [rule.replace("@ROOT@", self.root) for rule in rules])
        self.pid_file = os.path.join(self.root, "logs", "vexad-pid")
        if prepare:
            prepare(self.root)
        try:
            self.proc, self.port = self.start()
        except AssertionError:
            self.dir.cleanup()
            raise

    def start(self):
        """Starts vexad; its process and port."""
        return start_vexad(["-r", self.conf], self.root, self.pid_file, preexec_fn=no_core_images)

    def connect(self):
        return socket.create_connection((HOST, self.port), timeout=10)

    def child(self, client):
        """The serving child of the client's connection, once it exists."""
        return serving_child(self.proc.pid, self.port, client)

    def wait_taken(self, child, client):
        """Waits until `child` has read what `client` sent and waits for more."""
        return wait_taken(child, self.port, client)

    def log(self, name="error"):
        return read_logs(self.root, name)

    def close(self):
        stop_vexad(self.proc)
        self.dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

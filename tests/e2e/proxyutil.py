"""Peers of the proxy-cache tests: an origin HTTP server whose replies the test
scripts and whose hits it counts, lighttpd as a real origin, gophernicus as a
real Gopher server, a TCP peer that plays a scripted conversation (a Gopher
or news server), vexad started as a caching proxy on a configuration of the
test's own, curl through that proxy, and readers of the cache tree, its
record files and vexad's access log."""
import gzip
import os
import socket
import subprocess
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import e2eutil

VEXAD = e2eutil.program("vexad")


def http_date(t):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(t))


class Origin:
    """An HTTP/1.0 origin on 127.0.0.1 (on `port` when given, else a free
    one). `script[path]` is a dict: status (200), headers (list of (name,
    value)), body (bytes), not_modified (headers of a 304 sent when the
    request has If-Modified-Since, else None), short (bytes left unsent from
    the body), raw (bytes sent as the whole reply instead), by_host (a dict of
    Host value -> body, for a server of several names), gzip (the body
    compressed with Content-Encoding, as nginx's gzip does, when the request
    accepts gzip). Every request is counted in `hits[path]`, its header
    fields kept in `requests[path]` and its Host lines in `hosts[path]`
    (newest last), and its request line in `lines` (in the order they came)."""

    def __init__(self, port=0):
        self.script = {}
        self.hits = {}
        self.requests = {}
        self.hosts = {}
        self.lines = []
        origin = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                origin.answer(self)

            def do_HEAD(self):
                origin.answer(self, head=True)

        self.server = ThreadingHTTPServer((e2eutil.HOST, port), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1})
        self.thread.start()

    def url(self, path):
        return "http://%s:%d%s" % (e2eutil.HOST, self.port, path)

    def answer(self, handler, head=False):
        self.lines.append(handler.requestline)
        path = handler.path
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3]
        self.hits[path] = self.hits.get(path, 0) + 1
        self.requests.setdefault(path, []).append(dict(handler.headers.items()))
        self.hosts.setdefault(path, []).append(handler.headers.get_all("Host") or [])
        entry = self.script.get(path, {"status": 404, "headers": [], "body": b"no such page\n"})
        if "raw" in entry:
            try:
                handler.wfile.write(entry["raw"])
            except OSError:
                pass  # the proxy stopped reading
            return
        if entry.get("not_modified") is not None and handler.headers.get("If-Modified-Since"):
            head_text = "HTTP/1.0 304 Not Modified\r\n"
            head_text += "".join("%s: %s\r\n" % h for h in entry["not_modified"]) + "\r\n"
            handler.wfile.write(head_text.encode())
            return
        status = entry.get("status", 200)
        body = entry.get("by_host", {}).get(handler.headers.get("Host"), entry.get("body", b""))
        headers = list(entry.get("headers", []))
        if entry.get("gzip") and "gzip" in handler.headers.get("Accept-Encoding", ""):
            body = gzip.compress(body, mtime=0)
            headers.append(("Content-Encoding", "gzip"))
        if entry.get("by_host") or entry.get("gzip"):  # the length of the body chosen
            headers = [h for h in headers if h[0].lower() != "content-length"]
            headers.append(("Content-Length", str(len(body))))
        head_text = "HTTP/1.0 %d %s\r\n" % (status, "OK" if status == 200 else "Scripted")
        head_text += "".join("%s: %s\r\n" % h for h in headers) + "\r\n"
        handler.wfile.write(head_text.encode())
        if not head:
            handler.wfile.write(body[: len(body) - entry.get("short", 0)])

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=5)


class RoutingOrigin(Origin):
    """An HTTP origin that routes on the path as it is sent, as an
    application server's router does: decoded once, dot segments and runs of
    slashes left as they are, the page named by its first segment that is
    not empty (`pages[segment]` is the body; any other gets 404). Every
    request line is kept in `lines`."""

    def __init__(self, pages):
        self.pages = pages
        super().__init__()

    def answer(self, handler, head=False):
        self.lines.append(handler.requestline)
        path = handler.path
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3]
        segments = [s for s in urllib.parse.unquote(path.split("?")[0]).split("/") if s]
        body = self.pages.get(segments[0] if segments else "")
        head_text = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n" if body is not None else "HTTP/1.0 404 No\r\n"
        handler.wfile.write((head_text + "\r\n").encode())
        if not head:
            handler.wfile.write(body if body is not None else b"no such page\n")


class Vexad:
    """vexad in the foreground with tracing, on a configuration made of
    `lines` below the usual proxy set-up (and `first` above it, for rules
    that come before its Pass rules); its trace (`trace`: -v, -vv or -vc)
    goes to a file."""

    started = 0  # a name of its own for each server's files

    def __init__(self, workdir, lines=(), cache="cache", env=None, first=(), trace="-v"):
        self.workdir = workdir
        self.trace_option = trace
        self.cache = os.path.join(workdir, cache)
        e2eutil.readable_to_all(workdir)
        make_dir(self.cache)
        self.logs = os.path.join(workdir, "logs")
        os.makedirs(self.logs, exist_ok=True)
        Vexad.started += 1
        name = os.path.join(workdir, "vexad-%d" % Vexad.started)
        conf = name + ".conf"
        base = [
            "PidFile %s.pid" % name,
            "CacheRoot %s" % self.cache,
            "Pass http:*",
            "Pass ftp:*",
            "Pass gopher:*",
            "ErrorLog %s/error" % self.logs,
            "AccessLog %s/access" % self.logs,
        ]
        with open(conf, "w") as f:
            f.write("\n".join(list(first) + base + list(lines)) + "\n")
        self.trace_name = name + ".trace"
        self.trace = open(self.trace_name, "wb")
        try:
            # The trace begins before the configuration is read: its rules are traced too.
            self.proc, self.port = e2eutil.start_vexad([trace, "-r", conf], workdir, name + ".pid",
                                                       stdout=self.trace, stderr=subprocess.STDOUT,
                                                       env=dict(os.environ, **(env or {})))
        except AssertionError:
            text = self.trace_text()
            self.trace.close()
            raise AssertionError("vexad did not start:\n" + text)

    def trace_text(self):
        self.trace.flush()
        with open(self.trace_name, "rb") as f:
            return f.read().decode(errors="replace")

    def kilobytes_reported(self):
        """The kilobytes the parent added for each child that ended, in order."""
        found = []
        for line in self.trace_text().splitlines():
            if "taken up by child" in line:
                found.append(int(line.split("Parent......")[1].split("K")[0]))
        return found

    def wait_children(self, count, timeout=10):
        """Waits until `count` children have been reaped."""
        return e2eutil.wait_for(lambda: len(self.kilobytes_reported()) >= count, timeout=timeout)

    def error_log(self):
        return e2eutil.read_logs(self.workdir)

    def access_status(self, url):
        """The status and byte count ("501", "210") of the last access-log
        line for a request of url."""
        found = None
        for line in e2eutil.read_logs(self.workdir, "access").splitlines():
            request, _, rest = line.partition('" ')
            if request.rpartition('"')[2].split()[1:2] == [url]:
                found = tuple(rest.split()[:2])
        return found

    def stop(self):
        # A foreground vexad ignores SIGTERM; its children are reaped by now.
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.trace.close()


def curl(proxy_port, url, *args):
    """Fetches url through the proxy; (status, header text, body bytes, curl's exit status)."""
    reply = e2eutil.curl(["-x", "http://%s:%d" % (e2eutil.HOST, proxy_port)] + list(args) + [url])
    return reply.status, reply.head, reply.body, reply.exit


def make_dir(path):
    """A directory (with its parents) that vexad's serving children may write in."""
    os.makedirs(path, exist_ok=True)
    os.chmod(path, 0o777)


def records(directory):
    """The records of a directory's .cache_info: name -> last record (five ints)."""
    found = {}
    try:
        with open(os.path.join(directory, ".cache_info")) as f:
            for line in f:
                words = line.split()
                if len(words) == 6:
                    found[words[0]] = [int(w) for w in words[1:]]
    except FileNotFoundError:
        pass
    return found


def tree(root):
    """Every file below root, as paths relative to it."""
    names = set()
    for d, _, files in os.walk(root):
        for name in files:
            names.add(os.path.relpath(os.path.join(d, name), root))
    return names


def start(workdir, lines=(), env=None, first=(), trace="-v"):
    """Starts vexad as a proxy and waits until the children of its start-up
    probes have ended, so that a test counts only its own. Under -vc, which
    traces the cache alone, children cannot be counted: it waits for the
    probe's access-log line."""
    server = Vexad(workdir, lines, env=env, first=first, trace=trace)
    probe = e2eutil.http_request(server.port, b"GET http://127.0.0.1:9/probe HTTP/1.0\r\n\r\n", timeout=20)
    if not probe.startswith(b"HTTP/1.0 "):
        server.stop()
        raise AssertionError("vexad gave no reply to a proxy request: %r" % probe[:200])
    # Two children so far: the readiness check's connection and the probe.
    server.probe_children = 2
    if trace == "-vc":
        e2eutil.wait_for(lambda: "/probe " in e2eutil.read_logs(workdir, "access"))
    else:
        server.wait_children(2)
    return server


LIGHTTPD = "/usr/sbin/lighttpd"


class Lighttpd:
    """lighttpd serving `files` (name -> bytes) on 127.0.0.1 and a free port;
    `sites` (host name -> files) are sites of their own for requests whose
    Host names them. It keeps idle connections open long, as a server that
    honours keep-alive does; `requests()` gives status and request line of
    each request it served."""

    def __init__(self, workdir, files, sites=None):
        self.root = os.path.join(workdir, "lighttpd")
        docs = os.path.join(self.root, "docs")
        self.write_tree(docs, files)
        named = ""
        for n, (host, site_files) in enumerate((sites or {}).items()):
            site = os.path.join(self.root, "site%d" % n)
            self.write_tree(site, site_files)
            named += '$HTTP["host"] =~ "^%s(:[0-9]+)?$" { server.document-root = "%s" }\n' % (
                host.replace(".", "\\."), site)
        self.port = e2eutil.free_port()
        conf = os.path.join(self.root, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write('server.modules = ("mod_accesslog")\n'
                    'server.document-root = "%s"\n'
                    'server.bind = "%s"\n'
                    'server.port = %d\n'
                    'server.errorlog = "%s/error.log"\n'
                    'server.max-keep-alive-idle = 60\n'
                    'accesslog.filename = "%s/access.log"\n'
                    'accesslog.format = "%%s %%r"\n'
                    'index-file.names = ("index.html")\n' % (docs, e2eutil.HOST, self.port, self.root, self.root)
                    + named)
        self.proc = subprocess.Popen([LIGHTTPD, "-D", "-f", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if not e2eutil.wait_port(self.port, proc=self.proc):
            self.stop()
            raise RuntimeError("lighttpd did not start")

    @staticmethod
    def write_tree(root, files):
        os.makedirs(root, exist_ok=True)
        for name, data in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def url(self, path):
        return "http://%s:%d%s" % (e2eutil.HOST, self.port, path)

    def requests(self):
        """The access-log lines ("200 GET /a HTTP/1.0"), read once lighttpd has stopped."""
        self.stop()
        try:
            with open(os.path.join(self.root, "access.log")) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        e2eutil.stop(self.proc)


GOPHERNICUS = "/usr/sbin/gophernicus"


class Gophernicus:
    """gophernicus serving `files` (name -> bytes) on 127.0.0.1 and a free
    port, one process per connection under socat."""

    def __init__(self, workdir, files):
        self.root = os.path.join(workdir, "gopher")
        Lighttpd.write_tree(self.root, files)
        e2eutil.readable_to_all(self.root, tree=True)

        def launch(port):
            server = "EXEC:%s -h %s -p %d -r %s -nv -nf -nh -ns -nm -na -nt -nu -nx -nr -nd -nl" % (
                GOPHERNICUS, e2eutil.HOST, port, self.root)
            return subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=%s,reuseaddr,fork" % (port, e2eutil.HOST), server],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        self.proc, self.port = e2eutil.start_on_free_port(launch)
        if self.port is None:
            self.stop()
            raise RuntimeError("gophernicus did not start")

    def url(self, path):
        return "gopher://%s:%d%s" % (e2eutil.HOST, self.port, path)

    def stop(self):
        e2eutil.stop(self.proc)


class ScriptedPeer:
    """A TCP server on 127.0.0.1 and a free port that runs `talk(conn)` on
    each connection in a thread of its own."""

    def __init__(self, talk):
        self.talk = talk
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind((e2eutil.HOST, 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            threading.Thread(target=self.converse, args=(conn,), daemon=True).start()

    def converse(self, conn):
        with conn:
            conn.settimeout(20)
            try:
                self.talk(conn)
            except OSError:
                pass

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        self.listener.close()


def read_line(conn):
    """One line from a peer's socket, without its CR LF ("" at the end)."""
    data = b""
    while not data.endswith(b"\n"):
        byte = conn.recv(1)
        if not byte:
            break
        data += byte
    return data.rstrip(b"\r\n").decode("latin-1")


def read_request(conn):
    """The request bytes a peer got: the header, then as many body bytes as
    its first Content-Length names (digits only, else none); less when the
    connection ends first. The socket's time-out bounds each wait."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lengths = [line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
               if line.lower().startswith(b"content-length:")]
    length = int(lengths[0]) if lengths and lengths[0].isdigit() else 0
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body

#!/usr/bin/env bash
# Time a CGI request takes when the client sends many header lines: vexad
# (Release build, in the foreground, on 127.0.0.1) runs a script that
# answers at once; the client sends N lines of distinct names, then N lines
# of one name, for N = 1,000, 3,000 and 9,000, and prints the seconds from
# sending the request to the end of the reply (the best of a few runs).
# Work that grows with N alone triples with each step; work that grows with
# the square of N grows ninefold.
#   bench/cgi_header_names.sh [runs]     (default 3)
# VEXA_BENCH_VEXAD names a vexad to measure instead of the one built here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
# shellcheck source=bench/benchvexad.sh
. "$top/bench/benchvexad.sh"

work=$(mktemp -d /tmp/vexa-bench.XXXXXX)
chmod 755 "$work"
cleanup() {
  # vexad in the foreground ignores SIGTERM.
  if [ -n "${vexad_pid:-}" ]; then
    kill -KILL "$vexad_pid" 2>/dev/null || true
    wait "$vexad_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/cgi-bin" "$work/logs"
chmod 755 "$work/cgi-bin"
chmod 777 "$work/logs"
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\nhello\\n"\n' >"$work/cgi-bin/hello"
chmod 755 "$work/cgi-bin/hello"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/vexad.conf" <<CONF
DNSLookup Off
IdentityCheck Off
AccessLog $work/logs/access
LogFileDateExt bench
Exec /cgi-bin/* $work/cgi-bin/*
CONF
"$vexad" -nobg -p "$port" -r "$work/vexad.conf" </dev/null >/dev/null 2>&1 &
vexad_pid=$!

python3 - "$port" "$runs" <<'PY'
import socket, sys, time

port, runs = int(sys.argv[1]), int(sys.argv[2])
deadline = time.time() + 10
while True:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        break
    except OSError:
        if time.time() > deadline:
            sys.exit("vexad did not start")
        time.sleep(0.05)


def once(lines):
    request = b"GET /cgi-bin/hello HTTP/1.0\r\n" + b"".join(lines) + b"\r\n"
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=600) as s:
        s.sendall(request)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    took = time.monotonic() - start
    if b"hello" not in reply:
        sys.exit("no answer from the script: %r" % reply[:200])
    return took


def name(i):  # "aaa", "aab", ...: short, so 9,000 lines fit the 64 KB header limit
    letters = b"abcdefghijklmnopqrstuvwxyz"
    return bytes([letters[i // 676 % 26], letters[i // 26 % 26], letters[i % 26]])


for label, make in (("distinct names", lambda i: name(i) + b":x\r\n"),
                    ("one name", lambda i: b"X:1\r\n")):
    for n in (1000, 3000, 9000):
        lines = [make(i) for i in range(n)]
        best = min(once(lines) for _ in range(runs))
        print("%-15s %5d lines: %7.3f s" % (label, n, best))
PY

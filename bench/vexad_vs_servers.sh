#!/usr/bin/env bash
# Serving rate of vexad against the minimal forking server (bench/forkserver.c:
# accept, fork, write a fixed 1 KiB reply, exit -- the ceiling of a server
# that forks per connection), mini_httpd (which forks per connection too),
# nginx and lighttpd, all on 127.0.0.1 and all logging each request to a
# file except the minimal server. Loaded by wrk with 'Connection: close':
#   1 KiB file at concurrency 1 (wrk -t1 -c1) and 32 (wrk -t4 -c32),
#   1 MiB file at 32, a CGI "hello" script at 32 (vexad against lighttpd's
#   mod_cgi), a listing of 1,000 files at 32 (vexad against nginx's autoindex).
# Three rounds alternate the servers; printed are the medians of the rounds
# (requests per second, MiB/s, errors, page faults per request of the
# forking servers' children), the median ratio vexad/peer, the machine's
# load, and which aims were met. vexad is a Release build with DNSLookup Off.
# Aims: 1 KiB at least 1.3x mini_httpd's rate and 0.7 of the minimal
# server's, at both concurrencies; 1 MiB at least 0.7 of lighttpd's
# throughput; CGI hello at least 0.8 of lighttpd's rate.
#   bench/vexad_vs_servers.sh [seconds]     (per run, default 5)
# VEXA_BENCH_VEXAD names a vexad to measure instead of the one built here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-5}
rounds=3

# shellcheck source=scripts/deps.sh
. "$top/scripts/deps.sh"
vexa_install_missing wrk nginx-light lighttpd mini-httpd python3 build-essential

# shellcheck source=bench/benchvexad.sh
. "$top/bench/benchvexad.sh"

work=$(mktemp -d /tmp/vexa-bench.XXXXXX)
chmod 755 "$work"
cc -O2 -o "$work/forkserver" "$top/bench/forkserver.c"
pids=()
cleanup() {
  # vexad in the foreground ignores SIGTERM; the others stop on it.
  if [ -n "${vexad_pid:-}" ]; then kill -KILL "$vexad_pid" 2>/dev/null || true; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/docs/cgi-bin" "$work/docs/many" "$work/logs" "$work/nginx"
chmod 755 "$work/docs" "$work/docs/cgi-bin" "$work/docs/many"
chmod 777 "$work/logs"
head -c 1024 /dev/urandom >"$work/docs/small.bin"
head -c $((1024 * 1024)) /dev/urandom >"$work/docs/big.bin"
chmod 644 "$work/docs/"*.bin
for i in $(seq -w 1 1000); do
  case $((10#$i % 4)) in
    0) name="page$i.html" ;; 1) name="notes$i.txt" ;; 2) name="image$i.gif" ;; *) name="archive$i.tar.gz" ;;
  esac
  printf '%s\n' "$i" >"$work/docs/many/$name"
done
chmod 644 "$work/docs/many/"*
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\nhello\\n"\n' >"$work/docs/cgi-bin/hello.cgi"
chmod 755 "$work/docs/cgi-bin/hello.cgi"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
vexad_port=$(free_port)
ceiling_port=$(free_port)
nginx_port=$(free_port)
lighttpd_port=$(free_port)
mini_port=$(free_port)

cat >"$work/vexad.conf" <<CONF
DNSLookup Off
IdentityCheck Off
LogFormat Common
AccessLog $work/logs/vexad-access
ErrorLog $work/logs/vexad-errors
LogFileDateExt bench
Exec /cgi-bin/* $work/docs/cgi-bin/*
Pass /* $work/docs/*
CONF
"$vexad" -p "$vexad_port" -nobg -r "$work/vexad.conf" >/dev/null 2>"$work/logs/vexad-stderr" &
vexad_pid=$!
pids+=($!)

"$work/forkserver" "$ceiling_port" &
ceiling_pid=$!
pids+=($!)

cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/logs/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log $work/logs/nginx-access.log;
  default_type application/octet-stream;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/docs;
    location /many/ { autoindex on; }
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work/nginx" 2>/dev/null &
nginx_pid=$!
pids+=($!)

cat >"$work/lighttpd.conf" <<CONF
server.modules = ("mod_accesslog", "mod_cgi")
server.document-root = "$work/docs"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.errorlog = "$work/logs/lighttpd-error.log"
accesslog.filename = "$work/logs/lighttpd-access.log"
mimetype.assign = ("" => "application/octet-stream")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
CONF
/usr/sbin/lighttpd -D -f "$work/lighttpd.conf" &
lighttpd_pid=$!
pids+=($!)

mini_user=()
[ "$(id -u)" -eq 0 ] && mini_user=(-u nobody)
/usr/sbin/mini_httpd -D -h 127.0.0.1 -p "$mini_port" -d "$work/docs" -l "$work/logs/mini-access.log" \
  "${mini_user[@]}" 2>/dev/null &
mini_pid=$!
pids+=($!)

declare -A port=([vexad]=$vexad_port [ceiling]=$ceiling_port [nginx]=$nginx_port [lighttpd]=$lighttpd_port
                 [mini_httpd]=$mini_port)
declare -A pid=([vexad]=$vexad_pid [ceiling]=$ceiling_pid [nginx]=$nginx_pid [lighttpd]=$lighttpd_pid
                [mini_httpd]=$mini_pid)

# Each server must really serve what it is measured with.
fetch_size() { curl -s "http://127.0.0.1:$1$2" | wc -c; }
for s in vexad ceiling nginx lighttpd mini_httpd; do
  ok=""
  for _ in $(seq 100); do
    if [ "$(fetch_size "${port[$s]}" /small.bin)" -eq 1024 ]; then ok=1; break; fi
    sleep 0.1
  done
  [ -n "$ok" ] || { echo "$s does not serve small.bin on port ${port[$s]}" >&2; exit 1; }
done
for s in vexad nginx lighttpd mini_httpd; do
  got=$(fetch_size "${port[$s]}" /big.bin)
  [ "$got" -eq $((1024 * 1024)) ] || { echo "$s delivered $got bytes of big.bin" >&2; exit 1; }
done
for s in vexad lighttpd; do
  [ "$(curl -s "http://127.0.0.1:${port[$s]}/cgi-bin/hello.cgi")" = hello ] ||
    { echo "$s does not run the CGI hello" >&2; exit 1; }
done
for s in vexad nginx; do
  [ "$(curl -s "http://127.0.0.1:${port[$s]}/many/" | grep -c 'archive0999.tar.gz<')" -eq 1 ] ||
    { echo "$s does not list the 1,000 files" >&2; exit 1; }
done

# The minor faults of a server's reaped children so far (forking servers).
child_faults() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $9 }'; }

# case: name, path, wrk threads, connections, servers
cases=(
  "small1 /small.bin 1 1 vexad ceiling mini_httpd nginx lighttpd"
  "small32 /small.bin 4 32 vexad ceiling mini_httpd nginx lighttpd"
  "big32 /big.bin 4 32 vexad mini_httpd nginx lighttpd"
  "cgi32 /cgi-bin/hello.cgi 4 32 vexad lighttpd"
  "listing32 /many/ 4 32 vexad nginx"
)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results="$work/results"
: >"$results"
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    read -r name path threads connections servers <<<"$c"
    for s in $servers; do
      before=$(child_faults "${pid[$s]}")
      out=$(wrk -t"$threads" -c"$connections" -d"${secs}s" -H 'Connection: close' "http://127.0.0.1:${port[$s]}$path" 2>&1)
      after=$(child_faults "${pid[$s]}")
      printf '%s\t%s\t%s\t%s\t%s\n' "$round" "$name" "$s" "$((after - before))" "$(echo "$out" | tr '\n' '|')" >>"$results"
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$results" "$load_before" "$load_after" "$(nproc)" <<'PY'
import re, statistics, sys

UNITS = {"B": 1 / 2**20, "KB": 1 / 1024, "MB": 1.0, "GB": 1024.0}
FORKING = {"vexad", "ceiling", "mini_httpd"}
rows = {}
order = []
for line in open(sys.argv[1]):
    _, case, server, faults, out = line.rstrip("\n").split("\t", 4)
    out = out.replace("|", "\n")
    rps = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
    m = re.search(r"Transfer/sec:\s*([\d.]+)([KMG]?B)", out)
    mbs = float(m.group(1)) * UNITS[m.group(2)]
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", out))
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors += int(m.group(1)) if m else 0
    per_request = int(faults) / requests if requests and server in FORKING else None
    rows.setdefault((case, server), []).append((rps, mbs, errors, per_request))
    if (case, server) not in order:
        order.append((case, server))

TITLES = {"small1": "1 KiB file, concurrency 1", "small32": "1 KiB file, concurrency 32",
          "big32": "1 MiB file, concurrency 32", "cgi32": "CGI hello, concurrency 32",
          "listing32": "1,000-file listing, concurrency 32"}
NAMES = {"ceiling": "minimal"}

def ratio(case, peer, field=0):
    v, p = rows[(case, "vexad")], rows[(case, peer)]
    return statistics.median(a[field] / b[field] for a, b in zip(v, p) if b[field] > 0)

print("load average (1, 5, 15 min) before: %s, after: %s, on %s processors" % (sys.argv[2], sys.argv[3], sys.argv[4]))
print("minimal = bench/forkserver.c (accept, fork, fixed 1 KiB reply, exit)\n")
for case in dict.fromkeys(c for c, _ in order):
    servers = [s for c, s in order if c == case]
    print("%s (median of %d rounds)" % (TITLES[case], len(rows[(case, "vexad")])))
    print("  %-11s %10s %10s %8s %12s" % ("server", "req/s", "MiB/s", "errors", "faults/req"))
    for s in servers:
        r = rows[(case, s)]
        faults = [x[3] for x in r if x[3] is not None]
        print("  %-11s %10.0f %10.1f %8d %12s" % (NAMES.get(s, s), statistics.median(x[0] for x in r),
                                                statistics.median(x[1] for x in r), sum(x[2] for x in r),
                                                "%.0f" % statistics.median(faults) if faults else "-"))
    for s in servers[1:]:
        print("  vexad/%-10s rate %.2f  throughput %.2f" % (NAMES.get(s, s), ratio(case, s), ratio(case, s, 1)))
    if any(x[2] for s in servers for x in rows[(case, s)]):
        print("  (wrk counts a reply without Content-Length, whose body ends when the\n"
              "  server closes, as a read error: vexad's listings are sent that way)")
    print()

def aim(text, value, goal):
    print("  %-52s %5.2f  %s" % (text, value, "met" if value >= goal else "NOT met"))

print("aims (medians of the rounds' ratios)")
for case, label in (("small1", "concurrency 1"), ("small32", "concurrency 32")):
    aim("1 KiB, %s: vexad/mini_httpd >= 1.3" % label, ratio(case, "mini_httpd"), 1.3)
    aim("1 KiB, %s: vexad/minimal >= 0.7" % label, ratio(case, "ceiling"), 0.7)
aim("1 MiB: vexad/lighttpd throughput >= 0.7", ratio("big32", "lighttpd", 1), 0.7)
aim("CGI hello: vexad/lighttpd mod_cgi >= 0.8", ratio("cgi32", "lighttpd"), 0.8)
PY

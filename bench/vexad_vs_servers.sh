#!/usr/bin/env bash
# Serving rate of vexad against nginx, lighttpd and mini_httpd: the same
# 1 KiB and 1 MiB files from each on 127.0.0.1, every server logging each
# request to a file, loaded by wrk -t4 -c32 -d<secs>s -H 'Connection: close'
# in three rounds that alternate the servers. Prints, per server and file,
# the median requests per second and throughput, the errors, and the median
# ratio vexad/peer. vexad is a Release build with DNSLookup Off.
# Aims: on 1 KiB at least mini_httpd's rate (both fork per connection); on
# 1 MiB at least 0.7 of lighttpd's throughput.
#   bench/vexad_vs_servers.sh [seconds]     (default 10)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
rounds=3
build=${VEXA_BENCH_BUILD_DIR:-$top/build-bench}

# shellcheck source=scripts/deps.sh
. "$top/scripts/deps.sh"
vexa_install_missing wrk nginx-light lighttpd mini-httpd python3

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_SANITIZE=OFF -DVEXA_TESTS=OFF >/dev/null
cmake --build "$build" --target vexad -j 4 >/dev/null

work=$(mktemp -d /tmp/vexa-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  # vexad in the foreground ignores SIGTERM; the others stop on it.
  [ -n "${vexad_pid:-}" ] && kill -KILL "$vexad_pid" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/docs" "$work/logs" "$work/nginx"
chmod 755 "$work/docs"
chmod 777 "$work/logs"
head -c 1024 /dev/urandom >"$work/docs/small.bin"
head -c $((1024 * 1024)) /dev/urandom >"$work/docs/big.bin"
chmod 644 "$work/docs/"*.bin

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
vexad_port=$(free_port)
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
Pass /* $work/docs/*
CONF
"$build/vexad" -p "$vexad_port" -nobg -r "$work/vexad.conf" >/dev/null 2>"$work/logs/vexad-stderr" &
vexad_pid=$!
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
  server { listen 127.0.0.1:$nginx_port; root $work/docs; }
}
CONF
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work/nginx" 2>/dev/null &
pids+=($!)

cat >"$work/lighttpd.conf" <<CONF
server.modules = ("mod_accesslog")
server.document-root = "$work/docs"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.errorlog = "$work/logs/lighttpd-error.log"
accesslog.filename = "$work/logs/lighttpd-access.log"
mimetype.assign = ("" => "application/octet-stream")
CONF
/usr/sbin/lighttpd -D -f "$work/lighttpd.conf" &
pids+=($!)

mini_user=()
[ "$(id -u)" -eq 0 ] && mini_user=(-u nobody)
/usr/sbin/mini_httpd -D -h 127.0.0.1 -p "$mini_port" -d "$work/docs" -l "$work/logs/mini-access.log" \
  "${mini_user[@]}" 2>/dev/null &
pids+=($!)

declare -A port=([vexad]=$vexad_port [nginx]=$nginx_port [lighttpd]=$lighttpd_port [mini_httpd]=$mini_port)
servers=(vexad nginx lighttpd mini_httpd)
for s in "${servers[@]}"; do
  ok=""
  for _ in $(seq 100); do
    if [ "$(curl -s "http://127.0.0.1:${port[$s]}/small.bin" | wc -c)" -eq 1024 ]; then ok=1; break; fi
    sleep 0.1
  done
  [ -n "$ok" ] || { echo "$s does not serve small.bin on port ${port[$s]}" >&2; exit 1; }
  got=$(curl -s "http://127.0.0.1:${port[$s]}/big.bin" | wc -c)
  [ "$got" -eq $((1024 * 1024)) ] || { echo "$s delivered $got bytes of big.bin" >&2; exit 1; }
done

results="$work/results"
: >"$results"
for round in $(seq "$rounds"); do
  for file in small.bin big.bin; do
    for s in "${servers[@]}"; do
      out=$(wrk -t4 -c32 -d"${secs}s" -H 'Connection: close' "http://127.0.0.1:${port[$s]}/$file" 2>&1)
      printf '%s\t%s\t%s\t%s\n' "$round" "$file" "$s" "$(echo "$out" | tr '\n' '|')" >>"$results"
    done
  done
done

python3 - "$results" <<'PY'
import re, statistics, sys

UNITS = {"B": 1 / 2**20, "KB": 1 / 1024, "MB": 1.0, "GB": 1024.0}
rows = {}
for line in open(sys.argv[1]):
    _, file, server, out = line.rstrip("\n").split("\t", 3)
    out = out.replace("|", "\n")
    rps = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
    m = re.search(r"Transfer/sec:\s*([\d.]+)([KMG]?B)", out)
    mbs = float(m.group(1)) * UNITS[m.group(2)]
    errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", out))
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors += int(m.group(1)) if m else 0
    rows.setdefault((file, server), []).append((rps, mbs, errors))

servers = ["vexad", "nginx", "lighttpd", "mini_httpd"]
for file, label in (("small.bin", "1 KiB"), ("big.bin", "1 MiB")):
    print("%s file (median of %d rounds)" % (label, len(rows[(file, "vexad")])))
    print("  %-11s %12s %12s %8s" % ("server", "req/s", "MiB/s", "errors"))
    for s in servers:
        r = rows[(file, s)]
        print("  %-11s %12.0f %12.1f %8d" % (s, statistics.median(x[0] for x in r),
                                              statistics.median(x[1] for x in r), sum(x[2] for x in r)))
    v = rows[(file, "vexad")]
    for s in servers[1:]:
        p = rows[(file, s)]
        rate = statistics.median(a[0] / b[0] for a, b in zip(v, p))
        thr = statistics.median(a[1] / b[1] for a, b in zip(v, p))
        print("  vexad/%-10s rate %.2f  throughput %.2f" % (s, rate, thr))
    print()
PY

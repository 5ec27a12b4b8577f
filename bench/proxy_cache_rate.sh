#!/usr/bin/env bash
# Proxy rate of vexad against nginx: one 10 KiB document from lighttpd on
# 127.0.0.1, fetched with ab -X through (1) nginx with proxy_cache, the copy
# cached, (2) vexad with its cache, the copy cached, (3) vexad without a
# cache, in three rounds that alternate the three. Prints the median
# requests per second of each, the median ratios of the rounds and the
# machine's load. Aims: vexad's hits at least 0.5 of nginx's, and at least
# 1.3x vexad's own uncached rate.
#   bench/proxy_cache_rate.sh [requests] [concurrency]   (default 5000 4)
# VEXA_BENCH_VEXAD names a vexad to measure instead of the one built here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
requests=${1:-5000}
concurrency=${2:-4}

# shellcheck source=../scripts/deps.sh
. "$top/scripts/deps.sh"
vexa_install_missing apache2-utils lighttpd nginx-light curl >/dev/null || true

# shellcheck source=bench/benchvexad.sh
. "$top/bench/benchvexad.sh"

work=$(mktemp -d /tmp/vexa-proxybench.XXXXXX)
pids=()
cleanup() {
  # nginx ends its workers on TERM; vexad in the foreground ignores TERM.
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  sleep 1
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_up() {  # port
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  exit 1
}
rate() {  # proxy port -> requests per second
  ab -q -n "$requests" -c "$concurrency" -X "127.0.0.1:$1" "$url" 2>&1 |
    awk '/^Failed requests/ { if ($3 != 0) print "failed requests: " $3 > "/dev/stderr" }
         /^Requests per second/ { print $4 }'
}

# The origin: lighttpd with a day's expiry on everything.
mkdir -p "$work/docs" "$work/nginx-cache" "$work/vexad-cache" "$work/logs"
# vexad's serving children run as another user when it starts as root.
chmod 755 "$work"
chmod 777 "$work/vexad-cache"
head -c 10240 /dev/urandom | base64 -w 76 | head -c 10240 >"$work/docs/doc.txt"
origin=$(free_port)
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/docs"
server.bind = "127.0.0.1"
server.port = $origin
server.errorlog = "$work/logs/lighttpd.log"
server.modules += ("mod_expire")
expire.url = ("/" => "access plus 1 days")
mimetype.assign = (".txt" => "text/plain")
CONF
/usr/sbin/lighttpd -D -f "$work/lighttpd.conf" &
pids+=($!)
wait_up "$origin"
url="http://127.0.0.1:$origin/doc.txt"

# nginx as a caching forward proxy for that origin.
nginx_port=$(free_port)
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  proxy_cache_path $work/nginx-cache keys_zone=bench:10m;
  proxy_temp_path $work/nginx-temp;
  client_body_temp_path $work/nginx-body;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://127.0.0.1:$origin;
      proxy_cache bench;
      proxy_cache_valid 200 1d;
    }
  }
}
CONF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_up "$nginx_port"

# vexad with and without its cache; neither looks up client names, as nginx
# does not.
start_vexad() {  # port config-lines...
  local port=$1
  shift
  printf '%s\n' "Pass http:*" "DNSLookup Off" "ErrorLog $work/logs/vexad-$port-error" "AccessLog $work/logs/vexad-$port-access" \
    "$@" >"$work/vexad-$port.conf"
  "$vexad" -r "$work/vexad-$port.conf" -p "$port" -nobg >"$work/logs/vexad-$port.out" 2>&1 &
  pids+=($!)
  wait_up "$port"
}
cached=$(free_port)
start_vexad "$cached" "CacheRoot $work/vexad-cache"
uncached=$(free_port)
start_vexad "$uncached" "Caching Off"

# One request through each cache stores the copy.
for port in "$nginx_port" "$cached"; do
  curl -s -o /dev/null -x "127.0.0.1:$port" "$url"
done
if [ -z "$(find "$work/vexad-cache" -name doc.txt -type f)" ]; then
  echo "vexad did not store the document; is its proxy path built?" >&2
  exit 1
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rounds=3
results=()
for round in $(seq "$rounds"); do
  results+=("$(rate "$nginx_port") $(rate "$cached") $(rate "$uncached")")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "document: 10240 bytes, $requests requests, concurrency $concurrency, 127.0.0.1, median of $rounds rounds"
echo "load average (1, 5, 15 min) before: $load_before, after: $load_after, on $(nproc) processors"
printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [[float(x) for x in line.split()] for line in sys.stdin if line.strip()]
nginx, hits, uncached = ([r[i] for r in rows] for i in range(3))
for name, values in (("nginx proxy_cache hits", nginx), ("vexad cache hits", hits), ("vexad uncached", uncached)):
    print("%-28s %10.0f req/s   (rounds: %s)" % (name, statistics.median(values), ", ".join("%.0f" % v for v in values)))
by_nginx = statistics.median(h / n for h, n in zip(hits, nginx))
by_uncached = statistics.median(h / u for h, u in zip(hits, uncached))
print("vexad hits / nginx hits     %10.2f  (aim: 0.5 or more: %s)" % (by_nginx, "met" if by_nginx >= 0.5 else "NOT met"))
print("vexad hits / vexad uncached %10.2f  (aim: 1.3 or more: %s)" % (by_uncached, "met" if by_uncached >= 1.3 else "NOT met"))
'

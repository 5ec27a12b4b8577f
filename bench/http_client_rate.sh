#!/usr/bin/env bash
# Fetch rate of the library's HTTP client against curl: a 100 MB file from
# lighttpd on 127.0.0.1, then from a simple python origin (python3 -m
# http.server), fetched by htget (a small program on the library, Release
# build) and by curl, both to /dev/null. Prints the best of a few runs of
# each, in MB/s, and the ratio library/curl (aim: 0.8 or more from
# lighttpd, 0.5 or more from python).
#   bench/http_client_rate.sh [runs]     (default 10)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
build=${VEXA_BENCH_BUILD_DIR:-$top/build-bench}
size=$((100 * 1024 * 1024))

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_SANITIZE=OFF -DVEXA_TESTS=ON >/dev/null
cmake --build "$build" --target htget -j 4 >/dev/null

work=$(mktemp -d /tmp/vexa-bench.XXXXXX)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_origin() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no origin at $1" >&2
  exit 1
}

mkdir "$work/docs"
head -c "$size" /dev/urandom >"$work/docs/big.bin"

port=$(free_port)
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/docs"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/error.log"
mimetype.assign = ("" => "application/octet-stream")
CONF
/usr/sbin/lighttpd -D -f "$work/lighttpd.conf" &
servers+=($!)
lighttpd_url="http://127.0.0.1:$port/big.bin"
wait_origin "http://127.0.0.1:$port/"

port=$(free_port)
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/docs" >/dev/null 2>&1 &
servers+=($!)
python_url="http://127.0.0.1:$port/big.bin"
wait_origin "http://127.0.0.1:$port/"

# Wall-clock time of one run of a command, in nanoseconds.
time_ns() {
  local start end
  start=$(date +%s%N)
  "$@" 2>/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

# Times htget and curl on one address and prints their rates.
measure() {
  local name=$1 url=$2 got t lib_ns="" curl_ns=""
  # Both must deliver the whole file.
  got=$("$build/htget" "$url" 2>/dev/null | wc -c)
  [ "$got" -eq "$size" ] || { echo "htget delivered $got bytes of $size" >&2; exit 1; }
  got=$(curl -s "$url" | wc -c)
  [ "$got" -eq "$size" ] || { echo "curl delivered $got bytes of $size" >&2; exit 1; }

  # The two take turns, so that both meet the same load on the machine; the
  # best run of each counts.
  for _ in $(seq "$runs"); do
    t=$(time_ns "$build/htget" -o /dev/null "$url")
    if [ -z "$lib_ns" ] || [ "$t" -lt "$lib_ns" ]; then lib_ns=$t; fi
    t=$(time_ns curl -s -o /dev/null "$url")
    if [ -z "$curl_ns" ] || [ "$t" -lt "$curl_ns" ]; then curl_ns=$t; fi
  done

  awk -v size="$size" -v lib="$lib_ns" -v curl="$curl_ns" -v runs="$runs" -v name="$name" 'BEGIN {
    mb = size / 1048576
    lr = mb / (lib / 1e9); cr = mb / (curl / 1e9)
    printf "file: %d MB from %s on 127.0.0.1, best of %d runs each\n", mb, name, runs
    printf "library (htget): %8.1f MB/s  (%.3f s)\n", lr, lib / 1e9
    printf "curl:            %8.1f MB/s  (%.3f s)\n", cr, curl / 1e9
    printf "ratio library/curl: %.2f\n", lr / cr
  }'
}

measure lighttpd "$lighttpd_url"
measure "python3 -m http.server" "$python_url"

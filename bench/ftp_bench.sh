#!/usr/bin/env bash
# FTP client benchmark: fetches a 100 MB file and lists a directory of
# 10 000 files from vsftpd on 127.0.0.1, with the library (the htget driver
# of a Release build) and with curl, and prints both rates and their ratio
# (library / curl; the aim is at least 0.8). Best of RUNS runs each.
#
#   bench/ftp_bench.sh            (RUNS=5 by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
build=${BENCH_BUILD_DIR:-$top/build-bench}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_SANITIZE=OFF -DVEXA_TESTS=ON >/dev/null
cmake --build "$build" --target htget -j 4 >/dev/null
htget=$build/htget

work=$(mktemp -d /tmp/vexa-ftp-bench.XXXXXX)
vsftpd_pid=""
# Ends vsftpd (which dies of the TERM it is sent, a status no failure of the
# benchmark) and leaves nothing behind.
cleanup() {
  if [ -n "$vsftpd_pid" ]; then
    kill "$vsftpd_pid" 2>/dev/null || true
    wait "$vsftpd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root/many" "$work/empty"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/root/big.bin"
(cd "$work/root/many" && seq -f "file%05g.txt" 1 10000 | xargs touch)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
background=NO
listen_address=127.0.0.1
listen_port=$port
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$work/root
no_anon_password=YES
seccomp_sandbox=NO
run_as_launching_user=YES
connect_from_port_20=NO
secure_chroot_dir=$work/empty
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" >/dev/null 2>&1 &
vsftpd_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

# Best wall time in seconds of running the command RUNS times.
best() {
  local best_ns="" start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

url=ftp://127.0.0.1:$port
# Both must really work before they are timed.
"$htget" -o "$work/check.bin" "$url/big.bin" 2>/dev/null && cmp -s "$work/check.bin" "$work/root/big.bin"
rm -f "$work/check.bin"
[ "$("$htget" "$url/many/" 2>/dev/null | grep -c '>file[0-9]*\.txt<')" -eq 10000 ]
[ "$(curl -s "$url/many/" | wc -l)" -eq 10000 ]

lib_file=$(best "$htget" -o /dev/null "$url/big.bin")
curl_file=$(best curl -s -o /dev/null "$url/big.bin")
lib_list=$(best "$htget" -o /dev/null "$url/many/")
curl_list=$(best curl -s -o /dev/null "$url/many/")

awk -v lf="$lib_file" -v cf="$curl_file" -v ll="$lib_list" -v cl="$curl_list" -v runs="$runs" 'BEGIN {
  printf "FTP from vsftpd on 127.0.0.1, best of %d runs\n", runs
  printf "%-28s %12s %12s %8s\n", "", "library", "curl", "ratio"
  printf "%-28s %9.1f MB/s %7.1f MB/s %8.2f\n", "100 MB file (RETR)", 100 / lf, 100 / cf, cf / lf
  printf "%-28s %7.0f ent/s %7.0f ent/s %8.2f\n", "10 000-file listing (LIST)", 10000 / ll, 10000 / cl, cl / ll
  printf "(times: file %.3f s vs %.3f s, listing %.3f s vs %.3f s)\n", lf, cf, ll, cl
}'

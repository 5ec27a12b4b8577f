#!/usr/bin/env bash
# Cache collector benchmark: builds cache trees of 10 000 and 100 000 copies
# (100 copies per host directory, each with its .cache_info record, a fifth
# of them expired, sizes of 1 to 64 KB as sparse files) and times
# `vexad -gc_only` (two passes) on each with /usr/bin/time -v, printing peak
# memory and time. The cache is set over its limit, so the first pass also
# trims by value. The batches bound the memory; the time should grow with the
# number of copies.
#
#   bench/gc_collect.sh [COUNT...]      (default: 10000 100000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$top/build-bench}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000)

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target vexad -j 4 >/dev/null
vexad=$build/vexad

work=$(mktemp -d /tmp/vexa-gc-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

printf '%-8s %12s %12s %10s %10s %s\n' copies "peak KB" "elapsed s" "removed" "kept" "report"
for n in "${counts[@]}"; do
    root=$work/cache-$n
    # Tree, records and a report that puts the cache at its full size.
    python3 - "$root" "$n" <<'EOF'
import os, random, sys, time
root, n = sys.argv[1], int(sys.argv[2])
random.seed(n)
now = int(time.time())
total = 0
for i in range(n):
    host = os.path.join(root, "http", "host%05d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(host)
        info = open(os.path.join(host, ".cache_info"), "a")
    name = "doc%03d.html" % (i % 100)
    size = random.randint(1, 64) * 1024
    with open(os.path.join(host, name), "wb") as f:
        f.truncate(size)
    total += size
    check = now - random.randint(0, 20 * 86400)
    expires = now - 10 if i % 5 == 0 else now + random.randint(3600, 30 * 86400)
    info.write("%s\t%d\t%d\t%d\t%d\t%d\n" % (name, random.randint(0, 30), check, expires, 1209600, check - 86400))
    if i % 100 == 99 or i == n - 1:
        info.close()
with open(os.path.join(root, ".gc_info"), "w") as f:
    f.write("0\t%d\t0\t%d\t0\t0.0\n" % (total, n))
# CacheSize (directive bytes / 1137 K): the cache holds 1.25 times the limit.
with open(os.path.join(os.path.dirname(root), "gc-%d.conf" % n), "w") as f:
    f.write("CacheRoot %s\nCacheSize %d B\n" % (root, int(total / 1024 / 1.25) * 1137))
EOF
    chmod -R a+rwX "$root"
    /usr/bin/time -v "$vexad" -r "$work/gc-$n.conf" -gc_only >/dev/null 2>"$work/time-$n.txt"
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time-$n.txt")
    elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time-$n.txt")
    seconds=$(echo "$elapsed" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    left=$(find "$root/http" -type f ! -name .cache_info | wc -l)
    printf '%-8s %12s %12s %10s %10s %s\n' "$n" "$peak" "$seconds" "$((n - left))" "$left" \
        "$(tr '\t' ' ' <"$root/.gc_info")"
done

#!/usr/bin/env bash
# Times `kiv -n` against `w3m -dump` on one large generated HTML file and
# prints the ratio w3m / kiv of the best runs (above 1.0: kiv is faster).
# kiv is built as a Release build in build-release. Run by hand:
#   bash bench/kiv_vs_w3m.sh [megabytes] [runs]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
size_mb=${1:-8}
runs=${2:-7}

# shellcheck source=scripts/deps.sh
. scripts/deps.sh
vexa_install_missing hyperfine w3m python3 >/dev/null || true

build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_SANITIZE=OFF -DVEXA_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target kiv >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/big.html"
python3 - "$page" "$size_mb" <<'PY'
import sys
path, megabytes = sys.argv[1], int(sys.argv[2])
words = ("layout line page anchor style text browser terminal reference document "
         "paragraph element entity parser stream glossary").split()
def sentence(i, n):
    return " ".join(words[(i * 7 + k) % len(words)] for k in range(n)).capitalize() + "."
with open(path, "w", encoding="latin-1") as f:
    f.write("<HTML><HEAD><TITLE>Benchmark page</TITLE></HEAD><BODY>\n")
    i = 0
    while f.tell() < megabytes * 1024 * 1024:
        f.write("<H2>Section %d</H2>\n<P>" % i)
        for k in range(6):
            f.write(sentence(i + k, 12) + "\n")
        f.write('See <A HREF="s%d.html">section %d</A> and &eacute;t&eacute; &amp; &lt;more&gt;.\n' % (i, i + 1))
        f.write("<UL><LI>%s<LI>%s<LI>%s</UL>\n" % (sentence(i, 5), sentence(i + 1, 6), sentence(i + 2, 7)))
        f.write("<DL><DT>term %d<DD>%s</DL>\n" % (i, sentence(i + 3, 9)))
        f.write("<PRE>for (int k = 0; k &lt; %d; ++k)\n    total += k;</PRE>\n" % i)
        i += 1
    f.write("</BODY></HTML>\n")
PY
echo "page: $(du -h "$page" | cut -f1) of generated HTML; $runs runs each, best taken"

kiv="$top/$build/kiv"
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
    -n "kiv -n" "$kiv -n $page" -n "w3m -dump" "w3m -dump -T text/html -cols 79 $page"
  python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: min(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
k, w = r["kiv -n"], r["w3m -dump"]
print("best: kiv -n %.3f s, w3m -dump %.3f s; ratio w3m/kiv = %.2f" % (k, w, w / k))
PY
else
  best() {
    local b=""
    for _ in $(seq "$runs"); do
      t=$( { /usr/bin/time -f %e "$@" >/dev/null 2>/dev/null; } 2>&1 | tail -1 )
      if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
    done
    echo "$b"
  }
  k=$(best "$kiv" -n "$page")
  w=$(best w3m -dump -T text/html -cols 79 "$page")
  awk -v k="$k" -v w="$w" 'BEGIN{printf "best: kiv -n %.3f s, w3m -dump %.3f s; ratio w3m/kiv = %.2f\n", k, w, w/k}'
fi

#!/usr/bin/env bash
# Times `kiv -n -listrefs` on one generated page of about 10 MB that holds
# 70,000 links (a tenth of them into places of other documents), and prints
# a checksum of the output so that two builds can be compared. With the kind
# "names" every entry is a named place of the page instead, and its link
# leads to another place of the same page (href="#..."). kiv is built as a
# Release build in build-release unless KIV names another binary.
# Run by hand:
#   bash bench/kiv_listrefs.sh [links] [runs] [links|names]
#   KIV=/path/to/other/kiv bash bench/kiv_listrefs.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
links=${1:-70000}
runs=${2:-5}
kind=${3:-links}

# shellcheck source=scripts/deps.sh
. scripts/deps.sh
vexa_install_missing hyperfine python3 >/dev/null || true

kiv=${KIV:-}
if [ -z "$kiv" ]; then
  build=build-release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_SANITIZE=OFF -DVEXA_TESTS=OFF >/dev/null
  cmake --build "$build" -j 4 --target kiv >/dev/null
  kiv="$top/$build/kiv"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/links.html"
python3 - "$page" "$links" "$kind" <<'PY'
import sys
path, links, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, "w") as f:
    f.write("<HTML><HEAD><TITLE>Many links</TITLE></HEAD><BODY>\n<H1>Index</H1>\n<UL>\n")
    for i in range(links):
        if kind == "names":
            # Each entry a place of its own, leading to another place of the page.
            f.write('<LI><A NAME="entry%d" HREF="#entry%d">Entry %d of the index</A> with a few words of '
                    'description about it and then some more text to fill, %d.\n' % (i, (i * 7919) % links, i, i))
            continue
        # Whole addresses, so that the output does not depend on the page's directory.
        target = "http://docs.test/doc%d.html" % i if i % 10 else "http://docs.test/doc%d.html#part%d" % (i // 10, i % 7)
        f.write('<LI><A HREF="%s">Entry %d of the index</A> with a few words of description about it '
                'and then some more text to fill, %d.\n' % (target, i, i))
    f.write("</UL></BODY></HTML>\n")
PY
echo "page: $(du -h "$page" | cut -f1) of generated HTML with $links $kind; $runs runs, best taken"
echo "output: $("$kiv" -n -listrefs "$page" | md5sum | cut -d' ' -f1) (md5 of kiv -n -listrefs)"

if command -v hyperfine >/dev/null; then
  hyperfine --warmup $(( runs > 1 ? 1 : 0 )) --runs "$runs" -n "kiv -n -listrefs" "$kiv -n -listrefs $page"
else
  best=""
  for _ in $(seq "$runs"); do
    t=$( { /usr/bin/time -f %e "$kiv" -n -listrefs "$page" >/dev/null 2>/dev/null; } 2>&1 | tail -1 )
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "best: kiv -n -listrefs $best s"
fi

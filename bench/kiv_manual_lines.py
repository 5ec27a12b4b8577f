#!/usr/bin/env python3
"""Dumps pages of the installed Debian manuals (the packages tests/e2e/manuals.py
names, and any other given) with `kiv -n -w WIDTH` and counts, for each kiv
binary given, the lines that are not valid UTF-8 and the lines wider than the
width in columns (East Asian wide letters two columns, as a terminal shows
them; a byte that is no part of a UTF-8 letter one). Run by hand, e.g. to
compare a build before and after a change:

    python3 bench/kiv_manual_lines.py [--pages N] [--width W] KIV [KIV ...]
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from manuals import MANUALS, columns, html_files  # noqa: E402


def spread(files, n):
    """n files spread evenly over the list."""
    if len(files) <= n:
        return files
    return [files[i * len(files) // n] for i in range(n)]


def measure(line):
    """(valid, columns) of one output line."""
    try:
        text = line.decode("utf-8")
        valid = True
    except UnicodeDecodeError:
        text = line.decode("utf-8", "surrogateescape")
        valid = False
    return valid, columns(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=400, help="pages in all, spread over the manuals")
    parser.add_argument("--width", type=int, default=79)
    parser.add_argument("--package", action="append", default=[], help="another package to take pages from")
    parser.add_argument("kiv", nargs="+")
    args = parser.parse_args()

    per_package = {p: html_files(p) for p in MANUALS + args.package}
    per_package = {p: f for p, f in per_package.items() if f}
    share = max(1, args.pages // max(1, len(per_package)))
    pages = [f for files in per_package.values() for f in spread(files, share)]
    print("%d pages from %d packages at -w %d" % (len(pages), len(per_package), args.width))
    for kiv in args.kiv:
        invalid = wide = lines = pages_invalid = pages_wide = 0
        for page in pages:
            out = subprocess.run([kiv, "-n", "-w", str(args.width), page], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=120).stdout
            bad = over = 0
            for line in out.split(b"\n"):
                valid, width = measure(line)
                bad += not valid
                over += width > args.width
            lines += out.count(b"\n")
            invalid += bad
            wide += over
            pages_invalid += bad > 0
            pages_wide += over > 0
        print("%s: %d lines; invalid UTF-8: %d lines on %d pages; wider than %d: %d lines on %d pages"
              % (kiv, lines, invalid, pages_invalid, args.width, wide, pages_wide))
    return 0


if __name__ == "__main__":
    sys.exit(main())

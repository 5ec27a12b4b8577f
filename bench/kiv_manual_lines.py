#!/usr/bin/env python3
"""Dumps pages of the installed Debian manuals (the packages test_kiv_manuals.py
uses, and any other given) with `kiv -n -w WIDTH` and counts, for each kiv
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
import unicodedata

MANUALS = ["bash-doc", "debian-reference-en", "debian-policy", "developers-reference", "maint-guide", "apt-doc",
           "libxml2-doc", "git-doc", "vim-doc", "python3-doc", "w3m"]


def html_files(package):
    """The .html files a package installed, through linked directories too."""
    listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    found = set()
    for path in listed.stdout.split("\n") if listed.returncode == 0 else []:
        if os.path.islink(path) and os.path.isdir(path):
            for top, _, names in os.walk(path):
                found.update(os.path.realpath(os.path.join(top, n)) for n in names if n.endswith(".html"))
        elif path.endswith(".html") and os.path.isfile(path):
            found.add(os.path.realpath(path))
    return sorted(f for f in found if os.path.isfile(f))


def spread(files, n):
    """n files spread evenly over the list."""
    if len(files) <= n:
        return files
    return [files[i * len(files) // n] for i in range(n)]


def columns(line):
    """(valid, columns) of one output line."""
    try:
        text = line.decode("utf-8")
        valid = True
    except UnicodeDecodeError:
        text = line.decode("utf-8", "surrogateescape")
        valid = False
    wide = sum(1 for c in text if unicodedata.east_asian_width(c) in "WF")
    return valid, len(text) + wide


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
                valid, width = columns(line)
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

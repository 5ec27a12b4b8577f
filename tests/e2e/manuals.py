"""The manuals kiv's tests and benchmarks read (Debian packages that ship
HTML, see scripts/deps.sh), and the columns a line of kiv's output takes on a
terminal."""
import os
import subprocess
import unicodedata

MANUALS = ["bash-doc", "debian-reference-en", "debian-policy", "developers-reference", "maint-guide", "apt-doc",
           "libxml2-doc", "git-doc", "vim-doc", "python3-doc", "w3m"]


def html_files(package, largest=None):
    """The regular .html files a package installed (through the directories
    it links to as well), sorted, of at most `largest` bytes when given;
    None when the package is not installed."""
    listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if listed.returncode != 0:
        return None
    found = set()
    for path in listed.stdout.split("\n"):
        if os.path.islink(path) and os.path.isdir(path):
            for top, _, names in os.walk(path):
                found.update(os.path.realpath(os.path.join(top, n)) for n in names if n.endswith(".html"))
        elif path.endswith(".html") and os.path.isfile(path):
            found.add(os.path.realpath(path))
    return sorted(f for f in found if os.path.isfile(f) and (largest is None or os.path.getsize(f) <= largest))


def is_wide(c):
    """Whether a letter is East Asian wide or full-width: two columns."""
    return unicodedata.east_asian_width(c) in "WF"


def columns(text):
    """The columns a line (text; bytes that were no UTF-8 as surrogate
    escapes, a column each) takes on a terminal: the zero-width joiners
    none."""
    return sum(0 if c in "\u200c\u200d" else 2 if is_wide(c) else 1 for c in text)

#!/usr/bin/python3
# Never answers. Notes its process id in <dir>/pid and a TERM in <dir>/term
# (the directory is its first argument), which it survives: only KILL ends it.
import os
import signal
import sys
import time

where = sys.argv[1]


def note_term(signum, frame):
    with open(os.path.join(where, "term"), "w") as f:
        f.write("TERM\n")


signal.signal(signal.SIGTERM, note_term)
with open(os.path.join(where, "pid"), "w") as f:
    f.write("%d\n" % os.getpid())
while True:
    time.sleep(0.1)

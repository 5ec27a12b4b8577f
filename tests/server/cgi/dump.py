#!/usr/bin/python3
# Answers with its arguments, each ended by NUL, a line "==", then its
# environment, each entry ended by NUL.
import os
import sys

out = sys.stdout.buffer
out.write(b"Content-Type: text/plain\r\n\r\n")
for arg in sys.argv[1:]:
    out.write(os.fsencode(arg) + b"\0")
out.write(b"\n==\n")
for name, value in os.environb.items():
    out.write(name + b"=" + value + b"\0")

#!/usr/bin/python3
# Reads its input to the end and answers with its length, its SHA-256 and
# the CONTENT_LENGTH and CONTENT_TYPE it was given.
import hashlib
import os
import sys

data = sys.stdin.buffer.read()
sys.stdout.write("Content-Type: text/plain\r\n\r\n%d %s %s %s\n" % (
    len(data), hashlib.sha256(data).hexdigest(),
    os.environ.get("CONTENT_LENGTH", "-"), os.environ.get("CONTENT_TYPE", "-")))

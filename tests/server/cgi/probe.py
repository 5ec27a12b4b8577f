#!/usr/bin/python3
# Answers with what the script was started with: the descriptors open
# above 2, how SIGALRM and SIGHUP are handled, the blocked signals, and the
# bytes on its input.
import os
import signal
import sys

open_fds = []
for fd in range(3, 1024):
    try:
        os.fstat(fd)
        open_fds.append(str(fd))
    except OSError:
        pass


def disposition(sig):
    handler = signal.getsignal(sig)
    return {signal.SIG_DFL: "default", signal.SIG_IGN: "ignored"}.get(handler, "handled")


blocked = sorted(int(s) for s in signal.pthread_sigmask(signal.SIG_BLOCK, []))
data = sys.stdin.buffer.read()
sys.stdout.write("Content-Type: text/plain\r\n\r\nfds=%s\nalarm=%s\nhup=%s\nblocked=%s\ninput=%d\n" % (
    ",".join(open_fds), disposition(signal.SIGALRM), disposition(signal.SIGHUP),
    ",".join(map(str, blocked)), len(data)))

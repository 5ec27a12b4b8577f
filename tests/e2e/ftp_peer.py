"""A scripted FTP server for the end-to-end tests, on pyftpdlib (run it with
the Python that has pyftpdlib). It serves --root on 127.0.0.1:--port to
anonymous and to the user joe (password "pw"), writes every command line it
receives to --log, and behaves as --mode says:

  plain         an ordinary server
  pasv-paren    227 replies as "(h1,h2,h3,h4,p1,p2)" (the default form)
  pasv-bare     227 replies without parentheses
  pasv-equals   227 replies as "=h1,h2,h3,h4,p1,p2"
  pasv-foreign  227 replies that name another address (10.9.8.7)
  pasv-bad      227 replies with a number above 255
  pasv-sign     227 replies whose port has a sign ("+p1")
  pasv-256      227 replies with a number one above 255
  pasv-semi     227 replies whose numbers are joined by ';'
  pasv-dead     227 replies that name a port where nobody listens
  no-pasv       PASV is refused with 500
  425           the first RETR or LIST gets 150 and then 425
  first-4xx     the first RETR gets 450
  names-only    RETR of a path with a '/' gets 550 (CWD works)
  late-data     RETR answers 150 and sends the file 1.5 s later (after 125)
  silent-150    RETR answers 150 and then nothing
  fail-after-data  the file is sent but its transfer ends with 451
  greeting      a three-line greeting
  anon-530      anonymous logins are refused with 530
  acct          PASS is answered 332 and ACCT completes the login
"""
import argparse
import os
import re
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--mode", default="plain")
    args = ap.parse_args()
    mode = args.mode
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    dead_port = probe.getsockname()[1]
    probe.close()
    log = open(args.log, "a", buffering=1, encoding="utf-8", errors="backslashreplace")

    class Handler(FTPHandler):
        proto_cmds = dict(FTPHandler.proto_cmds)
        proto_cmds["ACCT"] = dict(perm=None, auth=False, arg=True, help="Syntax: ACCT <SP> account.")
        once = {"done": False}

        def pre_process_command(self, line, cmd, arg):
            log.write(line + "\n")
            if mode == "names-only" and cmd == "RETR" and "/" in arg:
                return self.respond("550 No such file.")
            return super().pre_process_command(line, cmd, arg)

        def respond(self, resp, *a, **k):
            if resp.startswith("227 "):
                m = re.search(r"(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)", resp)
                numbers = ",".join(m.groups())
                ports = ",".join(m.groups()[4:])
                if mode == "pasv-bare":
                    resp = "227 Entering Passive Mode " + numbers
                elif mode == "pasv-equals":
                    resp = "227 =" + numbers
                elif mode == "pasv-foreign":
                    resp = "227 Entering Passive Mode (10,9,8,7,%s)." % ports
                elif mode == "pasv-dead":
                    resp = "227 Entering Passive Mode (127,0,0,1,%d,%d)." % (dead_port >> 8, dead_port & 255)
                elif mode == "pasv-bad":
                    resp = "227 Entering Passive Mode (127,0,0,1,300,7)."
                elif mode == "pasv-sign":
                    resp = "227 Entering Passive Mode (127,0,0,1,+%s)." % ports
                elif mode == "pasv-256":
                    resp = "227 Entering Passive Mode (127,0,0,1,256,%s)." % m.group(6)
                elif mode == "pasv-semi":
                    resp = "227 Entering Passive Mode (%s)." % ";".join(m.groups())
            elif resp.startswith("220 ") and mode == "greeting":
                resp = "220-Welcome to the scripted peer\r\n220-Second line of the welcome\r\n220 Ready"
            elif resp.startswith("226 ") and mode == "fail-after-data" and self._last_cmd == "RETR":
                resp = "451 Local error in processing"
            return super().respond(resp, *a, **k)

        def ftp_PASV(self, line):
            if mode == "no-pasv":
                return self.respond("500 PASV not understood.")
            return super().ftp_PASV(line)

        def ftp_PASS(self, line):
            if mode == "anon-530" and self.username == "anonymous":
                return self.respond("530 Anonymous login refused.")
            if mode == "acct" and not getattr(self, "_acct_password", None):
                self._acct_password = line
                return self.respond("332 Need account for login.")
            return super().ftp_PASS(line)

        def ftp_ACCT(self, line):
            return super().ftp_PASS(self._acct_password)

        def _first_time(self):
            if self.once["done"]:
                return False
            self.once["done"] = True
            return True

        def _refuse_data(self):
            self.respond("150 Opening data connection.")
            self.respond("425 Can't open data connection.")
            # The client drops this data connection: no reply for that.
            channel = self.data_channel
            if channel is not None:
                channel.handle_close = channel.close

        def ftp_LIST(self, path):
            self._last_cmd = "LIST"
            if mode == "425" and self._first_time():
                return self._refuse_data()
            return super().ftp_LIST(path)

        def ftp_RETR(self, file):
            self._last_cmd = "RETR"
            if mode == "425" and self._first_time():
                return self._refuse_data()
            if mode == "first-4xx" and self._first_time():
                return self.respond("450 Try again later.")
            if mode == "silent-150":
                return self.respond("150 Opening data connection.")
            if mode == "late-data":
                self.respond("150 Opening data connection.")
                self.ioloop.call_later(1.5, super().ftp_RETR, file)
                return file
            return super().ftp_RETR(file)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root)
    authorizer.add_user("joe", "pw", args.root, perm="elr")
    Handler.authorizer = authorizer
    Handler.banner = "Scripted peer ready"
    Handler._last_cmd = ""
    server = FTPServer(("127.0.0.1", args.port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

"""vexad's start-up: the command-line options, the foreground and detached
server, the process-id file, -restart and the parent's user."""
import os
import pwd
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2eutil  # noqa: E402
from e2eutil import (VexadServer, alive, http_request, proc_stat, read_logs, start_detached, stop, vexad_conf,  # noqa: E402
                     wait_for, wait_port)

VEXAD = e2eutil.program("vexad")
REPLY = b"HTTP/1.0 "  # any complete answer: what it says is tested elsewhere


def run(args, cwd, env=None, timeout=20):
    return subprocess.run([VEXAD] + args, cwd=cwd, capture_output=True, timeout=timeout, env=env,
                          stdin=subprocess.DEVNULL)


def read_pid(root):
    with open(os.path.join(root, "logs", "vexad-pid")) as f:
        return int(f.read().strip())


class Options(unittest.TestCase):
    def test_option_table(self):
        with e2eutil.TempDir() as root:
            conf = vexad_conf(root)
            cache = os.path.join(root, "cache")
            os.mkdir(cache)
            # A collector started as root works as nobody: the cache is its to write.
            os.chmod(root, 0o711)
            os.chmod(cache, 0o777)
            missing = os.path.join(root, "no-such-dir")
            cases = [
                # arguments, exit status, text on standard error, text on standard output
                (["-version"], 0, "", "Zent VEXA Hypertext Server os2, libkiv 2.17\n"),
                (["-v", "-version"], 0, "............ This is Zent-VEXAD, version os2, using libkiv version 2.17", "Zent"),
                (["-vc", "-version"], 0, "CacheTrace.. On\n", "Zent"),
                (["-a"], 1, "-a option is no longer supported -- use -p", ""),
                (["-R"], 1, "-R option is no longer supported\n", ""),
                (["-r", conf, "-p", "0"], 1, "Invalid param to -p option: 0", ""),
                (["-r", conf, "-p", "abc"], 1, "Invalid param to -p option: abc", ""),
                (["-r", conf, "-p", "65536"], 1, "Invalid param to -p option: 65536", ""),
                (["-r", conf, "-p", "-8080"], 1, "Invalid param to -p option", ""),
                (["-r", conf, "-p"], 1, "ERROR....... No parameter for -p option\n", ""),
                # A document directory that is none: no inetd run on standard input.
                ([missing], 1, "Document directory %s: No such file or directory\n" % missing, ""),
                ([conf], 1, "Document directory %s: Not a directory\n" % conf, ""),
                (["-r", os.path.join(root, "missing.conf")], 1, "Can't open configuration file %s/missing.conf" % root,
                 ""),
                (["-r", conf, "-dbx"], 252, "ERROR....... bad -d option -dbx\n", ""),
                (["-r", conf, "-debug"], 252, "ERROR....... bad -d option -debug\n", ""),
                (["-r", conf, "-zzz"], 1, "Unknown command line option: -zzz\n", ""),
                (["-r", conf, "/a", "/b"], 1, "Extra parameter: /b\n", ""),
                (["-r", conf, "-gc_only"], 255, "ERROR: Cache root not specified when started in gc-only mode\n", ""),
                (["-r", conf, "-gc_only", "-restart"], 255, "Cache root not specified", ""),
                (["-r", conf, "-gcx", "-cacheroot", cache], 0, "", ""),
                (["-r", conf, "-cachexyz", cache, "-gc"], 0, "", ""),
                (["-r", conf, "-restart"], 1, "Error....... Can't open pid file %s/logs/vexad-pid\n" % root, ""),
                # No port: inetd mode on standard input, which is empty.
                (["-r", conf, "-l"], 0, "ERROR....... No parameter for -l option\n", ""),
                (["-r", conf, "-newlog"], 0, "ERROR....... No parameter for -l option\n", ""),
                (["-r", conf, "-oldlog"], 0, "ERROR....... No parameter for -l option\n", ""),
                (["-r", conf, "-errlog"], 0, "ERROR....... No parameter for -errlog option\n", ""),
                # The other options that take a word do nothing as the last one.
                (["-r", conf, "-nolog"], 0, "", ""),
                (["-r", conf, "-disable"], 0, "", ""),
                (["-r", conf, "-enable"], 0, "", ""),
                (["-r", conf, "-cacheroot"], 0, "", ""),
                (["-r", conf, "-r"], 1, "ERROR....... No parameter for -r option\n", ""),
                # Traces of the options, under -v.
                (["-vv", "-version"], 0, "............ This is Zent-VEXAD, version os2, using libkiv version 2.17", "Zent"),
                (["-v", "-setuid", "-version"], 0, "Option...... SETUID feature on\n", "Zent"),
                (["-v", "-cacheroot", "/c", "-version"], 0, 'Cache root.. "/c"\n', "Zent"),
                (["-v", "-gc", "-version"], 0, "gc-only mode\n", "Zent"),
                (["-v", "-disable", "GET", "-enable", "PUT", "-version"], 0, "Disabled.... GET\nEnabled..... PUT\n",
                 "Zent"),
                (["-v", "-gmt", "-localtime", "-version"], 0, "Logging..... in GMT\nLogging..... in local time\n",
                 "Zent"),
                # Words are taken in order: -version ends start-up where it stands.
                (["-version", "-zzz"], 0, "", "Zent"),
                (["-version", "-r", os.path.join(root, "missing.conf")], 0, "", "Zent"),
                (["-zzz", "-version"], 1, "Unknown command line option: -zzz\n", ""),
                (["-a", "-version"], 1, "-a option is no longer supported -- use -p", ""),
                (["-v", "-zzz"], 1, "This is Zent-VEXAD", ""),
                # An option that takes a word takes the next one, whatever it is.
                (["-nolog", "-zzz", "-version"], 0, "", "Zent"),
                (["-disable", "-zzz", "-version"], 0, "", "Zent"),
                (["-enable", "-zzz", "-version"], 0, "", "Zent"),
                (["-cacheroot", "-zzz", "-version"], 0, "", "Zent"),
                (["-l", "-zzz", "-version"], 0, "", "Zent"),
                (["-newlog", "-zzz", "-version"], 0, "", "Zent"),
                (["-oldlog", "-zzz", "-version"], 0, "", "Zent"),
                (["-errlog", "-zzz", "-version"], 0, "", "Zent"),
                (["-r", conf, "-p", "-version"], 1, "Invalid param to -p option: -version", ""),
                (["-r", "-version"], 1, "Can't open configuration file -version\n", ""),
            ]
            # Neither -r nor a directory, and no default file: nothing to
            # serve. The default file is named for the test alone, so that
            # these rows run where /etc/vexad.conf exists.
            default = os.path.join(root, "no-default.conf")
            said = "VEXAD ERROR: No configuration: %s cannot be read.\nGive one with -r FILE" % default
            cases += [([], 1, said, ""), (["-restart"], 1, said, ""), (["-cacheroot", cache, "-gc_only"], 1, said, "")]
            env = dict(os.environ, VEXAD_DEFAULT_CONFIG=default)
            for args, status, err, out in cases:
                with self.subTest(args=args):
                    result = run(args, root, env=env)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(err, result.stderr.decode())
                    self.assertIn(out, result.stdout.decode())

    def test_a_line_that_decides_how_the_server_runs_stops_start_up(self):
        # The port (read as -p is), the server type, the users, the log and
        # pid files: a value missing, a word too many, or a value that
        # cannot be. A message with the file and line, exit status 1, and
        # no server on another port (none on standard input either).
        cases = [
            ("Port 99999", "Invalid param to Port directive: 99999"),
            ("Port 0", "Invalid param to Port directive: 0"),
            ("Port abc", "Invalid param to Port directive: abc"),
            ("Port", "Insufficient parameters for directive: Port"),
            ("Port 23470 23471", "Too many values for directive, it takes 1: port 23470 23471"),
            ("ServerType cluster", "Invalid ServerType: cluster"),
            ("UserId no-such-user-vx", "User not found: no-such-user-vx"),
            ("GroupId no-such-group-vx", "Group not found: no-such-group-vx"),
            ("AccessLog", "Insufficient parameters for directive: AccessLog"),
            ("PidFile logs/a logs/b", "Too many values for directive, it takes 1: pidfile logs/a logs/b"),
            # A setup written inline whose '}' never comes: told at its '{'.
            ("Protect /p/* {", "Protection setup not closed: no '}' before the end of the file after protect /p/* {"),
            ("Protection staff {",
             "Protection setup not closed: no '}' before the end of the file after protection staff {"),
            # Logs that cannot be opened, at the line that names them.
            ("AccessLog @ROOT@/no-dir/access",
             "Can't open log file: @ROOT@/no-dir/access.@DATE@ (No such file or directory)"),
            ("ErrorLog @ROOT@/no-dir/error",
             "Can't open error log: @ROOT@/no-dir/error.@DATE@ (No such file or directory)"),
            # The parent's user and group: names the system knows, the group with its user.
            ("ParentUserId no-such-user-vx", "User not found: no-such-user-vx"),
            ("ParentGroupId no-such-group-vx", "Group not found: no-such-group-vx"),
            ("ParentGroupId root", "ParentGroupId without ParentUserId: give the user the parent becomes too: root"),
            # Where Pass and Exec serve from, and the server root, are directories.
            ("Pass /x/* /etc/passwd/*", "Rule target is not a directory (/etc/passwd/ is under a file): "
                                        "pass /x/* /etc/passwd/*"),
            ("Exec /cgi-bin/* cgi-bin/*", "Rule target is not a full path name (begin it with /): "
                                          "exec /cgi-bin/* cgi-bin/*"),
            ("ServerRoot /etc/passwd", "ServerRoot is not a directory: serverroot /etc/passwd"),
        ]
        for line, message in cases:
            for extra in ([], ["-p", str(e2eutil.free_port())]):
                with self.subTest(line=line, extra=extra), e2eutil.TempDir() as root:
                    date = time.strftime("%b%d%y", time.gmtime())
                    conf = vexad_conf(root, lines=[line.replace("@ROOT@", root)])
                    result = run(["-nobg", "-r", conf] + extra, root, timeout=15)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    told = message.replace("@ROOT@", root).replace("@DATE@", date)
                    self.assertIn("%s line 7: %s\n" % (conf, told), result.stderr.decode("latin-1"))
                    self.assertFalse(os.path.exists(os.path.join(root, "logs", "vexad-pid")))
        # -restart and -gc_only do not act on such a file either: -restart
        # would signal whatever the process-id file in force names, not the
        # server the broken line meant.
        # An inline setup left open swallows the PidFile line after it.
        for lines, message in ((["PidFile"], "line 7: Insufficient parameters for directive: PidFile"),
                               (["Protect /p/* {", "PidFile logs/other-pid"],
                                "line 7: Protection setup not closed: no '}' before the end of the file after "
                                "protect /p/* {"),
                               (["Protection staff {", "PidFile logs/other-pid"],
                                "line 7: Protection setup not closed: no '}' before the end of the file after "
                                "protection staff {")):
            with self.subTest(lines=lines), e2eutil.TempDir() as root:
                conf = vexad_conf(root, lines=lines)
                bystander = subprocess.Popen(["sleep", "60"])
                try:
                    for name in ("vexad-pid", "other-pid"):
                        with open(os.path.join(root, "logs", name), "w") as f:
                            f.write("%d\n" % bystander.pid)
                    for mode in (["-restart"], ["-cacheroot", root, "-gc_only"]):
                        result = run(["-r", conf] + mode, root, timeout=15)
                        self.assertEqual(result.returncode, 1, result.stderr)
                        self.assertIn("%s %s\n" % (conf, message), result.stderr.decode("latin-1"))
                    self.assertIsNone(bystander.poll())
                finally:
                    bystander.kill()
                    bystander.wait()

    def test_options_and_files_apply_in_order(self):
        # The -r file says local time (-0500 here); -gmt before it loses,
        # -gmt after it wins. The ignored directory word logs a warning.
        env = dict(os.environ, TZ="EST5")
        for order, zone in ((["-gmt", "-r", "CONF"], "-0500"), (["-r", "CONF", "-gmt"], "+0000")):
            with self.subTest(order=order), e2eutil.TempDir() as root:
                conf = vexad_conf(root, ["LogTime LocalTime"])
                args = [conf if a == "CONF" else a for a in order] + [root]
                proc, _ = e2eutil.start_vexad(args, root, os.path.join(root, "logs", "vexad-pid"), env=env,
                                              stderr=subprocess.DEVNULL)
                try:
                    log = read_logs(root)
                    self.assertRegex(log, r"\[\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d %s\] Warning: -r specified so dir "
                                     r"param ignored: %s" % (re.escape(zone), re.escape(root)))
                finally:
                    e2eutil.stop_vexad(proc)

    def test_what_options_do_to_a_request(self):
        # Each case runs an inetd server on one request: the options before
        # and after the -r file (read where it stands, so that what comes
        # after it wins), the file's own lines, the request and what the
        # reply and the logs then show. CONF stands for the file, LOG for a
        # log name of the case's own.
        get = b"GET / HTTP/1.0\r\n\r\n"
        listing = b"GET /sub/ HTTP/1.0\r\n\r\n"
        common = r'^127\.0\.0\.1 - - \[[^]]+\] "GET / HTTP/1\.0" 200 \d+$'
        old = r"^\w\w\w \w\w\w [ \d]\d \d\d:\d\d:\d\d \d{4} 127\.0\.0\.1 GET / HTTP/1\.0$"

        def readme_at(where):
            def check(reply, logs):
                at, entry = reply.find(b"readme text"), reply.find(b"f.txt")
                self.assertGreater(entry, 0, reply)
                self.assertEqual({"none": at < 0, "top": 0 < at < entry, "bottom": at > entry}[where], True, reply)
            return check

        def reply_starts(text):
            return lambda reply, logs: self.assertTrue(reply.startswith(text), reply[:300])

        def access_line(pattern, name="access", zone=None):
            def check(reply, logs):
                lines = logs(name).splitlines()
                self.assertEqual(len(lines), 1, logs(name))
                self.assertRegex(lines[0], pattern)
                if zone:
                    self.assertIn(" %s]" % zone, lines[0])
            return check

        def error_log_holds(text, name="error"):
            return lambda reply, logs: self.assertIn(text, logs(name))

        def no_access_line(reply, logs):
            self.assertTrue(reply.startswith(b"HTTP/1.0 200 "), reply[:300])
            self.assertEqual(logs("access"), "")

        cases = [
            # (before -r, after -r, the file's lines, request, check)
            ([], ["-nolog", "127.0.0.*"], [], get, no_access_line),
            (["-nolog", "127.0.0.*"], [], [], get, no_access_line),
            ([], ["-nodns"], [], get, access_line(common)),
            ([], [], [], b"DELETE / HTTP/1.0\r\n\r\n", reply_starts(b"HTTP/1.0 403 Method DELETE is disabled")),
            ([], ["-enable", "DELETE"], [], b"DELETE / HTTP/1.0\r\n\r\n", lambda reply, logs: (
                self.assertTrue(reply.startswith(b"HTTP/1.0 "), reply), self.assertNotIn(b"disabled", reply))),
            ([], ["-disable", "GET"], [], get, reply_starts(b"HTTP/1.0 403 Method GET is disabled on this server")),
            ([], ["-disable", "get"], [], get, error_log_holds("Invalid method to disable: get")),
            ([], ["-enable", "NOPE"], [], get, error_log_holds("Invalid method to enable: NOPE")),
            ([], ["-nodns", "-l", "LOG"], [], get, access_line(common, "other")),
            ([], ["-nodns", "-newlog", "LOG"], [], get, access_line(common, "other")),
            ([], ["-oldlog", "LOG"], [], get, access_line(old, "other")),
            # The file names the log; the format it leaves as it was.
            (["-oldlog", "LOG"], [], [], get, access_line(old)),
            ([], ["-errlog", "LOG"], [], b"GET /none HTTP/1.0\r\n\r\n", error_log_holds("/none", "other")),
            ([], ["-oldlog"], [], get, error_log_holds("No parameter for -l/-newlog/-oldlog option")),
            ([], ["-errlog"], [], get, error_log_holds("No parameter for -errlog option")),
            ([], ["-gmt"], ["LogTime LocalTime"], get, access_line(r"GET", zone="+0000")),
            (["-gmt"], [], ["LogTime LocalTime"], get, access_line(r"GET", zone="-0500")),
            ([], ["-localtime"], ["LogTime GMT"], get, access_line(r"GET", zone="-0500")),
            (["-localtime"], [], ["LogTime GMT"], get, access_line(r"GET", zone="+0000")),
            ([], ["-dn"], [], listing, reply_starts(b"HTTP/1.0 403 ")),
            ([], ["-dny"], [], listing, reply_starts(b"HTTP/1.0 200 ")),
            ([], ["-dt"], [], listing, readme_at("top")),
            ([], ["-db"], [], listing, readme_at("bottom")),
            ([], ["-dr"], [], listing, readme_at("none")),
            ([], ["-dbt"], [], listing, readme_at("top")),
            ([], ["-d", "-dtb"], [], listing, readme_at("bottom")),
            ([], ["-dt"], ["DirReadme bottom"], listing, readme_at("top")),
            (["-dt"], [], ["DirReadme bottom"], listing, readme_at("bottom")),
            # An off-word turns user directories off: no directory named so is looked for.
            ([], [], ["UserDir Off"], b"GET /~root/x HTTP/1.0\r\n\r\n", reply_starts(b"HTTP/1.0 403 ")),
            ([], [], ["UserDir public_html", "UserDir None"], b"GET /~root/x HTTP/1.0\r\n\r\n",
             reply_starts(b"HTTP/1.0 403 ")),
            ([], [], ["UserDir public_html"], b"GET /~root/x HTTP/1.0\r\n\r\n", reply_starts(b"HTTP/1.0 404 ")),
        ]
        env = dict(os.environ, TZ="EST5")
        for before, after, lines, request, check in cases:
            with self.subTest(args=before + after, lines=lines, request=request), e2eutil.TempDir() as root:
                e2eutil.readable_to_all(root)
                conf = vexad_conf(root, lines)
                os.makedirs(os.path.join(root, "docs", "sub"))
                for name, text in (("README", "readme text\n"), ("f.txt", "a file\n")):
                    with open(os.path.join(root, "docs", "sub", name), "w") as f:
                        f.write(text)
                log = os.path.join(root, "logs", "other")
                args = [log if a == "LOG" else a for a in before + ["-r", conf] + after]
                reply = serve_inetd(args, root, request, env=env)
                check(reply, lambda name: read_logs(root, name))

    def test_the_port_of_p_wins_over_the_files_port(self):
        # Whichever comes first, the server listens on the port -p names.
        for order in (["-p", "PORT", "-r", "CONF"], ["-r", "CONF", "-p", "PORT"]):
            with self.subTest(order=order), e2eutil.TempDir() as root:
                conf = vexad_conf(root, ["Port %d" % e2eutil.free_port()])

                def launch(port):
                    args = [str(port) if a == "PORT" else conf if a == "CONF" else a for a in order]
                    return subprocess.Popen([VEXAD, "-nobg"] + args, cwd=root, stdin=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)

                proc, port = e2eutil.start_on_free_port(launch)
                try:
                    self.assertIsNotNone(port)
                    self.assertIn(REPLY, http_request(port))
                finally:
                    e2eutil.stop_vexad(proc)

    def test_inetd_modes(self):
        # No port; ServerType inetd over -p: each serves the connection on
        # standard input and exits with 0.
        for extra_conf, args in (([], []), (["ServerType inetd"], ["-p", "PORT"])):
            with self.subTest(args=args), e2eutil.TempDir() as root:
                port = e2eutil.free_port()
                conf = vexad_conf(root, extra_conf)
                args = ["-r", conf] + [str(port) if a == "PORT" else a for a in args]
                reply = serve_inetd(args, root)
                self.assertIn(REPLY, reply)
                self.assertFalse(os.path.exists(os.path.join(root, "logs", "vexad-pid")))

    def test_a_connection_on_standard_input_is_served_whatever_the_port_says(self):
        # The guide's inetd line with a configuration that names a port (or
        # -p): the connection is served, and no standalone server is left
        # on that port or in the process-id file.
        for extra_conf, args in ((["Port PORT"], []), ([], ["-p", "PORT"]), (["Port PORT"], ["-p", "PORT"])):
            with self.subTest(conf=extra_conf, args=args), e2eutil.TempDir() as root:
                port = e2eutil.free_port()
                conf = vexad_conf(root, [line.replace("PORT", str(port)) for line in extra_conf])
                args = ["-r", conf] + [str(port) if a == "PORT" else a for a in args]
                try:
                    reply = serve_inetd(args, root)
                    self.assertIn(REPLY, reply)
                    self.assertFalse(os.path.exists(os.path.join(root, "logs", "vexad-pid")))
                    # A detached server would have bound the port before the starter ended.
                    self.assertFalse(accepts(port))
                finally:
                    left = command_line_pid([VEXAD] + args)
                    if left:
                        os.kill(left, signal.SIGKILL)

    def test_a_connection_on_standard_input_is_refused_to_a_standalone_server(self):
        # ServerType StandAlone says it is no inetd server: said in the
        # error log, and nothing is left running.
        with e2eutil.TempDir() as root, socket.socket() as listener:
            port = e2eutil.free_port()
            conf = vexad_conf(root, ["ServerType StandAlone", "Port %d" % port])
            listener.bind((e2eutil.HOST, 0))
            listener.listen(1)
            with socket.create_connection(listener.getsockname(), timeout=10) as client:
                conn, _ = listener.accept()
                with conn:
                    proc = subprocess.Popen([VEXAD, "-r", conf], cwd=root, stdin=conn, stdout=conn,
                                            stderr=subprocess.DEVNULL)
                try:
                    self.assertEqual(proc.wait(timeout=10), 1)
                finally:
                    stop(proc)
                self.assertIn("Standard input is a connection, as from inetd, but ServerType is StandAlone: write "
                              "ServerType inetd to serve from inetd", read_logs(root))
                self.assertFalse(os.path.exists(os.path.join(root, "logs", "vexad-pid")))
                self.assertFalse(accepts(port))

    def test_inetd_names_carry_the_port_of_the_connection(self):
        # The connection comes to a port that is not 80: a directory's
        # redirection and a listing's icons name that port, unless Port
        # names the one clients are to use.
        for extra_conf, named in (([], "CONN"), (["ServerType inetd", "Port 8123"], "8123")):
            with self.subTest(conf=extra_conf), e2eutil.TempDir() as root:
                e2eutil.readable_to_all(root)
                conf = vexad_conf(root, extra_conf)
                sub = os.path.join(root, "docs", "sub")
                os.makedirs(sub)
                with open(os.path.join(sub, "f.txt"), "w") as f:
                    f.write("a file\n")
                e2eutil.readable_to_all(os.path.join(root, "docs"), sub)
                os.chmod(os.path.join(sub, "f.txt"), 0o644)

                def names(request):
                    reply, port = serve_inetd(["-r", conf], root, request, with_port=True)
                    self.assertNotEqual(port, 80)
                    return reply, "http://127.0.0.1:%s/" % (port if named == "CONN" else named)

                reply, prefix = names(b"GET /sub HTTP/1.0\r\n\r\n")
                self.assertIn(("\r\nLocation: %ssub/\r\n" % prefix).encode(), reply)
                listing, prefix = names(b"GET /sub/ HTTP/1.0\r\n\r\n")
                self.assertTrue(listing.startswith(b"HTTP/1.0 200 "), listing[:300])
                icons = re.findall(rb'<IMG\b[^>]*\bSRC="([^"]+)"', listing, re.I)
                self.assertTrue(icons, listing)
                for icon in icons:
                    self.assertTrue(icon.startswith((prefix + "vexad-internal-icons/").encode()), icon)

    def test_inetd_server_bounds_a_client_body(self):
        # A body shorter than its length ends under InputTimeOut in an inetd
        # server too: the script that waits for it is ended, and the client
        # is told why.
        with e2eutil.TempDir() as root:
            e2eutil.readable_to_all(root)
            cgi = os.path.join(root, "cgi-bin")
            os.mkdir(cgi)
            reader = os.path.join(cgi, "reader")
            with open(reader, "w") as f:
                f.write("#!/bin/sh\ncat >/dev/null\nprintf 'Content-Type: text/plain\\r\\n\\r\\nread'\n")
            os.chmod(reader, 0o755)
            conf = vexad_conf(root, ["InputTimeOut 1"], rules=["Exec /cgi-bin/* %s/*" % cgi])
            started = time.monotonic()
            reply = serve_inetd(["-r", conf], root,
                                b"POST /cgi-bin/reader HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc")
            self.assertTrue(reply.startswith(b"HTTP/1.0 408 "), reply[:300])
            self.assertLess(time.monotonic() - started, 10)


def accepts(port):
    """Whether something accepts connections on 127.0.0.1:port now."""
    try:
        with socket.create_connection((e2eutil.HOST, port), timeout=2):
            return True
    except OSError:
        return False


def serve_inetd(args, root, request=b"GET / HTTP/1.0\r\n\r\n", env=None, with_port=False):
    """Runs vexad as inetd would, with an accepted connection as standard
    input and output, and returns what the client received (and the port
    the connection came to, with_port)."""
    with socket.socket() as listener:
        listener.bind((e2eutil.HOST, 0))
        listener.listen(1)
        client = socket.create_connection(listener.getsockname(), timeout=10)
        conn, _ = listener.accept()
        with client, conn:
            proc = subprocess.Popen([VEXAD] + args, cwd=root, stdin=conn, stdout=conn,
                                    stderr=subprocess.DEVNULL, env=env)
            conn.close()
            try:
                client.sendall(request)
                reply = e2eutil.receive_all(client)
                assert proc.wait(timeout=10) == 0
                return (reply, listener.getsockname()[1]) if with_port else reply
            finally:
                stop(proc)


class Foreground(unittest.TestCase):
    def test_start_serve_ignore_term_and_stop(self):
        with VexadServer() as server:
            proc, root = server.proc, server.root
            self.assertIn(REPLY, http_request(server.port))
            self.assertEqual(read_pid(root), proc.pid)
            self.assertTrue(os.path.exists(os.path.join(root, "logs", "access.") + time.strftime("%b%d%y", time.gmtime())))
            # A server in the foreground ignores SIGTERM: once it is no longer
            # pending, the server still runs and serves.
            proc.send_signal(signal.SIGTERM)
            self.assertTrue(wait_for(lambda: proc.poll() is not None or signal.SIGTERM not in pending_signals(proc.pid)))
            self.assertIsNone(proc.poll())
            self.assertIn(REPLY, http_request(server.port))
            proc.send_signal(signal.SIGINT)
            self.assertEqual(proc.wait(timeout=10), -signal.SIGINT)
            # The process-id file went with the server.
            self.assertFalse(os.path.exists(os.path.join(root, "logs", "vexad-pid")))

    def test_the_pid_file_goes_with_the_server_unless_another_wrote_it(self):
        # INT and a crash end the server; the file goes with it, unless
        # another server started since wrote its own id there: the file is
        # that one's then.
        cases = [
            # (signal, how the server ends, another id in the file)
            (signal.SIGINT, -signal.SIGINT, False),
            (signal.SIGSEGV, -signal.SIGABRT, False),
            (signal.SIGINT, -signal.SIGINT, True),
            (signal.SIGSEGV, -signal.SIGABRT, True),
        ]
        for sig, ended, other in cases:
            with self.subTest(signal=sig, other=other), VexadServer() as server:
                pidfile = os.path.join(server.root, "logs", "vexad-pid")
                if other:
                    with open(pidfile, "w") as f:
                        f.write("%d\n" % os.getpid())
                server.proc.send_signal(sig)
                self.assertEqual(server.proc.wait(timeout=10), ended)
                if other:
                    self.assertEqual(read_pid(server.root), os.getpid())
                else:
                    self.assertFalse(os.path.exists(pidfile))

    def test_the_start_helper_soon_gives_up_on_a_server_that_writes_no_pid_file(self):
        with e2eutil.TempDir() as root:
            conf = vexad_conf(root)
            began = time.monotonic()
            with self.assertRaises(AssertionError):
                e2eutil.start_vexad(["-r", conf], root, os.path.join(root, "never", "vexad-pid"),
                                    stderr=subprocess.DEVNULL)
            self.assertLess(time.monotonic() - began, 20)

    def test_port_in_use(self):
        with e2eutil.TempDir() as root, socket.socket() as taken:
            taken.bind((e2eutil.HOST, 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            result = run(["-nobg", "-p", str(port), "-r", vexad_conf(root)], root)
            self.assertEqual(result.returncode, 256 - 98)  # -EADDRINUSE
            self.assertIn("VEXAD ERROR: Bad setup: Can't bind and listen on port.\n", result.stderr.decode())
            self.assertIn("Reason: port %d: Address already in use\n" % port, result.stderr.decode())
            self.assertIn("Can't bind and listen on port (maybe vexad already running)", read_logs(root))
            self.assertIn("Can't listen on port %d: Address already in use" % port, read_logs(root))

    def test_planted_link_at_pid_file_is_not_written_through(self):
        def plant(root):
            with open(os.path.join(root, "victim"), "w") as f:
                f.write("keep\n")
            os.symlink(os.path.join(root, "victim"), os.path.join(root, "logs", "vexad-pid"))

        with VexadServer(prepare=plant) as server:
            pidfile = os.path.join(server.root, "logs", "vexad-pid")
            self.assertFalse(os.path.islink(pidfile))
            self.assertEqual(os.stat(pidfile).st_mode & 0o777, 0o644)
            self.assertEqual(read_pid(server.root), server.proc.pid)
            with open(os.path.join(server.root, "victim")) as f:
                self.assertEqual(f.read(), "keep\n")


def pending_signals(pid):
    """The signals sent to a process and not yet delivered."""
    with open("/proc/%d/status" % pid) as f:
        status = f.read()
    mask = 0
    for field in ("SigPnd", "ShdPnd"):
        mask |= int(re.search(r"^%s:\s*([0-9a-f]+)$" % field, status, re.M).group(1), 16)
    return {n for n in range(1, 64) if mask & (1 << (n - 1))}


class Detached(unittest.TestCase):
    def test_detached_server_and_sigterm(self):
        with e2eutil.TempDir() as root:
            conf = vexad_conf(root)
            port, starter = start_detached(root, conf)
            self.assertEqual(starter.returncode, 0)
            pid = None
            try:
                pid = e2eutil.wait_pid_file(os.path.join(root, "logs", "vexad-pid"))
                self.assertIsNotNone(pid)
                self.assertTrue(wait_port(port))
                state, _, group, session = proc_stat(pid)
                self.assertEqual((group, session), (pid, pid))  # its own session without a terminal
                self.assertEqual(os.readlink("/proc/%d/cwd" % pid), "/")
                with open("/proc/%d/status" % pid) as f:
                    self.assertIn("Umask:\t0022", f.read())
                self.assertIn(REPLY, http_request(port))
                # A serving child waits for its request; SIGTERM ends it too.
                slow = socket.create_connection((e2eutil.HOST, port), timeout=10)
                child = e2eutil.serving_child(pid, port, slow)
                os.kill(pid, signal.SIGTERM)
                self.assertTrue(wait_for(lambda: not alive(pid) and not alive(child)))
                self.assertEqual(slow.recv(100), b"")
                slow.close()
                self.assertFalse(os.path.exists(os.path.join(root, "logs", "vexad-pid")))
            finally:
                if pid and alive(pid):
                    os.kill(pid, signal.SIGKILL)

    def test_sigterm_ends_the_scripts_with_the_server(self):
        # A script leads a process group of its own, with a child in it.
        # SIGTERM to the parent ends the server, the serving child, the
        # script and its child; SIGTERM to the serving child ends it, the
        # script and its child (and the parent too, unless the child has
        # become a user that may not signal it). Either way the request
        # gets its access-log line.
        for target in ("parent", "serving child"):
            with self.subTest(target=target), e2eutil.TempDir() as root:
                e2eutil.readable_to_all(root)
                marks = os.path.join(root, "marks")
                cgi = os.path.join(root, "cgi-bin")
                os.makedirs(marks)
                os.makedirs(cgi)
                os.chmod(marks, 0o1777)
                with open(os.path.join(cgi, "stay"), "w") as f:
                    f.write("#!/bin/sh\nsleep 300 &\necho $! > %s/child\necho $$ > %s/script\nwait\n"
                            % (marks, marks))
                os.chmod(os.path.join(cgi, "stay"), 0o755)
                conf = vexad_conf(root, rules=["Exec /cgi-bin/* %s/*" % cgi])
                port, starter = start_detached(root, conf)
                self.assertEqual(starter.returncode, 0, starter.stderr)
                pid = e2eutil.wait_pid_file(os.path.join(root, "logs", "vexad-pid"))
                self.assertIsNotNone(pid)
                left = []
                try:
                    self.assertTrue(wait_port(port))
                    client = socket.create_connection((e2eutil.HOST, port), timeout=10)
                    client.sendall(b"GET /cgi-bin/stay HTTP/1.0\r\n\r\n")
                    child = e2eutil.serving_child(pid, port, client)
                    for name in ("script", "child"):
                        noted = e2eutil.wait_pid_file(os.path.join(marks, name))
                        self.assertIsNotNone(noted, read_logs(root))
                        left.append(noted)
                    os.kill(pid if target == "parent" else child, signal.SIGTERM)
                    everything = ([pid] if target == "parent" else []) + [child] + left
                    self.assertTrue(wait_for(lambda: not any(alive(p) for p in everything), timeout=10),
                                    "still running: %s of %s" % ([p for p in everything if alive(p)], everything))
                    client.close()
                    logged = [line for line in read_logs(root, "access").splitlines() if "/cgi-bin/stay" in line]
                    self.assertEqual(len(logged), 1, read_logs(root, "access"))
                    self.assertIn('"GET /cgi-bin/stay HTTP/1.0" ', logged[0])
                finally:
                    for p in [pid] + left:
                        if alive(p):
                            os.kill(p, signal.SIGKILL)

    def test_configuration_mistakes_reach_standard_error_before_detaching(self):
        # Each names the file and line, and shows the line without its end.
        with e2eutil.TempDir() as root:
            conf = vexad_conf(root, lines=["CacheSiz 5", "CacheSize lots", "Linger maybe", "Pas /* /x/*\r",
                                           "Redirect /a", "Exec /cgi/*", "CacheSize -1M", "GcDailyGc 25:00",
                                           "Welcome a.html b.html", "Protect /p/* /p.setup no-such-user-vx"])
            port, starter = start_detached(root, conf)
            pid = None
            try:
                self.assertEqual(starter.returncode, 0, starter.stderr)
                pid = e2eutil.wait_pid_file(os.path.join(root, "logs", "vexad-pid"))
                said = starter.stderr.decode("latin-1")
                for line in ("%s line 7: Bad configuration directive: CacheSiz 5\n" % conf,
                             "%s line 8: Invalid byte count: cachesize lots\n" % conf,
                             "%s line 9: Invalid on/off value: linger maybe\n" % conf,
                             "%s line 10: Bad configuration directive: Pas /* /x/*\n" % conf,
                             "%s line 11: Rule without its target: redirect /a\n" % conf,
                             "%s line 12: Rule without its target: exec /cgi/*\n" % conf,
                             "%s line 13: Invalid byte count: cachesize -1M\n" % conf,
                             "%s line 14: Invalid daily gc time spec: 25:00\n" % conf,
                             "%s line 15: Too many values for directive, it takes 1: welcome a.html b.html\n" % conf,
                             "%s line 16: User not found: no-such-user-vx\n" % conf):
                    self.assertIn(line, said)
                    self.assertIn(line, read_logs(root))
            finally:
                if pid and alive(pid):
                    os.kill(pid, signal.SIGTERM)
                    wait_for(lambda: not alive(pid))

    def test_rules_that_cannot_work_as_written_are_told_and_the_server_starts(self):
        # A protection guards a name as the walk through the rules reaches
        # it: the Map after it leads /p2/ past it, as the rules say, and is
        # told. A template written escaped, a word cut by '#' and a target's
        # query are told too; each rule is kept as it was read.
        with e2eutil.TempDir() as root:
            e2eutil.readable_to_all(root)
            with open(os.path.join(root, "p.setup"), "w") as f:
                f.write("AuthType: Basic\nServerId: P\nPasswordFile: %s/passwd\nGetMask: alice\n" % root)
            conf = vexad_conf(root, rules=["Protect /private/* %s/p.setup" % root, "Map /p2/* /private/*",
                                           "Fail /a%20b.txt", "Fail /h#x.txt", "Map /q/* http://h/s?q=*"])
            os.makedirs(os.path.join(root, "docs", "private"))
            with open(os.path.join(root, "docs", "private", "plan.txt"), "w") as f:
                f.write("the plan\n")
            e2eutil.readable_to_all(root)
            port, starter = start_detached(root, conf)
            pid = None
            try:
                self.assertEqual(starter.returncode, 0, starter.stderr)
                pid = e2eutil.wait_pid_file(os.path.join(root, "logs", "vexad-pid"))
                said = starter.stderr.decode("latin-1")
                for line in ("%s line 7: Rule leads names past the earlier protect /private/* (%s line 6), which "
                             "judges a name only as the rules reach it: map /p2/* /private/*\n" % (conf, conf),
                             "%s line 8: Rule template holds the escape %%20, which no name matches: rules see "
                             "names decoded, so write the character itself (a blank as '\\ '): fail /a%%20b.txt\n"
                             % conf,
                             "%s line 9: Rule cut at '#', the rest of the line is a comment (match a '#' in a name "
                             "with '*'): fail /h#x.txt\n" % conf,
                             "%s line 10: Rule target holds a '?', which is taken as part of the path, not as a "
                             "query: map /q/* http://h/s?q=*\n" % conf):
                    self.assertIn(line, said)
                    self.assertIn(line, read_logs(root))
                self.assertTrue(http_request(port, b"GET /private/plan.txt HTTP/1.0\r\n\r\n").startswith(
                    b"HTTP/1.0 401 "))
                self.assertTrue(http_request(port, b"GET /p2/plan.txt HTTP/1.0\r\n\r\n").startswith(
                    b"HTTP/1.0 200 "))
            finally:
                if pid and alive(pid):
                    os.kill(pid, signal.SIGTERM)
                    wait_for(lambda: not alive(pid))

    def test_a_pid_file_or_cache_root_that_cannot_be_written_is_told_before_detaching(self):
        # The server starts all the same; the person starting it reads why
        # -restart will not find it, why nothing will be kept in the cache,
        # or why the pages of a tree will be refused.
        with e2eutil.TempDir() as root:
            e2eutil.readable_to_all(root)
            unwritable = os.path.join(root, "cache")
            os.mkdir(unwritable)
            # Serving children of a server run as root are nobody; others are the server's own user.
            os.chmod(unwritable, 0o755 if os.geteuid() == 0 else 0o555)
            missing = os.path.join(root, "no-cache")
            # A document tree and a script directory the serving processes may not enter.
            private = os.path.join(root, "private")
            os.mkdir(private)
            os.chmod(private, 0o700 if os.geteuid() == 0 else 0o000)
            cases = [
                (["PidFile no-dir/vexad-pid"],
                 "Can't open pid file for writing: %s/no-dir/vexad-pid (No such file or directory)" % root),
                (["CacheRoot %s" % unwritable], "Can't keep copies in cache root: %s (Permission denied" % unwritable),
                (["CacheRoot %s" % missing], "Can't keep copies in cache root: %s (No such file or directory" % missing),
                # A request there is refused, and the error log says why.
                (["Pass /private/* %s/*" % private], "Can't enter document tree: %s/ (Permission denied" % private,
                 "/private/x.html", "Permission denied: %s/x.html" % private),
                (["Exec /run/* %s/cgi/*" % private], "Can't enter script directory: %s/cgi/ (Permission denied" % private),
            ]
            for lines, message, *request in cases:
                with self.subTest(lines=lines):
                    # Rules go before the Pass rule that takes every path.
                    rules = [line for line in lines if line.startswith(("Pass ", "Exec "))]
                    conf = vexad_conf(root, lines=[line for line in lines if line not in rules], rules=rules)
                    port, starter = start_detached(root, conf)
                    pid = None
                    try:
                        self.assertEqual(starter.returncode, 0, starter.stderr)
                        command = [VEXAD, "-p", str(port), "-r", conf]
                        self.assertTrue(wait_for(lambda: command_line_pid(command) is not None))
                        pid = command_line_pid(command)
                        self.assertTrue(wait_port(port))
                        self.assertIn(message, starter.stderr.decode("latin-1"))
                        self.assertIn(message, read_logs(root))
                        if request:
                            path, logged = request
                            reply = http_request(port, b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
                            self.assertTrue(reply.startswith(b"HTTP/1.0 404 "), reply[:300])
                            self.assertTrue(wait_for(lambda: logged in read_logs(root)), read_logs(root))
                    finally:
                        if pid and alive(pid):
                            os.kill(pid, signal.SIGTERM)
                            wait_for(lambda: not alive(pid))
                    for name in os.listdir(os.path.join(root, "logs")):
                        os.unlink(os.path.join(root, "logs", name))


def command_line_pid(args):
    """The process whose command line is exactly `args`, or None."""
    wanted = "\0".join(args).encode() + b"\0"
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if f.read() == wanted:
                        return int(entry)
            except OSError:
                pass
    return None


class RelativeNames(unittest.TestCase):
    def test_relative_names_mean_what_they_meant_at_start(self):
        # A -r file and a document directory named relative to the directory
        # vexad starts in still lead there once the detached server works
        # from "/": its reloads read the same file, its rule serves docs/.
        cases = [
            # (arguments after -p PORT, the reload's -restart arguments or None)
            (["-r", "vexad.conf"], ["-restart", "-r", "vexad.conf"]),
            (["docs"], None),
        ]
        for args, restart in cases:
            with self.subTest(args=args), e2eutil.TempDir() as root:
                vexad_conf(root)
                e2eutil.readable_to_all(root)
                for _ in range(5):  # a port taken since free_port() is tried again
                    port = e2eutil.free_port()
                    command = [VEXAD, "-p", str(port)] + args
                    starter = subprocess.run(command, cwd=root, timeout=10, stdin=subprocess.DEVNULL,
                                             capture_output=True)
                    if starter.returncode != e2eutil.PORT_IN_USE:
                        break
                pid = None
                try:
                    self.assertEqual(starter.returncode, 0)
                    # Found by its command line: without -r its pid file is the shared /tmp one.
                    self.assertTrue(wait_for(lambda: command_line_pid(command) is not None))
                    pid = command_line_pid(command)
                    self.assertTrue(wait_port(port))
                    self.assertEqual(os.readlink("/proc/%d/cwd" % pid), "/")
                    if restart:
                        self.assertEqual(e2eutil.wait_pid_file(os.path.join(root, "logs", "vexad-pid")), pid)
                        result = run(restart, root)
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertTrue(wait_for(lambda: "Restart successful" in read_logs(root)), read_logs(root))
                    reply = http_request(port, b"GET /index.html HTTP/1.0\r\n\r\n")
                    self.assertTrue(reply.startswith(b"HTTP/1.0 200 "), reply[:200])
                    self.assertTrue(reply.endswith(b"hello\n"), reply[-200:])
                finally:
                    # Its command line names no file of the directory: ended here, whatever failed.
                    pid = pid or command_line_pid(command)
                    if pid and alive(pid):
                        os.kill(pid, signal.SIGKILL)


class RelativeServerRoot(unittest.TestCase):
    def test_the_pid_file_under_a_relative_server_root_goes_with_the_server(self):
        with e2eutil.TempDir() as root:
            conf = vexad_conf(root, ["ServerRoot ."])
            port, starter = start_detached(root, conf)
            self.assertEqual(starter.returncode, 0, starter.stderr)
            pidfile = os.path.join(root, "logs", "vexad-pid")
            pid = e2eutil.wait_pid_file(pidfile)
            try:
                self.assertIsNotNone(pid)
                self.assertTrue(wait_port(port))
                os.kill(pid, signal.SIGTERM)
                self.assertTrue(wait_for(lambda: not alive(pid)))
                self.assertFalse(os.path.exists(pidfile))
            finally:
                if pid and alive(pid):
                    os.kill(pid, signal.SIGKILL)


class Restart(unittest.TestCase):
    def test_restart_signals_the_running_server(self):
        with VexadServer() as server:
            result = run(["-restart", "-r", server.conf], server.root)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("Restarting.. vexad\n", result.stderr.decode())
            self.assertIn("Sending..... HUP signal to process %d\n" % server.proc.pid, result.stderr.decode())
            self.assertTrue(wait_for(lambda: "Restart successful" in server.log()))
            self.assertIn("SIGHUP caught - reloading configuration files", server.log())
            self.assertIn(REPLY, http_request(server.port))

    def test_a_reload_that_would_not_start_keeps_the_rules_under_load(self):
        # Clients ask all along. A file with a setup left open would drop
        # every rule after it: the reload is refused, every answer stays
        # 200, and the log says why and never that the restart succeeded.
        # Mended, the next reload is taken.
        with VexadServer(prepare=e2eutil.readable_to_all) as server:
            statuses = []
            done = threading.Event()

            def ask():
                while not done.is_set():
                    reply = http_request(server.port, b"GET /index.html HTTP/1.0\r\n\r\n")
                    statuses.append(reply[:12])

            askers = [threading.Thread(target=ask) for _ in range(3)]
            for t in askers:
                t.start()
            try:
                self.assertTrue(wait_for(lambda: len(statuses) >= 10))
                with open(server.conf) as f:
                    kept = f.read()
                with open(server.conf, "w") as f:
                    f.write("Protect /p/* {\n  ServerId: P\n" + kept)
                server.proc.send_signal(signal.SIGHUP)
                self.assertTrue(wait_for(lambda: "Restart failed" in server.log()), server.log())
                log = server.log()
                self.assertIn("%s line 1: Protection setup not closed: no '}' before the end of the file after "
                              "protect /p/* {\n" % server.conf, log)
                self.assertIn("Reload refused: a server would not start on these files; the configuration in "
                              "force is kept", log)
                self.assertNotIn("Restart successful", log)
                asked = len(statuses)
                self.assertTrue(wait_for(lambda: len(statuses) >= asked + 10))
                with open(server.conf, "w") as f:
                    f.write(kept)
                server.proc.send_signal(signal.SIGHUP)
                self.assertTrue(wait_for(lambda: "Restart successful" in server.log()), server.log())
                asked = len(statuses)
                self.assertTrue(wait_for(lambda: len(statuses) >= asked + 10))
            finally:
                done.set()
                for t in askers:
                    t.join(timeout=30)
            self.assertEqual(set(statuses), {b"HTTP/1.0 200"})

    def test_restart_refuses_what_it_cannot_trust(self):
        gone = subprocess.Popen(["true"])
        gone.wait()
        # A process that a pid file read loosely would signal.
        bystander = subprocess.Popen(["sleep", "120"])
        self.addCleanup(bystander.wait)
        self.addCleanup(bystander.kill)
        with e2eutil.TempDir() as root:
            conf = vexad_conf(root)
            pidfile = os.path.join(root, "logs", "vexad-pid")
            other = os.path.join(root, "other")

            def content(text):
                def make():
                    with open(pidfile, "w") as f:
                        f.write(text)
                return make

            def link():
                with open(other, "w") as f:
                    f.write("%d\n" % os.getpid())
                os.symlink(other, pidfile)

            def foreign_owner():
                content("%d\n" % os.getpid())()
                os.chown(pidfile, pwd.getpwnam("nobody").pw_uid, -1)

            cases = [
                (content("1\n"), "Can't read pid from"),
                (content("0\n"), "Can't read pid from"),
                (content("-1\n"), "Can't read pid from"),
                (content("junk\n"), "Can't read pid from"),
                # The number alone, as the server writes it.
                (content("%dx\n" % bystander.pid), "Can't read pid from"),
                (content("+%d\n" % bystander.pid), "Can't read pid from"),
                (content(" %d\n" % bystander.pid), "Can't read pid from"),
                (content("%d\n%d\n" % (bystander.pid, bystander.pid)), "Can't read pid from"),
                (content("%d\n" % (bystander.pid + 2 ** 32)), "Can't read pid from"),
                (content("%d\n" % gone.pid), "Error....... no such process\n"),
                # A server killed outright leaves its file; the number may
                # since name another program, which is never signalled.
                (content("%d\n" % bystander.pid), "is not a vexad (it runs sleep)"),
                (link, "Can't open pid file"),
            ]
            if os.geteuid() == 0:
                cases.append((foreign_owner, "is not a regular file owned by root or by you"))
            for make, message in cases:
                with self.subTest(message=message):
                    for path in (pidfile, other):
                        if os.path.lexists(path):
                            os.unlink(path)
                    make()
                    result = run(["-restart", "-r", conf], root)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(message, result.stderr.decode())
            self.assertIsNone(bystander.poll())


@unittest.skipUnless(os.geteuid() == 0, "switching the parent's user needs root")
class ParentUser(unittest.TestCase):
    def test_parent_becomes_the_configured_user(self):
        nobody = pwd.getpwnam("nobody")

        def writable_logs(root):  # the parent writes its pid file as nobody
            e2eutil.readable_to_all(root)
            os.chmod(os.path.join(root, "logs"), 0o777)

        with VexadServer(["ParentUserId nobody"], prepare=writable_logs) as server:
            with open("/proc/%d/status" % server.proc.pid) as f:
                status = f.read()
            uids = re.search(r"^Uid:\s+(.*)$", status, re.M).group(1).split()
            gids = re.search(r"^Gid:\s+(.*)$", status, re.M).group(1).split()
            groups = re.search(r"^Groups:\s*(.*)$", status, re.M).group(1).split()
            self.assertEqual(set(uids), {str(nobody.pw_uid)})
            self.assertEqual(set(gids), {str(nobody.pw_gid)})
            self.assertNotIn("0", groups)  # root's groups are dropped

    def test_unknown_parent_user_or_group_ends_start_up(self):
        # Told at the line, as the configuration is read: before any log opens.
        for lines, message in ((["ParentUserId no-such-user-vx"], "line 7: User not found: no-such-user-vx"),
                               (["ParentUserId nobody", "ParentGroupId no-such-group-vx"],
                                "line 8: Group not found: no-such-group-vx")):
            with self.subTest(lines=lines), e2eutil.TempDir() as root:
                port = e2eutil.free_port()
                result = run(["-nobg", "-p", str(port), "-r", vexad_conf(root, lines)], root)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr.decode())
                self.assertFalse(os.path.exists(os.path.join(root, "logs", "vexad-pid")))


if __name__ == "__main__":
    unittest.main()

"""replyhdr's options against the header sections, texts and statuses they
must give. Dates are the run's start time: a Date line lies within a second
of the run, and every Expires line lies its offset after that same time."""
import calendar
import os
import re
import subprocess
import time
import unittest

from e2eutil import SOURCE_DIR, program

USAGE = (
    "\n\t\t\t\t\treplyhdr version 1.0\n"
    "Utility program for generating HTTP response from CGI scripts\n\n"
    "Usage:\treplyhdr -version\n"
    "\treplyhdr [-verbose] [-nodate] [-noel] -opt param -opt param ...\n"
    "  -verbose      Verbose output: trace the reading of times\n"
    "  -nodate       Don't produce Date: header\n"
    "  -noel         Don't print empty line after headers\n"
    "  -status nnn   Give full HTTP response with nnn as status code\n"
    "  -reason xxx   Use xxx reason line instead of default for nnn status\n"
    "  -ct xxx/yyy   Content-Type:\n"
    "  -ce xxx       Content-Encoding: and Content-Transfer-Encoding:\n"
    "  -cl xxx       Content-Language:\n"
    "  -length nnn   Content-Length:\n"
    "  -location url Location:\n"
    "  -uri xxx      URI:\n"
    "  -expires time Expires: how long document will be up-to-date\n\n"
    "  Time is specified as a combination of:\n"
    "\tn secs, n mins, n hours, n days, n weeks, n months, n years\n"
    "  Or:\tnow\tmeaning immediate expiry\n\n"
    "  If there is a header that can't be specified otherwise, use:\n"
    "\t-extra \"xxx: yyy\"\n\n"
)

# In a wanted output, {date} stands for the start time and {date+N} for N
# seconds after it, both written as HTTP dates.
PLACE = re.compile(r"\{date(?:\+(\d+))?\}")
HTTP_DATE = r"([A-Z][a-z]+day, \d\d-[A-Z][a-z][a-z]-\d\d \d\d:\d\d:\d\d GMT)"


def error(message, parameter):
    return "\nformsplit error: %s %s\n\n" % (message, parameter)


class ReplyhdrTest(unittest.TestCase):
    def run_tool(self, args, env=None):
        full_env = {k: v for k, v in os.environ.items()
                    if k not in ("SERVER_PROTOCOL", "SERVER_SOFTWARE")}
        full_env.update(env or {})
        before = time.time()
        done = subprocess.run([program("replyhdr")] + args, env=full_env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
        after = time.time()
        return done, before, after

    def check(self, args, out="", err="", status=0, env=None):
        done, before, after = self.run_tool(args, env)
        got = done.stdout.decode("latin-1")
        what = "replyhdr %r" % (args,)
        self.assertEqual(done.returncode, status, what + "\n" + done.stderr.decode("latin-1"))
        self.assertEqual(done.stderr.decode("latin-1"), err, what)
        offsets = [int(m.group(1) or 0) for m in PLACE.finditer(out)]
        # The text between the places, each place's number between them.
        pieces = PLACE.split(out)
        pattern = re.escape(pieces[0])
        for i in range(1, len(pieces), 2):
            pattern += HTTP_DATE + re.escape(pieces[i + 1])
        match = re.fullmatch(pattern, got, re.S)
        self.assertIsNotNone(match, "%s\n got %r\nwant %r" % (what, got, out))
        starts = set()
        for offset, text in zip(offsets, match.groups()):
            when = calendar.timegm(time.strptime(text, "%A, %d-%b-%y %H:%M:%S GMT"))
            starts.add(when - offset)
        self.assertLessEqual(len(starts), 1, what + ": the dates do not share one start time")
        for start in starts:
            self.assertTrue(int(before) - 1 <= start <= after + 1,
                            "%s: start %d outside %f..%f" % (what, start, before, after))

    def test_header_sections(self):
        software = {"SERVER_SOFTWARE": "vexad/1.0"}
        cases = [
            (["-ct", "text/html"], "Content-Type: text/html\r\n\r\n", {}),
            (["-status", "404"], "HTTP/1.0 404 Not found\r\nMIME-Version: 1.0\r\nDate: {date}\r\n\r\n", {}),
            (["-status", "404"],
             "HTTP/1.1 404 Not found\r\nMIME-Version: 1.0\r\nServer: vexad/1.0\r\nDate: {date}\r\n\r\n",
             {"SERVER_PROTOCOL": "HTTP/1.1", "SERVER_SOFTWARE": "vexad/1.0"}),
            (["-status", "404", "-nodate"],
             "HTTP/1.0 404 Not found\r\nMIME-Version: 1.0\r\nServer: vexad/1.0\r\n\r\n", software),
            (["-reason", "Fine"], "\r\n", software),
            (["-status", "299", "-nodate"], "HTTP/1.0 299 Oops, dunno...\r\nMIME-Version: 1.0\r\n\r\n", {}),
            (["-status", "200", "-reason", "All fine", "-nod"],
             "HTTP/1.0 200 All fine\r\nMIME-Version: 1.0\r\n\r\n", {}),
            (["-status", "500", "-reason", "-version", "-nodate"],
             "HTTP/1.0 500 -version\r\nMIME-Version: 1.0\r\n\r\n", {}),
            (["-status", "200", "-expires", "now"],
             "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\nDate: {date}\r\nExpires: {date}\r\n\r\n", {}),
            (["-expires", "2 days"], "Expires: {date+172800}\r\n\r\n", {}),
            (["-status", "200", "-expires", "2 days"],
             "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\nDate: {date}\r\nExpires: {date+172800}\r\n\r\n", {}),
            (["-e", "1 hour"], "Expires: {date+3600}\r\n\r\n", {}),
            (["-ex", "90"], "Expires: {date+90}\r\n\r\n", {}),
            (["-exp", "1:30"], "Expires: {date+5400}\r\n\r\n", {}),
            (["-expires", "1 week, 2 days 3 mins"], "Expires: {date+777780}\r\n\r\n", {}),
            (["-expires", "1 forever"], "Expires: {date+315360000}\r\n\r\n", {}),
            (["-extra", "X-A: 1", "-expires", "now", "-ext", "X-B: 2", "-ct", "t/p"],
             "Content-Type: t/p\r\nExpires: {date}\r\nX-A: 1\r\nX-B: 2\r\n\r\n", {}),
            (["-ce", "gzip"], "Content-Encoding: gzip\r\nContent-Transfer-Encoding: gzip\r\n\r\n", {}),
            (["-length", "0"], "Content-Length: 0\r\n\r\n", {}),
            # The number as read: blanks around it go.
            (["-length", " 12\t"], "Content-Length: 12\r\n\r\n", {}),
            (["-length", "9223372036854775807"], "Content-Length: 9223372036854775807\r\n\r\n", {}),
            # A tab is a blank a value may hold.
            (["-reason", "All\tfine", "-status", "200", "-nodate"],
             "HTTP/1.0 200 All\tfine\r\nMIME-Version: 1.0\r\n\r\n", {}),
            (["-extra", "X-Tab:\tv", "-extra", "!#$%&'*+-.^_`|~09Az:"], "X-Tab:\tv\r\n!#$%&'*+-.^_`|~09Az:\r\n\r\n", {}),
            (["-status", "200", "-nodate"], "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\n\r\n", {}),
            (["-status", "599", "-nodate"], "HTTP/1.0 599 Oops, dunno...\r\nMIME-Version: 1.0\r\n\r\n", {}),
            (["-noel"], "", {}),
            (["-noel", "-ct", "a/b"], "Content-Type: a/b\r\n", {}),
            (["-ct", "a/b", "-ct", "c/d"], "Content-Type: c/d\r\n\r\n", {}),
            (["-versio", "-vfoo", "-verbose", "-ct", "a/b"], "Content-Type: a/b\r\n\r\n", {}),
            (["-location", "-ct"], "Location: -ct\r\n\r\n", {}),  # a parameter may begin with "-"
            (["-lo", "/a", "-u", "/u"], "Location: /a\r\nURI: /u\r\n\r\n", {}),
            # Every line in its place.
            (["-extra", "X-Y: z", "-expires", "1 min", "-length", "12", "-cl", "en", "-ce", "gzip",
              "-ct", "text/plain", "-uri", "http://h/u", "-location", "http://h/", "-status", "302"],
             "HTTP/1.0 302 Found\r\nMIME-Version: 1.0\r\nServer: vexad/1.0\r\nDate: {date}\r\n"
             "Location: http://h/\r\nURI: http://h/u\r\nContent-Type: text/plain\r\n"
             "Content-Encoding: gzip\r\nContent-Transfer-Encoding: gzip\r\nContent-Language: en\r\n"
             "Content-Length: 12\r\nExpires: {date+60}\r\nX-Y: z\r\n\r\n", software),
        ]
        for args, out, env in cases:
            with self.subTest(args=args):
                self.check(args, out=out, env=env)

    def test_usage_version_and_errors(self):
        cases = [
            ([], "", USAGE, 1),
            (["-ct"], "", USAGE, 1),
            (["-ct", "a/b", "-status"], "", USAGE, 1),
            (["-bogus"], "", error("Unknown option:", "-bogus"), 2),  # the last word is named too
            (["-ct", "a/b", "-qq"], "", error("Unknown option:", "-qq"), 2),
            (["-version"], "", "This is replyhdr, version 1.0\n", 0),
            (["-ct", "a/b", "-version", "-bogus", "x"], "", "This is replyhdr, version 1.0\n", 0),
            (["-bogus", "x"], "", error("Unknown option:", "-bogus"), 2),
            (["-no", "x"], "", error("Unknown option:", "-no"), 2),
            (["-c", "x"], "", error("Unknown option:", "-c"), 2),
            (["-l", "x"], "", error("Unknown option:", "-l"), 2),
            (["Status", "x"], "", error("Unknown option:", "Status"), 2),
            (["-bogus", "x", "-version"], "", error("Unknown option:", "-bogus"), 2),
            (["-expires", "NOW"], "", error("Invalid time specifier:", "now"), 2),
            # A status is three digits; a length is no negative number.
            (["-ct", "a/b", "-status", "0"], "", error("Invalid status code:", "0"), 2),
            (["-status", "abc", "-ct", "a/b"], "", error("Invalid status code:", "abc"), 2),
            (["-status", "20"], "", error("Invalid status code:", "20"), 2),
            (["-status", "2000"], "", error("Invalid status code:", "2000"), 2),
            (["-status", "099"], "", error("Invalid status code:", "099"), 2),
            (["-status", "200x"], "", error("Invalid status code:", "200x"), 2),
            (["-status", " 200"], "", error("Invalid status code:", " 200"), 2),
            (["-status", "-200"], "", error("Invalid status code:", "-200"), 2),
            (["-status", "99999999999"], "", error("Invalid status code:", "99999999999"), 2),
            # A code the server takes from a script: 200-599, no interim 1xx.
            (["-status", "100"], "", error("Invalid status code:", "100"), 2),
            (["-status", "150"], "", error("Invalid status code:", "150"), 2),
            (["-status", "199"], "", error("Invalid status code:", "199"), 2),
            (["-status", "600"], "", error("Invalid status code:", "600"), 2),
            (["-status", "999"], "", error("Invalid status code:", "999"), 2),
            (["-length", "-1"], "", error("Negative content length:", "-1"), 2),
            (["-ct", "a/b", "-length", " -20"], "", error("Negative content length:", " -20"), 2),
            # A length is one decimal number that fits: anything else is refused.
            (["-length", "99999999999999999999"], "", error("Invalid content length:", "99999999999999999999"), 2),
            (["-length", "9223372036854775808"], "", error("Invalid content length:", "9223372036854775808"), 2),
            (["-length", "abc"], "", error("Invalid content length:", "abc"), 2),
            (["-length", "12x"], "", error("Invalid content length:", "12x"), 2),
            (["-length", "+12"], "", error("Invalid content length:", "+12"), 2),
            (["-length", "1 2"], "", error("Invalid content length:", "1 2"), 2),
            (["-length", ""], "", error("Invalid content length:", ""), 2),
            (["-expires", "2 Fortnights  "], "", error("Invalid time specifier:", "2 fortnights"), 2),
            (["-expires", "1:2:3:4"], "", error("Invalid time specifier:", "1:2:3:4"), 2),
            (["-expires", "soon", "-verbose"], "", error("Invalid time specifier:", "soon"), 2),
            (["-verbose", "-expires", "soon"], "",
             "ERROR....... Invalid time specifier: soon\n" + error("Invalid time specifier:", "soon"), 2),
            # Control characters of a bad option are shown, not sent raw.
            (["-\x1b[31m", "x"], "", error("Unknown option:", "-\\x1B[31m"), 2),
            # So are bytes above 0x7E (0x9B opens a control sequence on some terminals).
            (["-\udc9b2J", "x"], "", error("Unknown option:", "-\\x9B2J"), 2),
        ]
        for args, out, err, status in cases:
            with self.subTest(args=args):
                self.check(args, out=out, err=err, status=status)

    def test_the_usage_lists_every_option_of_the_guide_with_the_lines_it_writes(self):
        # The guide's table of options: each option has its line in the
        # usage, which names the header lines the guide says it writes.
        with open(os.path.join(SOURCE_DIR, "docs", "tools.md")) as f:
            section = f.read().split("\n## replyhdr\n", 1)[1].split("\n## ", 1)[0]
        rows = [line.split("|")[1:3] for line in section.splitlines() if line.startswith("| `-")]
        self.assertGreaterEqual(len(rows), 10)
        usage = self.run_tool([])[0].stderr.decode()
        fields = re.compile(r"\b(Content-[A-Za-z-]+|Location|URI|Expires|Date)\b")
        for options, writes in rows:
            names = re.findall(r"`(-[a-z]+)", options)
            # "-nodate, -noel | no Date line; no empty line": one part each.
            parts = writes.split(";")
            for name, part in zip(names, parts if len(parts) == len(names) else [writes] * len(names)):
                with self.subTest(option=name):
                    own_line = re.compile(r"\s*(Usage:\s*replyhdr )?%s\b" % name)
                    lines = [line for line in usage.splitlines() if own_line.match(line)]
                    self.assertEqual(len(lines), 1, usage)
                    for field in fields.findall(part):
                        self.assertIn(field + ":", lines[0])

    def test_line_breaks_and_control_characters_in_parameters_are_refused(self):
        broken, control = "Line break in the parameter of", "Control character in the parameter of"
        cases = [
            ("-location", "http://h/\r\nSet-Cookie: a=b", broken),
            ("-extra", "X-A: 1\nX-B: 2", broken),
            ("-ct", "text/html\r", broken),
            ("-reason", "OK\r\n\r\n<html>", broken),
            ("-status", "200\n", broken),
            ("-uri", "\n", broken),
            ("-expires", "1 day\n", broken),
            ("-ce", "gzip\x1b[31m", control),
            ("-ct", "text/html\x07", control),
            ("-cl", "\x7fen", control),
            ("-reason", "OK\x08", control),
            ("-location", "http://h/\x0c", control),
            ("-uri", "/\x1b]0;title\x07", control),
            ("-extra", "X-A: \x1b[2J", control),
            ("-ext", "X-\x01: 1", control),
            ("-expires", "1 day\x0b", control),
            ("-status", "2\x1b0", control),
            ("-length", "12\x1b", control),
        ]
        for option, parameter, message in cases:
            with self.subTest(option=option, parameter=parameter):
                self.check(["-ct", "a/b", option, parameter, "-status", "200"], out="", err=error(message, option),
                           status=2)

    def test_extra_lines_must_be_header_fields(self):
        cases = [
            ("-extra", "X-A 1", "No ':' in the header line of"),
            ("-extra", "", "No ':' in the header line of"),
            ("-ext", ": 1", "Invalid field name in the header line of"),
            ("-extra", "X-A : 1", "Invalid field name in the header line of"),
            ("-extra", " X-A: 1", "Invalid field name in the header line of"),
            ("-extra", "X(A): 1", "Invalid field name in the header line of"),
            ("-extra", "X/A: 1", "Invalid field name in the header line of"),
            ("-extra", "X\u00e9: 1", "Invalid field name in the header line of"),
        ]
        for option, parameter, message in cases:
            with self.subTest(parameter=parameter):
                self.check(["-extra", "X-Good: 1", option, parameter], out="", err=error(message, option), status=2)

    def test_line_breaks_in_the_servers_variables_are_refused_where_they_are_written(self):
        refused = lambda name: ("", error("Line break in the environment variable", name), 2)
        cases = [
            ({"SERVER_PROTOCOL": "HTTP/1.0\r"}, ["-status", "200"], refused("SERVER_PROTOCOL")),
            ({"SERVER_PROTOCOL": "HTTP/1.0\nX: y"}, ["-status", "200"], refused("SERVER_PROTOCOL")),
            ({"SERVER_SOFTWARE": "vexad\r\nSet-Cookie: a=b"}, ["-status", "200"], refused("SERVER_SOFTWARE")),
            ({"SERVER_SOFTWARE": "vexad\x1b[31m"}, ["-status", "200"],
             ("", error("Control character in the environment variable", "SERVER_SOFTWARE"), 2)),
            ({"SERVER_PROTOCOL": "HTTP/1.0\x7f"}, ["-status", "200"],
             ("", error("Control character in the environment variable", "SERVER_PROTOCOL"), 2)),
            # Without a status line neither is written.
            ({"SERVER_PROTOCOL": "HTTP/1.0\r", "SERVER_SOFTWARE": "v\n"}, ["-ct", "a/b"],
             ("Content-Type: a/b\r\n\r\n", "", 0)),
        ]
        for env, args, (out, err, status) in cases:
            with self.subTest(env=env):
                self.check(args, out=out, err=err, status=status, env=env)


if __name__ == "__main__":
    unittest.main()

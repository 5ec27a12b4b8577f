"""The cache garbage collector: cache trees built here (sizes, hand-written
.cache_info records, times set with touch, locks young and stale) are
collected by `vexad -gc_only`; the tree, the records and the .gc_info report
are compared with what the collector's valuation gives. A serving child over
the cache limit collects after its request."""
import fcntl
import os
import signal
import socket
import stat
import subprocess
import threading
import time
import unittest

import e2eutil
import proxyutil

VEXAD = e2eutil.program("vexad")
CLEAN = 1814400  # CacheClean's default


def touch(path, mtime=None, atime=None):
    if mtime is not None:
        subprocess.run(["touch", "-m", "-d", "@%d" % mtime, path], check=True)
    if atime is not None:
        subprocess.run(["touch", "-a", "-d", "@%d" % atime, path], check=True)


def value(rec, size, mtime, atime, now, keep=False, limits=(100, 4000), clean=CLEAN):
    """A copy's value as the collector computes it."""
    delay, check, expires, unused, _ = rec or (0, 0, 0, 0, 0)
    created = check or mtime
    if expires and now >= expires and not keep:
        return 0.0
    if clean and created and now - created >= clean:
        return 0.0
    if atime and unused and now - atime >= unused:
        return 0.0
    age = 1 - (now - created) / clean if clean else 0.05
    acc = 1 - (now - atime) / unused if unused else 0.05
    exp = 0.001
    if expires:
        left, span = expires - now, expires - created
        if keep:
            left, span = left + 2000000, span + 2000000
        if span:
            exp = left / span
    dly = (delay / 20 if delay < 20 else 1.0) if delay else 0.05
    k = size // 1024
    low, high = limits
    byt = 1.0 if k <= low else 0.0 if k >= high else 1 - (k - low) / (high - low)
    return max(age, 0) * max(acc, 0) * max(exp, 0) * max(dly, 0) * byt


def bucket(v):
    b = int(v * 1000)
    if b < 0:
        return 0
    return b if b <= 99 else min(100 + (b - 100) // 10, 199)


def threshold(target, histogram):
    total, taken = histogram[0], 1
    while total < target and taken < 200:
        total += histogram[taken]
        taken += 1
    return taken / 1000 if taken <= 99 else (taken - 90) / 100


class Tree:
    """A cache root under a temporary directory, writable by vexad's run-as
    user, and a configuration naming it."""

    def __init__(self, work, lines=()):
        e2eutil.readable_to_all(work)
        self.work = work
        self.root = os.path.join(work, "cache")
        proxyutil.make_dir(self.root)
        self.conf = os.path.join(work, "gc.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(["CacheRoot %s" % self.root] + list(lines)) + "\n")
        self.now = int(time.time())
        self.sizes = {}

    def path(self, rel):
        return os.path.join(self.root, rel)

    def file(self, rel, size, mtime=None, atime=None):
        p = self.path(rel)
        proxyutil.make_dir(os.path.dirname(p))
        with open(p, "wb") as f:
            f.write(b"x" * size)
        touch(p, mtime if mtime is not None else self.now, atime if atime is not None else self.now)
        self.sizes[rel] = size
        return p

    def record(self, rel, *fields):
        d, name = os.path.split(self.path(rel))
        proxyutil.make_dir(d)
        with open(os.path.join(d, ".cache_info"), "a") as f:
            f.write("%s\t%d\t%d\t%d\t%d\t%d\n" % ((name,) + tuple(fields)))

    def open_up(self):
        for d, dirs, _ in os.walk(self.root):
            for name in dirs:
                p = os.path.join(d, name)
                if not os.path.islink(p):
                    os.chmod(p, 0o777)

    def collect(self, wait_for=None, extra=()):
        """Runs vexad -gc_only; (process id, trace text)."""
        self.open_up()
        proc = subprocess.Popen([VEXAD, "-r", self.conf, "-gc_only", "-v"] + list(extra), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, cwd=self.work)
        if wait_for:
            wait_for(proc)
        out, _ = proc.communicate(timeout=120)
        self.assert_exit = proc.returncode
        return proc.pid, out.decode(errors="replace")

    def report(self):
        with open(self.path(".gc_info")) as f:
            return f.read()

    def files(self):
        return proxyutil.tree(self.root) - {".gc_info", ".gc_lock"}


def record_lines(directory):
    with open(os.path.join(directory, ".cache_info")) as f:
        return sorted(line.rstrip("\n").split("\t") for line in f)


class CollectorTest(unittest.TestCase):

    def setUp(self):
        self.tmp = e2eutil.TempDir("vexa-gc-")
        self.work = self.tmp.__enter__()

    def tearDown(self):
        self.tmp.__exit__(None, None, None)

    def test_removes_worthless_copies_and_keeps_one_record_each(self):
        t = Tree(self.work)
        now = t.now
        a = "http/host-a/"
        fresh = (10, now - 3600, now + 86400, 1209600, now - 86400)
        t.file(a + "fresh.html", 2000, atime=now - 60)
        t.record(a + "fresh.html", *fresh)
        t.file(a + "expired.html", 500)
        t.record(a + "expired.html", 10, now - 3600, now - 10, 1209600, 0)
        t.file(a + "old.html", 500)
        t.record(a + "old.html", 10, now - CLEAN - 100, now + 86400, 1209600, 0)
        t.file(a + "unused.html", 500, atime=now - 7200)
        t.record(a + "unused.html", 10, now - 60, now + 86400, 3600, 0)
        t.file(a + "norecord.html", 500)
        # Two records of one name: the later non-zero fields win.
        t.file(a + "twice.html", 700)
        t.record(a + "twice.html", 8, now - 500, now - 50, 0, 111)
        t.record(a + "twice.html", 0, now - 100, now + 86400, 0, 0)
        t.record(a + "gone.html", 1, now, now + 86400, 0, 0)
        # A copy being written and one being refreshed keep their records.
        t.file(a + "new.html.cache_lock", 300)
        t.record(a + "new.html", 3, now - 10, now + 999, 77, 5)
        t.file(a + "refresh.html.cache_tmp", 400, mtime=now - 10 * 86400)
        t.file(a + "refresh.html.cache_lock", 40)
        t.record(a + "refresh.html", 4, now - 20, now + 888, 66, 6)
        t.file(a + "dead.html.cache_lock", 300, mtime=now - 2000)
        t.file(a + "held.html.cache_lock", 300, mtime=now - 2000)
        # The writers of these are gone: the lock nobody holds goes, whatever
        # its age; the old copy of a refresh comes back, with its record.
        t.file(a + "cut.html.cache_lock", 600)
        t.file(a + "cutrefresh.html.cache_tmp", 450)
        t.file(a + "cutrefresh.html.cache_lock", 50)
        t.record(a + "cutrefresh.html", 5, now - 30, now + 777, 55, 7)
        # Links are neither followed nor removed.
        outside = os.path.join(self.work, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "victim"), "w") as f:
            f.write("keep me\n")
        touch(os.path.join(outside, "victim"), now - 100 * 86400, now - 100 * 86400)
        os.symlink(os.path.join(outside, "victim"), t.path(a + "link.html"))
        os.symlink(outside, t.path(a + "linkdir"))
        # Emptied directories go: at once, and their parent in the next pass.
        t.file(a + "emptied/x", 100)
        t.record(a + "emptied/x", 1, now - 100, now - 1, 0, 0)
        t.file("http/host-b/y", 100)
        t.record("http/host-b/y", 1, now - 100, now - 1, 0, 0)
        t.file("http/host-c/deep/z", 100)
        # KeepExpired is off: an expired ftp copy goes like an http one.
        t.file("ftp/host-f/pub/file.txt", 900)
        t.record("ftp/host-f/pub/file.txt", 10, now - 3600, now - 5, 0, 0)

        writers = [open(t.path(a + n)) for n in ("held.html.cache_lock", "new.html.cache_lock",
                                                   "refresh.html.cache_lock")]
        try:
            for writer in writers:
                fcntl.flock(writer, fcntl.LOCK_EX)
            pid, trace = t.collect()
        finally:
            for writer in writers:
                writer.close()

        self.assertEqual(t.assert_exit, 0, trace[-3000:])
        self.assertEqual(t.files(), {
            a + n for n in ("fresh.html", "twice.html", "new.html.cache_lock", "refresh.html.cache_tmp",
                            "refresh.html.cache_lock", "held.html.cache_lock",
                            "cutrefresh.html", ".cache_info", "link.html")
        } | {"http/.cache_info", "ftp/.cache_info"}, trace[-3000:])
        self.assertTrue(os.path.islink(t.path(a + "linkdir")))
        self.assertEqual(os.listdir(outside), ["victim"])
        # ftp/host-f/pub went in the first pass, host-f in the second; ftp
        # itself waits for a third.
        for gone in ("http/host-b", "http/host-c", a + "emptied", "ftp/host-f"):
            self.assertFalse(os.path.exists(t.path(gone)), gone)

        want = sorted([
            ["fresh.html"] + [str(v) for v in fresh],
            ["twice.html", "8", str(now - 100), str(now + 86400), "0", "111"],
            ["new.html", "3", str(now - 10), str(now + 999), "77", "5"],
            ["refresh.html", "4", str(now - 20), str(now + 888), "66", "6"],
            ["cutrefresh.html", "5", str(now - 30), str(now + 777), "55", "7"],
        ])
        self.assertEqual(record_lines(t.path(a)), want)

        # The report sums the two passes: what the first removed (the four
        # worthless copies of host-a, the three small ones, the ftp copy)
        # and the second (nothing more); what is left is the second pass's:
        # the nodes are host-a, the emptied host-c and host-f, and the three
        # copies; the bytes are theirs.
        fields = t.report().rstrip("\n").split("\t")
        self.assertEqual(fields, [str(pid), str(2000 + 700 + 450), str(4 * 500 + 3 * 100 + 900), "6", "8",
                                  "0.001000"])
        self.assertEqual(stat.S_IMODE(os.stat(t.path(".gc_info")).st_mode), 0o644)

    def test_keep_expired_keeps_expired_http_copies_only(self):
        t = Tree(self.work, ["KeepExpired On"])
        now = t.now
        for scheme in ("http", "ftp", "gopher"):
            t.file(scheme + "/h/doc", 1000)
            t.record(scheme + "/h/doc", 10, now - 3600, now - 10, 0, 0)
        self.assertGreater(value((10, now - 3600, now - 10, 0, 0), 1000, now, now, now + 5, keep=True), 0.01)
        pid, trace = t.collect()
        self.assertEqual(t.files(), {"http/h/doc", "http/h/.cache_info", "http/.cache_info"}, trace[-3000:])

    def test_size_factor_at_and_between_the_limits(self):
        t = Tree(self.work, ["CacheLimit1 4", "CacheLimit2 8"])
        now = t.now
        created = now - int(0.968 * CLEAN)
        rec = (1, created, now + 10 ** 8, 10 ** 8, 0)
        sizes = {"k4": 4 * 1024 + 1023, "k5": 5 * 1024, "k6": 6 * 1024, "k8": 8 * 1024, "k9": 9 * 1024}
        for name, size in sizes.items():
            t.file("http/h/" + name, size)
            t.record("http/h/" + name, *rec)
        values = {n: value(rec, s, now, now, now + 2, limits=(4, 8)) for n, s in sizes.items()}
        kept = {n for n, v in values.items() if v >= 0.001}
        self.assertEqual(kept, {"k4", "k5"}, values)  # the fixture means what it says
        self.assertTrue(all(abs(v - 0.001) > 0.0001 for v in values.values() if v), values)
        _, trace = t.collect()
        self.assertEqual(t.files(), {"http/h/" + n for n in kept} | {"http/h/.cache_info", "http/.cache_info"},
                         trace[-3000:])

    def test_a_cache_over_its_size_loses_its_least_valuable_copies(self):
        # CacheSize 80K (the directive's bytes over 1137): the first pass only
        # learns the size (100K, no report yet), the second removes
        # (100 - 72) / 100 of the bytes, least valuable first.
        t = Tree(self.work, ["CacheSize 90960 B"])
        now = t.now
        created = now - int(0.03 * CLEAN)
        values = {}
        for delay in range(3, 13):
            name = "http/h/d%02d" % delay
            rec = (delay, created, now + 10 ** 8, 10 ** 8, 0)
            t.file(name, 10240)
            t.record(name, *rec)
            values[name] = value(rec, 10240, now, now, now + 2)
        histogram = [0] * 200
        for v in values.values():
            histogram[bucket(v)] += 10240
        fraction = (100 - 0.9 * 80) / 100
        t_run = threshold(int(fraction * 102400), histogram)
        removed = {n for n, v in values.items() if v < t_run}
        self.assertEqual(removed, {"http/h/d03", "http/h/d04", "http/h/d05"})
        self.assertEqual("%f" % t_run, "0.250000")

        pid, trace = t.collect()
        self.assertEqual(t.files(), set(values) - removed | {"http/h/.cache_info", "http/.cache_info"},
                         trace[-3000:])
        self.assertEqual(t.report(), "%d\t71680\t30720\t8\t3\t0.250000\n" % pid)
        self.assertEqual(len(record_lines(t.path("http/h"))), 7)

    def test_copies_of_equal_value_go_one_at_a_time_until_the_target(self):
        # CacheSize 1 M is 922K (the directive's bytes over 1137); the second
        # pass aims at 90% of it, 830K of the 1150K in use. Removing the
        # three large copies of one bucket would leave 27% of the limit; one
        # of them is enough.
        t = Tree(self.work, ["CacheSize 1 M"])
        rec = (10, t.now, t.now + 10 ** 8, 10 ** 8, 0)
        for n in range(5):
            t.file("http/h/small%d" % n, 50 * 1024)
            t.record("http/h/small%d" % n, *rec)
        for n in range(3):
            t.file("http/h/large%d" % n, 300 * 1024)
            t.record("http/h/large%d" % n, *rec)
        pid, trace = t.collect()
        left = t.files() - {"http/.cache_info", "http/h/.cache_info"}
        self.assertEqual({n for n in left if "small" in n}, {"http/h/small%d" % n for n in range(5)}, trace[-3000:])
        self.assertEqual(len([n for n in left if "large" in n]), 2, trace[-3000:])
        fields = t.report().split("\t")
        # Bytes left and removed, nodes left (the seven copies and h), files removed.
        self.assertEqual(fields[1:5], [str(850 * 1024), str(300 * 1024), "8", "1"])

    def test_a_wide_tree_is_collected_in_bounded_batches(self):
        t = Tree(self.work, ["GcMemUsage 20"])
        for host in range(10):
            for doc in range(5):
                name = "http/h%d/d%d" % (host, doc)
                t.file(name, 100)
                t.record(name, 10, t.now, t.now + 86400, 0, 0)
            t.file("http/h%d/junk" % host, 100)
        _, trace = t.collect()
        sizes = [int(line.split("(")[1].split()[0]) for line in trace.splitlines()
                 if line.startswith("Collecting..")]
        # Subtrees of 7 nodes: a batch holds at most 20 + 7.
        self.assertTrue(sizes and max(sizes) <= 27, sizes)
        self.assertEqual(t.files(), {"http/h%d/%s" % (h, n) for h in range(10)
                                     for n in ["d%d" % d for d in range(5)] + [".cache_info"]}
                         | {"http/.cache_info"})
        for host in range(10):
            self.assertEqual(len(record_lines(t.path("http/h%d" % host))), 5)

    def test_an_old_refresh_backup_is_collected(self):
        t = Tree(self.work, ["CacheLockTimeout 2"])
        t.file("http/h/doc", 100)
        t.record("http/h/doc", 10, t.now, t.now + 86400, 0, 0)
        t.file("http/h/doc.cache_tmp", 100)
        t.file("http/h/other.cache_lock", 100)
        # Both outlived the lock time-out (a backup's age counts from its
        # change time, which only the clock can make old).
        changed = [os.stat(t.path(n)).st_ctime for n in ("http/h/doc.cache_tmp", "http/h/other.cache_lock")]
        self.assertTrue(e2eutil.wait_for(lambda: int(time.time()) - int(max(changed)) > 2, timeout=10))
        _, trace = t.collect()
        self.assertEqual(t.files(), {"http/h/doc", "http/h/.cache_info", "http/.cache_info"}, trace[-3000:])

    def test_one_collector_at_a_time(self):
        t = Tree(self.work)
        t.file("http/h/norecord", 100)
        with open(t.path(".gc_lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            _, trace = t.collect()
        self.assertIn("another collector is running", trace)
        self.assertEqual(t.files(), {"http/h/norecord"})
        self.assertFalse(os.path.exists(t.path(".gc_info")))

    def test_a_cache_root_it_cannot_collect_in_fails_on_standard_error(self):
        # -gc_only runs from cron: what it cannot do is said where cron sees
        # it. A root the collector may not write (as nobody when run as root)
        # is one of them.
        t = Tree(self.work)
        a_file = os.path.join(self.work, "a-file")
        open(a_file, "w").close()
        os.chmod(t.root, 0o555)
        rows = [(os.path.join(self.work, "missing"), "No such file or directory"), (a_file, "Not a directory"),
                (t.root, "Permission denied")]
        for root, reason in rows:
            with self.subTest(root=root):
                done = subprocess.run([VEXAD, "-r", t.conf, "-cacheroot", root, "-gc_only"], cwd=self.work,
                                      capture_output=True, timeout=120)
                self.assertEqual(done.returncode, 255, done.stderr)
                self.assertIn(b"ERROR: Can't collect in cache root %s (%s)\n" % (root.encode(), reason.encode()),
                              done.stderr)
        self.assertEqual(os.listdir(t.root), [])

    def test_the_collector_writes_to_the_error_log(self):
        error_log = os.path.join(self.work, "error.log")
        t = Tree(self.work, ["ErrorLog %s" % error_log])
        t.file("http/h/norecord", 100)
        # A line from the options (queued until the log opens) and one from
        # the collector itself.
        with open(t.path(".gc_lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            _, trace = t.collect(extra=[self.work])
        self.assertEqual(t.assert_exit, 0, trace[-3000:])
        # The log's name gets the date appended.
        logs = [n for n in os.listdir(self.work) if n.startswith("error.log")]
        self.assertEqual(len(logs), 1, trace[-3000:])
        with open(os.path.join(self.work, logs[0]), errors="replace") as f:
            text = f.read()
        self.assertIn("Warning: -r specified so dir param ignored:", text)
        self.assertIn("GC: Another garbage collection is running, not collecting", text)

    def test_a_log_it_cannot_open_ends_the_collector(self):
        # As it ends a server's start: the collector runs with its logs or
        # not at all, and says which on standard error.
        nowhere = os.path.join(self.work, "no-such-directory")
        for line in ("ErrorLog %s/error.log" % nowhere, "AccessLog %s/access.log" % nowhere):
            with self.subTest(line=line):
                t = Tree(self.work, [line])
                t.file("http/h/norecord", 100)
                _, trace = t.collect()
                self.assertEqual(t.assert_exit, 1, trace[-3000:])
                self.assertIn(nowhere, trace)
                self.assertEqual(t.files(), {"http/h/norecord"}, trace[-3000:])
                self.assertFalse(os.path.exists(t.path(".gc_info")))

    def test_records_are_rewritten_under_the_directory_lock(self):
        t = Tree(self.work)
        t.file("http/h/norecord", 100)
        t.file("http/h/doc", 100)
        t.record("http/h/doc", 10, t.now, t.now + 86400, 0, 0)
        t.open_up()
        d = os.open(t.path("http/h"), os.O_RDONLY | os.O_DIRECTORY)
        inode = os.fstat(d).st_ino
        fcntl.flock(d, fcntl.LOCK_EX)
        waited = []

        def blocked(proc):
            def waiting():
                with open("/proc/locks") as f:
                    return any("->" in line and " %d " % proc.pid in line and
                               line.split()[6 if "->" in line else 5].endswith(":%d" % inode) for line in f)
            waited.append(e2eutil.wait_for(waiting, timeout=20))
            waited.append(os.path.exists(t.path("http/h/norecord")))
            fcntl.flock(d, fcntl.LOCK_UN)

        try:
            _, trace = t.collect(wait_for=blocked)
        finally:
            os.close(d)
        self.assertEqual(waited, [True, True], trace[-3000:])
        self.assertEqual(t.files(), {"http/h/doc", "http/h/.cache_info", "http/.cache_info"})


def kill_when_written(test, request, lock):
    """Sends a proxy request to test.server and kills the serving child once
    it has written more than half of test.PART into the lock file (its last
    buffer may never reach the file); the client keeps reading meanwhile."""
    with socket.create_connection((e2eutil.HOST, test.server.port), timeout=20) as client:
        client.sendall(request)
        child = e2eutil.serving_child(test.server.proc.pid, test.server.port, client)
        client.setblocking(False)

        def written():
            try:
                while client.recv(65536):
                    pass
            except BlockingIOError:
                pass
            return os.path.exists(lock) and os.path.getsize(lock) > test.PART // 2

        test.assertTrue(e2eutil.wait_for(written, timeout=30), proxyutil.tree(test.server.cache))
        os.kill(child, signal.SIGKILL)
        test.assertTrue(e2eutil.wait_for(lambda: not os.path.exists("/proc/%d" % child), timeout=30))


class KilledWriterTest(unittest.TestCase):
    """A serving child killed while it writes a copy leaves the part it wrote
    in the copy's lock: the collector counts those bytes, and the part is
    never served."""

    PART = 100000

    def setUp(self):
        self.head = ("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 300000\r\nExpires: %s\r\n\r\n"
                     % proxyutil.http_date(time.time() + 86400)).encode()
        self.tmp = e2eutil.TempDir("vexa-gc-killed-")
        self.work = self.tmp.__enter__()
        self.release = threading.Event()
        self.asked = []

        def talk(conn):
            proxyutil.read_request(conn)
            self.asked.append(1)
            if len(self.asked) == 1:
                # The first fetch stalls after a part, until the test ends.
                conn.sendall(self.head + b"p" * self.PART)
                self.release.wait(60)
            else:
                conn.sendall(self.head + b"w" * 300000)

        self.origin = proxyutil.ScriptedPeer(talk)
        self.server = None

    def tearDown(self):
        self.release.set()
        if self.server:
            self.server.stop()
        self.origin.stop()
        self.tmp.__exit__(None, None, None)

    def kill_the_first_fetch(self):
        """Starts the proxy and kills the child of the first fetch of /big once
        it has written part of the copy; the url and the lock it left."""
        self.server = proxyutil.start(self.work)
        url = "http://127.0.0.1:%d/big" % self.origin.port
        lock = os.path.join(self.server.cache, "http", "127.0.0.1-%d" % self.origin.port, "big.cache_lock")
        kill_when_written(self, ("GET %s HTTP/1.0\r\n\r\n" % url).encode(), lock)
        self.assertGreater(os.path.getsize(lock), 0)
        return url, lock

    def test_the_collector_removes_the_part_a_killed_writer_left(self):
        url, lock = self.kill_the_first_fetch()
        conf = os.path.join(self.work, "gc.conf")
        with open(conf, "w") as f:
            f.write("CacheRoot %s\n" % self.server.cache)
        done = subprocess.run([VEXAD, "-r", conf, "-gc_only", "-v"], cwd=self.work, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:])
        # No process holds the lock: it goes, whatever its age.
        self.assertFalse(os.path.exists(lock), done.stderr[-3000:])
        with open(os.path.join(self.server.cache, ".gc_info")) as f:
            fields = f.read().split("\t")
        self.assertEqual(fields[1], "0", done.stderr[-3000:])

        # The next client gets the whole document, never the part.
        status, _, body, _ = proxyutil.curl(self.server.port, url)
        self.assertEqual((status, len(body), body.count(b"p")), (200, 300000, 0))

    def test_the_next_request_breaks_the_lock_and_keeps_the_copy(self):
        url, lock = self.kill_the_first_fetch()
        copy = lock[: -len(".cache_lock")]
        # At once, long before the lock time-out: the lock nobody holds is
        # broken, the document fetched whole and kept.
        status, _, body, _ = proxyutil.curl(self.server.port, url)
        self.assertEqual((status, len(body), body.count(b"p")), (200, 300000, 0))
        self.assertTrue(e2eutil.wait_for(lambda: os.path.exists(copy) and not os.path.exists(lock), timeout=30),
                        self.server.trace_text()[-3000:])
        status, _, body, _ = proxyutil.curl(self.server.port, url)
        self.assertEqual((status, body), (200, b"w" * 300000))
        self.assertEqual(len(self.asked), 2)  # the last from the copy


class KilledRefreshTest(unittest.TestCase):
    """A serving child killed while it refreshes a copy leaves the old copy
    under its backup name and the part of the new one in the lock. The old
    copy comes back: by the next request for it, or by the collector."""

    PART = 100000

    def setUp(self):
        self.lm = int(time.time()) - 86400
        self.tmp = e2eutil.TempDir("vexa-gc-refresh-")
        self.work = self.tmp.__enter__()
        self.release = threading.Event()
        self.asked = []  # whether each request came with If-Modified-Since

        def talk(conn):
            request = proxyutil.read_request(conn).decode(errors="replace")
            self.asked.append("\r\nif-modified-since:" in request.lower())
            expires = "Expires: %s\r\n" % proxyutil.http_date(time.time() + 86400)
            modified = "Last-Modified: %s\r\n" % proxyutil.http_date(self.lm)
            if len(self.asked) == 1:
                conn.sendall(("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n" + expires + modified + "\r\nold\n").encode())
            elif len(self.asked) == 2:
                # The refresh stalls after a part, until the test ends.
                conn.sendall(("HTTP/1.0 200 OK\r\nContent-Length: 300000\r\n" + expires + modified + "\r\n").encode()
                             + b"p" * self.PART)
                self.release.wait(60)
            elif self.asked[-1]:
                conn.sendall(("HTTP/1.0 304 Not Modified\r\n" + expires + "\r\n").encode())
            else:
                conn.sendall(("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n" + expires + "\r\nnew\n").encode())

        self.origin = proxyutil.ScriptedPeer(talk)
        self.server = proxyutil.start(self.work)
        self.url = "http://127.0.0.1:%d/doc" % self.origin.port
        self.host_dir = os.path.join(self.server.cache, "http", "127.0.0.1-%d" % self.origin.port)
        self.copy = os.path.join(self.host_dir, "doc")

    def tearDown(self):
        self.release.set()
        self.server.stop()
        self.origin.stop()
        self.tmp.__exit__(None, None, None)

    def kill_a_refresh(self):
        """Stores the copy, and kills the child that refreshes it for a
        client's no-cache once it has written part of the new copy."""
        status, _, body, _ = proxyutil.curl(self.server.port, self.url)
        self.assertEqual((status, body), (200, b"old\n"))
        self.assertTrue(e2eutil.wait_for(lambda: os.path.exists(self.copy)), proxyutil.tree(self.server.cache))
        lock = self.copy + ".cache_lock"
        kill_when_written(self, ("GET %s HTTP/1.0\r\nPragma: no-cache\r\n\r\n" % self.url).encode(), lock)
        self.assertEqual(self.asked, [False, True])
        self.assertEqual(proxyutil.tree(self.host_dir), {"doc.cache_tmp", "doc.cache_lock", ".cache_info"})

    def assert_old_copy_back(self):
        with open(self.copy, "rb") as f:
            self.assertTrue(f.read().endswith(b"\r\n\r\nold\n"))
        for name in proxyutil.tree(self.server.cache):
            self.assertFalse(name.endswith(".cache_lock") or name.endswith(".cache_tmp"), name)
        self.assertEqual(proxyutil.records(self.host_dir)["doc"][4], self.lm)

    def test_the_next_request_puts_the_old_copy_back(self):
        self.kill_a_refresh()
        # The copy is back, and fresh: the origin is not asked.
        status, _, body, _ = proxyutil.curl(self.server.port, self.url)
        self.assertEqual((status, body), (200, b"old\n"), self.server.trace_text()[-3000:])
        self.assertEqual(self.asked, [False, True])
        self.assert_old_copy_back()

    def test_the_collector_puts_the_old_copy_back(self):
        self.kill_a_refresh()
        conf = os.path.join(self.work, "gc.conf")
        with open(conf, "w") as f:
            f.write("CacheRoot %s\n" % self.server.cache)
        done = subprocess.run([VEXAD, "-r", conf, "-gc_only", "-v"], cwd=self.work, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:])
        self.assert_old_copy_back()


class ServingChildCollectsTest(unittest.TestCase):
    """CacheSize 1K: the first stored copy fills the cache, so the child of
    the next request collects after serving it."""

    def setUp(self):
        self.tmp = e2eutil.TempDir("vexa-gc-serve-")
        self.work = self.tmp.__enter__()
        self.origin = proxyutil.Origin()
        self.junk = os.path.join(self.work, "cache", "http", "junkhost", "junk")
        for level in ("cache", "cache/http", "cache/http/junkhost"):
            proxyutil.make_dir(os.path.join(self.work, level))
        with open(self.junk, "wb") as f:
            f.write(b"j" * 10240)
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.origin.stop()
        self.tmp.__exit__(None, None, None)

    def start(self):
        self.server = proxyutil.start(self.work, ["CacheSize 1137 B"])
        self.children = self.server.probe_children
        body = b"<P>a page\n"
        self.origin.script["/doc.html"] = {"status": 200, "body": body, "headers": [
            ("Expires", proxyutil.http_date(time.time() + 86400)), ("Content-Length", str(len(body)))]}

    def get(self):
        status, _, body, _ = proxyutil.curl(self.server.port, self.origin.url("/doc.html"))
        self.children += 1
        self.assertTrue(self.server.wait_children(self.children, timeout=30), self.server.trace_text()[-3000:])
        self.assertEqual((status, body), (200, b"<P>a page\n"))

    def test_collects_after_the_request_and_corrects_the_figure(self):
        self.start()
        self.get()
        self.get()
        trace = self.server.trace_text()
        self.assertIn("That child will do gc", trace)
        self.assertIn("gc has completed", trace)
        self.assertFalse(os.path.exists(self.junk), trace[-3000:])
        self.assertFalse(os.path.exists(os.path.dirname(self.junk)))
        host = os.path.join(self.server.cache, "http", "127.0.0.1-%d" % self.origin.port)
        self.assertTrue(os.path.exists(os.path.join(host, "doc.html")))
        with open(os.path.join(self.server.cache, ".gc_info")) as f:
            pid = int(f.read().split("\t")[0])
        self.assertIn("child pid %d has finished\nParent...... gc has completed" % pid, trace)
        self.assertIn("Correcting -9K => 0K used", trace)
        self.assertNotIn("gc report is not that of", self.server.error_log())

    def test_a_report_not_of_the_awaited_collector_is_not_used(self):
        cache = os.path.join(self.work, "cache")
        with open(os.path.join(cache, ".gc_info"), "w") as f:
            f.write("1\t0\t0\t0\t0\t0.000000\n")
        self.start()
        self.get()
        with open(os.path.join(cache, ".gc_lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.get()
        trace = self.server.trace_text()
        log = self.server.error_log()
        self.assertIn("Another garbage collection is running", log)
        self.assertIn("gc report is not that of the collector this server started", log)
        self.assertNotIn("crashed", log)
        self.assertNotIn("Correcting", trace)
        self.assertTrue(os.path.exists(self.junk))
        self.assertEqual(self.server.kilobytes_reported()[-2:], [1, 0])
        totals = [line for line in trace.splitlines() if "taken up by child" in line]
        self.assertTrue(totals[-1].endswith("total 1K used"), totals)

if __name__ == "__main__":
    unittest.main()

"""vexad on the example set-up, configured the way scripts/run writes it
(on a copy of examples/ and a free port): a directory listing shows icons,
every icon it names is served as a GIF picture, and today's files get their
types. The committed icons, GIF pictures and X bitmaps, are those
scripts/make-icons.py draws."""
import os
import shutil
import subprocess
import sys
import unittest
import urllib.parse

import e2eutil
from e2eutil import HOST, SOURCE_DIR, TempDir, no_core_images, start_vexad, stop_vexad

EXAMPLES = os.path.join(SOURCE_DIR, "examples")
# The types the example set-up gives files of today's kinds, which the
# built-in table serves as text/plain or application/octet-stream.
TYPES = {
    ".css": "text/css;charset=utf-8", ".js": "text/javascript;charset=utf-8",
    ".mjs": "text/javascript;charset=utf-8", ".json": "application/json", ".svg": "image/svg+xml",
    ".png": "image/png", ".ico": "image/vnd.microsoft.icon", ".webp": "image/webp", ".woff": "font/woff",
    ".woff2": "font/woff2", ".txt": "text/plain;charset=utf-8",
}


def curl(url):
    """The status line, the header fields (names in lower case) and the body."""
    reply = e2eutil.curl([url])
    if reply.exit != 0:
        raise AssertionError("curl %s: status %d" % (url, reply.exit))
    return reply.status_line, reply.fields, reply.body


class ExampleIconsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        e2eutil.readable_to_all(cls.tmp.path)
        cls.examples = os.path.join(cls.tmp.path, "examples")
        shutil.copytree(EXAMPLES, cls.examples, ignore=shutil.ignore_patterns("logs"))
        os.makedirs(os.path.join(cls.examples, "logs"))
        # More kinds of entry in the listed directory: a directory and a file
        # of no known suffix (listed as binary).
        sub = os.path.join(cls.examples, "docs", "sub")
        os.makedirs(os.path.join(sub, "inner"))
        with open(os.path.join(sub, "data.unknownsuffix"), "w") as f:
            f.write("data\n")
        # Files of today's kinds, each named by its suffix.
        for suffix in TYPES:
            with open(os.path.join(cls.examples, "docs", "file" + suffix), "w") as f:
                f.write("x\n")
        e2eutil.readable_to_all(cls.examples, tree=True)
        for top, dirs, files in os.walk(cls.examples):
            for name in files:
                os.chmod(os.path.join(top, name), 0o644)
        # As scripts/run writes it: the template with the directory's path.
        with open(os.path.join(EXAMPLES, "vexad.conf")) as f:
            conf_text = f.read().replace("@EXAMPLES@", cls.examples).replace("@LOGS@", cls.examples + "/logs")
        conf = os.path.join(cls.tmp.path, "vexad.conf")
        with open(conf, "w") as f:
            f.write(conf_text)
        cls.server, cls.port = start_vexad(["-r", conf], cls.tmp.path, os.path.join(cls.examples, "logs", "vexad-pid"),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, preexec_fn=no_core_images)

    @classmethod
    def tearDownClass(cls):
        stop_vexad(cls.server)
        cls.tmp.cleanup()

    def url(self, path):
        return "http://%s:%d%s" % (HOST, self.port, path)

    def test_every_icon_of_a_listing_is_a_gif(self):
        listing, icons = e2eutil.listing_icons(self.url("/sub/"))
        self.assertEqual(listing.status, 200, listing.status_line)
        self.assertEqual(listing.fields.get("content-type"), "text/html")
        names = {os.path.basename(urllib.parse.urlsplit(s).path) for s in icons}
        # The header's blank, the parent, text files, a directory, binary data.
        self.assertEqual(names, {"blank.gif", "back.gif", "text.gif", "directory.gif", "binary.gif"})
        for source, reply in sorted(icons.items()):
            with self.subTest(icon=source):
                self.assertEqual(reply.status, 200, reply.status_line)
                self.assertEqual(reply.fields.get("content-type"), "image/gif")
                self.assertTrue(reply.body.startswith(b"GIF89a"))

    def test_every_example_icon_is_served_as_it_stands(self):
        icons = os.path.join(EXAMPLES, "icons")
        names = sorted(os.listdir(icons))
        self.assertIn("unknown.gif", names)
        for name in names:
            with self.subTest(icon=name):
                status, fields, picture = curl(self.url("/icons/" + name))
                self.assertTrue(status.startswith("HTTP/1.0 200"), status)
                self.assertEqual(fields.get("content-type"), "image/gif")
                with open(os.path.join(icons, name), "rb") as f:
                    self.assertEqual(picture, f.read())

    def test_files_of_todays_kinds_get_their_types(self):
        for suffix, wanted in TYPES.items():
            with self.subTest(suffix=suffix):
                status, fields, body = curl(self.url("/file" + suffix))
                self.assertTrue(status.startswith("HTTP/1.0 200"), status)
                self.assertEqual(fields.get("content-type"), wanted)
                self.assertEqual(body, b"x\n")


class IconScriptTest(unittest.TestCase):
    def test_the_script_draws_the_committed_icons(self):
        tmp = TempDir()
        self.addCleanup(tmp.cleanup)
        drawn = {"gif": os.path.join(tmp.path, "gif"), "xbm": os.path.join(tmp.path, "xbm")}
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make-icons.py"), drawn["gif"],
                        drawn["xbm"]], check=True, stdin=subprocess.DEVNULL, timeout=60)
        committed = {"gif": os.path.join(EXAMPLES, "icons"), "xbm": os.path.join(SOURCE_DIR, "icons")}
        for kind in ("gif", "xbm"):
            names = sorted(os.listdir(drawn[kind]))
            self.assertEqual(sorted(os.listdir(committed[kind])), names, kind)
            for name in names:
                with self.subTest(icon=name):
                    with open(os.path.join(drawn[kind], name), "rb") as a, \
                            open(os.path.join(committed[kind], name), "rb") as b:
                        self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()

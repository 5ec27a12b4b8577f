"""`cmake --install` of the build into a temporary prefix, as the README
shows it: the programs go to bin, the server's built-in listing icons and
the example set-up to share/vexa. The installed vexad serves a page and
lists a directory whose icons all load from the installed set, and the
guide's systemd unit, naming the installed vexad, passes systemd-analyze."""
import os
import re
import shutil
import subprocess
import unittest
import urllib.parse

import e2eutil
from e2eutil import HOST, SOURCE_DIR, TempDir, have, no_core_images, start_vexad, stop_vexad

PROGRAMS = ["kiv", "mapclick", "pwkeeper", "replyhdr", "vexad"]
# The built-in set, under the names the server gives it.
ICONS = ["back", "binary", "blank", "compressed", "directory", "image", "index", "index2", "movie", "sound",
         "tar", "telnet", "text", "unknown"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        # A server started as root serves as another user: all is readable.
        os.chmod(cls.tmp.path, 0o755)
        cls.prefix = os.path.join(cls.tmp.path, "prefix")
        e2eutil.install(cls.prefix)
        cls.share = os.path.join(cls.prefix, "share", "vexa")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_programs_icons_and_examples_are_installed(self):
        bin_dir = os.path.join(self.prefix, "bin")
        self.assertEqual(sorted(os.listdir(bin_dir)), PROGRAMS)
        for name in PROGRAMS:
            self.assertTrue(os.access(os.path.join(bin_dir, name), os.X_OK), name)
        icons = os.path.join(self.share, "icons")
        self.assertEqual(sorted(os.listdir(icons)), sorted(name + ".xbm" for name in ICONS))
        for name in os.listdir(icons):
            self.assertEqual(read(os.path.join(icons, name)), read(os.path.join(SOURCE_DIR, "icons", name)), name)
        examples = os.path.join(self.share, "examples")
        for name in ("vexad.conf", "docs/index.html", "icons/text.gif"):
            self.assertEqual(read(os.path.join(examples, name)), read(os.path.join(SOURCE_DIR, "examples", name)),
                             name)

    def test_the_installed_server_lists_a_directory_with_the_installed_icons(self):
        site = os.path.join(self.tmp.path, "site")
        os.makedirs(os.path.join(site, "docs", "notes", "inner"))
        os.makedirs(os.path.join(site, "logs"))
        with open(os.path.join(site, "docs", "index.html"), "w") as f:
            f.write("<TITLE>Welcome</TITLE>Welcome\n")
        for name, text in (("todo.txt", "Water the plants.\n"), ("data.unknownsuffix", "data\n")):
            with open(os.path.join(site, "docs", "notes", name), "w") as f:
                f.write(text)
        # The built-in set goes to the icons directory of the server root.
        shutil.copytree(os.path.join(self.share, "icons"), os.path.join(site, "icons"))
        for top, dirs, files in os.walk(site):
            os.chmod(top, 0o755)
        conf = os.path.join(site, "vexad.conf")
        with open(conf, "w") as f:
            f.write("ServerRoot %s\nHostName %s\nPidFile logs/vexad-pid\nWelcome index.html\n"
                    "Pass /* %s/docs/*\n" % (site, HOST, site))
        server, port = start_vexad(["-r", conf], site, os.path.join(site, "logs", "vexad-pid"),
                                   vexad=os.path.join(self.prefix, "bin", "vexad"), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=no_core_images)
        try:
            base = "http://%s:%d" % (HOST, port)
            page = e2eutil.curl([base + "/"])
            self.assertEqual(page.status, 200, page.status_line)
            self.assertEqual(page.body, b"<TITLE>Welcome</TITLE>Welcome\n")
            listing, icons = e2eutil.listing_icons(base + "/notes/")
            self.assertEqual(listing.status, 200, listing.status_line)
            names = {os.path.basename(urllib.parse.urlsplit(s).path) for s in icons}
            # The header's blank, the parent, a text file, a directory, a file of no known type.
            self.assertEqual(names, {"blank.xbm", "back.xbm", "text.xbm", "directory.xbm", "unknown.xbm"})
            for source, reply in sorted(icons.items()):
                with self.subTest(icon=source):
                    self.assertEqual(reply.status, 200, reply.status_line)
                    self.assertEqual(reply.fields.get("content-type"), "image/x-xbitmap")
                    self.assertEqual(reply.body, read(os.path.join(self.share, "icons", os.path.basename(source))))
        finally:
            stop_vexad(server)

    def test_the_guides_systemd_unit_passes_systemd_analyze(self):
        self.assertTrue(have("systemd-analyze"), "systemd-analyze is needed (package systemd, which scripts/test installs)")
        with open(os.path.join(SOURCE_DIR, "docs", "vexad.md")) as f:
            blocks = re.findall(r"^```[^\n]*\n(.*?)^```$", f.read(), re.M | re.S)
        units = [b for b in blocks if b.startswith("[Unit]")]
        self.assertEqual(len(units), 1, "the guide shows one systemd unit")
        # The unit names the installed program under the default prefix.
        self.assertIn("ExecStart=/usr/local/bin/vexad ", units[0])
        unit = os.path.join(self.tmp.path, "vexad.service")
        with open(unit, "w") as f:
            f.write(units[0].replace("/usr/local", self.prefix))
        done = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, timeout=60)
        said = (done.stdout + done.stderr).decode(errors="replace")
        self.assertEqual(done.returncode, 0, said)
        self.assertNotIn("vexad.service", said)


if __name__ == "__main__":
    unittest.main()

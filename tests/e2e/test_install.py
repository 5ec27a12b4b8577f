"""`cmake --install` of the build into a temporary prefix, as the README
shows it: the programs go to bin, the server's built-in listing icons and
the example set-up to share/vexa, with a configuration for the installed
places that runs as installed (logs in var/vexa). The installed vexad
serves a page and lists a directory whose icons all load from the
installed set, and the guide's systemd unit, naming the installed vexad,
passes systemd-analyze. A second install keeps what was edited since the
first and replaces what was not."""
import hashlib
import os
import re
import shutil
import subprocess
import unittest
import urllib.parse

import e2eutil
from e2eutil import HOST, SOURCE_DIR, TempDir, needs, no_core_images, start_vexad, stop_vexad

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
        e2eutil.readable_to_all(cls.tmp.path)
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
        for name in ("docs/index.html", "icons/text.gif"):
            self.assertEqual(read(os.path.join(examples, name)), read(os.path.join(SOURCE_DIR, "examples", name)),
                             name)
        # The configuration is the template with the installed places.
        template = read(os.path.join(SOURCE_DIR, "examples", "vexad.conf"))
        self.assertEqual(read(os.path.join(examples, "vexad.conf")),
                         template.replace(b"@EXAMPLES@", examples.encode())
                         .replace(b"@LOGS@", os.path.join(self.prefix, "var", "vexa").encode()))
        self.assertTrue(os.path.isdir(os.path.join(self.prefix, "var", "vexa")))

    def test_an_install_over_an_edited_configuration_keeps_it(self):
        # A second install writes the configuration it would have written
        # beside the edited one; over an unchanged one it writes it in place.
        prefix = os.path.join(self.tmp.path, "again")
        e2eutil.install(prefix)
        conf = os.path.join(prefix, "share", "vexa", "examples", "vexad.conf")
        fresh = read(conf)
        e2eutil.install(prefix)
        self.assertEqual(read(conf), fresh)
        self.assertFalse(os.path.exists(conf + ".new"))
        edited = fresh + b"Port 8099\n"
        with open(conf, "wb") as f:
            f.write(edited)
        e2eutil.install(prefix)
        self.assertEqual(read(conf), edited)
        self.assertEqual(read(conf + ".new"), fresh)

    def test_an_install_over_edited_examples_keeps_them_and_replaces_the_unedited(self):
        # Whether a file was edited is told by what the last install wrote,
        # not by the new one: a file as an older install left it (its sum
        # kept) is replaced; an edited page is kept beside the new one.
        prefix = os.path.join(self.tmp.path, "examples-again")
        e2eutil.install(prefix)
        examples = os.path.join(prefix, "share", "vexa", "examples")
        conf = os.path.join(examples, "vexad.conf")
        fresh = {name: read(os.path.join(examples, name)) for name in ("vexad.conf", "docs/index.html",
                                                                        "docs/sub/notes.txt", "icons/text.gif")}
        older = {"vexad.conf": fresh["vexad.conf"].replace(b"Port", b"# An older template\nPort", 1),
                 "docs/sub/notes.txt": b"Notes of an older install.\n"}
        sums = os.path.join(examples, "installed.sha256")
        with open(sums) as f:
            lines = f.read().splitlines()
        self.assertIn("%s  docs/index.html" % hashlib.sha256(fresh["docs/index.html"]).hexdigest(), lines)
        for name, text in older.items():
            with open(os.path.join(examples, name), "wb") as f:
                f.write(text)
            lines = [line for line in lines if not line.endswith("  " + name)]
            lines.append("%s  %s" % (hashlib.sha256(text).hexdigest(), name))
        with open(sums, "w") as f:
            f.write("\n".join(lines) + "\n")
        edited = {"docs/index.html": b"<TITLE>Our own</TITLE>Our own welcome\n", "icons/text.gif": b"GIF89a"}
        for name, text in edited.items():
            with open(os.path.join(examples, name), "wb") as f:
                f.write(text)
        e2eutil.install(prefix)
        for name, text in fresh.items():
            with self.subTest(name=name):
                path = os.path.join(examples, name)
                if name in edited:
                    self.assertEqual(read(path), edited[name])
                    self.assertEqual(read(path + ".new"), text)
                else:
                    self.assertEqual(read(path), text)
                    self.assertFalse(os.path.exists(path + ".new"))
        # The kept page stays kept at the next install; once taken in its
        # place, the new one is replaced as any unedited file is.
        e2eutil.install(prefix)
        self.assertEqual(read(os.path.join(examples, "docs/index.html")), edited["docs/index.html"])
        os.replace(os.path.join(examples, "docs/index.html.new"), os.path.join(examples, "docs/index.html"))
        e2eutil.install(prefix)
        self.assertEqual(read(os.path.join(examples, "docs/index.html")), fresh["docs/index.html"])
        self.assertFalse(os.path.exists(os.path.join(examples, "docs/index.html.new")))
        self.assertEqual(read(conf), fresh["vexad.conf"])

    def test_the_installed_example_configuration_serves_the_example_site(self):
        # Started as the README says, on a free port in place of its 8080.
        examples = os.path.join(self.share, "examples")
        logs = os.path.join(self.prefix, "var", "vexa")
        server, port = start_vexad(["-r", os.path.join(examples, "vexad.conf")], self.tmp.path,
                                   os.path.join(logs, "vexad-pid"), vexad=os.path.join(self.prefix, "bin", "vexad"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   preexec_fn=no_core_images)
        try:
            base = "http://%s:%d" % (HOST, port)
            page = e2eutil.curl([base + "/"])
            self.assertEqual(page.status, 200, page.status_line)
            self.assertEqual(page.body, read(os.path.join(examples, "docs", "index.html")))
            text = e2eutil.curl([base + "/sub/notes.txt"])
            self.assertEqual((text.status, text.fields.get("content-type")), (200, "text/plain;charset=utf-8"))
            listing, icons = e2eutil.listing_icons(base + "/sub/")
            self.assertEqual(listing.status, 200, listing.status_line)
            self.assertTrue(icons)
            for source, reply in sorted(icons.items()):
                with self.subTest(icon=source):
                    self.assertEqual((reply.status, reply.fields.get("content-type")), (200, "image/gif"))
        finally:
            stop_vexad(server)
        self.assertEqual(server.stderr.read(), b"", "a configuration that runs as installed says nothing")
        server.stderr.close()
        logged = b"".join(read(os.path.join(logs, name)) for name in os.listdir(logs) if name.startswith("access."))
        self.assertIn(b'"GET /sub/notes.txt HTTP/1.1" 200', logged)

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
        e2eutil.readable_to_all(site, tree=True)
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

    @needs("systemd-analyze")
    def test_the_guides_systemd_unit_passes_systemd_analyze(self):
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

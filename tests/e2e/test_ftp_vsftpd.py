"""The library's FTP client against vsftpd, passive and active: files,
listings with sizes and welcome texts, directories named without a final
slash, nested paths, missing files, and file: addresses of another host
retried over FTP."""
import os
import random
import sys
import unittest

import e2eutil
import ftputil


@e2eutil.needs(ftputil.VSFTPD)
class VsftpdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = e2eutil.TempDir()
        cls.root = os.path.join(cls.tmp.path, "root")
        rnd = random.Random(18)
        cls.binary = bytes(rnd.getrandbits(8) for _ in range(300000))
        ftputil.write(os.path.join(cls.root, "data.bin"), cls.binary)
        ftputil.write(os.path.join(cls.root, "hello.txt"), "hello, world\r\nsecond line\n")
        ftputil.write(os.path.join(cls.root, "a", "b", "deep.txt"), "deep inside\n")
        ftputil.write(os.path.join(cls.root, "sub", "in.txt"), "inner\n")
        ftputil.write(os.path.join(cls.root, "sub", ".message"), "You are in sub.\n")
        for i in range(12):
            ftputil.write(os.path.join(cls.root, "many", "f%02d.txt" % i), "x" * (i * 1000))
        banner = os.path.join(cls.tmp.path, "banner")
        ftputil.write(banner, "Welcome to the test archive\nSecond banner line\n")
        extra = ["banner_file=%s" % banner, "dirmessage_enable=YES", "message_file=.message"]
        cls.servers = {}
        try:
            cls.servers["passive"] = ftputil.Vsftpd(cls.tmp.path, cls.root, passive=True, extra=extra)
            cls.servers["active"] = ftputil.Vsftpd(cls.tmp.path, cls.root, passive=False, extra=extra)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()
        cls.tmp.cleanup()

    def each_server(self):
        for name, server in self.servers.items():
            with self.subTest(server=name):
                yield server

    def test_files_arrive_byte_for_byte(self):
        for server in self.each_server():
            out = os.path.join(self.tmp.path, "out-%d.bin" % server.port)
            rc, _, err = ftputil.load(server.url("/data.bin"), output=out)
            self.assertEqual(rc, 0, err)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.binary)
            # Text goes without TYPE in ASCII mode; the stream stack drops CRs.
            self.assertEqual(ftputil.stream_ends(err), ["free"])
            rc, body, err = ftputil.load(server.url("/hello.txt"))
            self.assertEqual(rc, 0, err)
            self.assertEqual(body, b"hello, world\nsecond line\n")

    def test_root_listing_shows_welcome_every_entry_and_sizes(self):
        for server in self.each_server():
            rc, body, err = ftputil.load(server.url("/"))
            self.assertEqual(rc, 0, err)
            self.assertEqual(ftputil.stream_ends(err), ["free"])
            page = body.decode()
            self.assertIn("Welcome to the test archive", page)
            self.assertIn("Second banner line", page)
            for name in ("a", "data.bin", "hello.txt", "many", "sub"):
                self.assertIn('>%s' % name, page)
            self.assertIn("293K", page)  # the size of data.bin
            rc, body, err = ftputil.load(server.url("/many/"))
            self.assertEqual(rc, 0, err)
            # No entry is lost to a "total" line that vsftpd never sends.
            for i in range(12):
                self.assertIn(">f%02d.txt<" % i, body.decode())
            self.assertIn("12 files", body.decode())

    def test_subdirectory_listing_shows_its_message(self):
        for server in self.each_server():
            rc, body, err = ftputil.load(server.url("/sub/"))
            self.assertEqual(rc, 0, err)
            page = body.decode()
            self.assertIn("You are in sub.", page)
            self.assertNotIn("Welcome to the test archive", page)
            self.assertIn(">in.txt<", page)

    def test_directory_without_final_slash_is_listed(self):
        for server in self.each_server():
            rc, body, err = ftputil.load(server.url("/a"), verbose=True)
            self.assertEqual(rc, 0, err)
            self.assertIn(">b/<", body.decode())
            self.assertIn("FTP Tx...... RETR a", err)
            self.assertIn("FTP Tx...... CWD a", err)
            # The second attempt has a data connection of its own.
            data_setups = err.count("FTP Tx...... PASV") if server is self.servers["passive"] \
                else err.count("FTP Tx...... PORT")
            self.assertEqual(data_setups, 2, err)

    def test_nested_file(self):
        for server in self.each_server():
            rc, body, err = ftputil.load(server.url("/a/b/deep.txt"))
            self.assertEqual(rc, 0, err)
            self.assertEqual(body, b"deep inside\n")

    def test_type_parameter_and_semicolons_in_names(self):
        ftputil.write(os.path.join(self.root, "semi;colon.txt"), "semicolon\n")
        server = self.servers["passive"]
        rc, body, err = ftputil.load(server.url("/semi;colon.txt"), verbose=True)
        self.assertEqual(rc, 0, err)
        self.assertEqual(body, b"semicolon\n")
        self.assertIn("FTP Tx...... RETR semi;colon.txt", err)
        rc, body, err = ftputil.load(server.url("/data.bin;type=i"), verbose=True)
        self.assertEqual(rc, 0, err)
        self.assertEqual(body, self.binary)
        self.assertIn("FTP Tx...... TYPE I", err)
        self.assertIn("FTP Tx...... RETR data.bin\n", err)

    def test_missing_file_reports_the_servers_reply(self):
        for server in self.each_server():
            rc, body, err = ftputil.load(server.url("/missing.txt"))
            self.assertEqual(rc, 1)
            errors = ftputil.errors_of(err)
            self.assertTrue(errors[0].startswith("Can't Access Document: ftp://127.0.0.1:%d/missing.txt"
                                                 % server.port), errors)
            self.assertTrue(errors[1].startswith("FTP-server replies: "), errors)
            self.assertEqual(body, b"")
            # No chain was built: the output is still the caller's.
            self.assertEqual(ftputil.stream_ends(err), ["left"])

    def test_file_address_of_another_host_is_fetched_over_ftp(self):
        server = self.servers["passive"]
        name = "retry-%d.txt" % os.getpid()
        ftputil.write(os.path.join(self.root, name), "fetched by ftp\n")
        rc, body, err = ftputil.load("file://127.0.0.1:%d/%s" % (server.port, name))
        self.assertEqual(rc, 0, err)
        self.assertEqual(body, b"fetched by ftp\n")
        self.assertEqual(ftputil.errors_of(err), [])
        # A failed retry keeps the local attempt's entries beneath its own.
        rc, body, err = ftputil.load("file://127.0.0.1:%d/not-%s" % (server.port, name))
        self.assertEqual(rc, 1)
        errors = ftputil.errors_of(err)
        self.assertTrue(errors[0].startswith("Can't Access Document: ftp://127.0.0.1"), errors)
        self.assertIn("`fopen' failed", errors[-1])
        self.assertTrue(errors[-2].startswith("Trying `ftp://'"), errors)


if __name__ == "__main__":
    unittest.main(verbosity=2)

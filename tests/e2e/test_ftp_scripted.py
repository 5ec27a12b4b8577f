"""The library's FTP client against a scripted pyftpdlib peer: the forms of
the PASV reply, PORT when PASV is refused, a 425 after 150, a temporary
first failure, data that comes late, a server that falls silent, a failure
after the data, logins that need a second user or an account, multi-line
greetings, and secrets that never reach a command line or a trace."""
import os
import unittest

import e2eutil
import ftputil

PYTHON = ftputil.pyftpdlib_python()


@e2eutil.needs("python3-pyftpdlib", present=PYTHON is not None)
class ScriptedPeerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = e2eutil.TempDir()
        cls.root = os.path.join(cls.tmp.path, "root")
        cls.content = bytes(range(256)) * 400
        ftputil.write(os.path.join(cls.root, "file.bin"), cls.content)
        cls.big = os.urandom(4 << 20)
        ftputil.write(os.path.join(cls.root, "big.bin"), cls.big)
        ftputil.write(os.path.join(cls.root, "dir", "inside.txt"), "inside\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def peer(self, mode):
        peer = ftputil.Peer(PYTHON, self.tmp.path, self.root, mode)
        self.addCleanup(peer.stop)
        return peer

    def fetch(self, peer, path="/file.bin", **kw):
        return ftputil.load(peer.url(path), **kw)

    def test_pasv_reply_forms(self):
        for mode in ("pasv-paren", "pasv-bare", "pasv-equals", "pasv-foreign"):
            with self.subTest(mode=mode):
                peer = self.peer(mode)
                rc, body, err = self.fetch(peer, verbose=True)
                self.assertEqual(rc, 0, err)
                self.assertEqual(body, self.content)
                # Whatever address the reply names, the data comes from the server.
                self.assertNotIn("10.9.8.7", "".join(l for l in err.splitlines() if "Connecting" in l))
                self.assertNotIn("PORT", peer.commands())

    def test_pasv_port_that_cannot_be_reached_falls_back_to_port(self):
        peer = self.peer("pasv-dead")
        rc, body, err = self.fetch(peer)
        self.assertEqual(rc, 0, err)
        self.assertEqual(body, self.content)
        self.assertEqual(ftputil.errors_of(err), [])  # nothing left of the failed attempt
        cmds = [c.split(" ")[0] for c in peer.commands()]
        self.assertLess(cmds.index("PASV"), cmds.index("PORT"))

    def test_pasv_reply_whose_numbers_do_not_read_fails(self):
        # Each number is digits only, 0-255.
        for mode, shown in (("pasv-bad", "(127,0,0,1,300,7)."), ("pasv-sign", "(127,0,0,1,+"),
                            ("pasv-256", "(127,0,0,1,256,"), ("pasv-semi", "(127;0;0;1;")):
            with self.subTest(mode=mode):
                peer = self.peer(mode)
                rc, body, err = self.fetch(peer)
                self.assertEqual(rc, 1)
                self.assertEqual(body, b"")
                self.assertTrue(any(e.startswith("FTP-server replies: Entering Passive Mode " + shown)
                                    for e in ftputil.errors_of(err)), err)
                self.assertNotIn("RETR", [c.split(" ")[0] for c in peer.commands()])

    def test_refused_pasv_falls_back_to_port(self):
        peer = self.peer("no-pasv")
        for path in ("/file.bin", "/dir/"):
            rc, body, err = self.fetch(peer, path)
            self.assertEqual(rc, 0, err)
        self.assertEqual(ftputil.load(peer.url("/file.bin"))[1], self.content)
        self.assertTrue(any(c.startswith("PORT 127,0,0,1,") for c in peer.commands()), peer.commands())

    def test_425_after_150_switches_to_port(self):
        for path, command in (("/file.bin", "RETR"), ("/dir/", "LIST")):
            with self.subTest(command=command):
                peer = self.peer("425")
                rc, body, err = self.fetch(peer, path)
                self.assertEqual(rc, 0, err)
                if command == "RETR":
                    self.assertEqual(body, self.content)
                else:
                    self.assertIn(">inside.txt<", body.decode())
                self.assertEqual(ftputil.stream_ends(err), ["free"])
                cmds = [c.split(" ")[0] for c in peer.commands()]
                self.assertEqual(cmds.count(command), 2, cmds)
                self.assertLess(cmds.index("PASV"), cmds.index("PORT"))

    def test_first_temporary_failure_is_retried_with_a_new_data_connection(self):
        peer = self.peer("first-4xx")
        rc, body, err = self.fetch(peer)
        self.assertEqual(rc, 0, err)
        self.assertEqual(body, self.content)
        cmds = [c.split(" ")[0] for c in peer.commands()]
        self.assertEqual(cmds.count("RETR"), 2, cmds)
        self.assertEqual(cmds.count("PASV"), 2, cmds)
        self.assertEqual(cmds.count("TYPE"), 2, cmds)

    def test_path_refused_whole_is_walked_segment_by_segment(self):
        ftputil.write(os.path.join(self.root, "dir", "deeper", "leaf.txt"), "leaf\n")
        peer = self.peer("names-only")
        rc, body, err = self.fetch(peer, "/dir/deeper/leaf.txt")
        self.assertEqual(rc, 0, err)
        self.assertEqual(body, b"leaf\n")
        cmds = [c for c in peer.commands() if c.split(" ")[0] in ("RETR", "CWD")]
        self.assertEqual(cmds, ["RETR dir/deeper/leaf.txt", "CWD dir", "CWD deeper", "RETR leaf.txt"])

    def test_data_after_preliminary_replies(self):
        peer = self.peer("late-data")
        rc, body, err = self.fetch(peer)
        self.assertEqual(rc, 0, err)
        self.assertEqual(body, self.content)

    def test_silent_server_after_150(self):
        peer = self.peer("silent-150")
        rc, body, err = self.fetch(peer, timeout=60)
        self.assertEqual(rc, 1)
        errors = ftputil.errors_of(err)
        self.assertEqual(len(errors), 3, errors)
        self.assertTrue(errors[0].startswith("Can't Access Document: ftp://127.0.0.1"), errors)
        self.assertEqual(errors[1], "FTP-server replies: Opening data connection.")
        self.assertEqual(errors[2], "FTP-server doesn't reply: ")
        self.assertEqual(ftputil.stream_ends(err), ["left"])

    def test_no_second_attempt_once_data_went_out(self):
        # The file is far larger than what the sockets hold: the peer can only
        # have sent it all, and then its failure reply, once the client has
        # taken data into its output.
        peer = self.peer("fail-after-data")
        rc, body, err = self.fetch(peer, "/big.bin")
        self.assertEqual(rc, 1)
        self.assertEqual(body, self.big)  # once, not twice
        # The server did not confirm the transfer: the output is aborted.
        self.assertEqual(ftputil.stream_ends(err), ["abort"])
        cmds = [c.split(" ")[0] for c in peer.commands()]
        self.assertEqual(cmds.count("RETR"), 1, cmds)
        self.assertIn("FTP-server replies: Local error in processing", ftputil.errors_of(err))

    def test_multi_line_greeting_is_the_welcome_text(self):
        peer = self.peer("greeting")
        rc, body, err = self.fetch(peer, "/")
        self.assertEqual(rc, 0, err)
        page = body.decode()
        self.assertIn("Welcome to the scripted peer\nSecond line of the welcome\n", page)
        self.assertNotIn("Ready", page)

    def test_refused_login_asks_once_for_another_user(self):
        peer = self.peer("anon-530")
        rc, body, err = self.fetch(peer, user="joe", password="pw")
        self.assertEqual(rc, 0, err)
        self.assertEqual(body, self.content)
        self.assertIn("prompt: Enter username and password for: 127.0.0.1", err)

        rc, body, err = self.fetch(peer, user="joe", password="wrong")
        self.assertEqual(rc, 1)
        self.assertEqual(err.count("prompt:"), 1, err)
        self.assertIn("FTP-server replies: Authentication failed.", ftputil.errors_of(err))

    def test_account(self):
        peer = self.peer("acct")
        rc, body, err = self.fetch(peer, verbose=True, account="acct-7731")
        self.assertEqual(rc, 0, err)
        self.assertEqual(body, self.content)
        self.assertIn("ACCT acct-7731", peer.commands())
        self.assertIn("prompt: Enter account for user: 127.0.0.1@anonymous", err)
        self.assertIn("FTP Tx...... ACCT ********", err)
        self.assertNotIn("acct-7731", err)

    def test_secrets_never_reach_traces_or_errors(self):
        peer = self.peer("plain")
        rc, _, err = ftputil.load(peer.url("/missing", login="joe:Sesame%2F77@"), verbose=True)
        self.assertEqual(rc, 1)
        self.assertIn("PASS Sesame/77", peer.commands())
        # The client's own traces and its error entries.
        client_lines = [l for l in err.splitlines() if l.startswith(("FTP", "error:", "Message"))]
        self.assertNotIn("Sesame", "\n".join(client_lines))
        self.assertIn("joe:********@127.0.0.1", err)

    def test_line_breaks_are_never_sent(self):
        peer = self.peer("anon-530")
        for address in (peer.url("/a%0D%0ADELE%20file.bin"), peer.url("/", login="x%0D%0ADELE%20file.bin@")):
            rc, _, err = ftputil.load(address)
            self.assertEqual(rc, 1)
            self.assertTrue(any("line break or NUL" in e for e in ftputil.errors_of(err)), err)
        # A prompted password with a line break is refused as well.
        rc, _, err = self.fetch(peer, user="joe", password="pw\r\nDELE file.bin")
        self.assertEqual(rc, 1)
        self.assertFalse(any(c.startswith("DELE") for c in peer.commands()), peer.commands())
        self.assertEqual([c for c in peer.commands() if c.startswith("PASS") and "pw" in c], [])

    def test_last_login_is_reused_only_on_the_same_server(self):
        first, second = self.peer("plain"), self.peer("plain")
        rc, _, err = ftputil.load(first.url("/file.bin", login="joe:pw@"), first.url("/file.bin"),
                                  second.url("/file.bin"))
        self.assertEqual(rc, 0, err)
        users = [c for c in first.commands() if c.startswith("USER")]
        self.assertEqual(users, ["USER joe", "USER joe"])
        self.assertEqual([c for c in second.commands() if c.startswith("USER")], ["USER anonymous"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The Basic retry of the library's HTTP client (through the htget driver)
against lighttpd with mod_auth and an htpasswd file on 127.0.0.1: a 401,
the credentials from the dialogue, the 200, and a second document under the
same template sent with Authorization at once."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2eutil import HOST, TempDir, needs, program, start_on_free_port, stop  # noqa: E402

HTGET = program("htget")
LIGHTTPD = "/usr/sbin/lighttpd"

CONFIG = """
server.modules = ("mod_auth", "mod_authn_file", "mod_accesslog")
server.document-root = "{root}/docs"
server.bind = "{host}"
server.port = {port}
server.errorlog = "{root}/error.log"
accesslog.filename = "{root}/access.log"
accesslog.format = "%s %U"
mimetype.assign = (".html" => "text/html", "" => "application/octet-stream")
auth.backend = "htpasswd"
auth.backend.htpasswd.userfile = "{root}/htpasswd"
auth.require = ("/secret/" => ("method" => "basic", "realm" => "Vexa Test", "require" => "valid-user"))
"""


@needs(LIGHTTPD, "htpasswd")
class BasicRetryTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        root = self.tmp.path
        os.makedirs(os.path.join(root, "docs", "secret"))
        for name, text in (("secret/one.html", "first secret\n"), ("secret/two.html", "second secret\n"),
                           ("open.html", "open\n")):
            with open(os.path.join(root, "docs", name), "w") as f:
                f.write(text)
        subprocess.run(["htpasswd", "-cb", os.path.join(root, "htpasswd"), "joe", "s3cret"],
                       check=True, capture_output=True, timeout=30)
        def launch(port):
            conf = os.path.join(root, "lighttpd.conf")
            with open(conf, "w") as f:
                f.write(CONFIG.format(root=root, host=HOST, port=port))
            return subprocess.Popen([LIGHTTPD, "-D", "-f", conf], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

        self.server, self.port = start_on_free_port(launch)
        if self.port is None:
            stop(self.server)
            self.fail("lighttpd did not start")

    def tearDown(self):
        stop(self.server)
        self.tmp.cleanup()

    def url(self, path):
        return "http://%s:%d%s" % (HOST, self.port, path)

    def access_log(self):
        """Status and path of each request lighttpd served (read once it has stopped)."""
        stop(self.server)
        with open(os.path.join(self.tmp.path, "access.log")) as f:
            return [line.strip() for line in f if line.strip()]

    def htget(self, *args):
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        return subprocess.run([HTGET, *args], capture_output=True, timeout=60, env=env)

    def test_retry_then_credentials_at_once(self):
        proc = self.htget("-u", "joe", "-p", "s3cret", self.url("/secret/one.html"), self.url("/secret/two.html"),
                          self.url("/open.html"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, b"first secret\nsecond secret\nopen\n")
        prompts = [l for l in proc.stderr.decode().splitlines() if l.startswith("prompt: ")]
        self.assertEqual(prompts, ["prompt: Document is protected. Enter username for Vexa Test at " + HOST])
        self.assertEqual(self.access_log(), ["401 /secret/one.html", "200 /secret/one.html",
                                             "200 /secret/two.html", "200 /open.html"])

    def test_a_wrong_password_the_user_gives_up_on_is_an_error(self):
        proc = self.htget("-u", "joe", "-p", "wrong", self.url("/secret/one.html"))
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, b"")
        lines = proc.stderr.decode().splitlines()
        self.assertIn("confirm: Authorization failed.  Retry?", lines)
        self.assertIn("error 10 1 HTLoadHTTP " + self.url("/secret/one.html"), lines)
        self.assertEqual(self.access_log(), ["401 /secret/one.html", "401 /secret/one.html"])

    def test_no_user_name_no_retry(self):
        proc = self.htget(self.url("/secret/two.html"))
        self.assertEqual(proc.returncode, 1)
        self.assertIn("error 10 1 HTLoadHTTP " + self.url("/secret/two.html"), proc.stderr.decode().splitlines())
        self.assertEqual(self.access_log(), ["401 /secret/two.html"])


if __name__ == "__main__":
    unittest.main()

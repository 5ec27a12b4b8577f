"""FTP peers for the end-to-end tests: vsftpd standalone on 127.0.0.1 with an
anonymous root, the scripted pyftpdlib peer of ftp_peer.py, and GNU inetutils
ftpd, which expands '~' and globs names; and htget, which loads addresses
through the library."""
import os
import subprocess
import sys

import e2eutil

VSFTPD = "/usr/sbin/vsftpd"
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ftp_peer.py")
# Unpacked from its package by scripts/test (scripts/deps.sh), never installed.
INETUTILS_FTPD = os.path.join(os.environ.get("VEXA_PEERS_DIR", "/var/cache/vexa-peers"), "inetutils-ftpd", "usr",
                              "sbin", "ftpd")


def pyftpdlib_python():
    """A Python interpreter that can import pyftpdlib, or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        if python and os.access(python, os.X_OK):
            probe = subprocess.run([python, "-c", "import pyftpdlib"], capture_output=True, timeout=30)
            if probe.returncode == 0:
                return python
    return None


class _ServerProcess:
    """A real ftp server started by a test: its address and its end."""

    def url(self, path="/"):
        return "ftp://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        e2eutil.stop(self.proc)
        if self.proc.stderr:
            self.proc.stderr.close()


class Vsftpd(_ServerProcess):
    """vsftpd in the foreground on a free port, anonymous root `root`.
    With passive=False PASV is refused and clients use PORT."""

    def __init__(self, workdir, root, passive=True, extra=()):
        empty = os.path.join(workdir, "vsftpd-empty")
        os.makedirs(empty, exist_ok=True)

        def launch(port):
            conf = os.path.join(workdir, "vsftpd-%d.conf" % port)
            lines = [
                "listen=YES", "listen_ipv6=NO", "background=NO", "listen_address=127.0.0.1",
                "listen_port=%d" % port, "anonymous_enable=YES", "local_enable=NO", "write_enable=NO",
                "anon_root=%s" % root, "no_anon_password=YES", "seccomp_sandbox=NO", "run_as_launching_user=YES",
                "pasv_enable=%s" % ("YES" if passive else "NO"), "port_enable=YES", "connect_from_port_20=NO",
                "secure_chroot_dir=%s" % empty, "xferlog_enable=NO", "syslog_enable=NO",
            ]
            lines.extend(extra)
            with open(conf, "w") as f:
                f.write("\n".join(lines) + "\n")
            return subprocess.Popen([VSFTPD, conf], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        self.proc, self.port = e2eutil.start_on_free_port(launch)
        if self.port is None:
            err = self.proc.stderr.read().decode(errors="replace") if self.proc.poll() is not None else ""
            self.stop()
            raise RuntimeError("vsftpd did not start: " + err)


class InetutilsFtpd(_ServerProcess):
    """GNU inetutils ftpd for anonymous users only, one process per
    connection under socat (which hands it the connection itself, as inetd
    does). Its anonymous user is "ftp", whose home it changes root to: in a
    mount namespace of its own (unshare, as root) a password file of the
    test's names that home `root`, which must be readable by all."""

    def __init__(self, workdir, root):
        passwd = os.path.join(workdir, "inetutils-ftpd.passwd")
        with open("/etc/passwd") as f:
            lines = [line for line in f if not line.startswith("ftp:")]
        lines.append("ftp:x:65534:65534:ftp:%s:/usr/sbin/nologin\n" % root)
        with open(passwd, "w") as f:
            f.writelines(lines)
        os.chmod(passwd, 0o644)

        def launch(port):
            listen = "TCP-LISTEN:%d,bind=%s,reuseaddr,fork" % (port, e2eutil.HOST)
            server = "EXEC:%s -A -q,nofork" % INETUTILS_FTPD
            return subprocess.Popen(["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/passwd && exec "$@"',
                                     passwd, "socat", listen, server],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        self.proc, self.port = e2eutil.start_on_free_port(launch)
        if self.port is None:
            err = self.proc.stderr.read().decode(errors="replace") if self.proc.poll() is not None else ""
            self.stop()
            raise RuntimeError("inetutils ftpd did not start: " + err)


class Peer:
    """The scripted pyftpdlib peer in one of its modes."""

    def __init__(self, python, workdir, root, mode="plain"):
        def launch(port):
            self.log = os.path.join(workdir, "peer-%d.log" % port)
            return subprocess.Popen(
                [python, PEER, "--port", str(port), "--root", root, "--log", self.log, "--mode", mode],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        self.proc, self.port = e2eutil.start_on_free_port(launch)
        if self.port is None:
            self.stop()
            raise RuntimeError("the pyftpdlib peer did not start")
        # The probe connection of wait_port is in the log as nothing.

    def url(self, path="/", login=""):
        return "ftp://%s127.0.0.1:%d%s" % (login, self.port, path)

    def commands(self):
        """The command lines received so far."""
        with open(self.log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]

    def stop(self):
        e2eutil.stop(self.proc)


def load(*addresses, verbose=False, user=None, password=None, account=None, timeout=60, output=None):
    """Runs htget on the addresses, its prompts answered with user, password
    and account; (exit status, output bytes, standard error text)."""
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    args = [e2eutil.program("htget")]
    if verbose:
        args.append("-t")
    for option, answer in (("-u", user), ("-p", password), ("-a", account)):
        if answer is not None:
            args += [option, answer]
    if output:
        args += ["-o", output]
    args += list(addresses)
    proc = subprocess.run(args, capture_output=True, env=env, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr.decode(errors="replace")


def errors_of(stderr):
    """The error entries that htget printed, newest first."""
    return [line[len("error: "):] for line in stderr.splitlines() if line.startswith("error: ")]


def stream_ends(stderr):
    """How each load ended its output stream: "free", "abort" or "left"."""
    return [line[len("stream: "):] for line in stderr.splitlines() if line.startswith("stream: ")]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())

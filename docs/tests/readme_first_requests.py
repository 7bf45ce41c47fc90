#!/usr/bin/python3
"""Runs the README's first requests against the programs they address.

The README marks its blocks with "<!-- readme-test: NAME -->" before a fenced
block. This test starts the data service on a fresh home and Brevik's host with
the stand-in communications server, all on loopback (Brevik's programs on ports
they are given by the system and print), runs the README's request blocks with
those ports (and the build's programs) in place of the documented ones, and
compares what they print with the README's answer blocks, line by line.

  readme_first_requests.py --source DIR --corvane EXE --brevik-host EXE
                           --fake-mc EXE --library Brevik.so [--readme FILE]
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

MARK = re.compile(r"^<!-- readme-test: ([a-z-]+) -->\s*$")
WAIT = 120  # seconds any start or request may take
STARTS = 5  # starts of the data service on fresh ports before a taken port fails the test
PORT_TAKEN = "bind: Address already in use"  # how the data service ends when its port is taken


def blocks(readme):
    """Each marked fenced block of the README by its name."""
    found, lines, i = {}, readme.splitlines(), 0
    while i < len(lines):
        m = MARK.match(lines[i])
        i += 1
        if not m:
            continue
        if i >= len(lines) or not lines[i].startswith("```"):
            raise ValueError("readme-test: %s is not followed by a fenced block" % m.group(1))
        end = i + 1
        while end < len(lines) and lines[end] != "```":
            end += 1
        if end == len(lines):
            raise ValueError("readme-test: %s has no closing fence" % m.group(1))
        if m.group(1) in found:
            raise ValueError("readme-test: %s marked twice" % m.group(1))
        found[m.group(1)] = lines[i + 1:end]
        i = end + 1
    return found


def free_port():
    """A port free a moment ago: a start on it retries when it was taken since."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def substitute(lines, table):
    """The lines with each documented text replaced; every one must occur."""
    text = "\n".join(lines) + "\n"
    for old, new in table:
        if old not in text:
            raise AssertionError("the README block no longer holds %r" % old)
        text = text.replace(old, new)
    return text


class Programs:
    """Children started by the test, stopped by SIGTERM at the end."""

    def __init__(self):
        self.children = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.children.append(p)
        return p

    def ended(self, p):
        """The exit status of a child that ends by itself, no longer stopped at the end."""
        code = p.wait(timeout=WAIT)
        self.children.remove(p)
        return code

    def stop(self):
        codes = []
        for p in reversed(self.children):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
            try:
                codes.append((p.args[0], p.wait(timeout=WAIT)))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                codes.append((p.args[0], "killed"))
            if p.stdout:
                p.stdout.close()
        self.children = []
        return codes


def first_line(p, prefix):
    """The program's first line of standard output, which must start with prefix."""
    line = p.stdout.readline().decode()
    if not line.startswith(prefix):
        raise AssertionError("%s printed %r" % (p.args[0], line))
    return line


class ReadmeFirstRequests(unittest.TestCase):
    opts = None

    def setUp(self):
        with open(self.opts.readme, encoding="utf-8") as f:
            self.blocks = blocks(f.read())
        self.dir = tempfile.mkdtemp(prefix="readme-")
        self.programs = Programs()

    def tearDown(self):
        codes = self.programs.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
        for exe, code in codes:
            self.assertEqual(code, 0, "%s ended with %s" % (exe, code))

    def block(self, name):
        self.assertIn(name, self.blocks, "the README lost its block %s" % name)
        self.assertTrue(any(l.strip() for l in self.blocks[name]), "the README's block %s is empty" % name)
        return self.blocks[name]

    def run_block(self, script):
        r = subprocess.run(["/bin/bash", "-e", "-o", "pipefail", "-c", script], cwd=self.dir,
                           capture_output=True, timeout=WAIT)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r.stdout.decode().splitlines()

    def serve_data(self):
        """Starts the data service on a fresh home; answers its port once it serves.

        Its ports are read from its configuration, so they are picked free
        beforehand; another program may bind one before the service does, and
        the service then ends, saying so. The start is made again on fresh
        ports, a bounded number of times."""
        # READY=1 on the service manager's socket says that it serves.
        notify = os.path.join(self.dir, "notify.sock")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as ready:
            ready.bind(notify)
            ready.settimeout(WAIT)
            for start in range(STARTS):
                home = os.path.join(self.dir, "home%d" % start)
                port, control = free_port(), free_port()
                r = subprocess.run([self.opts.corvane, "--init", home, "--port", str(port),
                                    "--control-port", str(control)], capture_output=True, timeout=WAIT)
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                errors = os.path.join(self.dir, "corvane%d.err" % start)
                with open(errors, "wb") as err:
                    p = self.programs.start([self.opts.corvane, "--home", home], stdout=subprocess.DEVNULL,
                                            stderr=err, env=dict(os.environ, NOTIFY_SOCKET=notify))
                said = ready.recv(4096)
                if said == b"READY=1":
                    return port
                code = self.programs.ended(p)
                with open(errors, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                self.assertTrue(code == 1 and PORT_TAKEN in text,
                                "the data service said %r and ended with %s: %s" % (said, code, text))
        self.fail("the data service found its port taken %d times" % STARTS)

    def test_data_service_answers_the_first_request(self):
        port = self.serve_data()
        request = substitute(self.block("corvane-request"), [("/127.0.0.1/2106", "/127.0.0.1/%d" % port)])
        answer = self.block("corvane-answer")
        self.assertIn("200 ADO", answer)
        self.assertEqual(self.run_block(request), answer)

    def test_brevik_answers_the_first_request(self):
        mc = self.programs.start([self.opts.fake_mc, "--port", "0"], stdout=subprocess.PIPE)
        mc_port = int(first_line(mc, "escuchando en 127.0.0.1:").rsplit(":", 1)[1])

        # The README's set-up: its Brevik.ini beside a copy of the library.
        start = self.block("brevik-start")
        ini_begin = start.index("cat > /tmp/brevik/Brevik.ini <<'INI'")
        ini = start[ini_begin + 1:start.index("INI", ini_begin)]
        library = os.path.join(self.dir, "Brevik.so")
        shutil.copy(self.opts.library, library)
        with open(os.path.join(self.dir, "Brevik.ini"), "w") as f:
            f.write(substitute(ini, [("Port=2000", "Port=%d" % mc_port),
                                     ("/tmp/brevik/", self.dir + "/")]))
        host = self.programs.start([self.opts.brevik_host, "--library", library, "--port", "0"],
                                   stdout=subprocess.PIPE)
        host_port = int(first_line(host, "listening on 127.0.0.1:").rsplit(":", 1)[1])

        request = substitute(self.block("brevik-request"), [("127.0.0.1:8080", "127.0.0.1:%d" % host_port)])
        answer = self.block("brevik-answer")
        self.assertIn('<Code xsi:type="xsd:int">0</Code>', answer)
        self.assertEqual(self.run_block(request), answer)
        # The debug lines the README's Brevik.ini asks for are written by the stop.
        for exe, code in self.programs.stop():
            self.assertEqual(code, 0, "%s ended with %s" % (exe, code))
        with open(os.path.join(self.dir, "brevik-debug.log"), encoding="utf-8", errors="replace") as f:
            self.assertIn("Entro a OrdenNueva", f.read())


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--source", required=True)
    a.add_argument("--readme")
    a.add_argument("--corvane", required=True)
    a.add_argument("--brevik-host", required=True)
    a.add_argument("--fake-mc", required=True)
    a.add_argument("--library", required=True)
    opts, rest = a.parse_known_args()
    opts.readme = opts.readme or os.path.join(opts.source, "README.md")
    ReadmeFirstRequests.opts = opts
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs a command with the test servers up on 127.0.0.1.

    python3 scripts/test-servers.py [--] COMMAND ARGS...

Generates a document root in a temporary directory, starts nginx, tinyproxy
and the misbehaving fixture server on free ports, waits until all three accept
connections, runs COMMAND with

    UPDATER_TEST_HTTP_PORT     nginx
    UPDATER_TEST_PROXY_PORT    tinyproxy
    UPDATER_TEST_FIXTURE_PORT  fixture server
    UPDATER_TEST_WWW           nginx's document root (tests may add files)

in its environment (UPDATER_SERVERS_NO_LARGE=1 leaves out the large files
of the transport tests), stops the servers, removes the directory and exits with
COMMAND's exit code.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

NGINX = "/usr/sbin/nginx"
TINYPROXY = "/usr/bin/tinyproxy"
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "tests", "fixtures", "misbehaving_server.py")

MIB = 1024 * 1024
# name -> size in bytes of the large files (content varies along the file)
LARGE_FILES = {"large-300m.bin": 300 * MIB, "large-200m.bin": 200 * MIB + 12345}
START_TIMEOUT = 20.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pattern_bytes(size, seed):
    """Deterministic bytes that are not constant: a block that changes per MiB."""
    block = bytearray((i * 7 + seed * 13 + (i >> 8)) & 0xFF for i in range(MIB))
    out = bytearray()
    index = 0
    while len(out) < size:
        stamp = (index * 2654435761 + seed).to_bytes(8, "little", signed=False)[:8]
        block[0:8] = stamp
        out += block
        index += 1
    return bytes(out[:size])


def write_large(path, size, seed):
    block = bytearray((i * 7 + seed * 13 + (i >> 8)) & 0xFF for i in range(MIB))
    with open(path, "wb") as f:
        written = 0
        index = 0
        while written < size:
            block[0:8] = ((index * 2654435761 + seed) & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little")
            n = min(MIB, size - written)
            f.write(block[:n])
            written += n
            index += 1


def make_document_root(www):
    os.makedirs(www)
    with open(os.path.join(www, "small.txt"), "wb") as f:
        f.write(b"a small file for the transport tests\n")
    with open(os.path.join(www, "index.html"), "wb") as f:
        f.write(b"<html><body>index</body></html>\n")
    with open(os.path.join(www, "exact-131070.bin"), "wb") as f:
        f.write(pattern_bytes(131070, 1))
    with open(os.path.join(www, "exact-131071.bin"), "wb") as f:
        f.write(pattern_bytes(131071, 2))
    for seed, (name, size) in enumerate(sorted(LARGE_FILES.items()), start=3):
        if os.environ.get("UPDATER_SERVERS_NO_LARGE") == "1":
            continue  # the demo needs none of the transport tests' large files
        write_large(os.path.join(www, name), size, seed)


NGINX_CONF = """\
daemon off;
master_process off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/nginx-error.log warn;
events {{ worker_connections 512; }}
http {{
  access_log off;
  client_body_temp_path {dir}/nginx-body;
  proxy_temp_path {dir}/nginx-proxy;
  fastcgi_temp_path {dir}/nginx-fastcgi;
  uwsgi_temp_path {dir}/nginx-uwsgi;
  scgi_temp_path {dir}/nginx-scgi;
  types {{ text/html html; text/plain txt; application/octet-stream bin; }}
  default_type application/octet-stream;
  sendfile on;
  server {{
    listen 127.0.0.1:{port};
    root {www};
    location = /redirect {{ return 302 /small.txt; }}
    location /slow- {{ limit_rate 2m; }}
  }}
}}
"""

TINYPROXY_CONF = """\
Port {port}
Listen 127.0.0.1
Timeout 600
MaxClients 200
Allow 127.0.0.1
LogFile "{dir}/tinyproxy.log"
LogLevel Warning
PidFile "{dir}/tinyproxy.pid"
DisableViaHeader Yes
"""


def wait_for_port(port, proc, name):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("%s exited early with %s" % (name, proc.returncode))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("%s did not accept connections on port %d" % (name, port))


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main(argv):
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2

    base = tempfile.mkdtemp(prefix="updater-servers-")
    os.chmod(base, 0o755)  # nginx may read the files as another user
    procs = []
    status = 1
    # Stop cleanly on Ctrl-C and on a polite kill.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    try:
        www = os.path.join(base, "www")
        make_document_root(www)

        http_port, proxy_port, fixture_port = free_port(), free_port(), free_port()
        while len({http_port, proxy_port, fixture_port}) < 3:
            proxy_port, fixture_port = free_port(), free_port()

        nginx_conf = os.path.join(base, "nginx.conf")
        with open(nginx_conf, "w") as f:
            f.write(NGINX_CONF.format(dir=base, port=http_port, www=www))
        user = "user root root;\n" if os.geteuid() == 0 else ""
        if user:
            with open(nginx_conf) as f:
                text = f.read()
            with open(nginx_conf, "w") as f:
                f.write(user + text)
        proxy_conf = os.path.join(base, "tinyproxy.conf")
        with open(proxy_conf, "w") as f:
            f.write(TINYPROXY_CONF.format(dir=base, port=proxy_port))
            if os.geteuid() == 0:
                f.write("User root\nGroup root\n")

        log = open(os.path.join(base, "servers.log"), "wb")
        nginx = subprocess.Popen([NGINX, "-p", base, "-c", nginx_conf, "-e", os.path.join(base, "nginx-error.log")],
                                 stdout=log, stderr=log)
        procs.append(nginx)
        proxy = subprocess.Popen([TINYPROXY, "-d", "-c", proxy_conf], stdout=log, stderr=log)
        procs.append(proxy)
        fixture = subprocess.Popen([sys.executable, FIXTURE, str(fixture_port), www], stdout=log, stderr=log)
        procs.append(fixture)
        for port, proc, name in ((http_port, nginx, "nginx"), (proxy_port, proxy, "tinyproxy"),
                                 (fixture_port, fixture, "fixture server")):
            wait_for_port(port, proc, name)

        env = dict(os.environ)
        env["UPDATER_TEST_HTTP_PORT"] = str(http_port)
        env["UPDATER_TEST_PROXY_PORT"] = str(proxy_port)
        env["UPDATER_TEST_FIXTURE_PORT"] = str(fixture_port)
        env["UPDATER_TEST_WWW"] = www
        status = subprocess.call(argv, env=env)
    except KeyboardInterrupt:
        status = 130
    except Exception as error:  # a server that would not start
        print("test-servers: %s" % error, file=sys.stderr)
        try:
            with open(os.path.join(base, "servers.log"), "rb") as f:
                sys.stderr.write(f.read().decode(errors="replace"))
        except OSError:
            pass
        status = 1
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        for proc in reversed(procs):
            stop(proc)
        shutil.rmtree(base, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

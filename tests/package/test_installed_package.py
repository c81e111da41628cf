"""What `apt-get install ./mensurex_*.deb` gives: the layout, working binaries,
manual pages found by man, dependencies computed from the binaries."""

import os
import re
import subprocess

import tango

from conftest import installed_server  # noqa: F401  (fixture)
from support.ports import free_port


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


def package_field(field):
    result = run("dpkg-query", "-W", f"-f=${{{field}}}", "mensurex")
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_package_is_installed_with_its_files_in_place(installed_server):
    assert package_field("db:Status-Status") == "installed"
    files = set(package_field("binary:Package") and run("dpkg", "-L", "mensurex").stdout.split())
    for path in ("/usr/bin/mensurex-expr", "/usr/lib/tango/Mensurex", "/usr/share/man/man1/mensurex-expr.1.gz",
                 "/usr/share/man/man1/Mensurex.1.gz", "/usr/share/man/man7/mensurex-expr.7.gz",
                 "/usr/share/doc/mensurex/README.md",
                 "/usr/share/doc/mensurex/copyright", "/usr/share/doc/mensurex/changelog.Debian.gz"):
        assert path in files, path
        assert os.path.isfile(path), path
    assert installed_server == "/usr/lib/tango/Mensurex"
    # Computed by dpkg-shlibdeps from the binaries, not listed by hand.
    depends = package_field("Depends")
    for library in ("libtango9", "libomniorb4", "libstdc++6", "libc6"):
        assert library in depends, depends


def test_tool_on_the_path_has_the_package_version():
    upstream = package_field("Version").rsplit("-", 1)[0]
    result = run("mensurex-expr", "--version")
    assert result.stdout == f"mensurex-expr (Mensurex) {upstream}\n"
    result = run("mensurex-expr", "check", "2*x+1", "(x-1)/2", "x", "--from", "-10", "--to", "10")
    assert result.returncode == 0, result.stdout + result.stderr


def test_man_finds_both_pages():
    for page in ("mensurex-expr", "Mensurex"):
        result = run("man", "-w", page)
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == f"/usr/share/man/man1/{page}.1.gz"
    result = run("man", "-w", "7", "mensurex-expr")
    assert result.stdout.strip() == "/usr/share/man/man7/mensurex-expr.7.gz", result.stdout + result.stderr
    text = run("man", "-E", "ascii", "Mensurex").stdout
    assert "DEVICE PROPERTIES" in re.sub(r".\x08", "", text)


def test_installed_server_serves_a_device(installed_server, tmp_path):
    # Without a database: the version line first, then a device that answers.
    port = free_port()
    log = open(tmp_path / "server.log", "w+")
    server = subprocess.Popen([installed_server, "pkgtest", "-nodb", "-dlist", "test/pkg/1",
                               "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                              stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        proxy = tango.DeviceProxy(f"tango://127.0.0.1:{port}/test/pkg/1#dbase=no")
        for _ in range(200):
            try:
                proxy.ping()
                break
            except tango.DevFailed:
                if server.poll() is not None:
                    break
                subprocess.run(["sleep", "0.1"])
        assert proxy.status() == "Variable_name properties is missing..."
        upstream = package_field("Version").rsplit("-", 1)[0]
        log.seek(0)
        assert log.readline().strip() == f"Mensurex version {upstream}"
    finally:
        server.terminate()
        assert server.wait(30) == 0
        log.close()

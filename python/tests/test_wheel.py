"""The wheel that carries the library, as packaging/python/build_wheel.sh
builds it: installed offline with plain `pip install` into a fresh venv of
every Python 3.9 or newer on the machine, and used there with no
KAVEL_LIBRARY: the README's example, a root whose path is not UTF-8, and
Ctrl-C during a stalled download."""

from __future__ import annotations

import os
import re
import signal
import subprocess
import sys
import zipfile
from pathlib import Path
from typing import Dict, List, NamedTuple

import pytest

import embeddable
from mirror import Mirror, archive_path
from storage import leftovers
from readme import CHECKOUT, readme_example

BUILD_WHEEL = CHECKOUT / "packaging" / "python" / "build_wheel.sh"
OLDEST = (3, 9)


class Interpreter(NamedTuple):
    path: Path
    version: tuple


def _version(path: Path) -> tuple:
    done = subprocess.run([str(path), "-c", "import sys; print(*sys.version_info[:3])"],
                          capture_output=True, text=True, timeout=60)
    return tuple(int(part) for part in done.stdout.split()) if done.returncode == 0 else ()


def interpreters_on_this_machine() -> List[Interpreter]:
    """This interpreter (Debian's), the system's others, and pyenv's: each
    real executable once, since pyenv's shims only pass calls on."""
    pyenv = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv"))
    candidates = [Path(sys.executable), *sorted(Path("/usr/bin").glob("python3.*")),
                  *sorted(Path("/usr/local/bin").glob("python3.*")),
                  *sorted(pyenv.glob("versions/*/bin/python3"))]
    found: Dict[Path, Interpreter] = {}
    for candidate in candidates:
        real = candidate.resolve()
        if real in found or not re.fullmatch(r"python3(\.\d+)?", real.name):
            continue
        version = _version(real)
        if version:
            found[real] = Interpreter(candidate, version)
    return sorted(found.values(), key=lambda i: i.version)


INTERPRETERS = interpreters_on_this_machine()
SUPPORTED = [i for i in INTERPRETERS if i.version[:2] >= OLDEST]
# The newest older one: its pip reads the wheel's Requires-Python.
TOO_OLD = [i for i in INTERPRETERS if i.version[:2] == (3, 8)][-1:]


def name(interpreter: Interpreter) -> str:
    return f"{'.'.join(map(str, interpreter.version))}-{interpreter.path}"


def run(*command: object, cwd: Path, env: Dict[str, str]) -> subprocess.CompletedProcess:
    return subprocess.run([str(c) for c in command], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=300)


def fresh_environment() -> Dict[str, str]:
    """This process's environment without what would lead the venv to
    another copy of the package or the library, or pip to another index."""
    leading = ("KAVEL_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")
    return {k: v for k, v in os.environ.items() if k not in leading and not k.startswith("PIP_")}


def make_venv(interpreter: Interpreter, where: Path) -> Path:
    env = fresh_environment()
    done = run(interpreter.path, "-m", "venv", where, cwd=where.parent, env=env)
    assert done.returncode == 0, done.stderr
    return where / "bin" / "python"


def pip_install(python: Path, wheel: Path, cwd: Path) -> subprocess.CompletedProcess:
    return run(python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check",
               "--no-cache-dir", wheel, cwd=cwd, env=fresh_environment())


@pytest.fixture(scope="module")
def wheel(tmp_path_factory: pytest.TempPathFactory) -> Path:
    out = tmp_path_factory.mktemp("dist")
    env = dict(os.environ, KAVEL_PYTHON=sys.executable)
    done = subprocess.run(["sh", str(BUILD_WHEEL), os.environ["KAVEL_LIBRARY"], str(out)],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return Path(done.stdout.strip())


def test_the_wheel_is_for_this_platform_and_carries_the_library(
        wheel: Path, project_version: str) -> None:
    # Any Python 3, one platform: the library is loaded by ctypes, no
    # extension module is built against an interpreter.
    assert re.fullmatch(rf"kavel-{re.escape(project_version)}-py3-none-manylinux_2_\d+_x86_64\.whl",
                        wheel.name), wheel.name
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = archive.read(f"kavel-{project_version}.dist-info/METADATA").decode()
        tags = archive.read(f"kavel-{project_version}.dist-info/WHEEL").decode()
    assert {"kavel/__init__.py", "kavel/py.typed", "kavel/libkavel.so.1",
            f"kavel-{project_version}.dist-info/LICENSE",
            f"kavel-{project_version}.dist-info/COPYING.libkavel"} <= names
    assert "Root-Is-Purelib: false" in tags
    assert "License: MIT" in metadata and "Requires-Python: >=3.9" in metadata


SESSION = """
import sys
from pathlib import Path
import kavel

here = Path(kavel.__file__).resolve().parent
with kavel.Kavel(root=sys.argv[1]) as k:
    releases = [r.version for r in k.releases()]
    installed = k.installed()
print(kavel.__version__)
print(here.relative_to(Path(sys.prefix).resolve()))
print(Path(kavel.library_path()).relative_to(here))
print(len(releases), installed)
print(all(kavel.compare(a, b) == 1 for a, b in zip(releases, releases[1:])))
"""


ROUND_TRIP = """
import os, sys
import kavel

root = os.fsencode(sys.argv[1]) + b"/root-\\xff\\xe9"
with kavel.Kavel(root) as k:
    done = k.install("3.12.6")
    listed = [os.fsencode(v.path) for v in k.installed()]
    assert listed == [root + b"/versions/3.12.6"] == [os.fsencode(done.path)], listed
    assert k.use("3.12") == "3.12.6" and os.fsencode(k.root) == root
    k.uninstall("3.12.6")
print("round trip")
"""

INTERRUPTED = """
import sys
import kavel
kavel.Kavel(sys.argv[1]).install("3.12.6", progress=lambda report: None)
"""


def interrupted_install(python: Path, root: Path, mirror: Mirror, cwd: Path) -> str:
    """Runs an install whose download stalls, sends it SIGINT once the
    transfer began, and returns its standard error."""
    stall = mirror.stall(archive_path("3.12.6"), head=b"PK\x03\x04")
    child = subprocess.Popen([str(python), "-c", INTERRUPTED, str(root)], cwd=cwd,
                             env=dict(fresh_environment(), KAVEL_HTTP_TIMEOUT="600"),
                             stderr=subprocess.PIPE, text=True)
    try:
        assert stall.started.wait(timeout=60), "the download never began"
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate(timeout=60)
    assert child.returncode != 0
    assert stall.closed.wait(timeout=60)
    return err


@pytest.mark.skipif(not SUPPORTED, reason="no Python 3.9 or newer with venv")
@pytest.mark.parametrize("interpreter", SUPPORTED, ids=name)
def test_pip_installs_the_wheel_into_a_fresh_venv(
        interpreter: Interpreter, wheel: Path, tmp_path: Path, mirror: Mirror,
        project_version: str) -> None:
    python = make_venv(interpreter, tmp_path / "venv")
    done = pip_install(python, wheel, tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr

    # Elsewhere than the checkout, whose package "-c" would import first;
    # the mirror serves no release index, so the built-in list answers.
    env = fresh_environment()
    done = run(python, "-c", SESSION, tmp_path / "root", cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stderr
    version, package, library, listing, newest_first = done.stdout.splitlines()
    assert version == project_version
    assert package == f"lib/python{interpreter.version[0]}.{interpreter.version[1]}/site-packages/kavel"
    assert library == "libkavel.so.1"
    count, installed = listing.split(" ", 1)
    assert int(count) > 0 and installed == "[]" and newest_first == "True"

    # The README's example, against the local mirror.
    mirror.serve(archive_path("3.12.6"), embeddable.package("3.12.6"))
    (tmp_path / "example.py").write_text(readme_example())
    (tmp_path / "project").mkdir()
    done = run(python, tmp_path / "example.py", cwd=tmp_path / "project", env=env)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "project" / ".venv" / "pyvenv.cfg").is_file()

    done = run(python, "-c", ROUND_TRIP, tmp_path, cwd=tmp_path, env=env)
    assert (done.returncode, done.stdout) == (0, "round trip\n"), done.stderr

    err = interrupted_install(python, tmp_path / "interrupted", mirror, tmp_path)
    assert err.rstrip().endswith("KeyboardInterrupt") and "Exception ignored" not in err, err
    assert leftovers(tmp_path / "interrupted") == []


@pytest.mark.skipif(not TOO_OLD, reason="no Python 3.8 on this machine")
@pytest.mark.parametrize("interpreter", TOO_OLD, ids=name)
def test_pip_refuses_the_wheel_for_an_older_python(
        interpreter: Interpreter, wheel: Path, tmp_path: Path) -> None:
    python = make_venv(interpreter, tmp_path / "venv")
    done = pip_install(python, wheel, tmp_path)
    assert done.returncode != 0
    assert "requires a different Python" in done.stderr, done.stderr
    assert run(python, "-c", "import kavel", cwd=tmp_path, env=fresh_environment()).returncode != 0

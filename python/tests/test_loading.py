"""How the package finds the shared library, each case in a fresh process
(a process loads the library once)."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, Optional

import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
PROBE = "import kavel; print(kavel.library_path()); print(kavel.compare('3.9', '3.10'))"


@pytest.fixture
def built_library() -> Path:
    return Path(os.environ["KAVEL_LIBRARY"]).resolve()


@pytest.fixture
def package_copy(tmp_path: Path) -> Path:
    """The package alone in a directory of its own, without a library."""
    shutil.copytree(PYTHON_DIR / "kavel", tmp_path / "site" / "kavel",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    return tmp_path / "site"


def run_probe(site: Path, variables: Dict[str, Optional[str]]) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if k not in ("KAVEL_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    env.update({k: v for k, v in variables.items() if v is not None})
    # Run elsewhere: "-c" puts the working directory first on the path.
    return subprocess.run([sys.executable, "-c", PROBE], env=env, cwd=site.parent,
                          capture_output=True, text=True, timeout=60)


def test_kavel_library_names_the_file(package_copy: Path, built_library: Path) -> None:
    done = run_probe(package_copy, {"KAVEL_LIBRARY": str(built_library)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [str(built_library), "-1"]


def test_a_library_next_to_the_package_comes_next(package_copy: Path, built_library: Path) -> None:
    bundled = package_copy / "kavel" / "libkavel.so.1"
    shutil.copy(built_library, bundled)
    done = run_probe(package_copy, {})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [str(bundled), "-1"]


def test_then_the_systems_loader(package_copy: Path, built_library: Path) -> None:
    # The build directory holds the SONAME link, as an installed library does.
    done = run_probe(package_copy, {"LD_LIBRARY_PATH": str(built_library.parent)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["libkavel.so.1", "-1"]


def test_the_error_names_what_was_tried(package_copy: Path, tmp_path: Path) -> None:
    missing = tmp_path / "nowhere" / "libkavel.so"
    done = run_probe(package_copy, {"KAVEL_LIBRARY": str(missing)})
    assert done.returncode != 0
    assert "kavel.errors.LibraryNotFoundError: cannot load the kavel library; tried:" in done.stderr
    assert f"KAVEL_LIBRARY={missing}: no such file" in done.stderr

    if shutil.which("ldconfig") and "libkavel.so.1" in subprocess.run(
            ["ldconfig", "-p"], capture_output=True, text=True).stdout:
        pytest.skip("libkavel.so.1 is installed on this machine: the loader finds it")
    done = run_probe(package_copy, {})
    assert done.returncode != 0
    bundled = package_copy.resolve() / "kavel"
    for tried in (f"{bundled}/libkavel.so.1: no such file", f"{bundled}/libkavel.so: no such file",
                  "libkavel.so.1 through the system's loader: libkavel.so.1: cannot open"):
        assert tried in done.stderr


def test_a_library_that_is_not_kavel_is_refused(package_copy: Path) -> None:
    candidates = ("/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1")
    other = next(Path(p) for p in candidates if Path(p).exists())
    done = run_probe(package_copy, {"KAVEL_LIBRARY": str(other)})
    assert done.returncode != 0
    assert f"{other} is not the kavel library: it has no kavel_init" in done.stderr

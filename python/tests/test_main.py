"""python -m kavel, run as a user runs it."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import Callable, Dict

import pytest

from mirror import Mirror
from published import serve_package

PYTHON_DIR = Path(__file__).resolve().parents[1]
Runner = Callable[..., "subprocess.CompletedProcess[str]"]


@pytest.fixture
def run(tmp_path: Path) -> Runner:
    """Runs python -m kavel in tmp_path with these arguments."""
    def run(*arguments: str) -> "subprocess.CompletedProcess[str]":
        env: Dict[str, str] = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
        return subprocess.run([sys.executable, "-m", "kavel", *arguments], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=120)
    return run


def test_a_first_session(run: Runner, mirror: Mirror, root: Path) -> None:
    serve_package(mirror, "3.12.6")
    at = ["--root", str(root)]
    done = run(*at, "list")
    assert (done.returncode, done.stdout) == (0, "")
    assert "No Python versions installed" in done.stderr

    done = run(*at, "list", "--remote")
    assert done.returncode == 0
    assert done.stdout.splitlines()[0] == "3.13.0     2024-10-07  lts"
    assert done.stderr.startswith("offline: showing the built-in list of 22 releases")

    done = run(*at, "install", "3.12")
    assert done.returncode == 0, done.stderr
    version_dir = root / "versions" / "3.12.6"
    assert done.stdout == (f"Installed 3.12.6 in {version_dir} (not verified: release lookup "
                           "failed: HTTP response code: 404)\n")
    done = run(*at, "install", "3.12")
    assert done.stdout == f"3.12.6 is already installed in {version_dir}\n"

    done = run(*at, "current")
    assert done.returncode == 1 and "no version is active" in done.stderr
    assert run(*at, "use", "3").stdout == "Now using 3.12.6\n"
    assert run(*at, "current").stdout == "3.12.6\n"
    assert run(*at, "list").stdout == f"* 3.12.6     {version_dir}\n"


def test_failures_and_usage(run: Runner, root: Path) -> None:
    done = run("--root", str(root), "use", "3.11")
    assert done.returncode == 1
    assert done.stderr == (f"python -m kavel use: Python version 3.11 is not installed at "
                           f"{root}/versions/3.11\n")
    done = run("--root", str(root), "install", "3..1")
    assert (done.returncode, done.stderr) == (
        1, "python -m kavel install: not a version request: 3..1\n")
    done = run()
    assert done.returncode == 2 and "COMMAND" in done.stderr


def test_the_default_root_follows_kavel_root(run: Runner, tmp_path: Path,
                                             monkeypatch: pytest.MonkeyPatch) -> None:
    (tmp_path / "store" / "versions" / "3.11.9").mkdir(parents=True)
    monkeypatch.setenv("KAVEL_ROOT", "store")
    done = run("list")
    assert done.stdout == f"  3.11.9     {tmp_path}/store/versions/3.11.9\n"

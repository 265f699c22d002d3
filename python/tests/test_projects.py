"""use, create_venv, detect and compare."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import kavel


def make_versions(root: Path, *names: str) -> None:
    for name in names:
        (root / "versions" / name).mkdir(parents=True)


def test_use_resolves_names_and_returns_the_active_version(root: Path) -> None:
    make_versions(root, "3.13.0", "3.12.10", "3.12.6")
    cases = [("latest", "3.13.0"), ("3.12", "3.12.10"), (" v3.12.6 ", "3.12.6"), ("3", "3.13.0")]
    with kavel.Kavel(root) as k:
        for request, active in cases:
            assert k.use(request) == active, request
            assert k.current() == active
        with pytest.raises(kavel.KavelError) as raised:
            k.use("3.11")
        assert str(raised.value) == f"Python version 3.11 is not installed at {root}/versions/3.11"
        with pytest.raises(kavel.KavelError, match="^Version parameter cannot be empty$"):
            k.use("")
        assert k.current() == "3.13.0"


def test_create_venv_writes_a_minimal_environment_for_a_windows_interpreter(
        root: Path, tmp_path: Path) -> None:
    make_versions(root, "3.12.6")
    (root / "versions" / "3.12.6" / "python.exe").write_bytes(b"MZ")
    target = tmp_path / "my env"
    with kavel.Kavel(root) as k:
        k.use("3.12.6")
        assert k.create_venv(None, target) is None
    version_dir = root / "versions" / "3.12.6"
    assert (target / "bin").is_dir()
    assert (target / "pyvenv.cfg").read_text() == (
        f"home = {version_dir}\n"
        "include-system-site-packages = false\n"
        "version = 3.12.6\n"
        f"executable = {version_dir}/python.exe\n"
        f"command = {version_dir}/python.exe -m venv {target}\n")


def test_create_venv_runs_a_real_interpreter(root: Path, tmp_path: Path) -> None:
    # A version directory whose "python" is this machine's interpreter.
    version_dir = root / "versions" / "3.11.2"
    version_dir.mkdir(parents=True)
    (version_dir / "python").symlink_to(os.path.realpath(sys.executable))
    target = tmp_path / "env"
    with kavel.Kavel(root) as k:
        k.create_venv("3.11.2", target)
    # The interpreter made it: the minimal environment has no interpreter.
    prefix = subprocess.run(
        [str(target / "bin" / "python"), "-c", "import sys; print(sys.prefix)"],
        check=True, capture_output=True, text=True, timeout=60).stdout
    assert prefix.strip() == str(target)
    assert (target / "bin" / "activate").is_file()
    assert f"home = {version_dir}\n" in (target / "pyvenv.cfg").read_text()


def test_create_venv_failures(root: Path, tmp_path: Path) -> None:
    make_versions(root, "3.12.6")
    with kavel.Kavel(root) as k:
        cases = [
            (None, tmp_path / "a", "No active Python version specified or found"),
            ("3.12", tmp_path / "b",
             f"Python version 3.12 is not installed at {root}/versions/3.12"),
            ("3.12.6", "", "target_dir cannot be empty"),
        ]
        for version, target, message in cases:
            with pytest.raises(kavel.KavelError) as raised:
                k.create_venv(version, target)
            assert str(raised.value) == message, (version, target)


def test_detect(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    project = tmp_path / "project"
    project.mkdir()
    assert kavel.detect(project) is None
    (project / "pyproject.toml").write_text('[project]\nrequires-python = ">=3.10"\n')
    assert kavel.detect(project) == "3.10"
    assert kavel.detect(str(project)) == "3.10"
    assert kavel.detect(os.fsencode(project)) == "3.10"
    (project / ".python-version").write_text("# pinned\nv3.12.6\n")
    assert kavel.detect(project) == "3.12.6"
    monkeypatch.chdir(project)
    assert kavel.detect() == "3.12.6"


def test_compare() -> None:
    cases = [
        ("3.9", "3.10", -1), ("3.10", "3.9", 1), ("v3.12.0", "3.12", 0),
        ("3.13.0-rc1", "3.13.0", -1), (None, "3.8", -1), ("3.8", None, 1), (None, None, 0),
    ]
    for a, b, order in cases:
        assert kavel.compare(a, b) == order, (a, b)

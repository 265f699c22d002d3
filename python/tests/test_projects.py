"""use, which, create_venv, detect, find_project, pin and compare."""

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
        with pytest.raises(kavel.NotInstalledError) as raised:
            k.use("3.11")
        assert str(raised.value) == f"Python version 3.11 is not installed at {root}/versions/3.11"
        with pytest.raises(kavel.InvalidArgumentError, match="^Version parameter cannot be empty$"):
            k.use("")
        assert k.current() == "3.13.0"


def test_create_venv_writes_a_minimal_environment_for_a_windows_interpreter(
        root: Path, tmp_path: Path) -> None:
    make_versions(root, "3.12.6")
    (root / "versions" / "3.12.6" / "python.exe").write_bytes(b"MZ")
    target = tmp_path / "my env"
    with kavel.Kavel(root) as k:
        k.use("3.12.6")
        assert k.create_venv(target) == target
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
        k.create_venv(target, "3.11.2")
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
            (None, tmp_path / "a", kavel.NotInstalledError,
             "No active Python version specified or found"),
            ("3.12", tmp_path / "b", kavel.NotInstalledError,
             f"Python version 3.12 is not installed at {root}/versions/3.12"),
            ("3.12.6", "", kavel.InvalidArgumentError, "target_dir cannot be empty"),
            ("3.12.6", tmp_path / "c\nd", kavel.InvalidArgumentError,
             f"target_dir contains a line break: {tmp_path}/c\nd"),
        ]
        for version, target, cls, message in cases:
            with pytest.raises(cls) as raised:
                k.create_venv(target, version)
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


def test_which_names_the_interpreter(root: Path) -> None:
    make_versions(root, "3.13.0", "3.12.10", "3.12.6")
    with kavel.Kavel(root) as k:
        with pytest.raises(kavel.NotInstalledError, match="^No version is active$"):
            k.which()
        k.use("3.12.6")
        assert k.which() == root / "versions" / "3.12.6" / "python.exe"
        assert k.which("3.12") == root / "versions" / "3.12.10" / "python.exe"
        assert k.which(">=3.13") == root / "versions" / "3.13.0" / "python.exe"
        with pytest.raises(kavel.NoMatchError, match="^no installed version matches 3.11$"):
            k.which("3.11")


def test_find_project_searches_upwards_and_names_the_deciding_file(tmp_path: Path) -> None:
    project = tmp_path / "project"
    (project / "src" / "pkg").mkdir(parents=True)
    (project / "pyproject.toml").write_text('[project]\nrequires-python = ">=3.10,<3.13"\n')
    found = kavel.find_project(project / "src" / "pkg")
    assert found == kavel.Project(
        dir=project, file=project / "pyproject.toml", kind="pyproject.toml",
        request=">=3.10,<3.13", detected="3.10", unreadable=None)
    # Relative to the working directory, with "..".
    assert kavel.find_project(project / "src" / ".." / "src") == found
    (project / ".python-version").write_text("3.12\n")
    found = kavel.find_project(project / "src")
    assert found is not None
    assert (found.kind, found.request, found.detected) == (".python-version", "3.12", "3.12")
    # A project file that names no version decides nothing.
    (project / "src" / "Pipfile").write_text("[packages]\n")
    found = kavel.find_project(project / "src")
    assert found == kavel.Project(project / "src", None, None, None, None, None)


def test_find_project_reports_an_unreadable_file(tmp_path: Path) -> None:
    (tmp_path / ".python-version").mkdir()
    found = kavel.find_project(tmp_path)
    assert found is not None
    assert (found.file, found.kind, found.unreadable) == (
        tmp_path / ".python-version", ".python-version", "Is a directory")
    assert found.request is None and found.detected is None


def test_find_project_outside_any_project_and_too_long(tmp_path: Path) -> None:
    if kavel.find_project("/") is not None:
        pytest.skip("this machine has a project file in /")
    too_long = "/" + "/".join(["d" * 200] * 6)
    with pytest.raises(kavel.InvalidArgumentError, match="^Project directory path is too long: "):
        kavel.find_project(too_long)


def test_pin_writes_the_request_as_read(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    cases = [(" py3.12.x", "3.12"), (">= 3.10, < 3.13", ">=3.10,<3.13"), ("latest", "latest"),
             ("3.12.6", "3.12.6")]
    for request, text in cases:
        path = kavel.pin(request, tmp_path)
        assert path == tmp_path / ".python-version"
        assert path.read_text() == text + "\n", request
    monkeypatch.chdir(tmp_path)
    assert kavel.pin("3.11") == tmp_path / ".python-version"
    assert kavel.detect() == "3.11"
    with pytest.raises(kavel.InvalidArgumentError, match="^not a version request: 3..12$"):
        kavel.pin("3..12")
    assert (tmp_path / ".python-version").read_text() == "3.11\n"
    with pytest.raises(FileNotFoundError):
        kavel.pin("3.12", tmp_path / "nowhere")


def test_compare() -> None:
    cases = [
        ("3.9", "3.10", -1), ("3.10", "3.9", 1), ("v3.12.0", "3.12", 0),
        ("3.13.0-rc1", "3.13.0", -1), (None, "3.8", -1), ("3.8", None, 1), (None, None, 0),
    ]
    for a, b, order in cases:
        assert kavel.compare(a, b) == order, (a, b)

"""pip installs the package from the source tree offline, with the build
tools of the environment (--no-build-isolation)."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path
from typing import List

PYTHON_DIR = Path(__file__).resolve().parents[1]


def run(*command: object, cwd: Path, check: bool = True) -> subprocess.CompletedProcess:
    done = subprocess.run([str(c) for c in command], cwd=cwd, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0 or not check, f"{command}:\n{done.stdout}\n{done.stderr}"
    return done


def source_copy(tmp_path: Path) -> Path:
    # A copy, since building writes into the source directory; the licence
    # link is copied as the file it names.
    source = tmp_path / "source"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns(
        "__pycache__", ".pytest_cache", "build", "*.egg-info", "*.so*"))
    return source


def pip_install(venv: Path, source: Path, check: bool = True) -> subprocess.CompletedProcess:
    return run(venv / "bin" / "python", "-m", "pip", "install", "--no-build-isolation",
               "--no-index", "--disable-pip-version-check", "--no-deps", "--quiet", source,
               cwd=source.parent, check=check)


def make_venv(tmp_path: Path, *options: str) -> Path:
    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", *options, venv, cwd=tmp_path)
    return venv


def test_pip_install_without_build_isolation(tmp_path: Path, project_version: str) -> None:
    source = source_copy(tmp_path)
    # The system's site packages hold setuptools and wheel for the build.
    venv = make_venv(tmp_path, "--system-site-packages")
    pip_install(venv, source)
    out: List[str] = run(
        venv / "bin" / "python", "-c",
        "import kavel, pathlib; here = pathlib.Path(kavel.__file__).parent; "
        "print(here); print((here / 'py.typed').is_file()); "
        "print(kavel.__version__, kavel.compare('3.12', '3.9'))",
        cwd=tmp_path).stdout.splitlines()
    assert Path(out[0]).is_relative_to(venv) and "site-packages" in out[0]
    # The package's version is the project's.
    assert out[1:] == ["True", f"{project_version} 1"]
    # Built from the tree, without the library: a pure wheel, licence included.
    wheel_tags = next(venv.glob("lib/python3*/site-packages/kavel-*.dist-info/WHEEL")).read_text()
    assert "Tag: py3-none-any" in wheel_tags
    assert next(venv.glob("lib/python3*/site-packages/kavel-*.dist-info/LICENSE")).is_file()


def test_a_venv_without_the_wheel_package_is_told_what_is_missing(tmp_path: Path) -> None:
    # A plain venv has setuptools but not the wheel package, which
    # --no-build-isolation does not fetch.
    venv = make_venv(tmp_path)
    done = pip_install(venv, source_copy(tmp_path), check=False)
    assert done.returncode != 0
    assert "invalid command 'bdist_wheel'" not in done.stderr
    assert "kavel: building a wheel needs the 'wheel' package in this environment" in done.stderr

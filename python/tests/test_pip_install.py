"""pip installs the package offline, with Debian's setuptools."""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
from pathlib import Path

PYTHON_DIR = Path(__file__).resolve().parents[1]


def project_version() -> str:
    cmake = (PYTHON_DIR.parent / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(kavel VERSION (\S+)", cmake, re.M)
    assert found
    return found.group(1)


def run(*command: object, cwd: Path) -> str:
    done = subprocess.run([str(c) for c in command], cwd=cwd, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, f"{command}:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def test_pip_install_without_build_isolation(tmp_path: Path) -> None:
    # A copy, since building writes into the source directory.
    source = tmp_path / "source"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns(
        "__pycache__", ".pytest_cache", "build", "*.egg-info", "*.so*"))
    venv = tmp_path / "venv"
    # The system's site packages hold setuptools and wheel for the build.
    run(sys.executable, "-m", "venv", "--system-site-packages", venv, cwd=tmp_path)
    run(venv / "bin" / "python", "-m", "pip", "install", "--no-build-isolation", "--no-index",
        "--disable-pip-version-check",
        "--no-deps", "--quiet", source, cwd=tmp_path)
    out = run(venv / "bin" / "python", "-c",
              "import kavel, pathlib; here = pathlib.Path(kavel.__file__).parent; "
              "print(here); print((here / 'py.typed').is_file()); "
              "print(kavel.__version__, kavel.compare('3.12', '3.9'))",
              cwd=tmp_path).splitlines()
    assert Path(out[0]).is_relative_to(venv) and "site-packages" in out[0]
    # The package's version is the project's.
    assert out[1:] == ["True", f"{project_version()} 1"]

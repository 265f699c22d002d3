"""The README's Python example runs as shown."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import embeddable
from mirror import archive_path
from readme import CHECKOUT, readme_example


def test_the_readme_example_runs(mirror, tmp_path: Path) -> None:
    mirror.serve(archive_path("3.12.6"), embeddable.package("3.12.6"))
    example = readme_example()
    assert len(example.splitlines()) <= 10
    (tmp_path / "example.py").write_text(example)
    project = tmp_path / "project"
    project.mkdir()
    env = dict(os.environ, PYTHONPATH=str(CHECKOUT / "python"))
    done = subprocess.run([sys.executable, str(tmp_path / "example.py")], cwd=project, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    home = Path(os.environ["HOME"])
    version_dir = home / ".quendrel-kavel" / "versions" / "3.12.6"
    lines = done.stdout.split("\r")[-1].splitlines()
    assert done.stdout.startswith("installable: ['3.13.0', '3.12.6', '3.12.5']\n")
    assert lines[-3:] == [
        "installed: 3.12.6 not verified | active: 3.12.6",
        f"* 3.12.6 {version_dir}",
        "project asks for None | 3.9 vs 3.12: -1",
    ]
    assert "download 100.0%" in done.stdout and "unpack   100.0%" in done.stdout
    assert f"home = {version_dir}\n" in (project / ".venv" / "pyvenv.cfg").read_text()

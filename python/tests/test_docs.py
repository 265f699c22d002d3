"""The reference: every public name has a docstring and a place in
python/README.md."""

from __future__ import annotations

import inspect
import re
from pathlib import Path
from typing import List

import kavel

README = (Path(__file__).resolve().parents[1] / "README.md").read_text()


def public_members(cls: type) -> List[str]:
    return [name for name, _ in inspect.getmembers(cls) if not name.startswith("_")
            and name in vars(cls)]


def test_every_public_name_has_a_docstring() -> None:
    missing = []
    for name in kavel.__all__:
        value = getattr(kavel, name)
        if inspect.isclass(value) or inspect.isfunction(value):
            if not inspect.getdoc(value):
                missing.append(name)
    for name in public_members(kavel.Kavel):
        if not inspect.getdoc(getattr(kavel.Kavel, name)):
            missing.append(f"Kavel.{name}")
    assert kavel.Kavel.__init__.__doc__ is None and inspect.getdoc(kavel.Kavel)
    assert missing == []


def test_the_reference_names_every_public_name() -> None:
    named = set(re.findall(r"`([A-Za-z_][A-Za-z_0-9]*)[`(.]", README))
    # ProgressCallable is the annotation of install's progress, described there.
    expected = set(kavel.__all__) - {"ProgressCallable"} | set(public_members(kavel.Kavel))
    assert expected - named == set()


def test_version_is_the_librarys(project_version: str) -> None:
    assert kavel.__version__ == kavel.library_version() == project_version

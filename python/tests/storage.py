"""What the tests look for in a storage root."""

from __future__ import annotations

from pathlib import Path
from typing import List


def leftovers(root: Path) -> List[str]:
    """What an install that did not happen may not leave: files in
    "downloads", anything staged, any version directory ("folder/name")."""
    found = []
    for folder in ("downloads", "staging", "versions"):
        if (root / folder).is_dir():
            found += sorted(f"{folder}/{p.name}" for p in (root / folder).iterdir())
    return found

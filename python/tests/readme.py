"""The README's Python example, as the tests run it."""

from __future__ import annotations

import re
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[2]


def readme_example() -> str:
    """The Python block of the README's section "Use it from Python"."""
    text = (CHECKOUT / "README.md").read_text()
    section = text.split("\n## Use it from Python\n", 1)[1].split("\n## ", 1)[0]
    found = re.search(r"^```python\n(.*?)^```$", section, re.S | re.M)
    assert found, "no Python example in the README's section"
    return found.group(1)

"""The wheel's version and tag.

The metadata is in pyproject.toml; the version is the library's own
(kavel_library_version), as kavel.__version__ reports it: the bundled
library's, else that of the library the package finds (KAVEL_LIBRARY, or
libkavel.so.1 through the system's loader). A tree with kavel/libkavel.so.1 beside
the package (as packaging/python/build_wheel.sh stages it) makes a wheel
for one platform and any Python 3, "py3-none-<platform>": ctypes loads the
library, so no interpreter's ABI is involved. The platform is the
bdist_wheel option plat_name when given, else this machine's.
"""

import sys
from pathlib import Path

from setuptools import Command, Distribution, setup

HERE = Path(__file__).resolve().parent
BUNDLED_LIBRARY = HERE / "kavel" / "libkavel.so.1"
BUNDLED = BUNDLED_LIBRARY.is_file()


def library_version():
    sys.path.insert(0, str(HERE))
    from kavel import _library

    try:
        loaded = _library.load(str(BUNDLED_LIBRARY)) if BUNDLED else _library.library()
    except _library.LibraryNotFoundError as error:
        raise SystemExit(f"kavel: the package's version is the kavel library's, and {error}")
    return loaded.handle.kavel_library_version().decode()

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 has it from the wheel package
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:
        bdist_wheel = None


class kavel_distribution(Distribution):
    # A bundled library is the package's binary part: setuptools then builds
    # and installs it as platform-specific, in the platform's directory.
    def has_ext_modules(self):
        return BUNDLED


class missing_wheel(Command):
    """Stands in for bdist_wheel where neither setuptools nor wheel has it,
    to say what is missing rather than "invalid command 'bdist_wheel'"."""

    user_options = []

    def initialize_options(self):
        pass

    # Reached first: making the metadata of a wheel needs the command too.
    def finalize_options(self):
        raise SystemExit(
            "kavel: building a wheel needs the 'wheel' package in this environment, "
            "which --no-build-isolation uses as it is: install it there (on Debian, "
            "python3-wheel in a venv made with --system-site-packages), leave out "
            "--no-build-isolation where pip can download it, or install the kavel "
            "wheel built by scripts/python-wheel")


if bdist_wheel is None:
    wheel_command = missing_wheel
else:
    class wheel_command(bdist_wheel):
        def get_tag(self):
            python, abi, platform = super().get_tag()
            return ("py3", "none", platform) if BUNDLED else (python, abi, platform)


setup(version=library_version(), distclass=kavel_distribution,
      cmdclass={"bdist_wheel": wheel_command})

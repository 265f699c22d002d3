"""The wheel's tag: pure Python, or one platform when it carries the library.

The metadata is in pyproject.toml. A tree with kavel/libkavel.so.1 beside
the package (as packaging/python/build_wheel.sh stages it) makes a wheel
for one platform and any Python 3, "py3-none-<platform>": ctypes loads the
library, so no interpreter's ABI is involved. The platform is the
bdist_wheel option plat_name when given, else this machine's.
"""

from pathlib import Path

from setuptools import Command, Distribution, setup

BUNDLED = (Path(__file__).resolve().parent / "kavel" / "libkavel.so.1").is_file()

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


setup(distclass=kavel_distribution, cmdclass={"bdist_wheel": wheel_command})

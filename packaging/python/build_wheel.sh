#!/bin/sh
# Builds the kavel wheel that carries the shared library, offline, with the
# build tools of Debian's interpreter (python3-build, python3-setuptools,
# python3-wheel): "kavel-<version>-py3-none-manylinux_2_<N>_<arch>.whl",
# where glibc 2.<N> is the newest version the library needs. pip installs
# it into any environment of Python 3.9 or newer on a system with that glibc.
#   packaging/python/build_wheel.sh LIBRARY OUT_DIR
# LIBRARY is the built libkavel.so.1 (or a link to it); the wheel's path is
# printed. KAVEL_PYTHON names the interpreter (default: /usr/bin/python3).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 LIBRARY OUT_DIR" >&2; exit 2; }
library=$1
out=$2
checkout=$(cd "$(dirname "$0")/../.." && pwd)
python=${KAVEL_PYTHON:-/usr/bin/python3}

# Built from a copy, since setuptools writes into the tree it builds.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/kavel"
cp "$checkout"/python/kavel/*.py "$checkout/python/kavel/py.typed" "$stage/kavel/"
cp "$checkout/python/pyproject.toml" "$checkout/python/setup.py" "$checkout/python/README.md" "$stage/"
cp -L "$checkout/LICENSE" "$stage/LICENSE"
cp "$checkout/packaging/debian/copyright" "$stage/COPYING.libkavel"
# Under the name the package looks for first; debug symbols left out.
strip --strip-unneeded -o "$stage/kavel/libkavel.so.1" "$library"

arch=$(uname -m)
glibc=$(objdump -p "$library" | sed -n 's/.*GLIBC_2\.\([0-9][0-9]*\).*/\1/p' | sort -n | tail -n 1)
# A library that needs no versioned symbol of glibc 2.17 or later runs
# wherever manylinux2014 does.
[ "${glibc:-0}" -ge 17 ] || glibc=17
printf '[bdist_wheel]\nplat_name = manylinux_2_%s_%s\n' "$glibc" "$arch" >"$stage/setup.cfg"

mkdir -p "$out"
out=$(cd "$out" && pwd)
if ! (cd "$stage" && "$python" -m build --wheel --no-isolation --outdir "$out" .) >"$stage/build.log" 2>&1; then
    cat "$stage/build.log" >&2
    echo "build_wheel: the wheel was not built" >&2
    exit 1
fi
wheel=$(sed -n 's/^Successfully built \(.*\.whl\)$/\1/p' "$stage/build.log")
[ -n "$wheel" ] && [ -f "$out/$wheel" ] || { cat "$stage/build.log" >&2; exit 1; }
echo "$out/$wheel"

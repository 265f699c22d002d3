#!/bin/sh
# Installs into a temporary prefix and builds a C consumer against it, once
# through pkg-config and once through find_package(kavel).
set -eu
build=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# A sanitized library needs consumers built with the same runtime.
extra_cflags=${KAVEL_CONSUMER_CFLAGS:-}

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libkavel.so' | head -n 1)")
test -f "$prefix/include/kavel.h"
test -f "$libdir/pkgconfig/kavel.pc"
test -f "$libdir/cmake/kavel/kavelConfig.cmake"

PKG_CONFIG_PATH="$libdir/pkgconfig" cc $extra_cflags -std=c99 -Wall -Wextra -pedantic -Werror \
    -o "$work/by_pkgconfig" "$here/consumer/main.c" $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kavel)
LD_LIBRARY_PATH="$libdir" "$work/by_pkgconfig" "$work/root1"

cmake -S "$here/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$extra_cflags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer" "$work/root2"
echo "install: pkg-config and find_package consumers ran"

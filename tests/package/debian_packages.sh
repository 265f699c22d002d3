#!/usr/bin/env bash
# The Debian packages, end to end: made by CPack from a build directory,
# checked by lintian (no errors), installed with dpkg -i, used (a C99 host
# built with `pkg-config kavel` and driven over a root of its own, a CMake
# consumer, the installed command, the Python module of python3-kavel with
# the system's interpreter and loader) and removed with dpkg -r.
#
# The machine is left as it was found: packages of these names installed
# before the run (an earlier run that was stopped, or a real installation)
# are saved first, rebuilt from their installed files, and put back at the
# end, whether the run passes or fails.
#   tests/package/debian_packages.sh [BUILD_DIR]     (default: build; root or sudo)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$checkout/build}" && pwd)
packages=(libkavel1 libkavel-dev kavel python3-kavel)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
work=$(mktemp -d)
chmod 755 "$work"

step() { printf 'debian packages: %s\n' "$*"; }
fail() { printf 'debian packages: FAILED: %s\n' "$*" >&2; exit 1; }

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}
# Whether dpkg has a record of the package, in any state.
known() {
    local status
    status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
    [ "${status##* }" != not-installed ]
}

# Rebuilds an installed package from the files dpkg lists for it and its
# control data, as it stands on this machine.
save_installed() {
    local package=$1 tree="$work/saved-tree/$1" path part
    mkdir -p "$tree/DEBIAN" "$work/saved"
    dpkg-query -s "$package" | grep -v -E '^(Status|Config-Version):' >"$tree/DEBIAN/control"
    while IFS= read -r path; do
        case "$path" in /*) ;; *) continue ;; esac   # "diverted by" notes
        [ "$path" = "/." ] && continue
        if [ -d "$path" ] && [ ! -L "$path" ]; then
            mkdir -p "$tree$path"
        else
            mkdir -p "$tree$(dirname "$path")"
            cp -a "$path" "$tree$path"
        fi
    done < <(dpkg-query -L "$package")
    for part in md5sums shlibs triggers conffiles preinst postinst prerm postrm; do
        path=$(dpkg-query --control-path "$package" "$part" 2>/dev/null || true)
        [ -n "$path" ] && cp -a "$path" "$tree/DEBIAN/$part"
    done
    dpkg-deb --root-owner-group --build "$tree" "$work/saved/$package.deb" >/dev/null
}

restore() {
    local status=$? remove=() purge=() package
    for package in python3-kavel kavel libkavel-dev libkavel1; do
        installed "$package" && remove+=("$package")
        # dpkg -r keeps a removed package's record while its postrm remains;
        # one that dpkg did not know before is purged, so no record is left.
        known "$package" && ! grep -qx "$package" "$work/known-before" && purge+=("$package")
    done
    [ ${#remove[@]} -eq 0 ] || "${sudo[@]}" dpkg -r "${remove[@]}" >/dev/null || status=1
    [ ${#purge[@]} -eq 0 ] || "${sudo[@]}" dpkg --purge "${purge[@]}" >/dev/null || status=1
    if compgen -G "$work/saved/*.deb" >/dev/null; then
        step "putting back what was installed before: $(cd "$work/saved" && echo *.deb)"
        "${sudo[@]}" dpkg -i "$work"/saved/*.deb >/dev/null || status=1
    fi
    rm -rf "$work"
    exit $status
}

trap 'rm -rf "$work"' EXIT
: >"$work/known-before"
for package in "${packages[@]}"; do
    known "$package" && echo "$package" >>"$work/known-before"
    if installed "$package"; then
        step "$package is installed already: saving it to put back afterwards"
        save_installed "$package"
    fi
done
trap restore EXIT
trap 'exit 130' INT TERM

step "making the packages from $build"
(cd "$build" && cpack -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail cpack; }
debs=()
for package in "${packages[@]}"; do
    deb=$(compgen -G "$work/debs/${package}_*.deb") || fail "no $package package was made"
    debs+=("$deb")
done

# Every installed file is in one of the packages.
unpackaged=$(cat "$build/packaging/unpackaged-components.txt")
[ -z "$unpackaged" ] || fail "install components in no package: $unpackaged (see cmake/packaging.cmake)"

# No warning either, but the one about the changelog closing no bug, which
# only an upload to Debian's archive could.
step "lintian"
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" ||
    fail "lintian reports errors or warnings"

step "dpkg -i ${packages[*]}"
"${sudo[@]}" dpkg -i "${debs[@]}" >/dev/null
for package in "${packages[@]}"; do
    installed "$package" || fail "$package is not installed"
done
version=$(dpkg-query -W -f='${Version}' kavel)
version=${version%-*}

step "a C99 host built with pkg-config kavel"
# Only what the packages installed: no search path of the build's own.
unset PKG_CONFIG_PATH LD_LIBRARY_PATH
[ "$(pkg-config --modversion kavel)" = "$version" ] || fail "pkg-config knows no kavel $version"
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/c_host" "$here/c_host.c" $(pkg-config --cflags --libs kavel)
library=$(ldd "$work/c_host" | awk '$1 == "libkavel.so.1" { print $3 }')
# The loader may name it by /lib, which a merged /usr makes the same directory.
library=$(readlink -f "$library")
[ -n "$library" ] && dpkg-query -S "$library" >/dev/null 2>&1 ||
    fail "the host loads libkavel.so.1 from '$library', which no package installed"
sh "$here/c_host_test.sh" "$work/c_host"

step "a CMake consumer with find_package(kavel)"
cmake -S "$here/consumer" -B "$work/consumer" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" "$work/consumer-root"

step "the installed command"
[ "$(command -v kavel)" = /usr/bin/kavel ] || fail "kavel on PATH is $(command -v kavel), not /usr/bin/kavel"
[ "$(/usr/bin/kavel --version)" = "kavel $version" ] || fail "kavel --version says '$(/usr/bin/kavel --version)'"
HOME="$work/home" /usr/bin/kavel --root "$work/cli-root" list >/dev/null

step "python3-kavel with Debian's python3"
python_dir=/usr/lib/python3/dist-packages/kavel
[ -d "$python_dir/__pycache__" ] || fail "postinst did not byte-compile $python_dir"
loaded=$(cd "$work" && env -u KAVEL_LIBRARY -u PYTHONPATH HOME="$work/home" /usr/bin/python3 -c '
import sys, kavel
with kavel.Kavel(root=sys.argv[1]) as k:
    assert k.installed() == [], k.installed()
assert kavel.compare("3.9", "3.10") == -1
print(kavel.__file__, kavel.library_path())' "$work/python-root")
[ "$loaded" = "$python_dir/__init__.py libkavel.so.1" ] || fail "the Python module loaded: $loaded"

step "dpkg -r ${packages[*]}"
"${sudo[@]}" dpkg -r python3-kavel kavel libkavel-dev libkavel1 >/dev/null
for package in "${packages[@]}"; do
    installed "$package" && fail "$package is still installed"
done
for path in /usr/bin/kavel "$library" /usr/include/kavel.h "$python_dir"; do
    [ ! -e "$path" ] || fail "$path is still there"
done
step "ok"

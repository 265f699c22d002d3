#!/usr/bin/env bash
# `cmake --install` of the cli component puts the command, its manual page
# and its completion scripts in place, and the page renders.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" --component cli >/dev/null
test -x "$prefix/bin/kavel"
test -s "$prefix/share/bash-completion/completions/kavel"
test -s "$prefix/share/zsh/vendor-completions/_kavel"
test -s "$prefix/share/fish/vendor_completions.d/kavel.fish"
page=$prefix/share/man/man1/kavel.1.gz
test -s "$page"
# The installed command finds its library where the library's own component
# puts it; here the built one answers.
kavel=$build/cli/kavel

# From a checkout, as the README says: man -l build/cli/kavel.1.
checkout_page=$(MANWIDTH=80 MANPAGER=cat man -l "$build/cli/kavel.1")
grep -qx EXAMPLES <<<"$checkout_page" || { echo "build/cli/kavel.1 does not render" >&2; exit 1; }
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    printf 'man warns:\n%s\n' "$warnings" >&2
    exit 1
fi
text=$(MANWIDTH=200 MANPAGER=cat man -l "$page")
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "VERSION REQUESTS" PROJECTS "EXIT STATUS" COMMANDS \
    ENVIRONMENT FILES EXAMPLES; do
    grep -qx "$heading" <<<"$text" || { echo "no section $heading" >&2; exit 1; }
done
grep -q "kavel - install, switch between and use several Python versions" <<<"$text"
grep -q "Windows x86-64 embeddable packages" <<<"$text"
# Every setting the library and the command read, in `kavel help` and in the page.
help=$("$kavel" help)
for variable in KAVEL_ROOT KAVEL_PYTHON_MIRROR KAVEL_HTTP_TIMEOUT KAVEL_REQUIRE_DIGEST \
    KAVEL_REQUIRE_SIGNATURE KAVEL_SIGSTORE_TRUST_ROOT SSL_CERT_FILE SSL_CERT_DIR http_proxy https_proxy HTTPS_PROXY no_proxy NO_PROXY NO_COLOR TERM; do
    grep -qw -- "$variable" <<<"$help" || { echo "kavel help names no $variable" >&2; exit 1; }
    sed -n '/^ENVIRONMENT$/,/^FILES$/p' <<<"$text" | grep -qw -- "$variable" ||
        { echo "the page's ENVIRONMENT names no $variable" >&2; exit 1; }
done
# What the package is, once, in the help of install rather than on every install.
grep -q "does not run natively on Linux" <<<"$("$kavel" help install)"
# Each command's own help is in the page, line for line as the command prints it.
for command in list install uninstall use current enable-pip detect venv which clean pin completion \
    help; do
    while IFS= read -r line; do
        [ -z "$line" ] && continue
        grep -qF -- "$line" <<<"$text" || { printf 'not in the page: %s\n' "$line" >&2; exit 1; }
    done < <("$kavel" help "$command")
done

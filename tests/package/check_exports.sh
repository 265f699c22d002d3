#!/bin/sh
# The shared library exports exactly the functions of the public header.
set -eu
library=$1
header=$2
exported=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sort)
declared=$(sed -n 's/^KAVEL_API[^(]*[ *]\(kavel_[a-z_]*\)(.*/\1/p' "$header" | sort)
if [ "$exported" != "$declared" ]; then
    echo "exported symbols differ from the header's functions:" >&2
    printf '%s\n' "$exported" > /tmp/kavel_exported.$$
    printf '%s\n' "$declared" | diff /tmp/kavel_exported.$$ - >&2 || true
    rm -f /tmp/kavel_exported.$$
    exit 1
fi
echo "exports: the kavel_* functions of the header, nothing else"

#!/usr/bin/env bash
# Compares the dynamic symbols that a shared library defines with the
# functions that the public headers declare; any difference fails.
#   check_exports.sh LIBRARY HEADER...
set -eu
lib=$1
shift
expected=$(cat "$@" | grep -E '^SLU_API ' |
    sed -E 's/^SLU_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\(.*$/\1/' | sort -u)
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | grep -v '^SLU_1$' | sort -u)
if [ "$expected" != "$actual" ]; then
    echo "exported symbols differ from the header (< headers, > library):"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "exports match: $(echo "$expected" | wc -l) functions"

#!/usr/bin/env bash
# Compares the functions that a shared library exports with the functions
# that the public headers declare; any difference fails. An ELF library's
# dynamic symbols come from nm -D, a DLL's export table from objdump -p.
#   check_exports.sh LIBRARY HEADER...
set -eu
lib=$1
shift
expected=$(cat "$@" | grep -E '^SLU_API ' |
    sed -E 's/^SLU_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\(.*$/\1/' | sort -u)
case "$lib" in
*.dll)
    objdump=objdump
    command -v x86_64-w64-mingw32-objdump >/dev/null && objdump=x86_64-w64-mingw32-objdump
    # The name table follows the line "[Ordinal/Name Pointer] Table" and
    # ends at the first blank line; each row is "[ n] name".
    table=$("$objdump" -p "$lib")
    actual=$(echo "$table" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0} on {print $NF}' |
        sort -u)
    [ -n "$actual" ] || { echo "no export table in $lib"; exit 1; }
    ;;
*)
    actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | grep -v '^SLU_1$' | sort -u)
    ;;
esac
if [ "$expected" != "$actual" ]; then
    echo "exported symbols differ from the header (< headers, > library):"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "exports match: $(echo "$expected" | wc -l) functions"

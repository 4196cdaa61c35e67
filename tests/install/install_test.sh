#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what lands there, then
# builds the example against the installed package both ways (CMake's
# find_package and pkg-config) and runs it.
#   install_test.sh BUILD_DIR CONSUMER_DIR VERSION LIBDIR INCLUDEDIR BINDIR
#                   GENERATOR C_COMPILER EXPECT_TOOL EXAMPLE_SOURCE MANDIR DATADIR
#                   EXPECT_MAN_PAGE EXPECT_SERVICE SBINDIR
set -euo pipefail
build=$1 consumer=$2 version=$3 libdir=$4 includedir=$5 bindir=$6 generator=$7 cc=$8 expect_tool=$9
example=${10} mandir=${11} datadir=${12} expect_man=${13} expect_service=${14} sbindir=${15}

# The programs run on the built-in simulated chassis.
export SLU_BACKEND=sim
unset SLU_TRACE
expected="version $version
FindUSBList 0 count 1
InitSLU 0 address 0
CloseSLU 0"

work=$(mktemp -d -t slu-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
log=$work/log

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Runs a command with its output kept in the log, shown only on failure.
quiet() {
    "$@" >>"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}
# The example must print exactly the expected lines.
check_run() {
    local what=$1
    shift
    local out
    out=$("$@" 2>&1) || fail "$what exited with $?: $out"
    [ "$out" = "$expected" ] || fail "$what printed:
$out
expected:
$expected"
}
# The README's example switches one load on the simulated chassis.
check_switch_load() {
    local what=$1
    shift
    local out
    out=$("$@" 2>&1) || fail "$what exited with $?: $out"
    case "$out" in
    *"slot 1 channel 3 switch: on"*) ;;
    *) fail "$what printed:
$out" ;;
    esac
}
# The program's libslu.so.1 must come from the prefix, not the build tree.
check_resolves_into_prefix() {
    local what=$1
    shift
    local line
    line=$("$@" | grep 'libslu\.so\.1' || true)
    case "$line" in
    *"=> $prefix/"*) ;;
    *) fail "$what takes libslu.so.1 from elsewhere: ${line:-not listed}" ;;
    esac
}

quiet cmake --install "$build" --prefix "$prefix"

# What a station gets, and nothing of the build's own.
lib=$prefix/$libdir
for f in "$prefix/$includedir/slu/slu.h" "$prefix/$includedir/slu/slu_sim.h" "$prefix/$includedir/slu/v1/slu.proto" "$lib/libslu.so.$version" "$lib/cmake/slu/sluConfig.cmake" \
    "$lib/cmake/slu/sluConfigVersion.cmake" "$lib/cmake/slu/sluTargets.cmake" "$lib/pkgconfig/slu.pc"; do
    [ -f "$f" ] || fail "not installed: ${f#$prefix/}"
done
[ "$(readlink "$lib/libslu.so.1")" = "libslu.so.$version" ] || fail "libslu.so.1 does not point to libslu.so.$version"
[ "$(readlink "$lib/libslu.so")" = "libslu.so.1" ] || fail "libslu.so does not point to libslu.so.1"
readelf -d "$lib/libslu.so.$version" | grep -q 'SONAME.*\[libslu\.so\.1\]' ||
    fail "SONAME is not libslu.so.1: $(readelf -d "$lib/libslu.so.$version" | grep SONAME)"
extra=$(cd "$prefix" && find . -type f ! -path "./$includedir/slu/slu.h" ! -path "./$includedir/slu/slu_sim.h" ! -path "./$libdir/libslu.so.*" \
    ! -path "./$libdir/cmake/slu/*" ! -path "./$libdir/pkgconfig/slu.pc" ! -path "./$bindir/slu" \
    ! -path "./$mandir/man1/slu.1" ! -path "./$datadir/bash-completion/completions/slu" \
    ! -path "./$includedir/slu/v1/slu.proto" ! -path "./$sbindir/slud" ! -path "./$mandir/man8/slud.8" \
    ! -path "./lib/systemd/system/slud.service" | sort)
[ -z "$extra" ] || fail "installed beyond what a station needs:
$extra"
if [ "$expect_tool" = 1 ]; then
    [ -x "$prefix/$bindir/slu" ] || fail "the slu tool is not installed"
    check_resolves_into_prefix "the slu tool" ldd "$prefix/$bindir/slu"
    completion=$prefix/$datadir/bash-completion/completions/slu
    [ -f "$completion" ] || fail "the bash completion is not installed"
    bash -c "source '$completion' && complete -p slu" >/dev/null || fail "the bash completion does not load"
    if [ "$expect_man" = 1 ]; then
        grep -q '^\.TH SLU' "$prefix/$mandir/man1/slu.1" || fail "the man page is not installed"
    fi
fi

if [ "$expect_service" = 1 ]; then
    [ -x "$prefix/$sbindir/slud" ] || fail "slud is not installed"
    check_resolves_into_prefix "slud" ldd "$prefix/$sbindir/slud"
    unit=$prefix/lib/systemd/system/slud.service
    [ -f "$unit" ] || fail "slud's systemd unit is not installed"
    grep -q "^ExecStart=$prefix/$sbindir/slud " "$unit" || fail "slud.service does not start the installed slud"
    if [ "$expect_man" = 1 ]; then
        grep -q '^\.TH SLUD' "$prefix/$mandir/man8/slud.8" || fail "slud's man page is not installed"
    fi
fi

# CMake: find_package(slu) and the imported target slu::slu.
quiet cmake -S "$consumer" -B "$work/cmake-build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DSLU_EXAMPLE="$example"
quiet cmake --build "$work/cmake-build"
check_resolves_into_prefix "the CMake-built example" ldd "$work/cmake-build/slu_example"
check_run "the CMake-built example" "$work/cmake-build/slu_example"
check_switch_load "the CMake-built switch_load" "$work/cmake-build/switch_load"

# pkg-config, on a plain compiler command line.
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion slu)" = "$version" ] || fail "pkg-config reports version $(pkg-config --modversion slu)"
read -r -a flags <<<"$(pkg-config --cflags --libs slu)"
quiet "$cc" "$consumer/slu_example.c" "${flags[@]}" -o "$work/pc_example"
check_resolves_into_prefix "the pkg-config-built example" env LD_LIBRARY_PATH="$lib" ldd "$work/pc_example"
check_run "the pkg-config-built example" env LD_LIBRARY_PATH="$lib" "$work/pc_example"
quiet "$cc" "$example" "${flags[@]}" -o "$work/pc_switch_load"
check_switch_load "the pkg-config-built switch_load" env LD_LIBRARY_PATH="$lib" "$work/pc_switch_load"

echo "installed package builds and runs both ways (version $version)"

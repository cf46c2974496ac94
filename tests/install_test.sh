#!/usr/bin/env bash
# What a user installs must work: installs the build tree (cmake --install) or builds the Debian
# package (cpack) and unpacks it (dpkg-deb -x) into a scratch root, checks the files there, and
# runs both installed programs on the bundled example batch.
# Usage: install_test.sh install|package TOOL BUILD_DIR EXAMPLE_BATCH VERSION
#   TOOL is cmake for "install" and cpack for "package".
set -euo pipefail
mode=$1 tool=$2 build_dir=$3 batch=$4 version=$5

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [[ $mode == package ]] && ! command -v dpkg-deb >/dev/null; then
    echo "SKIP: dpkg-deb not found, so the Debian package cannot be unpacked and checked"
    exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/graphbatch-$mode.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

case $mode in
install)
    "$tool" --install "$build_dir" --prefix "$root/usr" >/dev/null
    ;;
package)
    # -B keeps cpack's staging and the package itself out of the build tree.
    "$tool" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >/dev/null
    packages=("$scratch"/out/*.deb)
    ((${#packages[@]} == 1)) || fail "expected one package, found: ${packages[*]}"
    deb=${packages[0]}
    [[ $(dpkg-deb -f "$deb" Package) == graphbatch ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version: $(dpkg-deb -f "$deb" Version)"
    dpkg-deb -x "$deb" "$root"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac

expected_files="usr/bin/diameter
usr/bin/spancost
usr/share/man/man1/diameter.1
usr/share/man/man1/spancost.1"
files=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[[ $files == "$expected_files" ]] || fail "installed files:
$files
expected:
$expected_files"

expect_output() { # expect_output EXPECTED COMMAND...: exit status 0 and exactly EXPECTED out
    local out
    out=$("${@:2}"; echo "status $?") || true
    [[ $out == "$1"$'\n'"status 0" ]] || fail "${*:2} gave:
$out
expected:
$1
status 0"
}

for program in spancost diameter; do
    [[ -x $root/usr/bin/$program ]] || fail "$program is not executable"
    expect_output "$program $version" "$root/usr/bin/$program" --version
done
expect_output $'9\nno solution\n3\n0' "$root/usr/bin/spancost" <"$batch"
expect_output $'7\nno solution\n3\n0' "$root/usr/bin/diameter" <"$batch"
echo "$mode: both programs and their manual pages work from $root"

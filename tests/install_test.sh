#!/usr/bin/env bash
# What a user installs must work: installs the build tree (cmake --install) or builds the Debian
# package (cpack) and unpacks it (dpkg-deb -x) into a scratch root, checks the files there, and
# runs both installed programs on the bundled example batch; or builds the package and has
# lintian, Debian's package checker, find no error and no warning in it.
# Usage: install_test.sh install|package|lintian TOOL BUILD_DIR EXAMPLE_BATCH VERSION [DEB_VERSION]
#   TOOL is cmake for "install" and cpack for the others; DEB_VERSION is the package's version
#   (VERSION and the Debian revision), for "package" and "lintian".
# Without dpkg-deb (or lintian, for "lintian") the package cannot be checked: the test skips
# (exit 77), except where GRAPHBATCH_CI is set, since CI installs both.
set -euo pipefail
mode=$1 tool=$2 build_dir=$3 batch=$4 version=$5 deb_version=${6:-}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

needs_tool() { # needs_tool TOOL: skip, or fail in CI, when TOOL is not installed
    command -v "$1" >/dev/null && return
    [[ -z ${GRAPHBATCH_CI:-} ]] || fail "$1 not found, and CI must check the Debian package"
    echo "SKIP: $1 not found, so the Debian package cannot be checked"
    exit 77
}
case $mode in
package) needs_tool dpkg-deb ;;
lintian) needs_tool dpkg-deb && needs_tool lintian ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/graphbatch-$mode.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

build_package() { # sets deb to the one package cpack built
    # -B keeps cpack's staging and the package itself out of the build tree.
    "$tool" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >/dev/null
    packages=("$scratch"/out/*.deb)
    ((${#packages[@]} == 1)) || fail "expected one package, found: ${packages[*]}"
    deb=${packages[0]}
}

case $mode in
install)
    "$tool" --install "$build_dir" --prefix "$root/usr" >/dev/null
    expected_files="usr/bin/diameter
usr/bin/spancost
usr/share/man/man1/diameter.1
usr/share/man/man1/spancost.1"
    ;;
package)
    build_package
    [[ $(dpkg-deb -f "$deb" Package) == graphbatch ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
    [[ $(dpkg-deb -f "$deb" Version) == "$deb_version" ]] || fail "package version: $(dpkg-deb -f "$deb" Version)"
    maintainer=$(dpkg-deb -f "$deb" Maintainer)
    name_and_address='^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$'
    [[ $maintainer =~ $name_and_address ]] || fail "maintainer is not \"Name <address>\": $maintainer"
    dpkg-deb -x "$deb" "$root"
    expected_files="usr/bin/diameter
usr/bin/spancost
usr/share/doc/graphbatch/changelog.Debian.gz
usr/share/doc/graphbatch/copyright
usr/share/lintian/overrides/graphbatch
usr/share/man/man1/diameter.1.gz
usr/share/man/man1/spancost.1.gz"
    for gzipped in usr/share/man/man1/diameter.1.gz usr/share/man/man1/spancost.1.gz \
        usr/share/doc/graphbatch/changelog.Debian.gz; do
        gzip -t "$root/$gzipped" || fail "$gzipped is not gzip data"
    done
    [[ $(gzip -dc "$root/usr/share/doc/graphbatch/changelog.Debian.gz" | head -1) == "graphbatch ($deb_version) "* ]] ||
        fail "the changelog's first entry is not for version $deb_version"
    ;;
lintian)
    build_package
    # Every error and warning fails; the information tags (I:) are shown, not held against it.
    lintian --fail-on error,warning --info "$deb" || fail "lintian found errors or warnings in $(basename "$deb")"
    echo "lintian: no errors or warnings in $(basename "$deb")"
    exit 0
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac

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

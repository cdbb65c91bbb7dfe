#!/usr/bin/env bash
# scripts/check-packages against a real build tree:
#   - setup's own list passes;
#   - a list without a package the build found fails and names exactly that package;
#   - a library that no Debian package owns fails, whatever the list.
#   check_packages_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root=$1
build=$2
check=$root/scripts/check-packages
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export KAVEX_PACKAGE_CACHE=${KAVEX_PACKAGE_CACHE:-$tmp/closure.txt}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

out=$(bash "$check" "$build" 2>&1)
[ $? -eq 0 ] || fail "setup's own list: $out"

for drop in libqt6opengl6-dev libxkbcommon-dev; do
    bash "$root/scripts/setup" --list | grep -vx "$drop" >"$tmp/list"
    out=$(bash "$check" "$build" "$tmp/list" 2>&1)
    rc=$?
    [ $rc -eq 1 ] || fail "without $drop: exit $rc, expected 1: $out"
    grep -q "^  $drop " <<<"$out" || fail "without $drop: not named: $out"
    [ "$(grep -c '^  ' <<<"$out")" -eq 1 ] || fail "without $drop: others named too: $out"
done

# A library built by hand: on a fresh machine it would not be there.
mkdir -p "$tmp/fake"
touch "$tmp/libhandmade.so"
{
    grep -v '^#' "$build/CMakeCache.txt"
    echo "HANDMADE_LIBRARY:FILEPATH=$tmp/libhandmade.so"
} >"$tmp/fake/CMakeCache.txt"
out=$(bash "$check" "$tmp/fake" 2>&1)
rc=$?
[ $rc -eq 1 ] || fail "hand-made library: exit $rc, expected 1: $out"
grep -q "HANDMADE_LIBRARY = $tmp/libhandmade.so" <<<"$out" || fail "hand-made library: $out"

[ $failures -eq 0 ] && echo "check-packages: all cases as expected"
exit $((failures > 0))

#!/usr/bin/env bash
# Runs tests of debian/tests/control against installed packages, as autopkgtest runs them: each
# with a fresh AUTOPKGTEST_TMP, passed when it exits 0 and writes nothing to standard error (unless
# it allows stderr). Its Depends must be installed, and it needs root or a booted machine only if
# its Restrictions say so; a test named that cannot run here fails, so none is skipped unseen.
# Prints "AUTOPKGTEST PASS|FAIL name" for each; exit 1 if any failed.
# Usage: run-autopkgtests.sh [--root ROOT] CONTROL_DIR TEST...
#   --root ROOT: the packages are installed into ROOT (dpkg --root), their programs run from there.
set -uo pipefail
root=""
if [ "${1:-}" = --root ]; then root=$2; shift 2; fi
tests_dir=$(cd "$1" && pwd)
shift
control=$tests_dir/control
# FIELD of the paragraph whose Tests: names TEST (one name per paragraph, as ours has).
field() {
    awk -v test="$1" -v field="$2" '
        BEGIN { RS = ""; FS = "\n" }
        { found = 0; value = ""
          for (i = 1; i <= NF; i++) {
              if ($i ~ "^Tests:[ \t]*" test "[ \t]*$") found = 1
              if ($i ~ "^" field ":") { value = $i; sub("^" field ":[ \t]*", "", value); inside = 1 }
              else if (inside && $i ~ /^[ \t]/) value = value " " $i
              else inside = 0
          }
          if (found) { print value; exit } }' "$control"
}
installed() { dpkg-query "${@:1:$#-1}" -W -f='${db:Status-Abbrev}' -- "${@: -1}" 2>/dev/null | grep -q '^ii'; }
failed=0
for test in "$@"; do
    why=""
    grep -q "^Tests:[[:space:]]*$test[[:space:]]*\$" "$control" || why="not in $control"
    restrictions=$(field "$test" Restrictions)
    for dependency in $(field "$test" Depends | tr ',' ' '); do
        # Into a root go our packages only; what they run with is the machine's.
        { [ -n "$root" ] && installed --root="$root" "$dependency"; } || installed "$dependency" ||
            why="$why; $dependency is not installed"
    done
    [[ " $restrictions " != *" needs-root "* ]] || [ "$(id -u)" -eq 0 ] || why="$why; needs root"
    if [[ " $restrictions " == *" isolation-machine "* ]] && { [ -n "$root" ] || [ ! -d /run/systemd/system ]; }; then
        why="$why; needs a booted machine"
    fi
    if [ -z "$why" ]; then
        tmp=$(mktemp -d)
        out=$(mktemp)
        err=$(mktemp)
        (
            cd "$tmp" || exit 1
            export AUTOPKGTEST_TMP=$tmp
            [ -z "$root" ] || export PATH="$root/usr/bin:$PATH"
            timeout 300 "$tests_dir/$test" >"$out" 2>"$err"
        )
        status=$?
        [ $status -eq 0 ] || why="exit status $status"
        [[ " $restrictions " == *" allow-stderr "* ]] || [ ! -s "$err" ] || why="${why:+$why; }wrote to stderr"
        sed 's/^/    | /' "$out" "$err"
        rm -rf "$tmp" "$out" "$err"
    fi
    if [ -z "$why" ]; then
        echo "AUTOPKGTEST PASS $test"
    else
        echo "AUTOPKGTEST FAIL $test: ${why#; }"
        failed=1
    fi
done
exit $failed

#!/usr/bin/env bash
# Runs every test named *_Unprivileged as the user nobody. Those tests check what file
# permissions deny, so they skip themselves under root; run as root (CI), this script runs them
# for real on copies of the test binaries and their data that nobody can read, with a HOME and a
# TMPDIR of its own. It fails when any of them fails or skips, and when a binary whose sources
# define such tests runs fewer of them than they define.
# Usage: run_unprivileged.sh <manifest>, one line per binary: path, data folder, sources ("|").
set -uo pipefail
manifest="$1"
uid=65534

if [ "$(id -u)" -ne 0 ]; then
  echo "Not running as root: the ordinary test runs already run the *_Unprivileged tests."
  exit 77
fi
command -v setpriv >/dev/null || { echo "FAILED: setpriv (util-linux) is missing"; exit 1; }

work="$(mktemp -d /tmp/orvelle-unprivileged.XXXXXX)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/bin" "$work/data" "$work/home" "$work/tmp" "$work/run"
chown "$uid:$uid" "$work/home" "$work/tmp" "$work/run"
chmod 700 "$work/home" "$work/tmp" "$work/run"

# Test names as the sources define them: Suite.Name, one a line.
defined_tests() {
  local IFS='|'
  # shellcheck disable=SC2086
  grep -hoE 'TEST(_F|_P)?\s*\(\s*\w+\s*,\s*\w*_Unprivileged\w*\s*\)' $1 2>/dev/null |
    sed -E 's/TEST(_F|_P)?\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)/\2.\3/' | sort -u
}

failed=0
total=0
while IFS=$'\t' read -r binary data sources; do
  [ -n "$binary" ] || continue
  name="$(basename "$binary")"
  expected="$(defined_tests "$sources")"
  if [ ! -x "$binary" ]; then
    [ -z "$expected" ] && continue
    echo "FAILED: $name: $binary is not built"
    failed=1
    continue
  fi
  cp "$binary" "$work/bin/$name"
  mkdir -p "$work/data/$name"
  cp -r "$data/." "$work/data/$name/"
  chmod -R a+rX "$work/bin" "$work/data"

  log="$work/$name.log"
  (cd "$work/tmp" && setpriv --reuid="$uid" --regid="$uid" --clear-groups -- \
    env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/home" TMPDIR="$work/tmp" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    ORVELLE_TEST_DATA="$work/data/$name" \
    "$work/bin/$name" --gtest_filter='*_Unprivileged*' --gtest_color=no) >"$log" 2>&1
  status=$?
  ran="$(grep -cE '^\[       OK \]' "$log")"
  total=$((total + ran))
  problem=""
  [ "$status" -eq 0 ] || problem="exit status $status"
  grep -qE '^\[  SKIPPED \]' "$log" && problem="a test skipped"
  while read -r test; do
    [ -z "$test" ] && continue
    grep -qE "^\[       OK \] (\w+/)?${test//./\\.}(/\w+)? " "$log" || problem="$test did not pass"
  done <<<"$expected"
  if [ -n "$problem" ]; then
    echo "FAILED: $name: $problem"
    cat "$log"
    failed=1
  elif [ "$ran" -gt 0 ]; then
    echo "$name: $ran passed as uid $uid"
  fi
done <"$manifest"

echo "$total *_Unprivileged test(s) passed as uid $uid"
exit "$failed"

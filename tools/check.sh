#!/usr/bin/env bash
# Installs what is missing, then builds the three trees of CMakePresets.json
# with warnings as errors and runs all their tests:
# - release (build/): the optimised program, its display, end-to-end and
#   install tests, and the benchmarks (built, not run);
# - asan (build-sanitizers/): the unit tests under AddressSanitizer and
#   UndefinedBehaviorSanitizer;
# - tsan (build-tsan/, CMake's default generator): the threaded unit tests
#   under ThreadSanitizer.
#
# Each tree is configured, built and tested as one would by hand
# (cmake --preset, cmake --build --preset, ctest --preset). The steps keep to
# about one compiler or test per processor at the normal priority: here, a
# tree built with three compilers per processor takes half as long again as
# with one, and tests with limits in real time (display, end-to-end, the
# sanitized status probe and shutdown) must not wait behind compiles.
# 1. The three trees configure side by side.
# 2. The release tree builds with one compiler per processor: the program
#    first, then, with the end-to-end tests that mostly wait out a long limit
#    (label "waits") running beside, the rest of the tree. Meanwhile each
#    sanitizer tree builds with half the processors at a low priority (nice),
#    on the processors that the release build leaves idle.
# 3. Once a sanitizer tree is built, its tests run, a quarter of the
#    processors' number at a time; once no compile is left, the release
#    tree's other tests run, half the processors' number (at least two) at a
#    time.
# Each tree's output goes to build-<tree>.log, all shown at the end. With
# QV_SKIP_SANITIZERS=1 the release tree alone builds and runs everything, the
# unit tests included, with one test per processor.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

phase() { printf '\n=== %s: %s\n' "$(date +%T)" "$*"; }

# in_log TREE COMMAND...: runs the command with its output added to the
# tree's log.
in_log() {
  local log=build-$1.log
  shift
  phase "$*" >>"$log"
  "$@" >>"$log" 2>&1 && phase "done: $*" >>"$log" || {
    local status=$?
    echo "*** failed (status $status): $*" >>"$log"
    return "$status"
  }
}

status=0
# finish PID...: waits for those steps; a failed one fails the check.
finish() {
  local pid
  for pid in "$@"; do
    wait "$pid" || status=1
  done
}
end() {
  local tree
  for tree in "${trees[@]}"; do
    [ ! -e "build-$tree.log" ] || cat "build-$tree.log"
  done
  phase "done: $([ "$status" = 0 ] && echo passed || echo FAILED)"
  exit "$status"
}

sanitizer_trees=(asan tsan)
release_options=()
half=$(((jobs + 1) / 2))
quarter=$(((jobs + 3) / 4))
release_test_jobs=$((half > 2 ? half : 2))
if [ "${QV_SKIP_SANITIZERS:-0}" = 1 ]; then
  sanitizer_trees=()
  release_options=(-DQV_TESTS="unit;gui;e2e;install")
  release_test_jobs=$jobs
fi
trees=(release waits "${sanitizer_trees[@]}")
rm -f build-{release,waits,asan,tsan}.log

steps=()
in_log release cmake --preset release "${release_options[@]}" &
steps+=($!)
for tree in "${sanitizer_trees[@]}"; do
  in_log "$tree" cmake --preset "$tree" &
  steps+=($!)
done
finish "${steps[@]}"
[ "$status" = 0 ] || end

# The sanitizer trees build at a low priority, filling the processors that
# the release tree's build leaves idle.
declare -A building=()
for tree in "${sanitizer_trees[@]}"; do
  in_log "$tree" nice -n 10 cmake --build --preset "$tree" -j "$half" &
  building[$!]=$tree
done
waits=""
if in_log release cmake --build --preset release-program -j "$jobs"; then
  in_log waits ctest --preset release -L waits -j "$jobs" &
  waits=$!
  in_log release cmake --build --preset release -j "$jobs" || status=1
else
  status=1
fi
# A sanitizer tree's tests start once it is built; the release tree's, once
# no compile is left.
steps=()
while [ "${#building[@]}" -gt 0 ]; do
  built=""
  wait -n -p built "${!building[@]}" && built_status=0 || built_status=$?
  [ -n "$built" ] || { status=1; break; }
  tree=${building[$built]}
  unset "building[$built]"
  if [ "$built_status" = 0 ]; then
    in_log "$tree" ctest --preset "$tree" -j "$quarter" &
    steps+=($!)
  else
    status=1
  fi
done
if [ "$status" = 0 ]; then
  in_log release ctest --preset release -LE waits -j "$release_test_jobs" || status=1
fi
finish "${steps[@]}"
[ -z "$waits" ] || finish "$waits"
end

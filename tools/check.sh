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
# The trees configure, build and test side by side, each as one would by hand
# (cmake --preset, cmake --build --preset, ctest --preset), and each build runs
# one compiler per processor; their priorities (nice) share the processors
# out:
# - the release tree, at the normal priority, builds the program first; the
#   end-to-end test that mostly waits out the shell's 45 s limit (label
#   "waits") then starts while the rest builds, and its other tests follow its
#   build;
# - the tsan tree's build too: its generator builds one target after another,
#   so that only a few of its compiles are ready at a time, and each holds
#   up the rest;
# - every other build runs a step lower, so that the program is built first
#   and the waiting test's shell is not held up;
# - the sanitizer trees' tests, lowest: a display or end-to-end test fails
#   when its shell waits long for a processor.
# Each tree's output goes to build-<tree>.log, all shown at the end. With
# QV_SKIP_SANITIZERS=1 the release tree alone builds and runs everything, the
# unit tests included.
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
  "$@" >>"$log" 2>&1 || {
    local status=$?
    echo "*** failed (status $status): $*" >>"$log"
    return "$status"
  }
}

release_tree() {
  in_log release cmake --preset release "$@"
  in_log release cmake --build --preset release-program -j "$jobs"
  in_log waits ctest --preset release -L waits -j "$jobs" &
  local waits=$!
  in_log release nice -n 4 cmake --build --preset release -j "$jobs" &&
    in_log release ctest --preset release -LE waits -j "$jobs" || { wait "$waits"; return 1; }
  wait "$waits"
}

# sanitizer_tree PRESET BUILD_NICENESS
sanitizer_tree() {
  in_log "$1" cmake --preset "$1"
  in_log "$1" nice -n "$2" cmake --build --preset "$1" -j "$jobs"
  in_log "$1" nice -n 10 ctest --preset "$1" -j "$jobs"
}

rm -f build-{release,waits,asan,tsan}.log
pids=()
if [ "${QV_SKIP_SANITIZERS:-0}" = 1 ]; then
  trees=(release waits)
  release_tree -DQV_TESTS="unit;gui;e2e;install" &
  pids+=($!)
else
  trees=(release waits asan tsan)
  release_tree &
  pids+=($!)
  sanitizer_tree asan 4 &
  pids+=($!)
  sanitizer_tree tsan 0 &
  pids+=($!)
fi

status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
for tree in "${trees[@]}"; do
  [ ! -e "build-$tree.log" ] || cat "build-$tree.log"
done
phase "done: $([ "$status" = 0 ] && echo passed || echo FAILED)"
exit "$status"

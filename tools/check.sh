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
# (cmake --preset, cmake --build --preset, ctest --preset):
# 1. the three trees configure side by side;
# 2. the three build side by side, each with one compiler per processor, and
#    their priorities (nice) share the processors out: the program first, at
#    the normal priority, then the rest of the release tree a step lower; the
#    tsan tree at the normal priority, as its generator builds one target
#    after another, so that only a few of its compiles are ready at a time;
#    the asan tree a step lower;
# 3. once the program is built, the end-to-end test that mostly waits out the
#    shell's 45 s limit (label "waits") runs beside the builds;
# 4. once every tree is built, the other tests run: the release tree's, and
#    the sanitizer trees' at the lowest priority, since a display or
#    end-to-end test fails when its shell waits long for a processor.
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

# The sanitizer trees, each with its build's niceness.
declare -A build_niceness=([asan]=4 [tsan]=0)
sanitizer_trees=(asan tsan)
release_options=()
if [ "${QV_SKIP_SANITIZERS:-0}" = 1 ]; then
  sanitizer_trees=()
  release_options=(-DQV_TESTS="unit;gui;e2e;install")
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

builds=()
for tree in "${sanitizer_trees[@]}"; do
  in_log "$tree" nice -n "${build_niceness[$tree]}" cmake --build --preset "$tree" -j "$jobs" &
  builds+=($!)
done
if in_log release cmake --build --preset release-program -j "$jobs"; then
  in_log waits ctest --preset release -L waits -j "$jobs" &
  waits=$!
  in_log release nice -n 4 cmake --build --preset release -j "$jobs" || status=1
  finish "${builds[@]}"
  if [ "$status" = 0 ]; then
    tests=()
    # The two sanitizer trees' tests share the processors: a sanitized test
    # meets its real-time limits (a status probe's 700 ms) with a processor
    # of its own, not while it waits for one.
    for tree in "${sanitizer_trees[@]}"; do
      in_log "$tree" nice -n 10 ctest --preset "$tree" -j "$(((jobs + 1) / 2))" &
      tests+=($!)
    done
    in_log release ctest --preset release -LE waits -j "$jobs" || status=1
    finish "${tests[@]}"
  fi
  finish "$waits"
else
  status=1
  finish "${builds[@]}"
fi
end

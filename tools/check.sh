#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test; the unit tests run under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded ones under ThreadSanitizer too.
#
# Three build trees, all unity builds (one compiler run per layer and a few
# per test executable, which costs a third of building file by file), each
# configured, built and tested at the same time as the others:
# - the sanitizer trees, whose builds and tests are the longest, build at the
#   usual priority and then run their tests;
# - the main tree builds at a lower priority, on the processors the others
#   leave, and tests at the usual one: the program first, then its
#   end-to-end tests (they mostly wait on the shell under Xvfb, and the
#   longest waits out a 45 s time-out) beside the build of the display tests
#   and benchmarks, then the display tests.
# The unit tests run in the sanitizer trees alone, unless those are skipped
# (QV_SKIP_SANITIZERS=1). Each tree's output is shown once all have ended.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=${QV_BUILD_DIR:-build}
jobs=$(nproc)
sanitizers=$([ "${QV_SKIP_SANITIZERS:-0}" = 1 ] && echo 0 || echo 1)
memory="$build-sanitizers"
threads="$build-tsan"

phase() { printf '\n=== %s: %s\n' "$(date +%T)" "$*"; }

configure() {
  local dir=$1
  shift
  phase "configuring $dir"
  cmake -S . -B "$dir" -G Ninja -DQV_WERROR=ON -DCMAKE_UNITY_BUILD=ON "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

main_tree() {
  # Line tables are all a failing check needs from debug information, and
  # full debug information costs a third of the compile time.
  configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  if [ "$sanitizers" = 0 ]; then
    phase "building $build"
    nice -n 4 cmake --build "$build"
    phase "testing $build"
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
    return
  fi
  # The end-to-end tests need the program alone, and the longest of them
  # takes most of a minute: they start as soon as it is built, beside the
  # rest of this tree's build.
  phase "building $build (the program)"
  nice -n 4 cmake --build "$build" --target quorvale-desktop-shell
  phase "end-to-end tests in $build"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" -L e2e >"$build.e2e.log" 2>&1 &
  local e2e=$! status=0
  {
    phase "building $build (display tests, benchmarks)" &&
      nice -n 4 cmake --build "$build" --target qv_gui_tests unpack_bench qv_bare_window &&
      phase "display tests in $build" &&
      ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" -L gui
  } || status=$?
  wait "$e2e" || status=$?
  cat "$build.e2e.log"
  return "$status"
}

# sanitized_tree DIR SANITIZERS TARGETS LABEL RUNTIME_OPTIONS
sanitized_tree() {
  local dir=$1 sanitize=$2 targets=$3 label=$4 options=$5
  configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQV_SANITIZE="$sanitize"
  phase "building $dir ($targets)"
  cmake --build "$dir" --target $targets
  phase "tests labelled $label in $dir"
  env $options ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" -L "$label"
}

# Each tree's run in the background, its output in <tree>.log; whatever still
# runs when this script ends early is stopped with it.
declare -A pid_of
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
trees=("$build")
main_tree >"$build.log" 2>&1 &
pid_of[$build]=$!
if [ "$sanitizers" = 1 ]; then
  trees+=("$memory" "$threads")
  sanitized_tree "$memory" address,undefined "qv_unit_tests qv_threaded_tests" unit \
    "ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1" >"$memory.log" 2>&1 &
  pid_of[$memory]=$!
  sanitized_tree "$threads" thread qv_threaded_tests threaded \
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1" >"$threads.log" 2>&1 &
  pid_of[$threads]=$!
fi

status=0
for tree in "${trees[@]}"; do
  tree_status=0
  wait "${pid_of[$tree]}" || tree_status=$?
  cat "$tree.log"
  [ "$tree_status" = 0 ] || { echo "*** $tree: failed (status $tree_status)"; status=$tree_status; }
done
phase "done"
exit "$status"

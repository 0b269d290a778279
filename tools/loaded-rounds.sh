#!/usr/bin/env bash
# Runs the display and end-to-end tests of a built tree ROUNDS times beside
# four busy loops, as a loaded machine would, and prints one line a round
# with the tests that failed. Each round's output stays in LOGDIR.
#   tools/loaded-rounds.sh [TREE] [ROUNDS] [JOBS] [LOGDIR]
# defaults: build, 20, half the processors (at least 2), build/loaded-rounds
set -u
cd "$(dirname "$0")/.."
jobs=$((($(nproc) + 1) / 2))
tree=${1:-build} rounds=${2:-20} jobs=${3:-$((jobs > 2 ? jobs : 2))} logdir=${4:-build/loaded-rounds}
mkdir -p "$logdir"
burners=()
for _ in 1 2 3 4; do
  (while :; do :; done) &
  burners+=($!)
done
trap 'kill "${burners[@]}" 2>/dev/null' EXIT
failed_rounds=0
for round in $(seq 1 "$rounds"); do
  start=$(date +%s)
  log=$logdir/round-$round.log
  ctest --test-dir "$tree" -L 'gui|e2e' -j "$jobs" --output-on-failure >"$log" 2>&1 || failed_rounds=$((failed_rounds + 1))
  failed=$(sed -n 's/^ *[0-9]* - \([^ ]*\).*/\1/p' "$log" | tr '\n' ' ')
  echo "round $round: $(($(date +%s) - start)) s; failed: ${failed:-none}"
done
echo "$failed_rounds of $rounds rounds had a failure"
[ "$failed_rounds" = 0 ]

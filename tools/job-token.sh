#!/usr/bin/env bash
# Runs a compile or link once it holds a token from the pool that
# tools/check.sh shares between its build trees (QV_JOB_TOKENS: a FIFO that
# holds one byte per processor), and gives the token back when it ends; with
# no pool named (a tree rebuilt by hand), it runs the command at once.
# Builds side by side then run as many compilers at once as there are
# processors rather than each as many: more only time-share the processors,
# and refilling their caches costs a fifth more processor time.
set -uo pipefail
[ -n "${QV_JOB_TOKENS:-}" ] || exec "$@"
exec 3<>"$QV_JOB_TOKENS"
IFS= read -r -n 1 -u 3 token || exit 1
"$@" 3>&-
status=$?
printf '%s' "$token" >&3
exit "$status"

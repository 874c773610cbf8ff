#!/usr/bin/env bash
# Model check of the init manager's command admission with spin: the model
# built from the rule table has no invalid end state and no assertion
# failure; the same model with the abort at leave not waking the waiter
# does report the waiter that never wakes.
#   check_admission_model.sh GENERATOR BODY.pml WORKDIR
set -euo pipefail
source "$(dirname "$0")/../../../tools/usage/usage.bash"
tvr_answer_usage "GENERATOR BODY.pml WORKDIR" "$@"
generator=$1 body=$2 work=$3
command -v spin >/dev/null || { echo "spin is not installed (tools/install-deps)"; exit 1; }
check() {  # name, generator options...; prints the pan summary, answers its error count
  local name=$1; shift
  mkdir -p "$work/$name"
  "$generator" "$@" "$body" > "$work/$name/admission.pml"
  (cd "$work/$name" && spin -a admission.pml > /dev/null && cc -O1 -DSAFETY -o pan pan.c 2> /dev/null &&
   timeout 60 ./pan -m100000 > pan.out)
  grep -o 'errors: [0-9]*' "$work/$name/pan.out" | grep -o '[0-9]*'
}
mended=$(check mended)
part=$(check unsignalled --unsignalled-leave)
echo "mended model: $mended errors; unsignalled leave: $part errors"
grep -q "invalid end state" "$work/unsignalled/pan.out" || { echo "the unsignalled leave was not caught"; exit 1; }
[ "$mended" = 0 ] || { cat "$work/mended/pan.out"; exit 1; }
[ "$part" != 0 ]

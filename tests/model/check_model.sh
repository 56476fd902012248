#!/usr/bin/env bash
# Checks a spin model exhaustively and compares the outcome with what is expected of it.
# Usage: check_model.sh MODEL.pml holds|fails [-DNAME[=VALUE]...]
# Exits 77 (skipped) where spin or a C compiler is missing.
set -euo pipefail
model=$1
expected=$2
shift 2
if ! command -v spin >/dev/null || ! command -v cc >/dev/null; then
  echo "skipped: spin or cc not installed (scripts/setup.sh tests installs spin)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$model" "$work/model.pml"
cd "$work"
spin "$@" -a model.pml >spin.log
cc -O2 -w -DSAFETY -o pan pan.c  # spin's generated checker
./pan -m1000000 >pan.log || true
grep -E "errors:|states, stored|invalid end state|assertion violated" pan.log || true
errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' pan.log)
if grep -q "max search depth too small" pan.log; then
  echo "the search was cut short: raise -m"
  exit 1
fi
case "$expected" in
  holds) [ "$errors" = 0 ] ;;
  fails) [ -n "$errors" ] && [ "$errors" != 0 ] ;;
  *) echo "expected holds or fails, not $expected" >&2; exit 2 ;;
esac

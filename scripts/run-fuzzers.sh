#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a short time.
# Usage: scripts/run-fuzzers.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
status=0
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  # A target's dictionary (fuzz/NAME.dict) and seed inputs (fuzz/seeds/NAME/, read only: new
  # inputs go to the first corpus directory), when it has them.
  options=()
  seeds=()
  if [ -f "fuzz/$name.dict" ]; then options+=("-dict=fuzz/$name.dict"); fi
  if [ -d "fuzz/seeds/$name" ]; then seeds+=("fuzz/seeds/$name"); fi
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=0 \
      "${options[@]}" "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    echo "FAILED: $name"; tail -40 "build/fuzz/$name.log"; status=1
  fi
done
exit $status

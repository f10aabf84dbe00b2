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
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=0 "$corpus" \
      >"build/fuzz/$name.log" 2>&1; then
    echo "FAILED: $name"; tail -40 "build/fuzz/$name.log"; status=1
  fi
done
exit $status

#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target of fuzz/ for N seconds each (default 20).
# Usage: scripts/run-fuzzers.sh [SECONDS]
# Exits non-zero when a build fails or a target finds a crash, a leak or a failed check.
set -euo pipefail

seconds="${1:-20}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t targets < <(sed -n 's/^zorva_fuzz_target(\([A-Za-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzzers: no fuzz targets listed in fuzz/CMakeLists.txt" >&2
  exit 1
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${FUZZ_BUILD_JOBS:-8}" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  # Seed inputs kept in the tree, when a target has any.
  if [ -d "fuzz/corpus/$target" ]; then cp -r "fuzz/corpus/$target/." "$corpus/"; fi
  echo "== $target: ${seconds}s"
  if ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" \
     UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
     timeout --kill-after=30 $((seconds + 60)) \
       "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/$target-" "$corpus" >"$work/$target.log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^Done [0-9]+ runs' "$work/$target.log" || tail -n 1 "$work/$target.log"
  else
    failed=$((failed + 1))
    echo "!! $target failed:" >&2
    tail -n 60 "$work/$target.log" >&2
    for artifact in "$work/$target-"*; do
      [ -e "$artifact" ] && { echo "input (base64):" >&2; base64 -w0 "$artifact" >&2; echo >&2; }
    done
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Installs what the build needs, checks the includes against the code map, builds the default
# and the sanitizer presets, checks the calls between the default build's objects, builds the
# example plugin out of tree and runs its command, runs each fuzz target for a short time and
# the benchmarks' smoke run, then every test in both presets.
# Usage: scripts/test.sh [fuzz-seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(( $(nproc) < 8 ? $(nproc) : 8 ))"
echo "== layers: the checker's own tests, then every include against the code map"
python3 scripts/check-includes-test.py
python3 scripts/check-includes.py
for preset in default asan; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
echo "== layers: the calls between the objects of the default build"
python3 scripts/check-includes.py --objects build/default
echo "== plugin built as a plugin author builds it"
bash scripts/test-plugin-build.sh build/default/bin/zorva
echo "== fuzz"
bash scripts/run-fuzzers.sh "${1:-15}"
echo "== benchmarks (smoke: they run and agree with jq; timing is never judged)"
bench/run.sh --smoke
for preset in default asan; do
  echo "== test: $preset"
  ctest --preset "$preset"
done

#!/usr/bin/env bash
# Installs what the build needs, checks the layout of the sources (clang-format) and the
# includes against the code map, builds the default and the sanitizer presets (and links the
# default one's compile_commands.json at the root, for editors), checks the calls between the
# default build's objects, installs the default build into a temporary prefix and builds the
# example plugin and runs commands from it, runs each fuzz target for a short time and the
# benchmarks' smoke run, then every test in the default and asan presets and the tests with
# threads (label "threads") in the tsan preset.
# Usage: scripts/test.sh [fuzz-seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(( $(nproc) < 8 ? $(nproc) : 8 ))"
echo "== format: every tracked C++ source as .clang-format lays it out"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "== layers: the checker's own tests, then every include against the code map"
python3 scripts/check-includes-test.py
python3 scripts/check-includes.py
# ThreadSanitizer's programs cannot start where the kernel randomises mappings over more bits than
# the sanitizer allows for ("unexpected memory mapping"); without address randomisation they always
# can. The build runs them too (the test discovery lists each binary's cases).
in_preset() {
  if [ "$1" = tsan ]; then setarch "$(uname -m)" -R "${@:2}"; else "${@:2}"; fi
}
for preset in default asan tsan; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  in_preset "$preset" cmake --build --preset "$preset" -j "$jobs"
done
ln -sfn build/default/compile_commands.json compile_commands.json
echo "== layers: the calls between the objects of the default build"
python3 scripts/check-includes.py --objects build/default
echo "== the installed tree: a plugin built against it, the local cluster script"
bash scripts/test-plugin-build.sh build/default
echo "== fuzz"
bash scripts/run-fuzzers.sh "${1:-15}"
echo "== benchmarks (smoke: they run and agree with jq; timing is never judged)"
bench/run.sh --smoke
for preset in default asan tsan; do
  echo "== test: $preset"
  in_preset "$preset" ctest --preset "$preset"
done

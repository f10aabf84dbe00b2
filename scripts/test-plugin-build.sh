#!/usr/bin/env bash
# Builds the example plugin the way a plugin author does, outside this tree: a fresh CMake
# project that includes cmake/ZorvaPlugin.cmake and calls zorva_add_plugin, as the README
# shows. Then loads the plugin into a built zorva through a configuration file and runs its
# command. Every step has a time limit; the temporary directory is removed at the end.
# Usage: scripts/test-plugin-build.sh [path-to-zorva]   (default: build/default/bin/zorva)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
zorva="$(realpath "${1:-build/default/bin/zorva}")"
[ -x "$zorva" ] || { echo "no zorva program at $zorva: build it first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
cp examples/hello/hello.cpp "$work/src/hello.cpp"
cat >"$work/src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(hello-plugin CXX)
include($root/cmake/ZorvaPlugin.cmake)
zorva_add_plugin(NAME hello SOURCES hello.cpp OUTPUT_DIRECTORY \${CMAKE_BINARY_DIR}/plugins)
EOF

timeout 120 cmake -S "$work/src" -B "$work/build" -G Ninja >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAILED: configuring the plugin project" >&2; exit 1; }
timeout 300 cmake --build "$work/build" -j 6 >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "FAILED: building the plugin" >&2; exit 1; }
[ -f "$work/build/plugins/hello/plugin.so" ] ||
  { echo "FAILED: no plugins/hello/plugin.so in the plugin's build tree" >&2; exit 1; }

printf 'plugins = ["%s"]\n' "$work/build/plugins/hello" >"$work/config.toml"
status=0
out="$(ZORVA_CLI_CONFIG="$work/config.toml" timeout 20 "$zorva" hello greet --shout world)" ||
  status=$?
# The example's command prints its greeting and ends with status 3.
if [ "$out" != "HELLO, WORLD!" ] || [ "$status" -ne 3 ]; then
  echo "FAILED: 'zorva hello greet --shout world' printed '$out' with status $status," \
    "expected 'HELLO, WORLD!' with status 3" >&2
  exit 1
fi
echo "plugin built out of tree and loaded: ok"

#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses only the installed tree, as a user does:
# builds the installed example plugin the way a plugin author does (a fresh CMake project that
# includes the installed ZorvaPlugin.cmake and calls zorva_add_plugin, as the README shows),
# loads it into the installed zorva through a configuration file and runs its command, then
# runs `zorva task list` under the installed local cluster script with the prefix's bin/ first
# on PATH. Every step has a time limit; the temporary directory is removed at the end.
# Usage: scripts/test-plugin-build.sh [build-directory]   (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build/default}")"
[ -x "$build/bin/zorva" ] || { echo "no zorva program in $build/bin: build it first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  [ -z "${2:-}" ] || cat "$2"
  echo "FAILED: $1" >&2
  exit 1
}

prefix="$work/prefix"
timeout 120 cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "installing $build into $prefix" "$work/install.log"
zorva="$prefix/bin/zorva"
[ -x "$zorva" ] || fail "no bin/zorva in the installed tree"

mkdir "$work/src"
cp "$prefix/share/zorva/examples/hello/hello.cpp" "$work/src/hello.cpp" ||
  fail "no example plugin in the installed tree"
cat >"$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(hello-plugin CXX)
include($prefix/share/zorva/cmake/ZorvaPlugin.cmake)
zorva_add_plugin(NAME hello SOURCES hello.cpp OUTPUT_DIRECTORY \${CMAKE_BINARY_DIR}/plugins)
CMAKE

timeout 120 cmake -S "$work/src" -B "$work/build" -G Ninja >"$work/configure.log" 2>&1 ||
  fail "configuring the plugin project" "$work/configure.log"
timeout 300 cmake --build "$work/build" -j 4 >"$work/build.log" 2>&1 ||
  fail "building the plugin" "$work/build.log"
[ -f "$work/build/plugins/hello/plugin.so" ] ||
  fail "no plugins/hello/plugin.so in the plugin's build tree"

printf 'plugins = ["%s"]\n' "$work/build/plugins/hello" >"$work/config.toml"
status=0
out="$(ZORVA_CLI_CONFIG="$work/config.toml" timeout 20 "$zorva" hello greet --shout world)" ||
  status=$?
# The example's command prints its greeting and ends with status 3.
if [ "$out" != "HELLO, WORLD!" ] || [ "$status" -ne 3 ]; then
  fail "'zorva hello greet --shout world' printed '$out' with status $status, expected" \
    "'HELLO, WORLD!' with status 3"
fi
echo "installed tree: plugin built against it and loaded: ok"

# The cluster script starts the installed master, agent and task launcher; the command it runs
# names the zorva it finds on PATH, then lists the task.
status=0
out="$(PATH="$prefix/bin:$PATH" timeout -k 5 120 zorva-local-cluster.sh --task='web:sleep 1000' \
  -- sh -c 'command -v zorva && zorva task list' 2>"$work/cluster.err")" || status=$?
[ "$status" -eq 0 ] || fail "the installed zorva-local-cluster.sh ended with status $status" \
  "$work/cluster.err"
[ "$(printf '%s\n' "$out" | sed -n 1p)" = "$zorva" ] ||
  fail "the installed cluster script ran '$(printf '%s\n' "$out" | sed -n 1p)', not $zorva"
printf '%s\n' "$out" | awk '$2 == "TASK_RUNNING" && $4 == "web" { found = 1 } END { exit !found }' ||
  fail "'zorva task list' under the installed cluster did not list the running task 'web':
$out"
echo "installed tree: zorva-local-cluster.sh -- zorva task list: ok"

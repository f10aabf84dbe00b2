#!/usr/bin/env bash
# Builds zorva and the local test cluster, then runs the whole-command benchmarks against a
# master preloaded with a synthetic cluster, whose answers nginx serves (see bench/whole_commands.py).
# Usage: bench/run.sh [--smoke] [--json FILE] [--only lists,members,start-up,sessions,session-memory]
#                     [--tasks 1000,10000,100000,300000]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(( $(nproc) < 8 ? $(nproc) : 8 ))"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" >/dev/null

# Session memory: peak RSS of sessions that move much data (bench/session_memory.sh).
session_memory() {
  bash bench/session_memory.sh --build build/default "$@"
}
session_memory "$@"

exec timeout -s TERM -k 30 7200 python3 bench/whole_commands.py --build build/default "$@"

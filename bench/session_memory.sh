#!/usr/bin/env bash
# Peak memory of container sessions that move much data, against the local test cluster:
#   - `zorva task exec -i T cat` fed a large file on standard input (the input side), and
#   - `zorva task exec T head -c N /dev/zero` into a reader that waits before it reads (the
#     output side).
# Each is run under `/usr/bin/time -v`; its "Maximum resident set size" is the figure. The bytes
# that come back are checked (every byte, in order), so a session that drops data cannot pass
# for a lean one. With the full sizes, a peak at or above 64 MB is reported as a failure.
#
# Usage: bench/session_memory.sh [--build DIR] [--smoke] [--only GROUPS] [--json FILE]
#   --only: runs only when GROUPS (comma-separated) names "session-memory"; --json is ignored.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
smoke=false
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --smoke) smoke=true; shift ;;
    --only) only="$2"; shift 2 ;;
    --json) shift 2 ;;
    --inside) shift; break ;;
    *) echo "session_memory.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

limit_kb=$((64 * 1024))

if [ "${1:-}" != "" ]; then
  # Inside the cluster: $1 input bytes, $2 output bytes, $3 seconds the slow reader waits.
  in_bytes="$1" out_bytes="$2" wait_seconds="$3" judge="$4"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  id="$(zorva task list | awk '$4 == "memory" { print $1 }')"
  [ -n "$id" ] || { echo "session_memory.sh: the task did not start" >&2; exit 1; }
  peak() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
  failed=0
  report() {  # name, peak KiB
    awk -v name="$1" -v kb="$2" 'BEGIN { printf "  %-58s peak RSS %7.1f MB\n", name, kb / 1024 }'
    if [ "$judge" = true ] && [ "$2" -ge "$limit_kb" ]; then
      echo "FAILED: $1 peaked at $2 KiB, not under $limit_kb KiB" >&2
      failed=1
    fi
  }

  head -c "$in_bytes" /dev/urandom >"$work/input"
  timeout -k 10 600 /usr/bin/time -v -o "$work/in.time" \
    zorva task exec -i "$id" cat <"$work/input" >"$work/echoed"
  cmp -s "$work/input" "$work/echoed" ||
    { echo "FAILED: exec -i cat did not give back the input byte for byte" >&2; exit 1; }
  rm -f "$work/echoed"
  report "exec -i T cat of $((in_bytes / 1048576)) MB from a file" "$(peak "$work/in.time")"

  received="$(timeout -k 10 900 /usr/bin/time -v -o "$work/out.time" \
    zorva task exec "$id" head -c "$out_bytes" /dev/zero | (sleep "$wait_seconds"; wc -c))"
  [ "$received" -eq "$out_bytes" ] ||
    { echo "FAILED: $received of $out_bytes output bytes arrived" >&2; exit 1; }
  report "$((out_bytes / 1048576)) MB of output into a reader that waits ${wait_seconds} s" \
    "$(peak "$work/out.time")"
  exit "$failed"
fi

case ",${only:-session-memory}," in
  *,session-memory,*) ;;
  *) exit 0 ;;
esac
if [ "$smoke" = true ]; then
  sizes=(8388608 16777216 1 false)
else
  sizes=(629145600 1073741824 25 true)
fi
echo "== session memory (load: $(cut -d' ' -f1-3 /proc/loadavg))"
export PATH="$PWD/$build/bin:$PATH"
exec timeout -s TERM -k 30 1800 "$build/cluster/bin/zorva-local-cluster.sh" \
  --task='memory:sleep 3600' -- bash "$0" --inside "${sizes[@]}"

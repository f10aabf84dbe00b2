#!/usr/bin/env bash
# Builds zorva and shows it at work with a configuration of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target zorva >/dev/null
zorva=build/default/bin/zorva
workdir="$(mktemp -d)"
trap 'rm -rf "$workdir"' EXIT
cat >"$workdir/config.toml" <<'TOML'
[master]
address = "127.0.0.1:5050"

[agent]
timeout = 5
TOML
export ZORVA_CLI_CONFIG="$workdir/config.toml"
run() { echo "\$ zorva $*"; "$zorva" "$@"; echo; }
run --help
run config show
run config plugins

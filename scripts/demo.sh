#!/usr/bin/env bash
# Builds zorva and the local test cluster, starts the cluster with two tasks, shows the main
# commands against it, then stops the cluster again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null
export PATH="$PWD/build/default/bin:$PATH"

build/default/cluster/bin/zorva-local-cluster.sh \
  --task='web:printf "hello from the task\n" > greeting.txt; sleep 1000' \
  --task='batch:true' \
  --tty-task='console:while :; do echo "console says hello"; sleep 1; done' \
  -- bash -c '
    set -e
    run() { echo "\$ zorva $*"; zorva "$@"; echo; }
    run config show
    run agent list
    run framework list
    run task list
    run task list --all
    id=$(zorva task list | awk "\$4 == \"web\" { print \$1 }")
    run task inspect "$id"
    echo "\$ zorva task exec $id cat greeting.txt"
    zorva task exec "$id" cat greeting.txt
    echo
    # attach needs a terminal: script(1) gives it one, and the keys Ctrl-P Ctrl-Q, typed once
    # the session is up, detach again.
    console=$(zorva task list | awk "\$4 == \"console\" { print \$1 }")
    echo "\$ zorva task attach $console    (then Ctrl-P Ctrl-Q)"
    status=0
    (sleep 3; printf "\020\021") | script -qec "zorva task attach $console" /dev/null || status=$?
    echo "detached: exit status $status"
  '

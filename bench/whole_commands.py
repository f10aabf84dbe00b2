#!/usr/bin/env python3
"""Whole-command benchmarks of zorva against the local test cluster (run by bench/run.sh).

Starts the test cluster's master preloaded with a synthetic cluster on a free loopback port in a
private temporary directory, saves its answers and serves them from nginx (private prefix,
loopback only), so the transfer floor is the transfer alone, runs each zorva command side by side
with the commands it is compared with (hyperfine: warm-up, several runs; peak memory from /usr/bin/time), prints the
medians, min-max ranges, peak memory and the ratios against the targets. Every process it starts
has a time limit and is stopped when the run ends, however it ends.

With --smoke: small sizes and very few runs, and no judgement of the figures; the run fails only
when a command fails or when zorva's table disagrees with the jq extraction of the same columns.
"""
import argparse
import json
import os
import pty
import select
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import urllib.request
import uuid

# The task count at which the task list targets are set.
TARGET_TASKS = 100000
# Limits on everything the run starts or waits for.
PROCESS_LIMIT_SECONDS = 3600   # each cluster process ends by itself after this
READY_SECONDS = 180            # a preloaded master answers within this
COMMAND_SECONDS = 1800         # one hyperfine invocation


def log(text=""):
    print(text, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url, timeout=60):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read()


class Processes:
    """The cluster processes of the run; stop_all() ends each one (TERM, then KILL)."""

    def __init__(self):
        self.started = []

    def start(self, argv, log_path):
        out = open(log_path, "wb")
        process = subprocess.Popen(["timeout", "-s", "TERM", "-k", "10", str(PROCESS_LIMIT_SECONDS)] + argv,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        out.close()
        self.started.append(process)
        return process

    def stop(self, process):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait(timeout=10)
        if process in self.started:
            self.started.remove(process)

    def stop_all(self):
        for process in reversed(list(self.started)):
            self.stop(process)


class Run:
    def __init__(self, args, temp):
        self.args = args
        self.temp = temp
        self.processes = Processes()
        self.cluster = os.path.join(args.build, "cluster")
        self.zorva = args.zorva or os.path.join(args.build, "bin", "zorva")
        self.results = {}   # name -> {"median", "min", "max", "rss"} (seconds, KiB)
        self.failures = []
        self.serial = 0

    # ---- cluster ---------------------------------------------------------------------------
    def start_master(self, agents, frameworks, tasks):
        port = free_port()
        work = os.path.join(self.temp, f"master-{port}")
        os.makedirs(work)
        argv = ["/bin/sh", os.path.join(self.cluster, "bin", "zorva-master.sh"), "--ip=127.0.0.1",
                f"--port={port}", f"--work_dir={work}", f"--synthetic_agents={agents}",
                f"--synthetic_frameworks={frameworks}", f"--synthetic_tasks={tasks}"]
        process = self.processes.start(argv, os.path.join(work, "out.txt"))
        address = f"127.0.0.1:{port}"
        deadline = time.monotonic() + READY_SECONDS
        while True:
            if process.poll() is not None:
                raise RuntimeError(f"the master ended early: {open(os.path.join(work, 'out.txt')).read()}")
            try:
                fetch(f"http://{address}/tasks?limit=0", timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the master did not answer in time")
                time.sleep(0.2)
        config = os.path.join(work, "config.toml")
        with open(config, "w") as f:
            f.write(f'[master]\naddress = "{address}"\n')
        return process, address, config

    def serve_answers(self, address, endpoints):
        """Saves the master's answers to `endpoints` and serves them from nginx on a free
        loopback port (any query is ignored); returns the nginx address and a config naming it."""
        port = free_port()
        prefix = os.path.join(self.temp, f"nginx-{port}")
        os.makedirs(os.path.join(prefix, "logs"))
        www = os.path.join(prefix, "www")
        for endpoint in endpoints:
            # An endpoint that ends in "/" is a directory; its index file holds the answer.
            path = os.path.join(www, endpoint + ("index.json" if endpoint.endswith("/") else ""))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                # Every task, as a listing asks for them.
                query = "?order=asc&limit=-1" if endpoint == "tasks" else ""
                f.write(fetch(f"http://{address}/{endpoint}{query}", timeout=COMMAND_SECONDS))
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            # A master started as root hands the work to an unprivileged user, who may not
            # read the private directory: keep the worker as the running user.
            if os.geteuid() == 0:
                f.write("user root;\n")
            f.write("daemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/logs/error.log;\n"
                    "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
                    "  client_body_temp_path %s/tmp; proxy_temp_path %s/tmp; fastcgi_temp_path %s/tmp;\n"
                    "  uwsgi_temp_path %s/tmp; scgi_temp_path %s/tmp;\n  sendfile on;\n"
                    "  types {}\n  default_type application/json;\n"
                    "  server {\n    listen 127.0.0.1:%d;\n    root %s;\n    index index.json;\n  }\n}\n"
                    % ((prefix,) * 7 + (port, www)))
        process = self.processes.start(["nginx", "-p", prefix, "-c", conf, "-e", os.path.join(prefix, "logs", "error.log")],
                                       os.path.join(prefix, "out.txt"))
        served = f"127.0.0.1:{port}"
        deadline = time.monotonic() + READY_SECONDS
        while True:
            if process.poll() is not None:
                raise RuntimeError(f"nginx ended early: {open(os.path.join(prefix, 'out.txt')).read()}")
            try:
                fetch(f"http://{served}/{endpoints[0]}", timeout=60)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("nginx did not answer in time")
                time.sleep(0.1)
        config = os.path.join(prefix, "config.toml")
        with open(config, "w") as f:
            f.write(f'[master]\naddress = "{served}"\n')
        return process, served, config

    # ---- measuring -------------------------------------------------------------------------
    def script(self, text):
        """A shell script for a pipeline, so that every command runs without an extra shell."""
        self.serial += 1
        path = os.path.join(self.temp, f"cmd-{self.serial}.sh")
        with open(path, "w") as f:
            f.write("set -eo pipefail\n" + text + "\n")
        return f"bash {path}"

    def peak_rss(self, command, env):
        """Median over three runs of the largest resident set of the command's processes, KiB."""
        samples = []
        out = os.path.join(self.temp, "rss.txt")
        for _ in range(1 if self.args.smoke else 3):
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + shlex.split(command),
                           stdout=subprocess.DEVNULL, env=env, check=True, timeout=COMMAND_SECONDS)
            with open(out) as f:
                samples.append(int(f.read().split()[-1]))
        return statistics.median(samples)

    def compare(self, title, commands, env, runs=None, warmup=None):
        """Runs the named commands side by side; records and prints their figures."""
        runs = runs or self.args.runs
        warmup = self.args.warmup if warmup is None else warmup
        export = os.path.join(self.temp, "hyperfine.json")
        argv = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
                "--export-json", export]
        for name, command in commands:
            argv += ["-n", name, command]
        log(f"\n== {title}   (load: {load()})")
        subprocess.run(argv, stdout=subprocess.DEVNULL, env=env, check=True, timeout=COMMAND_SECONDS)
        with open(export) as f:
            measured = json.load(f)["results"]
        log(f"  {'command':<34} {'median':>10} {'min':>10} {'max':>10} {'peak RSS':>10}")
        for (name, command), result in zip(commands, measured):
            rss = self.peak_rss(command, env)
            self.results[name] = {"median": result["median"], "min": result["min"],
                                  "max": result["max"], "rss": rss}
            log(f"  {name:<34} {ms(result['median']):>10} {ms(result['min']):>10} "
                f"{ms(result['max']):>10} {rss / 1024:>8.1f}MB")

    # ---- the benchmarks --------------------------------------------------------------------
    def task_lists(self):
        for count in self.args.tasks:
            master, address, _ = self.start_master(0, 0, count)
            process, address, config = self.serve_answers(address, ["tasks"])
            self.processes.stop(master)
            env = dict(os.environ, ZORVA_CLI_CONFIG=config)
            url = f"http://{address}/tasks?order=asc&limit=-1"
            size = len(fetch(url))
            self.results[f"answer {count}"] = size
            self.check_table(["task", "list", "--all"], url, TASK_COLUMNS_JQ, env)
            self.compare(f"task list --all, {count} tasks ({size / 1e6:.1f} MB answer)", [
                (f"zorva task list --all {count}", f"{self.zorva} task list --all"),
                (f"curl -o /dev/null {count}", f"curl -s -o /dev/null {url}"),
                (f"curl | jq -r {count}", self.script(f"curl -s '{url}' | jq -r '{TASK_COLUMNS_JQ}'")),
                (f"curl | python3 {count}", self.script(f"curl -s '{url}' | python3 -c '{TASK_COLUMNS_PY}'")),
            ], env, runs=self.runs_for(size))
            if count == self.args.inspect_tasks:
                self.task_inspect(address, env, count)
            self.processes.stop(process)

    def task_inspect(self, address, env, count):
        url = f"http://{address}/tasks?order=asc&limit=-1"
        tasks = json.loads(fetch(url))["tasks"]
        wanted = tasks[len(tasks) // 2]["id"]
        self.compare(f"task inspect ID, {count} tasks", [
            (f"zorva task inspect {count}", f"{self.zorva} task inspect {wanted}"),
            (f"curl -o /dev/null inspect {count}", f"curl -s -o /dev/null {url}"),
            (f"curl | jq select {count}",
             self.script(f"curl -s '{url}' | jq '.tasks[] | select(.id == \"{wanted}\")'")),
        ], env, runs=self.runs_for(len(json.dumps(tasks))))

    def agent_framework_lists(self):
        count = self.args.members
        master, address, _ = self.start_master(count, count, count)
        process, address, config = self.serve_answers(address, ["slaves", "master/frameworks/"])
        self.processes.stop(master)
        env = dict(os.environ, ZORVA_CLI_CONFIG=config)
        for word, endpoint, key, columns_jq, columns_py in [
                ("agent", "slaves", "slaves", AGENT_COLUMNS_JQ, AGENT_COLUMNS_PY),
                ("framework", "master/frameworks/", "frameworks", FRAMEWORK_COLUMNS_JQ,
                 FRAMEWORK_COLUMNS_PY)]:
            url = f"http://{address}/{endpoint}"
            size = len(fetch(url))
            self.results[f"answer {word} {count}"] = size
            self.check_table([word, "list"], url, columns_jq, env)
            self.compare(f"{word} list, {count} {key} ({size / 1e6:.1f} MB answer)", [
                (f"zorva {word} list {count}", f"{self.zorva} {word} list"),
                (f"curl -o /dev/null {word} {count}", f"curl -s -o /dev/null {url}"),
                (f"curl | jq -r {word} {count}", self.script(f"curl -s '{url}' | jq -r '{columns_jq}'")),
                (f"curl | python3 {word} {count}", self.script(f"curl -s '{url}' | python3 -c '{columns_py}'")),
            ], env, runs=self.runs_for(size))
        self.processes.stop(process)

    def start_up(self):
        config = os.path.join(self.temp, "config.toml")
        with open(config, "w") as f:
            f.write('[master]\naddress = "127.0.0.1:1"\n')
        env = dict(os.environ, ZORVA_CLI_CONFIG=config)
        self.compare("start-up", [
            ("zorva --version", f"{self.zorva} --version"),
            ("zorva config show", f"{self.zorva} config show"),
            ("/bin/true", "/bin/true"),
        ], env, runs=max(self.args.runs, 5 if self.args.smoke else 200),
            warmup=3 if self.args.smoke else 20)

    def runs_for(self, size):
        if self.args.smoke:
            return self.args.runs
        return self.args.runs if size < 50e6 else max(5, self.args.runs // 2)

    def check_table(self, words, url, columns_jq, env):
        """zorva's rows hold the same entries as the jq extraction of the same columns."""
        table = subprocess.run([self.zorva] + words, env=env, capture_output=True, check=True,
                               timeout=COMMAND_SECONDS).stdout.decode()
        jq = subprocess.run(["bash", "-c", f"set -o pipefail; curl -s '{url}' | jq -r '{columns_jq}'"],
                            capture_output=True, check=True, timeout=COMMAND_SECONDS).stdout.decode()
        rows = [line.split() for line in table.splitlines()[1:]]
        expected = [line.split("\t") for line in jq.splitlines()]
        if rows != expected:
            self.failures.append(f"zorva {' '.join(words)}: {len(rows)} rows differ from the "
                                 f"{len(expected)} rows of the jq extraction")

    # ---- sessions --------------------------------------------------------------------------
    def sessions(self):
        """task exec throughput and keystroke echo, when this build has task exec."""
        master, address, config = self.start_master(0, 0, 0)
        env = dict(os.environ, ZORVA_CLI_CONFIG=config)
        work = os.path.dirname(config)
        agent_port = free_port()
        agent_work = os.path.join(work, "agent")
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime)
        self.processes.start(["/bin/sh", os.path.join(self.cluster, "bin", "zorva-agent.sh"),
                              "--ip=127.0.0.1", f"--port={agent_port}", f"--master={address}",
                              f"--work_dir={agent_work}", f"--runtime_dir={runtime}",
                              "--systemd_enable_support=false"], os.path.join(work, "agent.txt"))
        size = self.args.exec_megabytes * 1024 * 1024
        command = f"head -c {size} /dev/urandom > big.tmp && mv big.tmp big.bin; sleep {PROCESS_LIMIT_SECONDS}"
        for name, tty in [("bench-exec", "false"), ("bench-tty", "true")]:
            self.processes.start([os.path.join(self.cluster, "src", "zorva-execute"), f"--master={address}",
                                  f"--name={name}", f"--command={command if name == 'bench-exec' else 'sleep 3600'}",
                                  f"--tty={tty}"], os.path.join(work, f"{name}.txt"))
        task = self.wait_for_task(address, "bench-exec")
        agent = f"127.0.0.1:{agent_port}"
        deadline = time.monotonic() + 120
        while not any("big.bin" in files for _, _, files in os.walk(agent_work)):
            if time.monotonic() > deadline:
                raise RuntimeError("the task did not write its file in time")
            time.sleep(0.2)
        probe = subprocess.run([self.zorva, "task", "exec", task["id"], "true"], env=env,
                               capture_output=True, timeout=60)
        if probe.returncode != 0:
            log(f"\n== task exec: skipped, this build cannot run it ({probe.stderr.decode().strip()})")
            self.processes.stop_all()
            return
        container = task["statuses"][-1]["container_status"]["container_id"]["value"]
        raw = self.script(
            'id="$(cat /proc/sys/kernel/random/uuid)"\n'
            f'printf \'{{"type":"LAUNCH_NESTED_CONTAINER_SESSION","launch_nested_container_session":'
            f'{{"container_id":{{"parent":{{"value":"{container}"}},"value":"%s"}},'
            f'"command":{{"shell":false,"value":"cat","arguments":["cat","big.bin"]}}}}}}\' "$id" |\n'
            f'  curl -s -o /dev/null -H "Content-Type: application/json" '
            f'-H "Accept: application/recordio" -H "Message-Accept: application/json" '
            f'--data-binary @- http://{agent}/api/v1')
        self.compare(f"task exec ID cat FILE ({self.args.exec_megabytes} MB)", [
            ("zorva task exec cat", f"{self.zorva} task exec {task['id']} cat big.bin"),
            ("curl launch stream (raw)", raw),
        ], env, runs=self.args.runs)
        for name in ["zorva task exec cat", "curl launch stream (raw)"]:
            self.results[name]["mbps"] = self.args.exec_megabytes / self.results[name]["median"]
            log(f"  {name:<34} {self.results[name]['mbps']:>8.0f} MB/s")
        self.keystrokes(self.wait_for_task(address, "bench-tty"), agent, env)
        self.processes.stop_all()

    def wait_for_task(self, address, name):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for task in json.loads(fetch(f"http://{address}/tasks?limit=-1"))["tasks"]:
                if task["name"] == name and task["statuses"] and task["state"] == "TASK_RUNNING":
                    return task
            time.sleep(0.2)
        raise RuntimeError(f"task {name} did not start")

    def keystrokes(self, task, agent, env):
        count = self.args.keystrokes
        log(f"\n== keystroke echo through task exec -i -t ID cat ({count} bytes; load: {load()})")
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(self.zorva, [self.zorva, "task", "exec", "-i", "-t", task["id"], "cat"], env)
        latencies = []
        try:
            # The session is ready once zorva has put its terminal in raw mode (before that, the
            # local terminal echoes by itself) and a byte comes back from the remote one.
            deadline = time.monotonic() + 30
            while termios.tcgetattr(fd)[3] & termios.ECHO:
                if time.monotonic() > deadline:
                    raise RuntimeError("the session never took the terminal")
                time.sleep(0.01)
            while not echo(fd, b"x", 1.0):
                if time.monotonic() > deadline:
                    raise RuntimeError("the session never echoed")
            for i in range(count):
                if i % 50 == 49:
                    os.write(fd, b"\r")   # end the line: the remote terminal's buffer stays short
                    drain(fd, 0.05)
                    continue
                drain(fd, 0)   # nothing old is taken for the echo
                start = time.perf_counter()
                if not echo(fd, b"abcdefghijklmnopqrstuvwxyz"[i % 26:i % 26 + 1], 5.0):
                    raise RuntimeError("a keystroke was not echoed within 5 s")
                latencies.append(time.perf_counter() - start)
        finally:
            os.write(fd, b"\x04")
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            os.waitpid(pid, 0)
            os.close(fd)
        # The plain round trip: one small GET to the same agent on a connection of its own (on a
        # kept-alive one, the agent's two writes per answer meet delayed acknowledgements).
        host, port = agent.split(":")
        trips = []
        for _ in range(count):
            start = time.perf_counter()
            with socket.create_connection((host, int(port)), timeout=5) as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.sendall(b"GET /containers HTTP/1.1\r\nHost: " + agent.encode() +
                          b"\r\nConnection: close\r\n\r\n")
                while s.recv(65536):
                    pass
            trips.append(time.perf_counter() - start)
        for name, samples in [("keystroke echo", latencies), ("plain HTTP round trip", trips)]:
            samples.sort()
            figures = {"median": statistics.median(samples),
                       "p99": samples[min(len(samples) - 1, int(len(samples) * 0.99))],
                       "min": samples[0], "max": samples[-1]}
            self.results[name] = figures
            log(f"  {name:<34} median {ms(figures['median'])}  p99 {ms(figures['p99'])}  "
                f"min {ms(figures['min'])}  max {ms(figures['max'])}")

    # ---- report ----------------------------------------------------------------------------
    def report(self):
        r = self.results
        rows = []

        def ratio(label, numerator, denominator, target, at_most=True, judged=True):
            if numerator not in r or denominator not in r:
                return
            value = r[numerator]["median"] / r[denominator]["median"]
            met = value <= target if at_most else value >= target
            rows.append((label, f"{value:.2f}", ("<= " if at_most else ">= ") + f"{target}" if judged else "",
                         met if judged else None))

        # The targets are set at 100,000 tasks; the other sizes are shown for comparison.
        for count in self.args.tasks:
            judged = count == TARGET_TASKS
            ratio(f"task list {count}: zorva / curl floor", f"zorva task list --all {count}",
                  f"curl -o /dev/null {count}", 2.0, judged=judged)
            ratio(f"task list {count}: jq pipeline / zorva", f"curl | jq -r {count}",
                  f"zorva task list --all {count}", 10, at_most=False, judged=judged)
            ratio(f"task list {count}: python pipeline / zorva", f"curl | python3 {count}",
                  f"zorva task list --all {count}", 10, at_most=False, judged=judged)
            name = f"zorva task list --all {count}"
            if name in r:
                value = r[name]["rss"] * 1024 / r[f"answer {count}"]
                rows.append((f"task list {count}: peak RSS / answer size", f"{value:.2f}",
                             "<= 0.5" if judged else "", value <= 0.5 if judged else None))
            ratio(f"task inspect {count}: zorva / curl floor", f"zorva task inspect {count}",
                  f"curl -o /dev/null inspect {count}", 2.0, judged=judged)
        # Memory grows with the rows kept, not with the answer: peak RSS per task at the largest
        # size against that at the target size.
        big = max(self.args.tasks)
        names = [f"zorva task list --all {c}" for c in (TARGET_TASKS, big)]
        if big > TARGET_TASKS and all(n in r for n in names):
            value = (r[names[1]]["rss"] / big) / (r[names[0]]["rss"] / TARGET_TASKS)
            rows.append((f"task list: peak RSS per task {big} / {TARGET_TASKS}", f"{value:.2f}",
                         "<= 1.3", value <= 1.3))
        small, large = min(self.args.tasks), max(self.args.tasks)
        if small != large and all(f"zorva task list --all {c}" in r for c in self.args.tasks):
            per = {c: r[f"zorva task list --all {c}"]["median"] / c for c in self.args.tasks}
            for c in self.args.tasks:
                rows.append((f"task list {c}: time per 1000 tasks", ms(per[c] * 1000), "", None))
            base = min(c for c in self.args.tasks if c >= 10000) if large >= 10000 else small
            value = per[large] / per[base]
            rows.append((f"task list: per-task time {large} / {base}", f"{value:.2f}",
                         "<= 1.25 (linear)", value <= 1.25))
        for word in ["agent", "framework"]:
            count = self.args.members
            ratio(f"{word} list {count}: zorva / curl floor", f"zorva {word} list {count}",
                  f"curl -o /dev/null {word} {count}", 2.0)
        ratio("zorva --version / /bin/true", "zorva --version", "/bin/true", 3.0)
        for name, limit in [("zorva config show", 0.005)]:
            if name in r:
                rows.append((f"{name}: median", ms(r[name]["median"]), f"< {ms(limit)}",
                             r[name]["median"] < limit))
        if "zorva task exec cat" in r:
            value = r["zorva task exec cat"]["mbps"] / r["curl launch stream (raw)"]["mbps"]
            rows.append(("task exec cat: zorva / raw throughput", f"{value * 100:.0f} %", ">= 80 %",
                         value >= 0.8))
        if "keystroke echo" in r:
            above = r["keystroke echo"]["median"] - r["plain HTTP round trip"]["median"]
            rows.append(("keystroke echo: median above round trip", ms(above), "< 1 ms", above < 0.001))
            p99 = r["keystroke echo"]["p99"]
            rows.append(("keystroke echo: 99th percentile", ms(p99), "< 5 ms", p99 < 0.005))
        log(f"\n== ratios against the targets (load: {load()})")
        for label, value, target, met in rows:
            verdict = "" if self.args.smoke or met is None else ("met" if met else "MISSED")
            log(f"  {label:<48} {value:>10}  {target:<18} {verdict}")
        if self.args.json:
            with open(self.args.json, "w") as f:
                json.dump(self.results, f, indent=2)


def ms(seconds):
    return f"{seconds * 1000:.2f} ms" if seconds < 0.1 else f"{seconds * 1000:.0f} ms"


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def echo(fd, byte, seconds):
    """Writes one byte and waits until it comes back."""
    os.write(fd, byte)
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([fd], [], [], left)
        if ready and byte in os.read(fd, 4096):
            return True


def drain(fd, quiet):
    """Reads until nothing has come for `quiet` seconds (at most one second)."""
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            return
        os.read(fd, 4096)


# The same columns as zorva's tables, one row per line, entries separated by tabs.
TASK_COLUMNS_JQ = ('.tasks[] | [.id, (if (.statuses | length) > 0 then .statuses[-1].state '
                   'else "UNKNOWN" end), .framework_id, .executor_id] | @tsv')
TASK_COLUMNS_PY = ('import json, sys\n'
                   'out = []\n'
                   'for t in json.load(sys.stdin)["tasks"]:\n'
                   '    state = t["statuses"][-1]["state"] if t["statuses"] else "UNKNOWN"\n'
                   '    out.append("\\t".join([t["id"], state, t["framework_id"], t["executor_id"]]))\n'
                   'sys.stdout.write("\\n".join(out) + "\\n")')
AGENT_COLUMNS_JQ = '.slaves[] | [.id, .hostname, (if .active then "True" else "False" end)] | @tsv'
AGENT_COLUMNS_PY = ('import json, sys\n'
                    'out = ["\\t".join([a["id"], a["hostname"], str(bool(a["active"]))])\n'
                    '       for a in json.load(sys.stdin)["slaves"]]\n'
                    'sys.stdout.write("\\n".join(out) + "\\n")')
FRAMEWORK_COLUMNS_JQ = ('.frameworks[] | select(.active) | [.id, (if .active then "True" else "False" end), '
                        '.hostname, .name] | @tsv')
FRAMEWORK_COLUMNS_PY = ('import json, sys\n'
                        'out = ["\\t".join([f["id"], str(bool(f["active"])), f["hostname"], f["name"]])\n'
                        '       for f in json.load(sys.stdin)["frameworks"] if f["active"]]\n'
                        'sys.stdout.write("\\n".join(out) + "\\n")')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build directory (holds bin/zorva, cluster/)")
    parser.add_argument("--zorva", help="the program to measure (default: bin/zorva of the build)")
    parser.add_argument("--smoke", action="store_true", help="small sizes, few runs, no judgement")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--tasks", dest="tasks_given", help="comma-separated task counts of the task lists "
                        "(default: 1000,10000,100000,300000)")
    parser.add_argument("--only", default="lists,members,start-up,sessions",
                        help="comma-separated groups: lists, members, start-up, sessions")
    args = parser.parse_args()
    if args.smoke:
        args.tasks, args.members, args.inspect_tasks = [1000], 100, 1000
        args.runs, args.warmup, args.exec_megabytes, args.keystrokes = 2, 0, 4, 100
    else:
        args.tasks, args.members, args.inspect_tasks = [1000, 10000, 100000, 300000], 10000, 100000
        args.runs, args.warmup, args.exec_megabytes, args.keystrokes = 10, 2, 256, 3000
    if args.tasks_given:
        args.tasks = [int(c) for c in args.tasks_given.split(",")]
    groups = args.only.split(",")
    log(f"machine: {os.cpu_count()} CPUs, {cpu_model()}; load: {load()}")
    temp = tempfile.mkdtemp(prefix="zorva-bench-")
    run = Run(args, temp)

    def interrupted(number, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupted)
    try:
        if "lists" in groups:
            run.task_lists()
        if "members" in groups:
            run.agent_framework_lists()
        if "start-up" in groups:
            run.start_up()
        if "sessions" in groups:
            run.sessions()
        run.report()
    finally:
        run.processes.stop_all()
        shutil.rmtree(temp, ignore_errors=True)
    for failure in run.failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if run.failures else 0


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The voice benchmark: two stream_host programs (users 1001 and 1002) send
each other a 160-byte frame every 20 ms through qvnt_server --mode relay over
a simulated link (delay and jitter on each leg, loss independent or in
bursts), once with the client's defaults and once with the voice options.
Each frame carries its sender's monotonic clock, so the receiving host logs
every frame handed over with its latency (stream_host --latency-out).

A frame is playable by a playout margin M when it was first handed over no
later than the clean median + M, where the clean median is the median
latency of a run without loss at the same delay; frames never handed over
are not playable. Per setting and configuration it prints the frames (both
ways) not playable by +40, +80 and +120 ms, the request datagrams and data
datagrams per frame (clients and server; each request goes out as a pair),
and the frames handed to a host more than once, per 1000. It draws the
not-playable share against the margin (0..200 ms) for some settings, one
line per configuration, and leaves everything in --out.

Run it through scripts/bench.sh voice [OPTION]... (--help for the options)."""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

CONFIGS = ("defaults", "options")
MARGINS = (40, 80, 120)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def pairs(text, prefix):
    for line in text.splitlines():
        if line.startswith(prefix + " "):
            return dict(kv.split("=", 1) for kv in line.split()[1:] if "=" in kv)
    return {}


def burst_name(burst):
    return "ind" if burst == 0 else f"burst {burst:g}"


def parse_bursts(text):
    bursts = []
    for item in text.split(","):
        item = item.strip()
        bursts.append(0.0 if item in ("ind", "0", "") else float(item))
    return bursts


class Run:
    """One server and its two hosts: a setting in one configuration."""

    def __init__(self, args, folder, delay, loss, burst, config):
        self.args, self.delay, self.loss, self.burst, self.config = args, delay, loss, burst, config
        tag = f"d{delay}-l{loss:g}-{'ind' if burst == 0 else 'b%g' % burst}-{config}"
        self.tag = tag
        self.folder = folder
        self.server = None
        self.hosts = []
        self.started = None
        self.result = None
        self.error = None

    def path(self, name):
        return os.path.join(self.folder, f"{self.tag}-{name}")

    def client_options(self):
        if self.config == "options":
            return [kv for kv in self.args.options_set.split(",") if kv]
        return [f"1={self.args.attempts}"]

    def start(self):
        args = self.args
        command = [os.path.join(args.bin, "qvnt_server"), "--port", "0", "--mode", "relay",
                   "--delay", str(self.delay), "--jitter", str(args.jitter),
                   "--seed", str(args.seed), "--resend-attempts", str(args.attempts), "--quiet"]
        if self.loss > 0:
            command += ["--loss", f"{self.loss:g}%"]
            if self.burst > 0:
                command += ["--loss-burst", f"{self.burst:g}"]
        if self.config == "options":
            command += args.server_options.split()
        self.server = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       text=True)
        first = self.server.stdout.readline()
        found = re.search(r"127\.0\.0\.1:(\d+)", first)
        if not found:
            self.error = "the server did not start: " + first + self.server.communicate()[0]
            return
        port = found.group(1)
        for uid in (1001, 1002):
            out = open(self.path(f"host-{uid}.txt"), "w+")
            command = [os.path.join(args.bin, "stream_host"), "--pair", "--port", port,
                       "--uid", str(uid), "--frames", str(args.frames),
                       "--interval-us", str(args.interval_us), "--linger-ms", "3000",
                       "--latency-out", self.path(f"latency-{uid}.txt")]
            for option in self.client_options():
                command += ["--option", option]
            self.hosts.append((subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT),
                               out, uid))
        self.started = time.monotonic()

    def done(self):
        if self.error:
            return True
        if all(p.poll() is not None for p, _, _ in self.hosts):
            return True
        limit = self.args.frames * self.args.interval_us / 1e6 + 60
        if time.monotonic() - self.started > limit:
            for p, _, _ in self.hosts:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            self.error = "the hosts did not end in time"
            return True
        return False

    def finish(self):
        """Stops the server and reads what the hosts and the server wrote."""
        if self.server.poll() is None:
            self.server.terminate()
        server_text = self.server.communicate()[0]
        with open(self.path("server.txt"), "w") as f:
            f.write(server_text)
        if self.error:
            return
        frames = self.args.frames
        first = {}  # (uid, index) -> first latency in ms
        duplicates = 0
        requests = 0
        data_up = 0
        data_down = 0
        early = 0
        past_deadline = 0
        for process, out, uid in self.hosts:
            out.seek(0)
            text = out.read()
            out.close()
            stats = pairs(text, "stats")
            report = pairs(text, "report")
            if process.returncode != 0 or not stats or not report:
                self.error = f"host {uid} exited with {process.returncode}:\n{text.strip()}"
                return
            # Each request goes out as a pair, an early one (a guess) alone.
            requests += (2 * (int(stats["resend_requests_sent"]) + int(stats["re_requests_sent"]))
                         - int(stats.get("early_requests_sent", 0)))
            data_up += (int(stats["data_sent"]) + int(stats["second_copies_sent"]) +
                        int(stats["extra_copies_sent"]) + int(stats["served"]))
            early += int(stats.get("early_requests_sent", 0))
            past_deadline += int(stats.get("past_deadline", 0))
            with open(self.path(f"latency-{uid}.txt")) as f:
                for line in f:
                    parts = line.split()
                    key = (uid, int(parts[0]))
                    if len(parts) > 2:
                        duplicates += 1
                    elif key not in first:
                        first[key] = int(parts[1]) / 1000.0
        for m in re.finditer(r"(\d+) resend requests sent", server_text):
            requests += 2 * int(m.group(1))
        for m in re.finditer(r"its numbers: (\d+) asked for again", server_text):
            requests += 2 * int(m.group(1))
        for m in re.finditer(r"sent \d+: (\d+) data, (\d+) resend requests answered[^,\n]*"
                             r"(?:, (\d+) extra copies)?", server_text):
            data_down += int(m.group(1)) + int(m.group(2)) + int(m.group(3) or 0)
        latencies = sorted(first.values())
        self.result = {
            "delay": self.delay, "loss": self.loss, "burst": self.burst, "config": self.config,
            "frames": 2 * frames, "handed_over": len(latencies), "latencies_ms": latencies,
            "median_ms": latencies[len(latencies) // 2] if latencies else None,
            "requests": requests, "data_up": data_up, "data_down": data_down,
            "duplicates": duplicates, "early_requests": early, "past_deadline": past_deadline,
        }


def not_playable(result, clean_median, margin):
    """The share in % of the frames sent both ways not handed over by
    clean_median + margin (the latencies are sorted)."""
    limit = clean_median + margin
    lat = result["latencies_ms"]
    lo, hi = 0, len(lat)
    while lo < hi:
        mid = (lo + hi) // 2
        if lat[mid] <= limit:
            lo = mid + 1
        else:
            hi = mid
    return 100.0 * (result["frames"] - lo) / result["frames"]


def run_all(runs, parallel):
    pending = list(runs)
    running = []
    while pending or running:
        while pending and len(running) < parallel:
            run = pending.pop(0)
            run.start()
            running.append(run)
        time.sleep(0.2)
        for run in [r for r in running if r.done()]:
            run.finish()
            running.remove(run)
            state = "failed" if run.error else "done"
            print(f"  {run.tag}: {state} ({len(pending)} to start, {len(running)} running)",
                  flush=True)


def plot(results, clean, panels, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is missing (apt-get install python3-matplotlib): no plot")
        return False
    fig, axes = plt.subplots(1, len(panels), figsize=(5.5 * len(panels), 4.2), squeeze=False)
    margins = list(range(0, 201, 2))
    for ax, (delay, loss, burst) in zip(axes[0], panels):
        for config in CONFIGS:
            result = results.get((delay, loss, burst, config))
            if result is None:
                continue
            ax.plot(margins, [not_playable(result, clean[delay], m) for m in margins],
                    label=config)
        for m in MARGINS:
            ax.axvline(m, color="0.85", linewidth=0.8, zorder=0)
        ax.set_title(f"{delay} ms per leg, {loss:g}% loss, {burst_name(burst)}\n"
                     f"(clean median {clean[delay]:.1f} ms)", fontsize=10)
        ax.set_xlabel("playout margin over the clean median (ms)")
        ax.set_ylabel("frames not playable (%, log scale)")
        ax.set_xlim(0, 200)
        ax.set_yscale("log")
        ax.set_ylim(0.01, 100)
        ax.grid(True, alpha=0.3)
        ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    return True


def main():
    parser = argparse.ArgumentParser(
        prog="scripts/bench.sh voice",
        description="Voice frames both ways through qvnt_server --mode relay: late and lost "
                    "frames by playout margin, with the client's defaults and with the voice "
                    "options.")
    parser.add_argument("--bin", default="build/default/bin")
    parser.add_argument("--frames", type=int, default=3000, help="frames each way (3000)")
    parser.add_argument("--interval-us", type=int, default=20000)
    parser.add_argument("--delays", default="0,25,50", help="ms per leg (0,25,50)")
    parser.add_argument("--jitter", type=int, default=10, help="further 0..MS per leg (10)")
    parser.add_argument("--losses", default="5,10", help="%% per leg (5,10)")
    parser.add_argument("--bursts", default="ind,1,2,4,8",
                        help="ind (independent losses) or a mean burst length (ind,1,2,4,8)")
    parser.add_argument("--configs", default="defaults,options")
    parser.add_argument("--attempts", type=int, default=4,
                        help="resend attempts of clients and server (4)")
    parser.add_argument("--options-set", default="1=4,5=3,6=1,7=120,8=1",
                        help="client options N=V of the 'options' configuration")
    parser.add_argument("--server-options", default="--extra-copy-distance 3",
                        help="further server options of the 'options' configuration")
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--parallel", type=int, default=10, help="settings at once (10)")
    parser.add_argument("--plot", default="25:10:ind,25:10:4",
                        help="panels DELAY:LOSS:BURST,... (those that ran)")
    parser.add_argument("--out", help="folder for the results (default: a new temp folder)")
    args = parser.parse_args()

    delays = [int(x) for x in args.delays.split(",")]
    losses = [float(x) for x in args.losses.split(",")]
    bursts = parse_bursts(args.bursts)
    configs = [c for c in args.configs.split(",") if c]
    for config in configs:
        if config not in CONFIGS:
            parser.error(f"unknown configuration {config!r} (defaults, options)")
    folder = args.out or tempfile.mkdtemp(prefix="qvnt-voice-")
    os.makedirs(folder, exist_ok=True)
    folder = os.path.abspath(folder)

    runs = [Run(args, folder, delay, 0, 0, "clean") for delay in delays]
    for delay in delays:
        for loss in losses:
            for burst in bursts:
                for config in configs:
                    runs.append(Run(args, folder, delay, loss, burst, config))
    start_load = loadavg()
    minutes = -(-len(runs) // args.parallel) * (args.frames * args.interval_us / 6e7 + 0.1)
    print(f"{len(runs)} runs ({len(delays)} clean), {args.parallel} at once, "
          f"{args.frames} frames each way: about {minutes:.0f} min; results in {folder}",
          flush=True)
    print("load average at the start:", start_load, flush=True)
    run_all(runs, args.parallel)
    end_load = loadavg()

    failed = [r for r in runs if r.error]
    for run in failed:
        print(f"{run.tag} failed: {run.error}")
    results = {}
    clean = {}
    clean_runs = {}
    for run in runs:
        if run.result is None:
            continue
        if run.config == "clean":
            clean[run.delay] = run.result["median_ms"]
            clean_runs[run.delay] = run.result
        else:
            results[(run.delay, run.loss, run.burst, run.config)] = run.result

    lines = []
    say = lines.append
    say(f"{args.frames} frames each way, one every {args.interval_us / 1000:g} ms; "
        f"per leg: delay as given + jitter 0..{args.jitter} ms, loss as given; "
        f"{args.attempts} resend attempts")
    say(f"defaults: client --option 1={args.attempts}; options: client "
        f"{args.options_set}, server {args.server_options}")
    say(f"load average at the start: {start_load}, at the end: {end_load}; "
        f"{args.parallel} settings at once")
    for delay in delays:
        if delay in clean:
            c = clean_runs[delay]
            lost = 100.0 * (c["frames"] - c["handed_over"]) / c["frames"]
            say(f"clean median at {delay} ms per leg: {clean[delay]:.1f} ms "
                f"({lost:.2f}% of frames never handed over)")
    say("")
    header = (f"{'delay':>5} {'loss':>5} {'losses':>8} {'config':>8} "
              + " ".join(f"{'>+%d ms' % m:>8}" for m in MARGINS)
              + f" {'never':>7} {'median':>7} {'req/frame':>9} {'data/frame':>10}"
              f" {'(up+down)':>11} {'dup/1000':>8}")
    say(header)
    say("-" * len(header))
    table = []
    for delay in delays:
        for loss in losses:
            for burst in bursts:
                for config in configs:
                    r = results.get((delay, loss, burst, config))
                    if r is None or delay not in clean:
                        continue
                    frames = r["frames"]
                    row = {
                        "delay_ms": delay, "loss_pct": loss, "burst": burst, "config": config,
                        "clean_median_ms": clean[delay],
                        "not_playable_pct": {m: not_playable(r, clean[delay], m)
                                             for m in MARGINS},
                        "never_pct": 100.0 * (frames - r["handed_over"]) / frames,
                        "median_ms": r["median_ms"],
                        "requests_per_frame": r["requests"] / frames,
                        "data_up_per_frame": r["data_up"] / frames,
                        "data_down_per_frame": r["data_down"] / frames,
                        "duplicates_per_1000": 1000.0 * r["duplicates"] / frames,
                        "early_requests": r["early_requests"],
                        "past_deadline": r["past_deadline"],
                    }
                    table.append(row)
                    np = row["not_playable_pct"]
                    say(f"{delay:>5} {loss:>4g}% {burst_name(burst):>8} {config:>8} "
                        + " ".join(f"{np[m]:>7.2f}%" for m in MARGINS)
                        + f" {row['never_pct']:>6.2f}% {row['median_ms']:>7.1f}"
                        f" {row['requests_per_frame']:>9.3f}"
                        f" {row['data_up_per_frame'] + row['data_down_per_frame']:>10.2f}"
                        f" {'%.2f+%.2f' % (row['data_up_per_frame'], row['data_down_per_frame']):>11}"
                        f" {row['duplicates_per_1000']:>8.1f}")
    say("")
    say(">+M ms: frames (both ways) not handed over by the clean median + M; never: not at "
        "all. Request and data datagrams: clients and server, per frame sent.")
    text = "\n".join(lines)
    print()
    print(text)
    with open(os.path.join(folder, "results.txt"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(folder, "results.json"), "w") as f:
        json.dump({"clean_median_ms": clean, "load_start": start_load, "load_end": end_load,
                   "rows": table}, f, indent=1)

    panels = []
    for item in args.plot.split(","):
        parts = item.split(":")
        if len(parts) != 3:
            continue
        delay, loss, burst = int(parts[0]), float(parts[1]), parse_bursts(parts[2])[0]
        if delay in clean and any((delay, loss, burst, c) in results for c in configs):
            panels.append((delay, loss, burst))
    if not panels:  # none of the panels asked for ran: the first few settings
        seen = []
        for delay, loss, burst, _ in results:
            if (delay, loss, burst) not in seen and delay in clean:
                seen.append((delay, loss, burst))
        panels = seen[:3]
    if panels:
        png = os.path.join(folder, "not-playable.png")
        if plot(results, clean, panels, png):
            print("plot:", png)
    print("results:", folder)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The recovery benchmark: two stream_host programs stream to each other
through qvnt_server --mode relay over a simulated bad network (loss in both
directions, 5% reorder, 20 ms jitter), once per loss rate and number of
resend attempts, all settings at the same time, each with its own server.
For each it prints the frames left unrecovered, the resend-request datagrams
sent per frame (both directions, clients and server), and the floor the
formula gives: a frame stays lost only when its datagram and every request
pair (and answer) asked for it are lost.

Run it through scripts/bench.sh recovery [--frames N] [--interval-us N]."""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def floor(p, attempts):
    retry_fails = (1.0 - (1.0 - p) ** 2) ** (2 * attempts)
    return (p * p + p) * retry_fails


def pairs(text, prefix):
    for line in text.splitlines():
        if line.startswith(prefix + " "):
            return dict(kv.split("=", 1) for kv in line.split()[1:] if "=" in kv)
    return {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/default/bin")
    parser.add_argument("--frames", type=int, default=20000)
    parser.add_argument("--interval-us", type=int, default=20000)
    parser.add_argument("--losses", default="5,10,20,30")
    parser.add_argument("--attempts", default="1,4")
    args = parser.parse_args()

    losses = [int(x) for x in args.losses.split(",")]
    attempts_list = [int(x) for x in args.attempts.split(",")]
    folder = tempfile.mkdtemp(prefix="qvnt-recovery-")
    runs = []
    for loss in losses:
        for attempts in attempts_list:
            server_out = open(os.path.join(folder, f"server-{loss}-{attempts}.txt"), "w+")
            server = subprocess.Popen(
                [os.path.join(args.bin, "qvnt_server"), "--port", "0", "--mode", "relay",
                 "--loss", f"{loss}%", "--reorder", "5%", "--jitter", "20", "--seed", "11",
                 "--resend-attempts", str(attempts), "--quiet"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            first = server.stdout.readline()
            port = re.search(r"127\.0\.0\.1:(\d+)", first).group(1)
            hosts = []
            for uid in (1001, 1002):
                out = open(os.path.join(folder, f"host-{loss}-{attempts}-{uid}.txt"), "w+")
                hosts.append((subprocess.Popen(
                    [os.path.join(args.bin, "stream_host"), "--pair", "--port", port,
                     "--uid", str(uid), "--frames", str(args.frames),
                     "--interval-us", str(args.interval_us), "--linger-ms", "3000",
                     "--resend-attempts", str(attempts)],
                    stdout=out, stderr=subprocess.STDOUT), out))
            runs.append((loss, attempts, server, hosts))

    print(f"{args.frames} frames each way, one every {args.interval_us / 1000:g} ms, "
          f"5% reorder, 20 ms jitter; all settings at once")
    with open("/proc/loadavg") as f:
        print("load average:", " ".join(f.read().split()[:3]))
    print(f"{'loss':>5} {'attempts':>8} {'unrecovered':>12} {'floor':>10} "
          f"{'requests/frame':>15} {'recovered later':>16} {'renumberings':>13}")
    failed = False
    for loss, attempts, server, hosts in runs:
        missing = 0
        requests = 0
        later = 0
        renumberings = 0  # none is expected: no stray datagram is sent
        for process, out in hosts:
            process.wait()
            out.seek(0)
            text = out.read()
            report = pairs(text, "report")
            stats = pairs(text, "stats")
            if not report or process.returncode != 0:
                print(text)
                failed = True
                continue
            missing += int(report["missing"])
            requests += 2 * (int(stats["resend_requests_sent"]) + int(stats["re_requests_sent"]))
            later += int(stats["recovered_later"])
            renumberings += int(stats["renumberings"])
        server.terminate()
        report_text = server.communicate()[0]
        for m in re.finditer(r"(\d+) resend requests sent", report_text):
            requests += 2 * int(m.group(1))
        for m in re.finditer(r"its numbers: (\d+) asked for again, (\d+) recovered after", report_text):
            requests += 2 * int(m.group(1))
            later += int(m.group(2))
        for m in re.finditer(r"(\d+) renumberings", report_text):
            renumberings += int(m.group(1))
        frames = 2 * args.frames
        print(f"{loss:>4}% {attempts:>8} {100.0 * missing / frames:>11.3f}% "
              f"{100.0 * floor(loss / 100.0, attempts):>9.4f}% {requests / frames:>15.3f} "
              f"{later:>16} {renumberings:>13}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Measures the WebKit player (kelo-gui-host) on a virtual X server: start to first frame, movie switch,
and CPU and memory of all its processes while a static scene plays, for each renderer of the emulator.

    bench/player/measure.py BUILD_DIR [--runs N] [--renderers canvas,webgl,wgpu-webgl] [--seconds S]

BUILD_DIR is a build with KELO_GTK=ON (it has tests/gui/kelo-gui-host and tools/swf/kelo-swf). Prints the
figures; nothing is compared with a target here. Needs Xvfb and openbox (tools/setup.sh).
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1280, 800
CLK_TCK = os.sysconf("SC_CLK_TCK")


def start_desktop():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while select.select([read_fd], [], [], 10)[0]:
        c = os.read(read_fd, 1)
        if not c or c == b"\n":
            break
        number += c
    os.close(read_fd)
    if not number:
        sys.exit("measure: Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number.decode()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout
        if "window id" in out:
            break
        time.sleep(0.1)
    return [wm, xvfb]


class Host:
    def __init__(self, build, renderer, player_files=None):
        """player_files: None, or "DIR[,NAME=VALUE...]", the page folder and environment settings for the host."""
        env = dict(os.environ)
        extra = []
        if player_files:
            folder, *settings = player_files.split(",")
            extra = ["--player-files", folder] if folder else []
            env.update(s.split("=", 1) for s in settings)
        self.started = time.monotonic()
        self.proc = subprocess.Popen([os.path.join(build, "tests/gui/kelo-gui-host"), "--renderer", renderer] + extra,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=env)
        self.buffer = b""

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def wait_for(self, text, timeout=60):
        """The monotonic time at which a line containing text arrived, or None."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                if text in line.decode(errors="replace"):
                    return time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk

    def close(self):
        try:
            self.send("quit")
            self.proc.wait(timeout=10)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    result, todo = [], [pid]
    while todo:
        p = todo.pop()
        result.append(p)
        todo.extend(children.get(p, []))
    return result


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def pss_mib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def cpu_percent(host, seconds, every_second=None):
    pids = tree(host.proc.pid)
    before, t0 = cpu_ticks(pids), time.monotonic()
    n = 0
    while time.monotonic() - t0 < seconds:
        if every_second:
            every_second(n)
            n += 1
        time.sleep(1)
    ticks, elapsed = cpu_ticks(pids) - before, time.monotonic() - t0
    return 100.0 * ticks / CLK_TCK / elapsed, pss_mib(tree(host.proc.pid))


def fmt(values, unit=""):
    if not values:
        return "n/a"
    if len(values) == 1:
        return f"{values[0]:.2f}{unit}"
    return f"{statistics.median(values):.2f}{unit} [{min(values):.2f}-{max(values):.2f}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--renderers", default="canvas,webgl,wgpu-webgl")
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--player-files", action="append", default=[],
                        help="DIR[,NAME=VALUE...]: a folder laid out as the installed player (its page files and "
                             "ruffle/; empty for the built-in one), and environment settings for the host; "
                             "given more than once, the variants take turns run by run")
    args = parser.parse_args()

    desktop = start_desktop()
    work = tempfile.mkdtemp(prefix="kelo-bench-")
    movies = [os.path.join(work, n) for n in ("a.swf", "b.swf")]
    for m, title in zip(movies, ("Первая сцена", "Вторая сцена")):
        subprocess.run([os.path.join(args.build, "tools/swf/kelo-swf"), "sample", m, "--size", "800x600",
                        "--fps", "24"], check=True, stdout=subprocess.DEVNULL)
    print(f"screen {WIDTH}x{HEIGHT}, static 800x600 scene at 24 fps, {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f} at start")
    print(f"{'renderer':<11} | {'start -> first frame (s)':<26} | {'switch -> frame (s)':<24} | "
          f"{'CPU static %':>12} | {'CPU setvar/s %':>14} | {'PSS MiB':>8}")
    try:
        variants = [(r, f) for r in args.renderers.split(",") for f in (args.player_files or [None])]
        results = {v: ([], [], [], [], []) for v in variants}
        for run in range(args.runs):
            for variant in variants:
                renderer, files = variant
                starts, switches, cpu, cpu_var, pss = results[variant]
                host = Host(args.build, renderer, files)
                host.send("movie " + movies[0])
                shown = host.wait_for("event shown")
                if shown is None:
                    host.close()
                    continue
                starts.append(shown - host.started)
                time.sleep(1)
                for i in range(4):
                    t0 = time.monotonic()
                    host.send("movie " + movies[(i + 1) % 2])
                    t1 = host.wait_for("event shown", 30)
                    if t1:
                        switches.append(t1 - t0)
                    time.sleep(0.5)
                if run == args.runs - 1:
                    time.sleep(5)  # warm-up
                    c, m = cpu_percent(host, args.seconds)
                    cpu.append(c)
                    pss.append(m)
                    c, m = cpu_percent(host, args.seconds,
                                       lambda n: host.send(f"setvar delphivartext \\rНикотин это ЯД {n}"))
                    cpu_var.append(c)
                    pss.append(m)
                host.close()
        for (renderer, files), (starts, switches, cpu, cpu_var, pss) in results.items():
            name = renderer + (f" ({os.path.basename(files.split(',')[0].rstrip('/')) or 'built-in'}"
                              f"{' ' + ' '.join(files.split(',')[1:]) if ',' in files else ''})" if files else "")
            print(f"{name:<11} | {fmt(starts):<26} | {fmt(switches):<24} | {fmt(cpu):>12} | "
                  f"{fmt(cpu_var):>14} | {fmt(pss):>8}", flush=True)
    finally:
        for p in desktop:
            p.terminate()
            p.wait()
    print(f"load average {os.getloadavg()[0]:.1f} at end")


if __name__ == "__main__":
    main()

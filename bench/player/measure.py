#!/usr/bin/env python3
"""Measures the WebKit player (kelo-gui-host) and the same movies in Ruffle in Chromium (chromium.py) side
by side on a virtual X server, with a sound server (PulseAudio with a null sink in a private runtime folder)
and without one, in turns in the same run: start to first frame, movie switch, and CPU and memory of all
processes while a static scene plays, while its text changes once a second, while a scene changes every
frame (a moving square) and, for the program, while its window is minimised.

    bench/player/measure.py BUILD_DIR [--runs N] [--seconds S] [--switches N] [--renderers canvas]
        [--player-files DIR[,NAME=VALUE...]] [--conditions sound,silent] [--no-chromium]

BUILD_DIR is a build with KELO_GTK=ON (it has tests/gui/kelo-gui-host and tools/swf/kelo-swf). Starts and
switches are taken in every run, CPU and memory in the last. Prints the figures and their ratios; nothing
is compared with a target here. Needs Xvfb, openbox, pulseaudio, pactl and chromium (tools/setup.sh).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/gui"))
from desktop import HEIGHT, WIDTH, HostProcess, start_desktop, stop_desktop  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


class SoundServer:
    """PulseAudio with a null sink in a private runtime folder (mode 0700), as a logged-in desktop has one.
    While it runs, XDG_RUNTIME_DIR in os.environ points the programs started from here at it; stop() takes
    that away again, so that the next program finds no sound server."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="kelo-pulse-")
        os.chmod(self.runtime, 0o700)
        self.saved = os.environ.get("XDG_RUNTIME_DIR")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n",
                        "--load=module-null-sink sink_name=rec", "--load=module-native-protocol-unix"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                sys.exit("measure: PulseAudio did not start")
            time.sleep(0.1)
        self.env = env
        os.environ["XDG_RUNTIME_DIR"] = self.runtime

    def stop(self):
        subprocess.run(["pulseaudio", "--kill"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.saved is None:
            os.environ.pop("XDG_RUNTIME_DIR", None)
        else:
            os.environ["XDG_RUNTIME_DIR"] = self.saved
        shutil.rmtree(self.runtime, ignore_errors=True)


class NoSoundServer:
    """A runtime folder without a sound server, so that nothing the programs started from here look for is
    found (the machine's own PulseAudio, if any, included)."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="kelo-nosound-")
        os.chmod(self.runtime, 0o700)
        self.saved = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = self.runtime

    def stop(self):
        if self.saved is None:
            os.environ.pop("XDG_RUNTIME_DIR", None)
        else:
            os.environ["XDG_RUNTIME_DIR"] = self.saved
        shutil.rmtree(self.runtime, ignore_errors=True)


class Host(HostProcess):
    def __init__(self, build, renderer, player_files=None):
        """player_files: None, or "DIR[,NAME=VALUE...]", the page folder and environment settings for the host."""
        env = dict(os.environ)
        extra = []
        if player_files:
            folder, *settings = player_files.split(",")
            extra = ["--player-files", folder] if folder else []
            env.update(s.split("=", 1) for s in settings)
        super().__init__([os.path.join(build, "tests/gui/kelo-gui-host"), "--renderer", renderer] + extra, env)

    def wait_for(self, text, timeout=60):
        """The monotonic time at which a line containing text arrived, or None."""
        return None if super().wait_for(text, timeout) is None else time.monotonic()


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


def fmt_ratio(kelo, chromium):
    if not kelo or not chromium:
        return "n/a"
    return f"{statistics.median(kelo) / statistics.median(chromium):.2f}"


SCENES = ("static", "ticking", "moving")
# The figures, in the order printed: (key, title, unit).
FIGURES = (
    ("start", "start -> first frame", "s"),
    ("switch", "switch -> frame", "s"),
    ("cpu_static", "CPU, static scene", "%"),
    ("cpu_second", "CPU, new text once a second", "%"),
    ("cpu_moving", "CPU, scene changing every frame", "%"),
    ("cpu_minimised", "CPU, minimised (static scene)", "%"),
    ("pss", "PSS of all processes", "MiB"),
)


def measure_kelo(args, files, movies, figures, last):
    """One run of the host: start, switches and, in the last run, CPU and memory of each scene."""
    renderer = args.renderers.split(",")[0]
    host = Host(args.build, renderer, files)
    try:
        host.send("movie " + movies["static"])
        shown = host.wait_for("event shown")
        if shown is None:
            return
        figures["start"].append(shown - host.started)
        time.sleep(1)
        for i in range(args.switches):
            t0 = time.monotonic()
            host.send("movie " + (movies["other"] if i % 2 == 0 else movies["static"]))
            t1 = host.wait_for("event shown", 30)
            if t1:
                figures["switch"].append(t1 - t0)
            time.sleep(0.5)
        if not last:
            return
        host.send("movie " + movies["static"])
        host.wait_for("event shown", 30)
        time.sleep(5)  # warm-up
        c, m = cpu_percent(host, args.seconds)
        figures["cpu_static"].append(c)
        figures["pss"].append(m)
        c, _ = cpu_percent(host, args.seconds, lambda n: host.send(f"setvar delphivartext \\rНикотин это ЯД {n}"))
        figures["cpu_second"].append(c)
        host.send("movie " + movies["moving"])
        host.wait_for("event shown", 30)
        time.sleep(5)
        c, _ = cpu_percent(host, args.seconds)
        figures["cpu_moving"].append(c)
        host.send("movie " + movies["static"])
        host.wait_for("event shown", 30)
        host.send("minimise")
        time.sleep(5)
        c, _ = cpu_percent(host, args.seconds)
        figures["cpu_minimised"].append(c)
    finally:
        host.close()


def measure_chromium(args, chromium, figures, last):
    """The same in Ruffle in Chromium: launch to first frame, and in the last run CPU and memory of each
    scene (the once-a-second text written by the movie's own script), each in a browser of its own."""
    for scene, key in (("static", "cpu_static"), ("ticking", "cpu_second"), ("moving", "cpu_moving")):
        start = chromium.launch(scene + ".swf")
        try:
            if scene == "static" and start is not None:
                figures["start"].append(start)
            if not last or start is None:
                continue
            time.sleep(5)  # warm-up
            c, m = cpu_percent(chromium, args.seconds)
            figures[key].append(c)
            if scene == "static":
                figures["pss"].append(m)
        finally:
            chromium.close()
        if not last:
            return


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--switches", type=int, default=4)
    parser.add_argument("--renderers", default="canvas", help="the emulator's renderer for the program")
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--player-files", default=None,
                        help="DIR[,NAME=VALUE...]: a folder laid out as the installed player (its page files and "
                             "ruffle/; empty for the built-in one), and environment settings for the host")
    parser.add_argument("--conditions", default="sound,silent",
                        help="sound: with a PulseAudio null sink; silent: without a sound server")
    parser.add_argument("--no-chromium", action="store_true")
    args = parser.parse_args()

    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import chromium as chromium_peer  # noqa: E402  (it imports this module)

    desktop = start_desktop()
    work = tempfile.mkdtemp(prefix="kelo-bench-")
    movies = {}
    for scene in SCENES:
        movies[scene] = os.path.join(work, scene + ".swf")
        subprocess.run([os.path.join(args.build, "tools/swf/kelo-swf"), "sample", movies[scene], "--size", "800x600",
                        "--fps", "24", "--scene", scene], check=True, stdout=subprocess.DEVNULL)
    movies["other"] = os.path.join(work, "other.swf")
    shutil.copy(movies["static"], movies["other"])
    chromium = None if args.no_chromium else chromium_peer.Chromium(chromium_peer.prepare(args.build, SCENES))
    conditions = args.conditions.split(",")
    results = {(c, who): {key: [] for key, _, _ in FIGURES} for c in conditions for who in ("kelo", "chromium")}
    loads = []
    print(f"screen {WIDTH}x{HEIGHT}, 800x600 scenes at 24 fps, renderer {args.renderers.split(',')[0]}, "
          f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at start", flush=True)
    try:
        for run in range(args.runs):
            last = run == args.runs - 1
            for condition in conditions:
                server = SoundServer() if condition == "sound" else NoSoundServer()
                try:
                    loads.append(os.getloadavg()[0])
                    measure_kelo(args, args.player_files, movies, results[(condition, "kelo")], last)
                    if chromium is not None:
                        measure_chromium(args, chromium, results[(condition, "chromium")], last)
                finally:
                    server.stop()
            print(f"run {run + 1} done, load average {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        stop_desktop(desktop)
        if chromium is not None:
            chromium.stop()
        shutil.rmtree(work, ignore_errors=True)
    for condition in conditions:
        kelo, peer = results[(condition, "kelo")], results[(condition, "chromium")]
        title = "with a sound server (PulseAudio, null sink)" if condition == "sound" else "without a sound server"
        print(f"\n{title}\n{'figure':<36} | {'KELO':<22} | {'Chromium':<22} | KELO / Chromium")
        for key, name, unit in FIGURES:
            print(f"{name + ' (' + unit + ')':<36} | {fmt(kelo[key]):<22} | {fmt(peer[key]):<22} | "
                  f"{fmt_ratio(kelo[key], peer[key])}")
    print(f"\nload average during the runs {min(loads):.1f}-{max(loads):.1f}, {os.getloadavg()[0]:.1f} at end")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""CPU of every thread of the WebKit player's processes while a scene plays (the static one unless told),
for comparing settings side by side: each round runs the host once with each variant, so that all see the
same load.

    bench/player/threads.py BUILD_DIR [--rounds N] [--warm-up S] [--seconds S] [--fps F] \\
        [--scene static|moving|ticking] [--minimise] [--sound] [--variant "NAME=VALUE ..."] ... \\
        [--player-files DIR[,NAME=VALUE...]] ... [--movie FILE.swf] [--setvar NAME=VALUE] ...

A variant is a list of environment settings for the host ("" for none), or, with --player-files, a folder
laid out as the installed player (player.html, its scripts, ruffle/) with environment settings. Prints, per
run, the start to first frame, the total CPU (% of one core) and the busiest threads, and at the end each
variant's median CPU [range] over the rounds. With --minimise the window is minimised once the movie is
shown. --movie plays that movie instead of a sample scene (a course scene, as
bench/player/course_scenes.py lays them out), and each --setvar is sent once it is shown (the start scene's
banner). With --sound the host finds a sound server (PulseAudio with a null sink, as measure.py has it), whose
own CPU and threads are counted in. Needs Xvfb and openbox (and pulseaudio for --sound; tools/setup.sh).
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
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402


def thread_ticks(pids):
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                process = f.read().strip()
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    name, rest = f.read().split("(", 1)[1].rsplit(")", 1)
                fields = rest.split()
                ticks[(process, name, tid)] = int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warm-up", type=float, default=15)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--fps", default="24")
    parser.add_argument("--scene", default="static", choices=("static", "moving", "ticking"),
                        help="the sample scene played (kelo-swf sample --scene)")
    parser.add_argument("--minimise", action="store_true", help="minimise the window once the movie is shown")
    parser.add_argument("--sound", action="store_true", help="with a sound server (PulseAudio, null sink)")
    parser.add_argument("--variant", action="append", default=[], help="\"NAME=VALUE ...\": environment settings")
    parser.add_argument("--player-files", action="append", default=[],
                        help="DIR[,NAME=VALUE...]: a page folder laid out as the installed player, and settings")
    parser.add_argument("--movie", default=None, help="a movie to play instead of the sample scene")
    parser.add_argument("--setvar", action="append", default=[],
                        help="NAME=VALUE: a SetVariable sent once the movie is shown")
    args = parser.parse_args()
    # (label, the host's player_files argument)
    variants = [(v or "(defaults)", "," + ",".join(v.split()) if v.split() else None) for v in args.variant]
    variants += [(f, f) for f in args.player_files]
    variants = variants or [("(defaults)", None)]
    cpu = {label: [] for label, _ in variants}

    desktop = figures.start_desktop()
    work = tempfile.mkdtemp(prefix="kelo-bench-")
    movie = args.movie
    if movie is None:
        movie = os.path.join(work, "scene.swf")
        subprocess.run([os.path.join(args.build, "tools/swf/kelo-swf"), "sample", movie, "--size", "800x600",
                        "--fps", args.fps, "--scene", args.scene], check=True, stdout=subprocess.DEVNULL)
    server = figures.SoundServer() if args.sound else None
    what = os.path.basename(args.movie) if args.movie else f"{args.scene} 800x600 scene at {args.fps} fps"
    print(f"{what}{', minimised' if args.minimise else ''}, "
          f"warm-up {args.warm_up} s, {args.seconds} s measured, {'with a sound server, ' if server else ''}"
          f"load average {os.getloadavg()[0]:.1f} at start")
    try:
        for round_number in range(1, args.rounds + 1):
            for label, files in variants:
                host = figures.Host(args.build, "canvas", files)
                host.send("movie " + movie)
                shown = host.wait_for("event shown")
                if shown is None:
                    print(f"{round_number} | {label} | no first frame")
                    host.close()
                    continue
                for setting in args.setvar:
                    name, value = setting.split("=", 1)
                    host.send(f"setvar {name} {value}")
                if args.minimise:
                    host.send("minimise")
                time.sleep(args.warm_up)
                pids = figures.process_tree(host.proc.pid) + (server.pids() if server else [])
                before, t0 = thread_ticks(pids), time.monotonic()
                time.sleep(args.seconds)
                after, elapsed = thread_ticks(pids), time.monotonic() - t0
                host.close()
                busy = sorted(((after[k] - before.get(k, 0)) * 100.0 / figures.CLK_TCK / elapsed, k)
                              for k in after)
                total = sum(v for v, _ in busy)
                top = ", ".join(f"{p}:{n} {v:.1f}" for v, (p, n, _) in reversed(busy[-4:]))
                cpu[label].append(total)
                print(f"{round_number} | {label} | start {shown - host.started:.2f} s | "
                      f"CPU {total:.1f} % | {top}", flush=True)
    finally:
        if server:
            server.stop()
        figures.stop_desktop(desktop)
        shutil.rmtree(work, ignore_errors=True)
    print(f"load average {os.getloadavg()[0]:.1f} at end")
    for label, values in cpu.items():
        if values:
            print(f"{label} | CPU {statistics.median(values):.1f} % [{min(values):.1f}-{max(values):.1f}] "
                  f"over {len(values)} rounds")


if __name__ == "__main__":
    main()

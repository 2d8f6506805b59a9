#!/usr/bin/env python3
"""Measures the WebKit player (kelo-gui-host) and the same movies in Ruffle in Chromium (chromium.py) side
by side on a virtual X server, with a sound server (PulseAudio with a null sink in a private runtime folder)
and without one, in turns in the same run: the real program on the demo course (course.py: launch to the
start scene, a click to the next scene on the screen, in parts), start to first frame, movie switch, and CPU
and memory of all processes while a static scene plays, while its text changes once a second, while a scene
changes every frame (a moving square) and, for the program, while its window is minimised. The sound
server's own CPU is counted for both players. And still scenes as the course shows them (figures.py's
COURSE_SCENES: the demo course's start scene with its version banner, a mini-procedure scene) beside the
sample scene, each played once per player and run, its CPU taken at 5 s and at 40 s of play (--still-at).

    bench/player/measure.py BUILD_DIR [--runs N] [--seconds S] [--warm-up S] [--switches N] [--clicks N]
        [--renderers canvas] [--player-files DIR[,NAME=VALUE...]] [--conditions sound,silent] [--no-chromium]
        [--still-scenes static,start,mini] [--still-at 5,40] [--only-still] [--no-chromium-page]

BUILD_DIR is a build with KELO_GTK=ON (it has app/kelo, demo-course/, tests/gui/kelo-gui-host and
tools/swf/kelo-swf). Starts and
switches are taken in every run, CPU and memory in the last, the still scenes in every run (only they with
--only-still). Prints the figures and their ratios (of the medians, and at the line's end the median and
range of the runs' own ratios, where both players have a figure in every run); nothing is compared with a
target here. Needs Xvfb, openbox, pulseaudio, pactl and chromium (tools/setup.sh).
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
import chromium as chromium_peer  # noqa: E402
import course  # noqa: E402
from figures import (COURSE_VARIABLES, HEIGHT, WIDTH, Host, NoSoundServer, SoundServer, course_scene,  # noqa: E402
                     cpu_percent, fmt, fmt_ratio, start_desktop, stop_desktop)


SCENES = ("static", "ticking", "moving")
# The figures, in the order printed: (key, title, unit).
FIGURES = (
    ("launch", "launch -> start scene (kelo)", "s"),
) + tuple(("launch_" + key, "  . " + title, "s") for key, title, _, _ in course.LAUNCH_STEPS) + (
    ("click", "click -> next scene (kelo)", "s"),
    ("click_written", "  click -> movie written", "s"),
    ("click_shown", "  movie written -> on screen", "s"),
) + tuple(("step_" + key, "  . " + title, "s") for key, title, _, _ in course.STEPS) + (
    ("start", "start -> first frame", "s"),
    ("switch", "switch -> frame", "s"),
    ("cpu_static", "CPU, static scene", "%"),
    ("cpu_second", "CPU, new text once a second", "%"),
    ("cpu_moving", "CPU, scene changing every frame", "%"),
    ("cpu_minimised", "CPU, minimised (static scene)", "%"),
    ("pss", "PSS of all processes", "MiB"),
)
# The still scenes: the sample scene and the course's (figures.COURSE_SCENES).
STILL_TITLES = {"static": "sample scene", "start": "course start scene", "mini": "course mini-procedure"}


def still_figures(scenes, points):
    """The still scenes' figures, printed after FIGURES: (key, title, unit)."""
    return tuple((f"still_{scene}_{at:g}", f"CPU, {STILL_TITLES[scene]}, {at:g} s of play", "%")
                 for scene in scenes for at in points)


def still_cpu(target, shown, scene, args, figures, server):
    """CPU of `target` (the host or Chromium, its scene shown at `shown`) at each point of play."""
    for at in args.still_at:
        wait = shown + at - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        c, _ = cpu_percent(target, args.seconds, also=server.pids())
        figures[f"still_{scene}_{at:g}"].append(c)


def measure_still_kelo(args, movies, figures, server):
    """The still scenes in the host, each in a host of its own; the start scene's banner set through
    SetVariable once it is shown, as the program sets it."""
    for scene in args.still_scenes:
        host = Host(args.build, args.renderers.split(",")[0], args.player_files)
        try:
            host.send("movie " + movies[scene])
            shown = host.wait_for("event shown")
            if shown is None:
                continue
            for name, value in COURSE_VARIABLES.get(scene, {}).items():
                host.send(f"setvar {name} {value}")
            still_cpu(host, shown, scene, args, figures, server)
        finally:
            host.close()


def measure_still_chromium(args, chromium, figures, server, page="index.html"):
    """The same in Ruffle in Chromium, each in a browser of its own; the start scene's banner given to the
    movie from its start (the emulator's parameters); the course's scenes, which speak, taken as sounding by
    the program's page scripts."""
    for scene in args.still_scenes:
        start = chromium.launch(scene + ".swf", page=page, variables=COURSE_VARIABLES.get(scene),
                                sounding=scene != "static")
        try:
            if start is not None:
                still_cpu(chromium, time.monotonic(), scene, args, figures, server)
        finally:
            chromium.close()


def fmt_run_ratios(kelo, chromium):
    """The median [range] of the runs' own ratios, when both have a figure for every run."""
    if not kelo or len(kelo) != len(chromium) or not all(chromium):
        return "n/a"
    return fmt([k / c for k, c in zip(kelo, chromium)])


def measure_course(args, figures):
    """The real program on the demo course: launch to the start scene, clicks to the next scenes."""
    r = course.measure(args.build, args.clicks)
    if r["launch"] is not None:
        figures["launch"].append(r["launch"])
    for key, seconds in r["launch_steps"].items():
        figures["launch_" + key].append(seconds)
    for steps in r["steps"]:
        for key, seconds in steps.items():
            figures["step_" + key].append(seconds)
    for written, shown, total in r["clicks"]:
        figures["click"].append(total)
        if written is not None:
            figures["click_written"].append(written)
            figures["click_shown"].append(shown)


def measure_kelo(args, files, movies, figures, last, server):
    """One run of the host: start, switches and, in the last run, CPU and memory of each scene (the sound
    server's CPU included)."""
    renderer = args.renderers.split(",")[0]
    also = server.pids()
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
        time.sleep(args.warm_up)
        c, m = cpu_percent(host, args.seconds, also=also)
        figures["cpu_static"].append(c)
        figures["pss"].append(m)
        c, _ = cpu_percent(host, args.seconds, lambda n: host.send(f"setvar delphivartext \\rНикотин это ЯД {n}"),
                           also=also)
        figures["cpu_second"].append(c)
        host.send("movie " + movies["moving"])
        host.wait_for("event shown", 30)
        time.sleep(args.warm_up)
        c, _ = cpu_percent(host, args.seconds, also=also)
        figures["cpu_moving"].append(c)
        host.send("movie " + movies["static"])
        host.wait_for("event shown", 30)
        host.send("minimise")
        time.sleep(5)
        c, _ = cpu_percent(host, args.seconds, also=also)
        figures["cpu_minimised"].append(c)
    finally:
        host.close()


def measure_chromium(args, chromium, figures, last, server, page="index.html"):
    """The same in Ruffle in Chromium: launch to first frame, and in the last run CPU and memory of each
    scene (the once-a-second text written by the movie's own script), each in a browser of its own."""
    for scene, key in (("static", "cpu_static"), ("ticking", "cpu_second"), ("moving", "cpu_moving")):
        start = chromium.launch(scene + ".swf", page=page)
        try:
            if scene == "static" and start is not None:
                figures["start"].append(start)
            if not last or start is None:
                continue
            time.sleep(args.warm_up)
            c, m = cpu_percent(chromium, args.seconds, also=server.pids())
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
    parser.add_argument("--warm-up", type=float, default=5,
                        help="seconds each scene plays before its CPU is taken (the emulator's code is still being "
                             "optimised in the first 20-40 s of a run, in both players)")
    parser.add_argument("--player-files", default=None,
                        help="DIR[,NAME=VALUE...]: a folder laid out as the installed player (its page files and "
                             "ruffle/; empty for the built-in one), and environment settings for the host")
    parser.add_argument("--conditions", default="sound,silent",
                        help="sound: with a PulseAudio null sink; silent: without a sound server")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--clicks", type=int, default=4, help="clicks through the demo course in each run")
    parser.add_argument("--still-scenes", default="static,start,mini",
                        help="the still scenes measured in every run: static (the sample scene), start, mini (the "
                             "demo course's start and mini-procedure scenes); empty for none")
    parser.add_argument("--still-at", default="5,40",
                        help="the seconds of play at which each still scene's CPU is taken (for --seconds)")
    parser.add_argument("--only-still", action="store_true", help="measure the still scenes only")
    parser.add_argument("--no-chromium-page", action="store_true",
                        help="leave out Chromium with the program's page scripts")
    args = parser.parse_args()
    args.still_scenes = [s for s in args.still_scenes.split(",") if s]
    args.still_at = [float(a) for a in args.still_at.split(",") if a]
    unknown = [s for s in args.still_scenes if s not in STILL_TITLES]
    if unknown:
        parser.error("unknown still scene: " + ", ".join(unknown))
    all_figures = (() if args.only_still else FIGURES) + still_figures(args.still_scenes, args.still_at)

    desktop = start_desktop()
    work = tempfile.mkdtemp(prefix="kelo-bench-")
    movies = {}
    for scene in SCENES:
        movies[scene] = os.path.join(work, scene + ".swf")
        subprocess.run([os.path.join(args.build, "tools/swf/kelo-swf"), "sample", movies[scene], "--size", "800x600",
                        "--fps", "24", "--scene", scene], check=True, stdout=subprocess.DEVNULL)
    movies["other"] = os.path.join(work, "other.swf")
    shutil.copy(movies["static"], movies["other"])
    course_movies = {scene: course_scene(args.build, scene) for scene in args.still_scenes if scene != "static"}
    movies.update(course_movies)
    chromium = None if args.no_chromium else chromium_peer.Chromium(
        chromium_peer.prepare(args.build, SCENES, course_movies))
    conditions = args.conditions.split(",")
    results = {(c, who): {key: [] for key, _, _ in all_figures} for c in conditions
               for who in ("kelo", "chromium", "chromium+page")}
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
                    if args.clicks > 0 and not args.only_still:
                        measure_course(args, results[(condition, "kelo")])
                    if not args.only_still:
                        measure_kelo(args, args.player_files, movies, results[(condition, "kelo")], last, server)
                    if chromium is not None and not args.only_still:
                        measure_chromium(args, chromium, results[(condition, "chromium")], last, server)
                        if not args.no_chromium_page:
                            measure_chromium(args, chromium, results[(condition, "chromium+page")], last, server,
                                             "kelo.html")
                    # The still scenes, the program and Chromium in turns.
                    measure_still_kelo(args, movies, results[(condition, "kelo")], server)
                    if chromium is not None:
                        measure_still_chromium(args, chromium, results[(condition, "chromium")], server)
                        if not args.no_chromium_page:
                            measure_still_chromium(args, chromium, results[(condition, "chromium+page")], server,
                                                   "kelo.html")
                    loads.append(os.getloadavg()[0])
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
        paged = results[(condition, "chromium+page")]
        title = "with a sound server (PulseAudio, null sink)" if condition == "sound" else "without a sound server"
        print(f"\n{title}\n{'figure':<36} | {'KELO':<22} | {'Chromium':<22} | KELO / Chromium | "
              f"{'Chromium, KELO page':<22} | that / Chromium | KELO / Chromium, runs' own")
        for key, name, unit in all_figures:
            print(f"{name + ' (' + unit + ')':<36} | {fmt(kelo[key]):<22} | {fmt(peer[key]):<22} | "
                  f"{fmt_ratio(kelo[key], peer[key]):<15} | {fmt(paged[key]):<22} | "
                  f"{fmt_ratio(paged[key], peer[key]):<15} | {fmt_run_ratios(kelo[key], peer[key])}")
    print(f"\nload average during the runs {min(loads):.1f}-{max(loads):.1f}, {os.getloadavg()[0]:.1f} at end")


if __name__ == "__main__":
    main()

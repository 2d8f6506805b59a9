#!/usr/bin/env python3
"""The real program (build/app/kelo) on the demo course, as a user meets it: launch to the start scene on
the screen, and a click on the scene's forward button ("Начать", then "Далее") to the next scene on the screen,
in two parts: click to the new movie written (the program took the command and the scene loader decrypted
and wrote the package: KELO_Temp.db changes) and movie written to the scene on the screen (blank, the
page's load, the rewrite, the emulator's instance and its first frame); and the same click in the steps the
program reports with KELO_PLAYER_TIMING (STEPS: the command reaching the program, the scene loader, the
blank with the movie's reading and rewrite, the load reaching the page, the page fetching the movie, the
emulator building its instance and reading the movie's header, its first frame, the display's next two
frames, and from there to the screen). The screen is read through Xlib
(a band across the scenes' heading) every few milliseconds; a scene is on the screen from the first reading
that equals the one it settles on.

    bench/player/course.py BUILD_DIR [--clicks N] [--runs N] [--conditions sound,silent]

Run alone it starts its own desktop; measure.py calls measure() in its runs.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402

FORWARD = (1040 + 100, 690 + 32)  # the demo scenes' "Начать" / "Далее" button, centre
BANDS = ((0, 60, 1280, 150), (0, 300, 1280, 60))  # the heading and a line of the text
SETTLE = 1.5  # a scene is settled when the screen has not changed for this long
POLL = 0.005
# The steps of a click, each from the mark before it (the program's and the page's marks, wall clock in
# ms; "click" and "screen" are this script's): (key, title, from mark, to mark).
STEPS = (
    ("command", "command to the program", "click", "command"),
    ("sceneload", "SceneLoad (decrypt, write)", "command", "set"),
    ("rewrite", "blank, read, rewrite", "set", "rewritten"),
    ("to_page", "load message to the page", "rewritten", "received"),
    ("blank", "(of which the page's blank)", "blank", "blanked"),
    ("fetch", "page fetches the movie", "received", "fetched"),
    ("instance", "emulator instance", "fetched", "built"),
    ("metadata", "movie's header read", "built", "metadata"),
    ("first", "first frame runs", "metadata", "first"),
    ("rendering", "display frame begins", "first", "rendering"),
    ("painted", "next display frame begins", "rendering", "painted"),
    ("screen", "report -> on screen", "painted", "screen"),
)
# The steps of the launch, the same way ("spawn" is this script's).
LAUNCH_STEPS = (
    ("program", "program start, form, player made", "spawn", "created"),
    ("page", "web process, page and emulator code", "created", "ready"),
    ("to_page", "first load message to the page", "ready", "received"),
    ("fetch", "page fetches the movie", "received", "fetched"),
    ("instance", "first emulator instance (with its compilation)", "fetched", "built"),
    ("first", "first frame runs", "built", "first"),
    ("painted", "two display frames", "first", "painted"),
    ("screen", "report -> on screen", "painted", "screen"),
)


PROBE = (20, 20)  # the scenes' background or heading band; the window's own colour while no scene shows
NOT_SCENES = (bytes([0x80, 0, 0]), bytes([0, 0, 0]))  # navy (the form, BGR), black (nothing mapped yet)


def look(screen):
    """(whether a scene is on the screen, a digest of the bands)."""
    probe = screen.region(PROBE[0], PROBE[1], 1, 1)[:3]
    digest = hashlib.blake2b(digest_size=16)
    for band in BANDS:
        digest.update(screen.region(*band))
    return probe not in NOT_SCENES, digest.digest()


def watch(screen, since, timeout, movie=None, before=None):
    """Reads the screen until a scene other than `since` (a digest) has settled on it: (time of the first
    reading of the settled scene, its digest, the time `movie`'s modification time moved from `before`, or
    None), or None at the timeout."""
    readings = []
    file_changed = None
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        now = time.monotonic()
        scene, current = look(screen)
        readings.append((now, scene, current))
        if movie and file_changed is None:
            try:
                if os.stat(movie).st_mtime_ns != before:
                    file_changed = now
            except OSError:
                pass
        if scene and current != since:
            changed = [t for t, _, l in readings if l != current]
            stable_from = changed[-1] if changed else readings[0][0]
            if now - stable_from >= SETTLE:
                shown = min(t for t, sc, l in readings if sc and l == current)
                return shown, current, file_changed
        time.sleep(POLL)
    return None


def timing_lines(path):
    """The program's timing reports in its log: [{mark: wall clock in ms}], oldest first."""
    lines = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if "player timing " not in line:
                    continue
                marks = dict(field.split("=", 1) for field in line.split("player timing ", 1)[1].split()
                             if "=" in field)
                lines.append({k: float(v) for k, v in marks.items() if k != "id"})
    except OSError:
        pass
    return lines


def steps_of(marks, clicked, shown, steps=STEPS, start="click"):
    """{step key: seconds} of one click (or the launch), from the program's marks and this script's click
    (or spawn) and screen times (time.time())."""
    marks = dict(marks, screen=shown * 1000, **{start: clicked * 1000})
    return {key: (marks[b] - marks[a]) / 1000 for key, _, a, b in steps
            if marks.get(a) and marks.get(b)}


def measure(build, clicks, env_extra=None):
    """One run: {"launch": s, "clicks": [(click->written, written->shown, click->shown)...], "steps":
    [{step: s}...] (one for each click)} and the CPU of the still start scene is not taken here."""
    home = tempfile.mkdtemp(prefix="kelo-course-")
    data = os.path.join(home, "KELO")
    shutil.copytree(os.path.join(build, "demo-course"), data)
    env = dict(os.environ, XDG_DATA_HOME=home, KELO_PLAYER_TIMING="1", **(env_extra or {}))
    screen = figures.Screen()
    result = {"launch": None, "clicks": [], "steps": [], "launch_steps": {}}
    log_path = os.path.join(home, "kelo.log")
    log = open(log_path, "wb")
    started = time.monotonic()
    started_wall = time.time()
    proc = subprocess.Popen([os.path.join(build, "app/kelo")], env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        seen = watch(screen, None, 90)
        if seen is None:
            return result
        result["launch"] = seen[0] - started
        reports = timing_lines(log_path)
        if reports and "created" in reports[0]:
            result["launch_steps"] = steps_of(reports[0], started_wall, started_wall + result["launch"],
                                              LAUNCH_STEPS, "spawn")
        current = seen[1]
        movie = os.path.join(data, "KELO_Temp.db")
        for _ in range(clicks):
            subprocess.run(["xdotool", "mousemove", str(FORWARD[0]), str(FORWARD[1])], check=True)
            time.sleep(0.3)
            before = os.stat(movie).st_mtime_ns if os.path.exists(movie) else None
            clicked = time.monotonic()
            clicked_wall = time.time()
            screen.click()
            seen = watch(screen, current, 30, movie, before)
            if seen is None:
                break
            shown, current, written = seen
            shown_wall = clicked_wall + (shown - clicked)
            reports = [m for m in timing_lines(log_path) if m.get("command", 0) >= clicked_wall * 1000]
            result["steps"].append(steps_of(reports[0], clicked_wall, shown_wall) if reports else {})
            result["clicks"].append((written - clicked if written else None,
                                     shown - written if written else None, shown - clicked))
            subprocess.run(["xdotool", "mousemove", "640", "20"], check=True)  # no hover over the next button
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        screen.close()
        log.close()
        shutil.rmtree(home, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--clicks", type=int, default=3)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--conditions", default="sound,silent")
    args = parser.parse_args()
    desktop = figures.start_desktop()
    try:
        for condition in args.conditions.split(","):
            launches, parts, steps, launch_steps = [], [], [], []
            for _ in range(args.runs):
                server = figures.SoundServer() if condition == "sound" else figures.NoSoundServer()
                try:
                    r = measure(args.build, args.clicks)
                finally:
                    server.stop()
                if r["launch"] is not None:
                    launches.append(r["launch"])
                parts.extend(r["clicks"])
                steps.extend(r["steps"])
                launch_steps.append(r["launch_steps"])
            print(f"{condition}: launch -> start scene {figures.fmt(launches)} s; click -> next scene "
                  f"{figures.fmt([p[2] for p in parts])} s (click -> movie written "
                  f"{figures.fmt([p[0] for p in parts if p[0] is not None])} s, written -> on screen "
                  f"{figures.fmt([p[1] for p in parts if p[1] is not None])} s); load average "
                  f"{os.getloadavg()[0]:.1f}", flush=True)
            print("launch:")
            for key, title, _, _ in LAUNCH_STEPS:
                print(f"  {title}: {figures.fmt([s[key] for s in launch_steps if key in s])} s", flush=True)
            print("click:")
            for key, title, _, _ in STEPS:
                print(f"  {title}: {figures.fmt([s[key] for s in steps if key in s])} s", flush=True)
    finally:
        figures.stop_desktop(desktop)


if __name__ == "__main__":
    main()

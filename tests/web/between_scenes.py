#!/usr/bin/env python3
"""Between two scenes the screen shows the window's colour, then the next scene: never the emulator's own
white stage of a movie whose first frame has not run yet.

    between_scenes.py KELO_GUI_HOST KELO_SWF

Runs the test host on its own Xvfb (1280 x 800) with openbox, starts it with the sample scene and switches
between the sample scene and the moving scene (both through the program's movie rewriter, as the course's
scenes are), reading the middle of the screen through Xlib every few milliseconds from each switch until the
next scene has been shown for a moment. Every reading must be the window's colour (the player's page is
transparent until a movie is seen) or the scene's. Exits 77 (skipped) when a tool it needs is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../gui"))
import desktop  # noqa: E402

WINDOW = (0x00, 0x00, 0x80)  # the test host's window
SCENE = (0xF4, 0xF1, 0xEA)  # the sample scenes' background
SWITCHES = 6


def colour(pixel):
    """(r, g, b) of one pixel in the server's 32-bit format (blue, green, red, unused)."""
    return (pixel[2], pixel[1], pixel[0]) if len(pixel) >= 3 else None


def main():
    host_program, swf_tool = sys.argv[1], sys.argv[2]
    for tool in ("Xvfb", "openbox"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is missing")
            return 77
    work = tempfile.mkdtemp(prefix="kelo-between-")
    movies = [os.path.join(work, "still.swf"), os.path.join(work, "moving.swf")]
    subprocess.run([swf_tool, "sample", movies[0]], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([swf_tool, "sample", movies[1], "--scene", "moving"], check=True, stdout=subprocess.DEVNULL)
    processes = desktop.start_desktop()
    screen = desktop.Screen()
    host = desktop.HostProcess([host_program, "--renderer", "canvas"])
    failures = []
    try:
        middle = (desktop.WIDTH // 2, desktop.HEIGHT // 2)
        host.send("movie " + movies[0])
        if host.wait_for("event shown", 120) is None:
            print("FAIL the first scene was not shown")
            return 1
        for n in range(SWITCHES):
            host.send("movie " + movies[(n + 1) % 2])
            seen = []  # the colours read, in order, each once
            shown = False
            steady = 0  # readings of the scene since it was reported shown
            deadline = time.monotonic() + 60
            # Read until the scene has been reported shown and then stayed for a number of readings.
            while time.monotonic() < deadline and steady < 25:
                c = colour(screen.region(*middle, 1, 1))
                if c is not None and (not seen or seen[-1] != c):
                    seen.append(c)
                if not shown:
                    shown = host.wait_for("event shown", 0.002) is not None
                else:
                    steady = steady + 1 if c == SCENE else 0
                    time.sleep(0.002)
            others = [c for c in seen if c not in (WINDOW, SCENE)]
            ok = seen and seen[-1] == SCENE and not others
            print(("ok   " if ok else "FAIL ") + f"switch {n + 1}: " + " -> ".join("%02x%02x%02x" % c for c in seen),
                  flush=True)
            if not ok:
                failures.append(n + 1)
    finally:
        host.close()
        screen.close()
        desktop.stop_desktop(processes)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

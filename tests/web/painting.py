#!/usr/bin/env python3
"""The player page repaints only what changed, and what reaches the screen is what the emulator drew.

    painting.py KELO_GUI_HOST KELO_SWF [DEMO_MOVIES_DIR]

Runs the test host on its own Xvfb (1280 x 800) with openbox and plays movies from the SWF writer that
change in known places: the still sample scene (nothing is painted once it is shown), the sample scene with
a phrase set through SetVariable (only the phrase's box is painted), and the moving scene (only the
square's band is painted, and read back, every frame, and the screen shows one square, not a trail;
minimised, the movie plays on and nothing of it is drawn). With the demo course's movies, its scenes of
text: the start scene with its version banner and a mini-procedure scene with a phrase set (once each is
painted, their frames are neither painted nor read back). After each, the emulator's stage canvas and what
the page handed to the screen are compared pixel by pixel, several times; a phrase of another length is
read back within its field.
Exits 77 (skipped) when a tool it needs is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import json

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../gui"))
import desktop  # noqa: E402

STAGE_W, STAGE_H = 800, 600
SQUARE = (0xC0, 0x30, 0x30)
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


class Host(desktop.HostProcess):
    def __init__(self, program):
        super().__init__([program, "--renderer", "canvas"])

    def eval(self, script):
        """The script's value, parsed as JSON (the script returns JSON text)."""
        self.send("eval " + script)
        line = self.wait_for("eval ", 30)
        if line is None:
            return None
        quoted = line.split(" eval ", 1)[1]
        return json.loads(json.loads(quoted))


STATS = "JSON.stringify(keloPaint.stats)"
RESET = ("JSON.stringify(Object.assign(keloPaint.stats, "
         "{frames: 0, same: 0, compared: 0, painted: 0, pixels: 0, rects: [], box: null, dropped: 0, read: 0}) && 0)")
MISMATCH = "JSON.stringify(keloPaint.mismatch())"
CANVAS = ("JSON.stringify((() => { const c = document.querySelector('#stage > *').shadowRoot"
          ".querySelector('canvas'); return [c.width, c.height]; })())")


def stage_box(canvas, x, y, w, h, margin=3):
    """A box in stage pixels as the canvas shows it (the stage scaled to fit, centred), with a margin for
    the renderer's edge blending: (left, top, right, bottom)."""
    cw, ch = canvas
    scale = min(cw / STAGE_W, ch / STAGE_H)
    ox, oy = (cw - STAGE_W * scale) / 2, (ch - STAGE_H * scale) / 2
    return (ox + x * scale - margin, oy + y * scale - margin, ox + (x + w) * scale + margin,
            oy + (y + h) * scale + margin)


def inside(box, bounds):
    return (box is not None and box["left"] >= bounds[0] and box["top"] >= bounds[1] and
            box["right"] <= bounds[2] and box["bottom"] <= bounds[3])


def exact_several_times(host, what, times=5):
    counts = []
    for _ in range(times):
        counts.append(host.eval(MISMATCH))
        time.sleep(0.15)
    check(counts == [0] * times, f"{what}: the shown stage equals the emulator's frame ({counts})")


def red_pixels():
    """How many pixels of the screen have the moving square's colour."""
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "screen.png")
        subprocess.run(["import", "-window", "root", png], check=True)
        shot = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    n = 0
    for i in range(0, len(shot) - 2, 3):
        if abs(shot[i] - SQUARE[0]) <= 8 and abs(shot[i + 1] - SQUARE[1]) <= 8 and abs(shot[i + 2] - SQUARE[2]) <= 8:
            n += 1
    return n


def wait_until(host, ready, what, timeout=20):
    """The painting figures once ready(figures) holds (read every 0.1 s), or None at the timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        stats = host.eval(STATS)
        if stats is not None and ready(stats):
            return stats
        time.sleep(0.1)
    check(False, f"{what}: in time")
    return None


def still_text(host, what, frames=10):
    """A scene of text, shown and painted: its next `frames` frames are known unchanged by their calls,
    neither painted nor read back, and the shown stage is the emulator's frame. The frame after a painted
    one reads back what that one changed: the count starts one frame later."""
    host.eval(RESET)
    wait_until(host, lambda s: s["frames"] >= 1, what)
    host.eval(RESET)
    stats = wait_until(host, lambda s: s["frames"] >= frames, what)
    if stats is not None:
        check(stats["same"] == stats["frames"] and stats["painted"] == 0 and stats["read"] == 0,
              f"{what}: {stats['same']} of {stats['frames']} frames known unchanged, {stats['painted']} painted, "
              f"{stats['read']} pixels read back")
    exact_several_times(host, what)


def show(host, movie):
    host.send("movie " + movie)
    check(host.wait_for("event shown", 90) is not None, f"{os.path.basename(movie)} shown")
    time.sleep(1)  # the first frames have been painted whole
    host.eval(RESET)


def main():
    host_program, swf = sys.argv[1], sys.argv[2]
    demo_movies = sys.argv[3] if len(sys.argv) > 3 else None
    missing = [t for t in ("Xvfb", "openbox", "xprop", "import", "convert") if shutil.which(t) is None]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return 77
    work = tempfile.mkdtemp(prefix="kelo-painting-")
    movies = {}
    for scene in ("static", "moving"):
        movies[scene] = os.path.join(work, scene + ".swf")
        subprocess.run([swf, "sample", movies[scene], "--size", f"{STAGE_W}x{STAGE_H}", "--scene", scene],
                       check=True, stdout=subprocess.DEVNULL)
    # The square's place (MovingSquareOf for an 800 x 600 stage).
    square_top, square_size = round(STAGE_H * 0.67), round(STAGE_H * 0.08)
    screen = desktop.start_desktop()
    host = Host(host_program)
    try:
        # A still scene: drawn again and again by the emulator, painted never.
        show(host, movies["static"])
        canvas = host.eval(CANVAS)
        time.sleep(2)
        stats = host.eval(STATS)
        check(stats["frames"] >= 5 and stats["painted"] == 0,
              f"still scene: {stats['frames']} frames drawn, {stats['painted']} painted")
        exact_several_times(host, "still scene")
        still_text(host, "still scene, its text")

        # A phrase set through SetVariable: painted once, inside the phrase's box.
        host.send("setvar delphivartext \\rНикотин это ЯД")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and host.eval(STATS)["painted"] == 0:
            time.sleep(0.2)
        time.sleep(1)
        stats = host.eval(STATS)
        phrase = stage_box(canvas, STAGE_W * 0.08, STAGE_H * 0.25, STAGE_W * 0.84, STAGE_H * 0.40)
        check(1 <= stats["painted"] <= 3 and inside(stats["box"], phrase),
              f"phrase: {stats['painted']} frames painted, within the phrase's box ({stats['box']})")
        exact_several_times(host, "phrase")

        if demo_movies:
            # The course's scenes of text: a fill a glyph, hundreds of calls a frame, all skipped once still.
            show(host, os.path.join(demo_movies, "base1.db.swf"))
            host.send("setvar versiontext Текущая версия - 2.7")
            wait_until(host, lambda s: s["painted"] >= 1, "start scene: its banner painted")
            still_text(host, "start scene with its banner")
            show(host, os.path.join(demo_movies, "base12.db.swf"))
            host.send("setvar delphivartext Никотин это ЯД")
            wait_until(host, lambda s: s["painted"] >= 1, "mini-procedure: its phrase painted")
            still_text(host, "mini-procedure with its phrase")
            # A phrase of another length: the frame's calls differ in number, and only the phrase's field
            # is read back (the demo scenes fill the 1280 x 800 screen, so stage and canvas pixels agree).
            host.eval(RESET)
            host.send("setvar delphivartext Курение отнимает годы жизни")
            stats = wait_until(host, lambda s: s["painted"] >= 1 and s["frames"] >= 4, "mini-procedure: new phrase")
            field = (60 - 3, 300 - 3, 60 + 1160 + 3, 300 + 260 + 3)
            field_pixels = (field[2] - field[0]) * (field[3] - field[1])
            if stats is not None:
                check(inside(stats["box"], field) and stats["read"] <= 2 * field_pixels,
                      f"mini-procedure, a longer phrase: painted within its field ({stats['box']}), "
                      f"{stats['read']} pixels read back (its field: {field_pixels})")
            exact_several_times(host, "mini-procedure, a longer phrase")

        # A square crossing the stage: every frame painted, only in the square's band; one square on screen.
        show(host, movies["moving"])
        time.sleep(2)
        stats = host.eval(STATS)
        band = stage_box(canvas, 0, square_top, STAGE_W, square_size)
        check(stats["painted"] >= 5 and stats["painted"] >= stats["frames"] - 1 and inside(stats["box"], band),
              f"moving square: {stats['painted']} of {stats['frames']} frames painted, within its band "
              f"({stats['box']})")
        band_pixels = canvas[0] * (band[3] - band[1])
        check(stats["read"] <= stats["compared"] * band_pixels,
              f"moving square: {stats['read']} pixels read back in {stats['compared']} frames, within its band "
              f"({band_pixels:.0f} pixels a frame)")
        exact_several_times(host, "moving square")
        scale = min(canvas[0] / STAGE_W, canvas[1] / STAGE_H)
        expected = (square_size * scale) ** 2
        counts = [red_pixels() for _ in range(3)]
        check(all(0.7 * expected <= n <= 1.3 * expected for n in counts),
              f"moving square: one square on screen ({counts} pixels of its colour, {expected:.0f} expected)")

        # Minimised: the emulator goes on with the movie, and nothing of it is drawn or painted.
        host.send("minimise")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and host.eval("JSON.stringify(document.hidden)") is not True:
            time.sleep(0.2)
        time.sleep(0.5)
        host.eval(RESET)
        time.sleep(2)
        stats = host.eval(STATS)
        check(stats["dropped"] >= 10 and stats["frames"] == 0 and stats["painted"] == 0,
              f"minimised: {stats['dropped']} drawing calls of the playing movie dropped, "
              f"{stats['frames']} frames handled")
    finally:
        host.close()
        desktop.stop_desktop(screen)
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

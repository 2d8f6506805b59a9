"""What the player benchmarks share: the test host as they run it, CPU and memory of a process tree (with the
sound server's own CPU counted in), and the figures' print format. The desktop, the sound server and the
process readings come from tests/gui/desktop.py, shared with the tests and bench/movies.
"""
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/gui"))
from desktop import (CLK_TCK, HEIGHT, WIDTH, HostProcess, NoSoundServer, Screen, SoundServer,  # noqa: E402,F401
                     cpu_ticks, process_tree, pss_mib, start_desktop, stop_desktop)


# The course's kind of still scene, from the demo course as it is installed (the plain movies its packages
# hold, written beside them by the build in demo-course-movies/): 1280 x 800 at 12 fps, device-font text,
# buttons with labels, a spoken line at the start (so the audio output runs, as for every scene of the
# course): the start scene with the version banner the program sets through SetVariable once it is shown,
# and a mini-procedure scene (its looped tone, the text it starts with; the phrases the program sets there
# once a second are the "text once a second" figure's kind).
COURSE_SCENES = {"start": "base1.db.swf", "mini": "base12.db.swf"}
COURSE_VARIABLES = {
    "start": {"versiontext": "Пожалуйста, убедитесь в том, что вы используете последнюю версию программы KELO!    "
                             "Текущая версия - 2.7 Скачать новую версию вы можете с сайта KELO.EXAMPLE"},
    "mini": {},
}


def course_scene(build, name):
    """The movie of a course scene (a key of COURSE_SCENES) in the build tree."""
    return os.path.join(build, "demo-course-movies", COURSE_SCENES[name])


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


def cpu_percent(target, seconds, every_second=None, also=()):
    """CPU of target's process tree (target.proc) and of the processes `also` (the sound server) over
    `seconds`, in % of one core, and the tree's PSS in MiB at the end. every_second(n) is called each second."""
    pids = process_tree(target.proc.pid) + list(also)
    before, t0 = cpu_ticks(pids), time.monotonic()
    n = 0
    while time.monotonic() - t0 < seconds:
        if every_second:
            every_second(n)
            n += 1
        time.sleep(1)
    ticks, elapsed = cpu_ticks(pids) - before, time.monotonic() - t0
    return 100.0 * ticks / CLK_TCK / elapsed, pss_mib(process_tree(target.proc.pid))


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

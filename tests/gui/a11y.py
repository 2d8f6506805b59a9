#!/usr/bin/env python3
"""KELO for a user without a mouse or without sight, on the real program (kelo, as built) and the demo course,
under Xvfb with openbox on a private session bus (run it under dbus-run-session, which starts the
accessibility bus when GTK asks for it).

  a11y.py KELO INSTALL_COURSE DEMO_COURSE DEMO_MOVIES live-region
      The screen reader's view: the page's polite live region, read from the accessibility tree (AT-SPI),
      holds the text KELO writes into the scene: a phrase of the phrase table during a mini-procedure
      (saved step 6), the countdown at the start of a pause (saved step 7).
  a11y.py KELO INSTALL_COURSE DEMO_COURSE DEMO_MOVIES keyboard
      The course by keyboard alone (xdotool key, no click): on every scene the emulator's focus is drawn on
      the first button without a key; on the start scene Tab and Shift+Tab move it inside the movie; Return
      and Space press it, from the start scene to the first mini-procedure, each scene change checked by the
      movie KELO plays (KELO_Temp.db).

Exit code 0 when the case passes, 1 with a message when it fails, 77 when a tool is missing (skipped).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402

START_TIMEOUT = 180  # seconds: the window and the first scene on a loaded machine
SCENE_TIMEOUT = 60  # a scene change, a text in the tree
# The player's bounds as the other desktop tests give them: a slow machine is not a dead page.
GENEROUS_BOUNDS = {"KELO_PLAYER_START_TIMEOUT_MS": "180000", "KELO_PLAYER_SILENCE_MS": "60000",
                   "KELO_PLAYER_FIRST_FRAME_MS": "180000"}
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def motivation_phrases():
    """The phrase table KELO draws a mini-procedure's phrases from (course/TimedPhases.h)."""
    with open(os.path.join(SOURCE_DIR, "course", "TimedPhases.h"), encoding="utf-8") as f:
        header = f.read()
    table = header[header.index("MotivationPhrases{{"):]
    table = table[:table.index("}}")]
    return [bytes(p, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8").strip()
            for p in re.findall(r'u"((?:[^"\\]|\\.)*)"', table)]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def poll(predicate, timeout, step=0.1):
    """predicate()'s first true value within timeout seconds, or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


class Kelo:
    """kelo on a data folder in a sandbox of its own, its output in kelo.log there."""

    def __init__(self, program, install_course, course, sandbox, accessible):
        self.program, self.sandbox = program, sandbox
        self.data = os.path.join(sandbox, "home", "KELO")
        self.log = os.path.join(sandbox, "kelo.log")
        subprocess.run([install_course, course, self.data], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(sandbox, "home"),
                        XDG_CONFIG_HOME=os.path.join(sandbox, "config"), **GENEROUS_BOUNDS)
        if accessible:
            # The bridge to the accessibility bus is on unless a setting turns it off.
            for name in ("NO_AT_BRIDGE", "GTK_A11Y", "WEBKIT_A11Y_BUS_ADDRESS"):
                self.env.pop(name, None)
        self.proc = None

    def start(self):
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen([self.program], env=self.env, stdout=log, stderr=log)

    def window(self):
        """The X id of kelo's window once it shows, or None."""
        def find():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                  "--name", "^KELO$"], capture_output=True, text=True).stdout.split()
            return out[0] if out else None
        return poll(find, START_TIMEOUT, 0.2)

    def playing(self, movie_file, timeout=SCENE_TIMEOUT):
        """Whether the movie KELO plays (KELO_Temp.db) becomes the demo scene movie_file within timeout."""
        with open(movie_file, "rb") as f:
            movie = f.read()

        def same():
            try:
                with open(os.path.join(self.data, "KELO_Temp.db"), "rb") as f:
                    return f.read() == movie
            except OSError:
                return False
        return bool(poll(same, timeout, 0.05))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            with open(self.log, errors="replace") as f:
                output = f.read()
            if output:
                print("kelo's output:\n" + output, file=sys.stderr)


def live_regions(app):
    """The texts of the accessibles in app's tree that are polite live regions (object attribute
    live=polite, as WebKit exposes aria-live)."""
    from gi.repository import Atspi
    found = []

    def walk(node, depth):
        if node is None or depth > 60:
            return
        try:
            attributes = node.get_attributes() or {}
        except Exception:  # an accessible that went away while the tree was read
            return
        if attributes.get("live") == "polite" or attributes.get("container-live") == "polite" and \
                attributes.get("container-live-role") is None:
            text = ""
            try:
                t = node.get_text_iface()
                if t is not None:
                    text = Atspi.Text.get_text(t, 0, Atspi.Text.get_character_count(t))
            except Exception:
                text = node.get_name() or ""
            if attributes.get("live") == "polite":
                found.append(text.replace("\ufffc", "").strip())
        try:
            count = node.get_child_count()
        except Exception:
            return
        for i in range(count):
            try:
                walk(node.get_child_at_index(i), depth + 1)
            except Exception:
                pass
    walk(app, 0)
    return found


def kelo_accessible(pid):
    """kelo's application in the desktop's accessibility tree (the web process's page is inside it), or
    None."""
    from gi.repository import Atspi
    root = Atspi.get_desktop(0)
    for i in range(root.get_child_count()):
        app = root.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def countdown(text):
    """The seconds left in a four-minute pause's countdown text, or None for another text."""
    match = re.fullmatch(r"4 минут\(ы\) пауза между минипроцедурами\. Расслабьтесь\. До начала "
                         r"следующей минипроцедуры осталось (\d+) сек\.", text)
    return int(match.group(1)) if match else None


def case_live_region(args, sandbox):
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: F401
    except (ImportError, ValueError):
        print("SKIP: gir1.2-atspi-2.0 and python3-gi are needed", file=sys.stderr)
        sys.exit(77)
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("run under dbus-run-session")
    program, install_course, course, movies = args
    phrases = motivation_phrases()
    if len(phrases) < 10:
        fail(f"the phrase table was not read: {phrases!r}")
    # (saved step, the scene it replays, what the live region is to say there)
    cases = [
        ("6", "base14.db", "a phrase of the phrase table", lambda text: text in phrases),
        # Row 7's pause is four minutes: the first countdown the page is given, which is the one KELO writes at
        # the load, or a later second's when the page comes up later (the player hands a page that is not
        # ready only the last value of each variable); within the first minute, as the next is heard at 180.
        ("7", "base13.db", "the countdown at the pause's start",
         lambda text: countdown(text) is not None and 180 < countdown(text) <= 240),
    ]
    for step, scene, what, expected in cases:
        kelo = Kelo(program, install_course, course, os.path.join(sandbox, "step" + step), accessible=True)
        with open(os.path.join(kelo.data, "KELO_step.ini"), "w", newline="") as f:
            f.write(step + "\r\n2024-01-02 10:00:00\r\n")
        kelo.start()
        try:
            if not kelo.window():
                fail(f"step {step}: no KELO window")
            if not kelo.playing(os.path.join(movies, scene + ".swf"), START_TIMEOUT):
                fail(f"step {step}: the saved step did not replay {scene}")
            app = poll(lambda: kelo_accessible(kelo.proc.pid), SCENE_TIMEOUT, 0.5)
            if app is None:
                fail(f"step {step}: kelo is not in the accessibility tree")
            seen = []

            def heard():
                texts = live_regions(app)
                seen.append(texts)
                return next((t for t in texts if t and expected(t)), None)
            text = poll(heard, SCENE_TIMEOUT, 0.2)
            if not text:
                distinct = [s for i, s in enumerate(seen) if i == 0 or s != seen[i - 1]]
                fail(f"step {step}: the live region never said {what} in {len(seen)} readings; the polite "
                     f"regions read, in order: {distinct!r}")
            print(f"step {step} ({scene}): the live region says {text!r}")
            if step == "7":
                # The countdown is heard every minute, not every second: the next text is the minute's.
                following = poll(lambda: next((t for t in live_regions(app) if t and t != text), None),
                                 75, 0.2)
                if countdown(following or "") != 180:
                    fail(f"after {text!r} the live region said {following!r}, not the countdown at 180 s")
                print(f"step 7: then {following!r}")
        finally:
            kelo.stop()


# The demo scenes' buttons on the screen (the stage is the screen's size and fills the window): the one that
# moves on, first in every scene's tab order, and the start scene's second, Выход.
FORWARD_BOX = (1040, 690, 200, 64)
EXIT_BOX = (40, 690, 170, 64)
CONTENT_BAND = (0, 0, 1280, 660)  # above the scenes' footer: the heading and the text, a scene's own


def focus_drawn(screen, box):
    """Whether the emulator draws its keyboard focus, a yellow frame, on the button in box: the band across
    the button's left edge holds a run of yellow rows."""
    x, y, width, height = box
    band = screen.region(x - 4, y + height // 4, 9, height // 2)  # BGRX
    rows = [band[i:i + 36] for i in range(0, len(band), 36)]
    yellow = sum(1 for row in rows if any(row[j] < 80 and row[j + 1] > 200 and row[j + 2] > 200
                                          for j in range(0, len(row), 4)))
    return len(rows) > 0 and yellow == len(rows)


def case_keyboard(args, sandbox):
    program, install_course, course, movies = args
    if (desktop.WIDTH, desktop.HEIGHT) != (1280, 800):
        fail("the button places are those of a 1280x800 screen, the demo stage's size")
    kelo = Kelo(program, install_course, course, sandbox, accessible=False)
    kelo.start()
    screen = desktop.Screen()
    try:
        window = kelo.window()
        if not window:
            fail("no KELO window")

        def press(keys, before):
            active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
            if active != window:
                fail(f"before {keys} on {before}: the active window is {active!r}, not KELO's {window}")
            subprocess.run(["xdotool", "key"] + keys.split(), check=True)

        def focused_first(scene, before):
            """Waits until scene, its movie loaded, is on the screen with the focus drawn on its first button,
            without a key or a click. before: the screen's content band as the scene before it left it (the
            frame of that scene's focus is in the same place), or None for the first scene."""
            if not kelo.playing(os.path.join(movies, scene + ".swf"), START_TIMEOUT):
                fail(f"{scene} was not loaded")

            def shown():
                return screen.region(*CONTENT_BAND) != before and focus_drawn(screen, FORWARD_BOX)
            if not poll(shown, START_TIMEOUT if before is None else SCENE_TIMEOUT, 0.05):
                fail(f"{scene}: the focus was not drawn on the scene's first button (the one that moves on)")

        # The start scene: the focus is on its first button from the start; Tab moves it to the next button,
        # Shift+Tab back (inside the movie, the frame drawn on each), and Return presses it.
        focused_first("base1.db", None)
        print("base1.db: the first button has the focus")
        for keys, box, name in [("Tab", EXIT_BOX, "Выход"), ("shift+Tab", FORWARD_BOX, "Начать")]:
            press(keys, "base1.db")
            other = EXIT_BOX if box == FORWARD_BOX else FORWARD_BOX
            if not poll(lambda: focus_drawn(screen, box) and not focus_drawn(screen, other), SCENE_TIMEOUT, 0.05):
                fail(f"{keys} on the start scene did not move the focus to {name}")
            print(f"{keys}: {name}")
        # Then, on each scene, the key that presses the focused button, to row 6's mini-procedure. The demo
        # scenes on the way show nothing that changes, so the screen changes only when the next one comes.
        walk = [("base1.db", "Return", "base2.db"), ("base2.db", "space", "base3.db"),
                ("base3.db", "Return", "base4.db"), ("base4.db", "Return", "base6.db"),
                ("base6.db", "Return", "base9.db"), ("base9.db", "Return", "base14.db")]
        for scene, key, following in walk:
            before = screen.region(*CONTENT_BAND)
            press(key, scene)
            if following == "base14.db":
                if not kelo.playing(os.path.join(movies, following + ".swf")):
                    fail(f"{key} on {scene} did not lead to {following}")
            else:
                focused_first(following, before)
            print(f"{scene}: {key} -> {following}")
    finally:
        screen.close()
        kelo.stop()


def main():
    if len(sys.argv) != 6 or sys.argv[5] not in ("live-region", "keyboard"):
        sys.exit(__doc__)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is needed", file=sys.stderr)
            sys.exit(77)
    processes = desktop.start_desktop()
    sandbox = tempfile.mkdtemp(prefix="kelo-a11y-")
    try:
        {"live-region": case_live_region, "keyboard": case_keyboard}[sys.argv[5]](sys.argv[1:5], sandbox)
    finally:
        desktop.stop_desktop(processes)
        shutil.rmtree(sandbox, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()

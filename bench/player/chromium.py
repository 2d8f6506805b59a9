#!/usr/bin/env python3
"""The same movie in Ruffle 0.6.0 in Debian's Chromium, measured the way measure.py measures the WebKit
player: launch to first painted frame, then CPU (% of one core, user + system of Chromium and all its
processes) and PSS while the static scene plays.

    bench/player/chromium.py BUILD_DIR [--runs N] [--seconds S]

Chromium runs as an --app window on its own Xvfb (1280 x 800) with openbox, a fresh profile each run,
without a GPU (--disable-gpu); the page and Ruffle are served on 127.0.0.1 by a small HTTP server that
also notes when the page reports its first frame. Needs chromium (apt-get install chromium).
"""
import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402

RUFFLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../webplayer/page/node_modules/@ruffle-rs/ruffle")
CONFIG = {"autoplay": "on", "splashScreen": False, "unmuteOverlay": "hidden", "letterbox": "off",
          "polyfills": False, "contextMenu": "off", "logLevel": "error", "quality": "high"}
PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>ruffle</title>
<style>html,body{margin:0;width:100%;height:100%;overflow:hidden}ruffle-player{display:block;width:100%;height:100%}</style>
<script src="ruffle/ruffle.js"></script></head><body><script>
const p = window.RufflePlayer.newest().createPlayer();
document.body.appendChild(p);
p.addEventListener("loadeddata", () => requestAnimationFrame(() => requestAnimationFrame(() => fetch("/shown"))));
const query = new URLSearchParams(location.search);
const vars = query.get("vars") === null ? {} : {parameters: query.get("vars")};
p.ruffle().load(Object.assign(CONFIG, vars, {url: query.get("movie") || "a.swf"}));
</script></body></html>"""


# The same page with the program's own page scripts before the emulator's (as the Windows host's page has
# them): the shared audio context (suspended for a silent scene, running for one given sounding=1, as the
# course's scenes with their spoken lines), the ticker and the painting of changes.
PAGE_SCRIPTS = ("shared-audio.js", "ticker.js", "paint.js")
KELO_PAGE = PAGE.replace('<script src="ruffle/ruffle.js">',
                         "".join(f'<script src="{f}"></script>' for f in PAGE_SCRIPTS) + '<script src="ruffle/ruffle.js">'
                         ).replace("p.ruffle().load(", 'keloAudio.wake(query.get("sounding") === "1"); keloPaint.expectStage(); '
                                                 "p.ruffle().load(")
WEB_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../webplayer/page")


def serve(folder, shown, reports=None):
    """Serves `folder`; /shown notes the time in `shown`, and its query text, when it has one, in `reports`."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def do_GET(self):
            where, _, query = self.path.partition("?")
            if where == "/shown":
                shown.append(time.monotonic())
                if query and reports is not None:
                    reports.append(urllib.parse.unquote(query))
                self.send_response(204)
                self.end_headers()
                return
            super().do_GET()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Chromium:
    """Ruffle in Chromium serving the movies of `folder` (laid out by prepare()), one browser at a time; stop()
    removes the folder."""

    def __init__(self, folder):
        self.browser = shutil.which("chromium")
        if not self.browser:
            shutil.rmtree(folder, ignore_errors=True)
            sys.exit("chromium.py: chromium is not installed")
        self.folder = folder
        self.shown = []
        self.reports = []  # what the pages sent with their /shown (wasm.py's timings)
        self.server = serve(folder, self.shown, self.reports)
        self.proc = None
        self.profile = None

    def launch(self, movie, timeout=60, page="index.html", variables=None, sounding=False):
        """Starts Chromium on `page` (index.html: Ruffle alone; kelo.html: with the program's page scripts)
        playing `movie` (a file name in the folder), with `variables` ({name: value}) set in the movie from
        its start (the emulator's `parameters`, as FlashVars), and with kelo.html the movie's sound taken
        as possible (`sounding`) or not; the seconds from launch to the first painted frame, or None."""
        self.profile = tempfile.mkdtemp(prefix="kelo-chromium-profile-")
        self.shown.clear()
        self.reports.clear()
        url = f"http://127.0.0.1:{self.server.server_address[1]}/{page}?movie={movie}"
        if variables:
            url += "&vars=" + urllib.parse.quote(urllib.parse.urlencode(variables))
        if sounding:
            url += "&sounding=1"
        t0 = time.monotonic()
        self.proc = subprocess.Popen(
            [self.browser, f"--app={url}", "--window-size=1280,800", "--window-position=0,0", "--no-sandbox",
             "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
             f"--user-data-dir={self.profile}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not self.shown and time.monotonic() - t0 < timeout:
            time.sleep(0.02)
        return self.shown[0] - t0 if self.shown else None

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def stop(self):
        self.server.shutdown()
        shutil.rmtree(self.folder, ignore_errors=True)


def prepare(build, scenes=("static",), movies=None):
    """A folder with Ruffle, the page and the sample scenes (kelo-swf sample --scene NAME, as NAME.swf; the
    static one also as a.swf), and `movies` ({NAME: path}) copied in as NAME.swf."""
    folder = tempfile.mkdtemp(prefix="kelo-chromium-")
    for name, movie in (movies or {}).items():
        shutil.copy(movie, os.path.join(folder, name + ".swf"))
    shutil.copytree(RUFFLE, os.path.join(folder, "ruffle"))
    for scene in scenes:
        subprocess.run([os.path.join(build, "tools/swf/kelo-swf"), "sample", os.path.join(folder, scene + ".swf"),
                        "--size", "800x600", "--fps", "24", "--scene", scene], check=True, stdout=subprocess.DEVNULL)
    if "static" in scenes:
        shutil.copy(os.path.join(folder, "static.swf"), os.path.join(folder, "a.swf"))
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write(PAGE.replace("CONFIG", json.dumps(CONFIG)))
    with open(os.path.join(folder, "kelo.html"), "w") as f:
        f.write(KELO_PAGE.replace("CONFIG", json.dumps(CONFIG)))
    for script in PAGE_SCRIPTS:
        shutil.copy(os.path.join(WEB_PAGE, script), folder)
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=15)
    args = parser.parse_args()
    folder = prepare(args.build)
    chromium = Chromium(folder)
    desktop = figures.start_desktop()
    starts, cpu, pss = [], [], []
    try:
        for run in range(args.runs):
            start = chromium.launch("a.swf")
            if start is not None:
                starts.append(start)
            if run == args.runs - 1:
                time.sleep(5)  # warm-up
                c, m = figures.cpu_percent(chromium, args.seconds)
                cpu.append(c)
                pss.append(m)
            chromium.close()
    finally:
        figures.stop_desktop(desktop)
        chromium.stop()
    print(f"chromium    | launch -> first frame {figures.fmt(starts)} s | CPU static {figures.fmt(cpu)} % | "
          f"PSS {figures.fmt(pss)} MiB | load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()

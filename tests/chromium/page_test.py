#!/usr/bin/env python3
"""The player page in Debian's headless Chromium, hosted the way the WebView2 player hosts it.

    page_test.py PAGE_HOST PLAYER_DIR MOVIES_DIR FIXTURES_DIR WORK_DIR

Chromium is driven over --remote-debugging-pipe (the DevTools protocol, Python's standard library only).
The page gets a small chrome.webview of its own (postMessage to the host, "message" events from it) before
any of its scripts run. Every request of the page is intercepted, as WebView2's WebResourceRequested is:
the origin https://kelo.example is answered by PAGE_HOST (serving PLAYER_DIR), the host's side of the shared web player code
(the served-file table with its headers, the movie rewriter, the protocol's messages); any other address is
refused, and a navigation of the page away from its address is cancelled, as the host's NavigationStarting
does. Every message of the page is read against the protocol's table by PAGE_HOST.

Cases, on the demo course's movies (MOVIES_DIR) and two fixtures (FIXTURES_DIR, page_fixtures):
  - SetVariable shows: a value set before the movie's bridge is live shows in the start scene's banner,
    a later one replaces it, and an empty one empties it;
  - fscommands arrive in order and intact: twelve from one frame, and those of four button clicks;
  - a blank followed by a new movie keeps the right order, also while the first movie still loads;
  - navigation away is refused: the page stays, a new window is only reported to the host, javascript:
    addresses do not run;
  - every movie keeps its own time from its first frame: a second and a third clock movie's getTimer(),
    frames and setInterval calls;
  - the page's AudioContext runs without a user gesture with the autoplay argument the host passes, and
    stays suspended under the policy of a desktop browser (a second browser, the control).
Each wait is for something the page does (a message, a frame on screen), bounded by WAIT seconds.
"""
import base64
import fcntl
import json
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ORIGIN = "https://kelo.example"
PAGE = ORIGIN + "/player.html"
WAIT = 60  # seconds any one wait may take
# The emulator's renderer the host asks for: canvas, as the WebKit player does. (Left to its own choice,
# Ruffle 0.6.0 takes WebGL on the software rasteriser of a machine without a GPU and then opens an English
# "hardware acceleration is disabled" box over the movie at the first mouse-over, which takes the clicks.)
RENDERER = "canvas"
VIEW = (1280, 800)  # the demo course's stage size, so its button positions are page coordinates
BINDING = "keloWebViewPost"

# What WebView2 gives a page: chrome.webview with postMessage (the host reads the message as JSON) and
# "message" events carrying the host's JSON as data. The host's side is the DevTools binding and
# keloWebViewDeliver, which this test calls.
SHIM = """
(() => {
  const post = window.%(binding)s;
  const events = new EventTarget();
  const webview = {
    postMessage(message) { post(JSON.stringify(message)); },
    addEventListener(type, listener, options) { events.addEventListener(type, listener, options); },
    removeEventListener(type, listener, options) { events.removeEventListener(type, listener, options); },
  };
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, "webview", { value: webview });
  Object.defineProperty(window, "keloWebViewDeliver", {
    value: (json) => events.dispatchEvent(new MessageEvent("message", { data: JSON.parse(json) })),
  });
})();
""" % {"binding": BINDING}

# For the test only: the audio contexts the page makes, in the order it makes them.
AUDIO_PROBE = """
(() => {
  const Native = window.AudioContext;
  const made = [];
  window.AudioContext = function AudioContext(...args) {
    const context = new Native(...args);
    made.push(context);
    return context;
  };
  window.AudioContext.prototype = Native.prototype;
  Object.defineProperty(window, "keloTestAudioStates", { value: () => made.map((c) => c.state) });
})();
"""


class Failure(Exception):
    pass


class PageHost:
    """The host's side of the shared web player code (page_host), one request a line."""

    def __init__(self, program, player_dir, work):
        self.proc = subprocess.Popen([program, player_dir, work, ORIGIN, RENDERER], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, encoding="utf-8")

    def ask(self, *fields):
        self.proc.stdin.write("\t".join(str(f) for f in fields) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise Failure("page_host ended on: %s" % " ".join(str(f) for f in fields))
        return line.rstrip("\n").split("\t")

    def call(self, *fields):
        answer = self.ask(*fields)
        assert answer[0] == "call", answer
        return answer[1]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def hex_text(text):
    return text.encode("utf-8").hex()


def png_pixels(png):
    """The rows of an 8-bit RGB or RGBA PNG (what Chromium's screenshots are) as lists of pixel tuples."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6), (depth, color)
            channels = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return rows


class Browser:
    """Headless Chromium with one page, over the DevTools pipe (file descriptors 3 and 4 of the browser)."""

    def __init__(self, profile, log, host, autoplay="no-user-gesture-required"):
        self.host = host
        self.next_id = 0
        self.buffer = b""
        self.messages = []  # the page's messages, in arrival order: dicts
        self.foreign = []  # requests for addresses outside the origin: (url, resource type)
        self.cancelled = []  # navigations of the page away from its address
        self.windows = []  # other pages opened (new windows)
        self.requests = []  # the origin's answered requests: (path, status)
        self.console = []  # the page's console lines and uncaught exceptions, for a failure's report
        self.target = None
        to_browser, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def plumbing():  # in the child, before exec: the pipe's ends become 3 and 4
            a = fcntl.fcntl(to_browser, fcntl.F_DUPFD, 10)
            b = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(a, 3)
            os.dup2(b, 4)

        args = [shutil.which("chromium"), "--headless", "--disable-gpu",
                "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                "--remote-debugging-pipe", "--autoplay-policy=" + autoplay, "--lang=ru-RU",
                "--window-size=%d,%d" % VIEW, "about:blank"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=plumbing, stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log)
        os.close(to_browser)
        os.close(from_browser_w)
        self.command("Target.setDiscoverTargets", discover=True)
        self.target = self.wait("the browser's first page", self.first_page)
        self.session = self.command("Target.attachToTarget", targetId=self.target, flatten=True)["sessionId"]
        self.page("Fetch.enable", patterns=[{"urlPattern": "*"}])
        self.page("Runtime.enable")
        self.page("Runtime.addBinding", name=BINDING)
        self.page("Page.enable")
        self.page("Page.addScriptToEvaluateOnNewDocument", source=SHIM)
        self.page("Page.addScriptToEvaluateOnNewDocument", source=AUDIO_PROBE)
        self.page("Emulation.setDeviceMetricsOverride", width=VIEW[0], height=VIEW[1], deviceScaleFactor=1,
                  mobile=False)

    # --- the pipe
    def send(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data):]
        return self.next_id

    def read(self, timeout):
        """The next message from the browser, or None when none came within `timeout` seconds."""
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.from_browser], [], [], timeout)
            if not ready:
                return None
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise Failure("Chromium closed its end of the pipe (see chromium.log)")
            self.buffer += chunk
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)

    def command(self, method, session=None, **params):
        wanted = self.send(method, session, **params)
        deadline = time.monotonic() + WAIT
        while True:
            message = self.read(max(0.0, deadline - time.monotonic()))
            if message is None:
                raise Failure("no answer to " + method)
            if message.get("id") == wanted:
                if "error" in message:
                    raise Failure("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:  # the browser may wait on the host while it answers
                self.handle(message)

    def page(self, method, **params):
        return self.command(method, self.session, **params)

    def first_page(self):
        return next((t["targetId"] for t in self.command("Target.getTargets")["targetInfos"]
                     if t["type"] == "page"), None)

    # --- what the host does with the browser's events
    def handle(self, event):
        method, params = event["method"], event.get("params", {})
        if method == "Fetch.requestPaused":
            self.answer_request(params)
        elif method == "Runtime.bindingCalled" and params.get("name") == BINDING:
            self.page_message(params["payload"])
        elif method == "Target.targetCreated":
            info = params["targetInfo"]
            if self.target is not None and info["type"] == "page" and info["targetId"] != self.target:
                self.windows.append(info.get("url", ""))
                self.send("Target.closeTarget", targetId=info["targetId"])
        elif method == "Runtime.consoleAPICalled":
            self.console.append(" ".join(str(a.get("value", a.get("description", ""))) for a in params["args"]))
        elif method == "Runtime.exceptionThrown":
            self.console.append("exception: %s" % params["exceptionDetails"])

    def answer_request(self, params):
        request, rid = params["request"], params["requestId"]
        url = request["url"].split("#")[0]
        if not url.startswith(ORIGIN + "/"):
            if params.get("resourceType") == "Document" and params.get("frameId") == self.target:
                self.cancelled.append(url)  # NavigationStarting: cancelled, the page stays
                self.send("Fetch.failRequest", self.session, requestId=rid, errorReason="Aborted")
            else:
                self.foreign.append((url, params.get("resourceType")))
                self.send("Fetch.failRequest", self.session, requestId=rid, errorReason="BlockedByClient")
            return
        path = url[len(ORIGIN):].split("?")[0]
        answer = self.host.ask("get", request["method"], path)
        status = int(answer[1])
        self.requests.append((path, status))
        if status != 200:
            self.send("Fetch.fulfillRequest", self.session, requestId=rid, responseCode=status,
                      responseHeaders=[], body="")
            return
        with open(answer[3], "rb") as f:
            body = base64.b64encode(f.read()).decode()
        headers = [{"name": n, "value": v} for n, v in json.loads(answer[2])]
        self.send("Fetch.fulfillRequest", self.session, requestId=rid, responseCode=200, responseHeaders=headers,
                  body=body)

    def page_message(self, payload):
        verdict = self.host.ask("message", payload)
        if verdict[0] != "kind":
            raise Failure("the page sent a message the protocol does not have: %s (%s)" % (payload, verdict[1]))
        message = json.loads(payload)
        self.messages.append(message)
        if message["kind"] == "ready":
            self.host.ask("ready")

    def pump(self, timeout):
        event = self.read(timeout)
        if event is not None and "method" in event:
            self.handle(event)

    def wait(self, what, test):
        """Handles the browser's events until test() gives something true, which it returns."""
        deadline = time.monotonic() + WAIT
        while True:
            result = test()
            if result:
                return result
            if time.monotonic() > deadline:
                raise Failure("waited %d s for %s\n  the page's last messages: %s\n  its console: %s" %
                              (WAIT, what, self.messages[-20:], self.console[-20:]))
            self.pump(0.05)

    # --- the host's calls into the page
    def post(self, json_text):
        """PostWebMessageAsJson: the page's chrome.webview gets a "message" event."""
        self.evaluate("keloWebViewDeliver(%s)" % json.dumps(json_text))

    def evaluate(self, expression, await_promise=False):
        result = self.page("Runtime.evaluate", expression=expression, awaitPromise=await_promise,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise Failure("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def region(self, x, y, width, height):
        shot = self.page("Page.captureScreenshot", format="png",
                         clip={"x": x, "y": y, "width": width, "height": height, "scale": 1})
        return png_pixels(base64.b64decode(shot["data"]))

    def click(self, x, y):
        self.page("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y, button="none", buttons=0)
        self.page("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left", buttons=1, clickCount=1)
        self.page("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left", buttons=0, clickCount=1)

    def close(self):
        try:
            self.send("Browser.close")
            self.proc.wait(timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


# The demo course's scenes and places on their 1280 x 800 stage (tools/demo-course).
START_SCENE = "base1.db.swf"  # the start scene: the version banner field "versiontext"
PLAIN_SCENE = "base3.db.swf"  # a plain scene: Выход, Обновить, Назад, Далее
BANNER = (60, 560, 1160, 70)
BUTTONS = {"Exit": (125, 722), "PrevBtn": (920, 722), "NextBtn": (1140, 722)}
# page_fixtures' clock movies: frame rate, frames, a frame report every so many frames, the interval (ms).
CLOCKS = {"clock-4.swf": (4, 9, 1, 2000), "clock-24.swf": (24, 25, 6, 1000)}


def ink(rows):
    """How many pixels of the region differ from its most common colour (its background)."""
    counts = {}
    for row in rows:
        for p in row:
            counts[p] = counts.get(p, 0) + 1
    return sum(counts.values()) - max(counts.values())


class Run:
    def __init__(self, browser, host, movies, fixtures):
        self.b, self.host, self.movies, self.fixtures = browser, host, movies, fixtures
        self.next_movie = 0

    def since(self, mark, kind=None, movie=None):
        return [m for m in self.b.messages[mark:]
                if (kind is None or m["kind"] == kind) and (movie is None or m.get("id") == movie)]

    def load(self, path):
        """The host's SetMovie: a new movie id, the rewritten movie served once, the load message."""
        self.next_movie += 1
        answer = self.host.ask("movie", self.next_movie, path)
        assert answer[2] == "patched", answer
        self.b.post(self.host.call("load", self.next_movie))
        return self.next_movie

    def set_variable(self, movie, name, value):
        self.b.post(self.host.call("setvar", movie, hex_text(name), hex_text(value)))

    def blank(self):
        self.b.post(self.host.call("blank"))

    def wait_shown(self, movie, mark=0):
        self.b.wait("movie %d on screen" % movie, lambda: self.since(mark, "shown", movie))
        bridge = self.since(mark, "bridge", movie)
        if not bridge or not bridge[0]["ok"]:
            raise Failure("movie %d: no live SetVariable bridge: %s" % (movie, bridge))

    def wait_banner(self, what, test):
        seen = []

        def check():
            seen.append(ink(self.b.region(*BANNER)))
            return test(seen[-1])

        try:
            self.b.wait(what, check)
        except Failure as e:
            raise Failure("%s\n  the banner's ink pixels, last seen: %s" % (e, seen[-5:]))

    def start(self):
        self.host.ask("open")
        self.b.page("Page.navigate", url=PAGE)
        ready = self.b.wait("the page's ready", lambda: self.since(0, "ready"))
        if not ready[0]["ruffle"]:
            raise Failure("the page says the emulator did not load")
        self.b.evaluate("window.keloTestMarker = 'the same document'")
        print("ok: the page is ready, through chrome.webview")

    def set_variable_shows(self):
        movie = self.load(os.path.join(self.movies, START_SCENE))
        # Sent at once, before the movie's bridge is live: the page keeps it until then.
        self.set_variable(movie, "versiontext", "Пожалуйста, убедитесь в том, что вы используете последнюю версию")
        self.wait_shown(movie)
        self.wait_banner("the banner's text", lambda n: n > 1000)
        self.set_variable(movie, "versiontext", "2.7")
        self.wait_banner("the banner's short text", lambda n: 0 < n < 1000)
        # An empty value empties the banner (the emulator would hand the movie "null" for it as it is).
        self.set_variable(movie, "versiontext", "")
        self.wait_banner("the banner emptied", lambda n: n == 0)
        self.set_variable(movie, "versiontext", "Текущая версия - 2.7. Скачать новую версию вы можете с сайта")
        self.wait_banner("the banner's long text again", lambda n: n > 1000)
        print("ok: SetVariable shows (before and after the bridge is live, and empty)")

    def fscommands_in_order(self):
        mark = len(self.b.messages)
        movie = self.load(os.path.join(self.fixtures, "burst.swf"))
        with open(os.path.join(self.fixtures, "burst.txt"), encoding="utf-8") as f:
            expected = [tuple(line.rstrip("\n").split(" ", 1)) for line in f]
        got = self.b.wait("the burst's fscommands",
                          lambda: len(self.since(mark, "fscommand", movie)) >= len(expected) and
                          self.since(mark, "fscommand", movie))
        seen = [(m["command"], m["args"]) for m in got]
        if seen != expected:
            raise Failure("fscommands out of order or changed:\n  got      %s\n  expected %s" % (seen, expected))
        if any(m["command"].startswith("kelo.") for m in self.since(mark, "fscommand")):
            raise Failure("the bridge's own command reached the host")

        mark = len(self.b.messages)
        movie = self.load(os.path.join(self.movies, PLAIN_SCENE))
        self.wait_shown(movie, mark)
        order = ["NextBtn", "PrevBtn", "Exit", "NextBtn"]
        for command in order:  # one after the other, without waiting in between
            self.b.click(*BUTTONS[command])
        got = self.b.wait("the clicks' fscommands",
                          lambda: len(self.since(mark, "fscommand", movie)) >= len(order) and
                          self.since(mark, "fscommand", movie))
        if [m["command"] for m in got] != order:
            raise Failure("clicks' fscommands: %s, expected %s" % ([m["command"] for m in got], order))
        boxes = self.b.evaluate("""Array.from(document.querySelectorAll("ruffle-player"))
            .flatMap((p) => Array.from(p.shadowRoot.querySelectorAll(".modal:not(.hidden)"))).map((m) => m.id)""")
        if boxes:
            raise Failure("the emulator shows its own boxes over the movie: %s" % boxes)
        print("ok: fscommands arrive in order (12 from one frame, 4 clicks)")
        return movie

    def blank_then_new_movie(self, shown):
        # A shown movie blanked, a new one loaded and given a value at once.
        mark = len(self.b.messages)
        self.blank()
        movie = self.load(os.path.join(self.movies, START_SCENE))
        self.set_variable(movie, "versiontext", "после пустой сцены")
        self.wait_shown(movie, mark)
        self.wait_banner("the new movie's banner", lambda n: n > 50)
        late = [m for m in self.b.messages[mark:] if m.get("id") == shown]
        if late:
            raise Failure("the blanked movie %d still reported: %s" % (shown, late))
        # A movie replaced while it loads: blanked before its first frame, then another one.
        mark = len(self.b.messages)
        first = self.load(os.path.join(self.movies, PLAIN_SCENE))
        self.blank()
        second = self.load(os.path.join(self.movies, START_SCENE))
        self.set_variable(second, "versiontext", "вторая сцена")
        self.wait_shown(second, mark)
        self.wait_banner("the second movie's banner", lambda n: n > 50)
        # Everything the page says about the first movie comes before the blank took effect: nothing of it
        # after the second movie's first report.
        second_at = next(i for i, m in enumerate(self.b.messages[mark:]) if m.get("id") == second)
        late = [m for m in self.b.messages[mark + second_at:] if m.get("id") == first]
        if late or self.since(mark, "shown", first):
            raise Failure("the replaced movie %d reported after the new one: %s" % (first, late))
        print("ok: a blank followed by a new movie keeps the right order (also during a load)")

    def navigation_refused(self):
        mark = len(self.b.messages)
        movie = self.load(os.path.join(self.fixtures, "away.swf"))
        self.b.wait("the movie's fscommand after its navigations",
                    lambda: self.since(mark, "fscommand", movie))
        # The page itself tries once more, as a script could.
        self.b.evaluate("location.href = 'https://elsewhere.example/direct'")
        self.b.wait("the direct navigation cancelled", lambda: "https://elsewhere.example/direct" in self.b.cancelled)
        # The same document, still working.
        if self.b.evaluate("window.keloTestMarker") != "the same document":
            raise Failure("the page was navigated away (cancelled: %s)" % self.b.cancelled)
        if self.b.evaluate("location.href") != PAGE:
            raise Failure("the page's address changed: " + self.b.evaluate("location.href"))
        if self.b.evaluate("typeof window.keloInjected") != "undefined":
            raise Failure("a movie's javascript: address ran in the page")
        if self.b.windows:
            raise Failure("new windows were opened: %s" % self.b.windows)
        asked = [m["url"] for m in self.since(mark, "navigate")]
        if "https://elsewhere.example/blank" not in asked:
            raise Failure("the movie's new window was not handed to the host: %s" % asked)
        stray = set(asked + self.b.cancelled) - {"https://elsewhere.example/self", "https://elsewhere.example/blank",
                                                 "https://elsewhere.example/direct"}
        if stray or self.b.foreign:
            raise Failure("unexpected addresses: %s, requests outside the origin: %s" % (stray, self.b.foreign))
        after = self.load(os.path.join(self.movies, START_SCENE))
        self.set_variable(after, "versiontext", "страница на месте")
        self.wait_shown(after, mark)
        self.wait_banner("a movie after the refused navigations", lambda n: n > 50)
        print("ok: navigation away refused (the movie's: %s; cancelled: %s)" % (asked, self.b.cancelled))

    def movie_clocks(self):
        """Each movie's clock starts with the movie: scenes loaded one after another (as the host loads them,
        a blank before each) report their own getTimer() from their frames and from a setInterval started in
        frame 1 (page_fixtures' clock movies), and keep time from their first frame on."""
        for name in ("clock-4.swf", "clock-24.swf", "clock-4.swf"):
            fps, frames, every, interval = CLOCKS[name]
            self.blank()
            mark = len(self.b.messages)
            movie = self.load(os.path.join(self.fixtures, name))
            last_frame = frames - (frames - 1) % every

            def reports():
                got = self.since(mark, "fscommand", movie)
                shown = [tuple(int(v) for v in m["args"].split()) for m in got if m["command"] == "clock.frame"]
                fired = [int(m["args"]) for m in got if m["command"] == "clock.interval"]
                return shown, fired

            self.b.wait("%s: its last frame and two of its interval's calls" % name,
                        lambda: len(reports()[1]) >= 2 and reports()[0] and reports()[0][-1][0] == last_frame)
            shown, fired = reports()
            what = "%s (movie %d): frames (number, getTimer) %s, interval at %s" % (name, movie, shown, fired)
            first_frame, start = shown[0]
            # The movie's clock starts with its player, which the page makes for this load: at the first
            # frame it counts at most the time the page took from the load to that frame (under 200 ms on an
            # idle machine; more on one loaded several times over), never a time before the load.
            marks = self.b.wait("the timing of %s" % name, lambda: self.since(mark, "timing", movie))[0]["marks"]
            steps = dict((step, float(t)) for step, t in (m.split("=") for m in marks.split()))
            page_ms = steps["first"] - steps["received"]
            if first_frame != 1 or start > page_ms + 20:
                raise Failure("%s: the first frame came at getTimer() %d ms, %.0f ms after the page was asked to "
                              "load it" % (what, start, page_ms))
            frame_ms = 1000.0 / fps
            for number, t in shown:
                due = start + (number - 1) * frame_ms
                # Ahead of the movie's rate is the fault (frames that run together); a loaded machine may be
                # late, the first frame too, so that the ones after it may seem a little early.
                if t < due - max(15, frame_ms / 4) or t > due + 250 + 0.1 * (t - start):
                    raise Failure("%s: frame %d at %d ms, due at %.0f" % (what, number, t, due))
            for n, t in enumerate(fired[:2]):
                due = start + (n + 1) * interval
                if abs(t - due) > 0.1 * interval:
                    raise Failure("%s: the interval's call %d at %d ms, due at %d (within 10 %%)" % (what, n + 1, t, due))
            print("ok: %s keeps its own time: first frame at %d ms (%.0f ms after the load), frame %d at %d "
                  "(due %.0f), interval at %s" % (name, start, page_ms, shown[-1][0], shown[-1][1],
                                                 start + (shown[-1][0] - 1) * frame_ms, fired[:2]))

    def audio_states(self):
        return self.b.evaluate("keloTestAudioStates()")

    def audio_runs(self):
        """The page makes its audio context while it loads, before any movie; with the autoplay argument
        it runs without a user's click."""
        self.b.wait("the page's audio context running", lambda: self.audio_states()[:1] == ["running"])
        print("ok: the page's AudioContext runs without a user gesture")

    def audio_suspended(self):
        states = self.audio_states()
        if states[:1] != ["suspended"]:
            raise Failure("under a desktop browser's autoplay policy the page's audio contexts are %s" % states)
        print("ok: the control: under a desktop browser's autoplay policy it stays suspended")


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    page_host, player_dir, movies, fixtures, work = sys.argv[1:]
    if not shutil.which("chromium"):
        print("page_test.py: FAIL: chromium is not installed (tools/setup.sh installs it)", file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    host_work = tempfile.mkdtemp(prefix="host-", dir=work)
    host = PageHost(page_host, player_dir, host_work)
    with open(os.path.join(work, "chromium.log"), "wb") as log:
        browser = Browser(profile, log, host)
        started = time.monotonic()
        try:
            run = Run(browser, host, movies, fixtures)
            run.start()
            run.audio_runs()
            run.set_variable_shows()
            shown = run.fscommands_in_order()
            run.blank_then_new_movie(shown)
            run.navigation_refused()
            run.movie_clocks()
        except Failure as e:
            print("page_test.py: FAIL: %s" % e, file=sys.stderr)
            try:
                shot = browser.page("Page.captureScreenshot", format="png")
                with open(os.path.join(work, "failure.png"), "wb") as f:
                    f.write(base64.b64decode(shot["data"]))
                print("page_test.py: the page as it was: %s" % os.path.join(work, "failure.png"), file=sys.stderr)
            except Failure:
                pass
            return 1
        finally:
            browser.close()
        # The control: the same page where sound needs a user's click first.
        control = Browser(tempfile.mkdtemp(prefix="profile-", dir=work), log, host,
                          autoplay="document-user-activation-required")
        try:
            run = Run(control, host, movies, fixtures)
            run.start()
            run.audio_suspended()
        except Failure as e:
            print("page_test.py: FAIL: %s" % e, file=sys.stderr)
            return 1
        finally:
            control.close()
            host.close()
    print("page_test.py: all passed in %.1f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())

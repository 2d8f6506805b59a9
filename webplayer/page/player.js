// The page between the KELO program and the Flash emulator (Ruffle). It holds at most one movie. The host's
// messages and the page's reports are listed in protocol.js; transport.js carries them. What the page
// reports:
//   ready      the page has run; ruffle tells whether the emulator loaded
//   alive      the page's heartbeat, every heartbeatMs, with whether the page is visible
//   fscommand  a movie's fscommand (the bridge's own command stays here); args cut to maxArgsLength
//   bridge     the movie's SetVariable callback is live (ok) or cannot be
//   shown      the movie's first frame has been painted
//   timing     after shown: when the page took the movie's steps (marks), for the measurements
//   navigate   a movie asked for a new window with this address
//   error      the emulator could not load the movie
//   dropped    a movie's fscommands beyond the rate were dropped (count of them)
//   audio      the sound output's state ("running", "suspended", "closed", "none"), at the first heartbeat
//              and when it changes
//   close      the user pressed the notice's close button
// keloPlayerPage builds the page from what it needs of the browser (`env`), so tests run it in Node.js
// against a stand-in emulator.
"use strict";

const keloPlayerLimits = {
  heartbeatMs: 1000,
  // No command reads a long argument; a movie sending megabytes in each would hold the host up.
  maxArgsLength: 4096,
  maxCommandLength: 256,
  // Of each command name, a movie's fscommands beyond this many within the window are dropped (a scene
  // sends a few), and so are names beyond maxCommandNames.
  maxCommands: 10,
  maxCommandNames: 32,
  commandWindowMs: 1000,
  // The addresses a movie opens in new windows (each one starts the user's browser): a scene opens one
  // now and then, a movie that asks for more in a second or a minute is cut off there, and an address
  // longer than this is no web page's and is not opened.
  maxUrlLength: 2048,
  maxUrlsPerSecond: 3,
  maxUrlsPerMinute: 10,
};

// env: {
//   send(message)                 to the host
//   createPlayer()                a new emulator element (RufflePlayer.newest().createPlayer())
//   ruffleLoaded                  whether the emulator's loader ran
//   stage                         {append(element), contains(element)}
//   notice                        {show(notice), hide(), hint(text)}: the page's own notice and its note
//                                 over a scene (optional, and so is hint)
//   announce(text)                the live region (optional)
//   audio, paint                  shared-audio.js and paint.js, or stand-ins
//   fetch(resource, init)         the browser's fetch
//   Response                      the browser's Response (optional: without it, fonts are answered by clones)
//   resolve(url)                  an absolute address
//   setTimeout, setInterval, now()
//   clock()                       the wall clock in ms, as the host's (optional; for the timing report)
//   visible()                     whether the page is on screen
//   log(text)                     the console (optional)
//   emulatorTick(f)               calls f once the emulator's loop has ticked (optional: without it, the
//                                 movie is handed to the emulator as soon as it is here)
//   focus(element)                gives the emulator the keyboard (optional)
//   focusFirstButton(element)     has the emulator draw the focus frame on its movie's focused button, or
//                                 on its first (optional)
// }
function keloPlayerPage(env, limits = keloPlayerLimits) {
  const send = env.send;
  const audio = env.audio || { prepare() {}, rest() {}, wake() {} };
  const paint = env.paint || { expectStage() {}, stageDone() {}, nativeRequestAnimationFrame: null };
  const animationFrame = paint.nativeRequestAnimationFrame || env.requestAnimationFrame;
  const log = env.log || (() => {});
  const clock = env.clock || (() => env.now());

  // The movie on the stage: {id, bridged, bridge: "waiting" | "live" | "none", queue: [[name, value]...],
  // shown, onCommand}.
  let current = null;

  // One emulator element serves every movie: its load() replaces the movie (and the emulator's instance)
  // in place, while the page keeps the compiled WebAssembly module. Removing the element from the page
  // destroys its instance, which is how the stage is emptied.
  let element = null;
  // The load in progress: loads run one after the other, as a load that starts while another is still
  // building its instance would leave that instance running unseen.
  let loading = Promise.resolve();
  let busy = false;
  // The movie whose load was handed to the emulator last: the element's events are its events.
  let playing = null;

  // Responses fetched ahead by the page, by address: the device fonts, fetched once for the page's life
  // instead of once per movie and all at once, and the movie, fetched by the page itself as soon as it is
  // named. The emulator's own fetches of these addresses are answered from here; the host serves a movie
  // once, to this fetch, and only while it is the current one. A font's bytes are read once, and each
  // instance is answered with a response of its own made from them.
  const ahead = new Map(); // url -> {response: Promise<Response>, once, bytes: Promise<ArrayBuffer|null>|null}
  const fetchAhead = (url, once) => {
    if (ahead.has(url)) return;
    const response = env.fetch(url);
    response.catch(() => {}); // a failure is the emulator's to report, if it asks
    const bytes = once || typeof env.Response !== "function"
                      ? null
                      : response.then((r) => (r.ok ? r.arrayBuffer() : null)).catch(() => null);
    ahead.set(url, { response, once, bytes });
  };
  function fetch(resource, init) {
    const url = typeof resource === "string" ? resource : resource && typeof resource.url === "string" ? resource.url : "";
    const entry = ahead.get(url);
    const method = (init && init.method) || (resource && typeof resource === "object" && resource.method) || "GET";
    if (entry === undefined || method !== "GET") return env.fetch(resource, init);
    if (entry.once) {
      ahead.delete(url);
      if (!env.emulatorTick) return entry.response;
      // The emulator times a new instance's ticks from 0, not from when its loop begins: the loop's first
      // tick advances the instance by the page's age. With the movie there, its timers would fire at once and
      // its frames run ahead (a later scene's the more, as the page ages). So the movie is handed over only
      // after that first tick, which runs on an empty stage and changes nothing; from the next one on, the
      // movie's time is the time since its first frame.
      return new Promise((resolve) => env.emulatorTick(resolve)).then(() => entry.response);
    }
    const copy = () => entry.response.then((r) => r.clone());
    return entry.bytes === null ? copy() : entry.bytes.then((b) => (b === null ? copy() : new env.Response(b)));
  }

  // The emulator opens links in new windows through window.open; the program decides what happens to
  // them, and gets at most maxUrlsPerSecond and maxUrlsPerMinute of them, each at most maxUrlLength long:
  // the rest are dropped here, whatever the movie (a page's own limit, not one of each movie's, so that a
  // flood of movies is bounded too). Navigations of the page itself are judged by the program's
  // navigation policy.
  const opened = []; // when the addresses passed on in the last minute were, oldest first
  function open(url) {
    const text = typeof url === "string" ? url : String(url);
    if (text.length > limits.maxUrlLength) return null;
    let address;
    try {
      address = String(env.resolve(text));
    } catch (e) {
      return null; // no address at all
    }
    if (address.length > limits.maxUrlLength) return null;
    const now = env.now();
    while (opened.length > 0 && now - opened[0] >= 60000) opened.shift();
    const lastSecond = opened.filter((t) => now - t < 1000).length;
    if (opened.length >= limits.maxUrlsPerMinute || lastSecond >= limits.maxUrlsPerSecond) return null;
    opened.push(now);
    send({ kind: "navigate", url: address });
    return null;
  }

  audio.prepare();

  function removeElement() {
    if (element !== null && env.stage.contains(element)) element.remove();
    audio.rest();
  }

  // When the last blank came and when the page had done it, for the next movie's timing report.
  let blankMarks = null;

  function clear() {
    const blank = clock();
    current = null;
    // A load in progress empties the stage when it has finished.
    if (!busy) removeElement();
    blankMarks = { blank, blanked: clock() };
  }

  function afterPaint(movie) {
    animationFrame(() => {
      movie.marks.rendering = clock();
      animationFrame(() => {
        if (current !== movie) return;
        // Its first frame (and its buttons) are there: the first button takes the focus, without a click.
        if (env.focusFirstButton && element !== null) env.focusFirstButton(element);
        send({ kind: "shown", id: movie.id });
        movie.marks.painted = clock();
        const marks = Object.entries(movie.marks).map(([step, t]) => step + "=" + t.toFixed(3));
        send({ kind: "timing", id: movie.id, marks: marks.join(" ") });
      });
    });
  }

  function markShown(movie) {
    if (movie.shown) return;
    movie.shown = true;
    movie.marks.first = clock();
    // The frame that runs now is drawn before the display's next frame.
    if (element !== null && movie === playing) element.style.opacity = "";
    afterPaint(movie);
  }

  function setNow(movie, name, value) {
    try {
      // The movie's bridge sets the variable to what follows the "=" (kBridgeValueMark, player/SwfRewriter.h).
      element.ruffle().callExternalInterface("SetVariable", name, "=" + value);
    } catch (e) {
      send({ kind: "error", id: movie.id, text: "SetVariable: " + String(e) });
    }
  }

  // What the movies write with trace(), for tests: [{id, text}], oldest first, the last 1000 lines.
  const traceLog = [];
  function watchTrace(player, id) {
    player.ruffle().traceObserver = (text) => {
      traceLog.push({ id, text: String(text) });
      if (traceLog.length > 1000) traceLog.shift();
    };
  }

  function playerElement() {
    if (element !== null) return element;
    element = env.createPlayer();
    // A replaced movie's commands are dropped, as the replaced movie is gone.
    element.onFSCommand = (command, args) =>
      playing !== null && playing === current ? playing.onCommand(command, args) : true;
    element.addEventListener("loadeddata", () => {
      // Movies without the bridge (ActionScript 3) are painted from here on.
      const movie = playing;
      if (movie !== null) movie.marks.metadata = clock();
      if (movie !== null && movie === current && !movie.bridged) markShown(movie);
    });
    return element;
  }

  // A movie's fscommands within the rate: each command name has its own budget in every window, so a flood
  // of one command leaves the others (the user's Exit) working. Those beyond it are dropped and counted;
  // the count goes to the host once, when the window ends.
  function commandGate(movie) {
    let windowStart = -Infinity;
    let counts = new Map();
    let dropped = 0;
    return (command) => {
      const now = env.now();
      if (now - windowStart >= limits.commandWindowMs) {
        windowStart = now;
        counts = new Map();
      }
      const count = counts.get(command) || 0;
      if (count < limits.maxCommands && (count > 0 || counts.size < limits.maxCommandNames)) {
        counts.set(command, count + 1);
        return true;
      }
      if (dropped++ === 0) {
        env.setTimeout(() => {
          if (current === movie) send({ kind: "dropped", id: movie.id, count: dropped });
          dropped = 0;
        }, limits.commandWindowMs);
      }
      return false;
    };
  }

  // Text of a movie's argument, no longer than `max` characters, read no further than that.
  function cut(value, max) {
    const text = typeof value === "string" ? value : String(value);
    return text.length > max ? text.slice(0, max) : text;
  }

  // silent: the movie cannot make a sound, so the sound output may stop while it plays.
  function load({ id, url, config, readyCommand, bridged, silent }) {
    // When the page took each step of the movie's way to the screen: blank and blanked (the blank before
    // it came and was done, if one did), received, fetched (the movie's bytes are here), built (the
    // emulator's instance is), metadata (the emulator has read the movie's header), first (its first frame
    // ran), rendering (the display's next frame began), painted (the display's frame after it began).
    const marks = Object.assign({}, blankMarks, { received: clock() });
    blankMarks = null;
    const options = Object.assign(JSON.parse(config), { url });
    audio.wake(silent !== true);
    for (const font of options.fontSources || []) fetchAhead(font, false);
    for (const [address, entry] of ahead) {
      if (entry.once) ahead.delete(address);
    }
    const movieUrl = env.resolve(url);
    fetchAhead(movieUrl, true);
    const prefetched = ahead.get(movieUrl).response;
    const movie = { id, bridged, bridge: bridged ? "waiting" : "none", queue: [], shown: false, marks };
    const withinRate = commandGate(movie);
    movie.onCommand = (command, args) => {
      if (command === readyCommand) {
        // The emulator drops calls into the movie made from inside this handler: go live in a later task,
        // and keep queueing until then so that the values stay in order.
        const ok = args === "true";
        env.setTimeout(() => {
          if (current !== movie) return;
          movie.bridge = ok ? "live" : "none";
          const queued = movie.queue;
          movie.queue = [];
          if (ok) for (const [name, value] of queued) setNow(movie, name, value);
          send({ kind: "bridge", id, ok });
        }, 0);
        markShown(movie);
        return true;
      }
      const name = cut(command, limits.maxCommandLength);
      if (!withinRate(name)) return true;
      send({ kind: "fscommand", id, command: name, args: cut(args, limits.maxArgsLength) });
      return true;
    };
    current = movie;
    if (env.notice) env.notice.hide();
    loading = loading.then(async () => {
      // The emulator is handed the movie once the page has it: a movie replaced meanwhile (the host then
      // no longer serves it) never reaches the emulator, whose failed fetch would leave its error panel.
      await prefetched.catch(() => null);
      marks.fetched = clock();
      // Replaced or blanked while the previous load ran, or while the movie came: nothing to do.
      if (current !== movie) return;
      const player = playerElement();
      if (!env.stage.contains(player)) env.stage.append(player);
      busy = true;
      playing = movie;
      // Until its first frame runs, the emulator draws its stage in white (it has not read the movie's own
      // background yet): the stage is not seen before that, and the window's colour shows through.
      player.style.opacity = "0";
      try {
        paint.expectStage();
        await player.ruffle().load(options);
        marks.built = clock();
        watchTrace(player, id); // the new instance runs no frame before this
        // The keyboard goes to the new instance at once, so that no key pressed before its first frame is
        // shown is lost.
        if (env.focus && current === movie) env.focus(player);
      } catch (e) {
        if (current === movie) send({ kind: "error", id, text: String(e) });
      } finally {
        paint.stageDone();
        busy = false;
        if (current === null) removeElement();
      }
    });
  }

  function setVariable({ id, name, value }) {
    const movie = current;
    if (movie === null || movie.id !== id || movie.bridge === "none") return;
    if (movie.bridge === "live") setNow(movie, name, value);
    else movie.queue.push([name, value]);
    if (env.announce) env.announce(name, value);
  }

  // The program gives the player the keyboard back (a box has closed, the window is restored or active
  // again): the keyboard goes to the emulator, and a movie on screen shows the focus frame on its focused
  // button (or its first), so that the first Return or Space acts. A movie not yet shown gets its frame
  // with its first frame; on the notice the page's own button keeps the focus it has.
  function focus() {
    if (current === null || element === null || !env.stage.contains(element) || current !== playing) return;
    if (env.focus) env.focus(element);
    if (current.shown && env.focusFirstButton) env.focusFirstButton(element);
  }

  function notice(message) {
    clear();
    if (env.notice) env.notice.show(message);
  }

  // A short note over the scene, which plays on.
  function hint(message) {
    if (env.notice && env.notice.hint) env.notice.hint(message.text);
  }

  // The host's messages by kind; unknown kinds are ignored, as a newer host may send more.
  const handlers = { load, blank: clear, setVariable, notice, hint, focus };
  function receive(message) {
    const handler = Object.prototype.hasOwnProperty.call(handlers, message.kind) ? handlers[message.kind] : null;
    if (handler === null) {
      log("player page: unknown message " + String(message.kind));
      return;
    }
    handler(message);
  }

  function start() {
    send({ kind: "ready", ruffle: env.ruffleLoaded });
    let audioState = null;
    const beat = () => {
      send({ kind: "alive", visible: env.visible() });
      // The sound output's state, when it changes (seen at the heartbeat); a stand-in without one says
      // nothing.
      if (typeof audio.state !== "function") return;
      const state = audio.state();
      if (state !== audioState) {
        audioState = state;
        send({ kind: "audio", state });
      }
    };
    beat();
    env.setInterval(beat, limits.heartbeatMs);
  }

  return {
    receive,
    fetch,
    open,
    start,
    traceLog,
    closeRequested: () => send({ kind: "close" }),
    // For tests: the page's view of its movie.
    state: () =>
      current === null
        ? null
        : { id: current.id, bridge: current.bridge, queued: current.queue.length, shown: current.shown },
  };
}

if (typeof window === "object") {
  (() => {
    const stageElement = () => document.getElementById("stage");
    const nativeFetch = window.fetch.bind(window);
    const ruffle = window.RufflePlayer;
    // Tab and Shift+Tab move between the movie's buttons (the emulator handles them first); the page's
    // own default would take the focus out of the movie.
    const noticeHidden = () => document.getElementById("notice").hidden;
    document.addEventListener("keydown", (event) => {
      if (event.key === "Tab" && noticeHidden()) event.preventDefault();
    });
    // With Shift held the Tab key is the keysym ISO_Left_Tab, which WebKitGTK names "Unidentified"; the
    // emulator, which reads the name, would then not move its focus back. Such a key reaches the page's
    // listeners, and the emulator's, as the Tab it is.
    for (const type of ["keydown", "keyup"]) {
      window.addEventListener(
        type,
        (event) => {
          if (!event.isTrusted || event.code !== "Tab" || event.key === "Tab" || !noticeHidden()) return;
          event.stopImmediatePropagation();
          event.preventDefault();
          const { shiftKey, ctrlKey, altKey, metaKey, repeat } = event;
          event.target.dispatchEvent(
            new KeyboardEvent(type, { key: "Tab", code: "Tab", keyCode: 9, shiftKey, ctrlKey, altKey, metaKey, repeat,
                                      bubbles: true, cancelable: true }),
          );
        },
        true,
      );
    }
    // The emulator presses the focused button on Enter or Space only while its focus is drawn, which a Tab
    // does (and a movie's own Selection.setFocus): a movie that focuses no button leaves Enter doing nothing.
    // A Shift+Tab and then a Tab draw the focus without moving it on: a button the movie focused keeps it
    // (back one, forward one), and in a movie that focused none the first button takes it (back to the
    // last, forward round to the first). One Tab alone would move the movie's own focus to the next button.
    const key = (target, type, name, code, keyCode, shiftKey) =>
      target.dispatchEvent(new KeyboardEvent(type, { key: name, code, keyCode, shiftKey, bubbles: true }));
    // The keyboard goes to the emulator's element, and so to the instance in it.
    const giveKeyboard = (element) => element.focus();
    const drawFocus = (element) => {
      if (document.activeElement !== element) element.focus();
      const target = document.activeElement || element;
      key(target, "keydown", "Shift", "ShiftLeft", 16, true);
      key(target, "keydown", "Tab", "Tab", 9, true);
      key(target, "keyup", "Tab", "Tab", 9, true);
      key(target, "keyup", "Shift", "ShiftLeft", 16, false);
      key(target, "keydown", "Tab", "Tab", 9, false);
      key(target, "keyup", "Tab", "Tab", 9, false);
    };
    // A key reaches the emulator only while the page's window has the focus: while it has none yet (the
    // program is bringing it back after a box, or a restore), the frame is drawn once the element has the
    // focus again (WebKit then sends it "focus", not "focusin"), after the emulator's own handlers have run.
    let drawWhenFocused = null;
    const focusFirstButton = (element) => {
      if (document.activeElement !== element) element.focus();
      if (document.hasFocus()) {
        drawFocus(element);
        return;
      }
      if (drawWhenFocused !== null) return;
      drawWhenFocused = () => {
        for (const type of ["focus", "focusin"]) element.removeEventListener(type, drawWhenFocused);
        drawWhenFocused = null;
        window.setTimeout(() => drawFocus(element), 0);
      };
      for (const type of ["focus", "focusin"]) element.addEventListener(type, drawWhenFocused);
    };
    // A pointer that has not moved has not been used: WebKit reports a move whenever the pointer comes back
    // into the window (a box above it has closed, the window is restored), and the emulator takes any move
    // over a movie older than SWF 9 for the mouse's use and hides its keyboard focus frame, so that Return
    // would do nothing. Such moves stop here; every real one goes on.
    let pointer = null;
    window.addEventListener(
      "pointermove",
      (event) => {
        const at = event.pointerType + " " + event.screenX + " " + event.screenY;
        if (at === pointer) event.stopImmediatePropagation();
        pointer = at;
      },
      true,
    );
    const page = keloPlayerPage({
      send: window.keloTransport.send,
      createPlayer: () => ruffle.newest().createPlayer(),
      ruffleLoaded: typeof ruffle === "object" && ruffle !== null,
      stage: { append: (e) => stageElement().appendChild(e), contains: (e) => e.isConnected },
      notice: window.keloNotice,
      announce: window.keloAnnounce,
      audio: window.keloAudio,
      paint: window.keloPaint,
      fetch: nativeFetch,
      Response: window.Response,
      resolve: (url) => new URL(url, document.baseURI).href,
      setTimeout: (f, ms) => window.setTimeout(f, ms),
      setInterval: (f, ms) => window.setInterval(f, ms),
      requestAnimationFrame: (f) => window.requestAnimationFrame(f),
      // The emulator's loop (the ticker's, when it runs): f is called in its next tick, after the callbacks
      // asked for before it; the ticker is asked not to wait for its next frame time.
      emulatorTick: (f) => {
        window.requestAnimationFrame(() => f());
        if (window.keloTicker) window.keloTicker.tickSoon();
      },
      now: () => performance.now(),
      clock: () => performance.timeOrigin + performance.now(),
      visible: () => document.visibilityState === "visible",
      log: (text) => console.warn(text),
      focus: giveKeyboard,
      focusFirstButton,
    });
    window.fetch = page.fetch;
    window.open = page.open;
    window.keloTraceLog = page.traceLog;
    window.keloPage = page;
    if (window.keloNotice) window.keloNotice.onClose = page.closeRequested;
    window.keloTransport.listen(page.receive);
    page.start();
  })();
} else if (typeof module === "object") {
  module.exports = { keloPlayerPage, keloPlayerLimits };
}

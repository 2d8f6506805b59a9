// The page between the KELO program and the Flash emulator (Ruffle). It holds at most one movie. The program
// calls keloLoad, keloBlank and keloSetVariable (through WebKit's JavaScript function calls, so values arrive
// as plain strings), and the page reports back through the "kelo" message handler:
//   {kind: "ready", ruffle}                    the page has run; ruffle tells whether the emulator loaded
//   {kind: "fscommand", id, command, args}     a movie's fscommand (the bridge's own command stays here)
//   {kind: "bridge", id, ok}                   the movie's SetVariable callback is live (ok) or cannot be
//   {kind: "shown", id}                        the movie's first frame has been painted
//   {kind: "navigate", url}                    a movie asked for a new window with this address
//   {kind: "error", id, text}                  the emulator could not load the movie
"use strict";

(() => {
  const host = window.webkit.messageHandlers.kelo;
  const post = (message) => host.postMessage(message);

  // The movie on the stage: {id, bridge: "waiting" | "live" | "none", queue: [[name, value]...], shown}.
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
  // instead of once per movie and all at once, and the next movie, fetched while the emulator builds its
  // instance. The emulator's own fetches of these addresses are answered from here.
  const ahead = new Map();  // url -> {response: Promise<Response>, once}
  const pageFetch = window.fetch.bind(window);
  const fetchAhead = (url, once) => {
    if (ahead.has(url)) return;
    const response = pageFetch(url);
    response.catch(() => {});  // a failure is the emulator's to report, if it asks
    ahead.set(url, { response, once });
  };
  window.fetch = (resource, init) => {
    const url = typeof resource === "string" ? resource : resource instanceof Request ? resource.url : "";
    const entry = ahead.get(url);
    const method = (init && init.method) || (resource instanceof Request ? resource.method : "GET");
    if (entry === undefined || method !== "GET") return pageFetch(resource, init);
    if (entry.once) {
      ahead.delete(url);
      return entry.response;
    }
    return entry.response.then((r) => r.clone());
  };

  // The emulator opens links in new windows through window.open; the program decides what happens to
  // them. Navigations of the page itself are judged by the program's navigation policy.
  window.open = (url) => {
    post({ kind: "navigate", url: String(new URL(String(url), document.baseURI)) });
    return null;
  };

  const stage = () => document.getElementById("stage");

  // The audio context shared by the movies (shared-audio.js).
  const audio = window.keloAudio || { prepare() {}, rest() {}, wake() {} };  // wake(mayMakeSound)
  audio.prepare();

  function removeElement() {
    if (element !== null && element.isConnected) element.remove();
    audio.rest();
  }

  function clear() {
    current = null;
    // A load in progress empties the stage when it has finished.
    if (!busy) removeElement();
  }

  // The stage reaches the screen only where it changed (paint.js).
  const paint = window.keloPaint || { expectStage() {}, stageDone() {}, nativeRequestAnimationFrame: null };
  const animationFrame = paint.nativeRequestAnimationFrame || ((f) => requestAnimationFrame(f));

  function afterPaint(movie) {
    animationFrame(() =>
      animationFrame(() => {
        if (current === movie) post({ kind: "shown", id: movie.id });
      }),
    );
  }

  function setNow(movie, name, value) {
    try {
      element.ruffle().callExternalInterface("SetVariable", name, value);
    } catch (e) {
      post({ kind: "error", id: movie.id, text: "SetVariable: " + String(e) });
    }
  }

  // What the movies write with trace(), for tests: [{id, text}], oldest first, the last 1000 lines.
  const traceLog = (window.keloTraceLog = []);
  function watchTrace(player, id) {
    player.ruffle().traceObserver = (text) => {
      traceLog.push({ id, text: String(text) });
      if (traceLog.length > 1000) traceLog.shift();
    };
  }

  function playerElement() {
    if (element !== null) return element;
    element = window.RufflePlayer.newest().createPlayer();
    // A replaced movie's commands are dropped, as the replaced movie is gone.
    element.onFSCommand = (command, args) =>
      playing !== null && playing === current ? playing.onCommand(command, args) : true;
    element.addEventListener("loadeddata", () => {
      // Movies without the bridge (ActionScript 3) are painted from here on.
      const movie = playing;
      if (movie !== null && movie === current && !movie.shown && !movie.bridged) {
        movie.shown = true;
        afterPaint(movie);
      }
    });
    return element;
  }

  window.keloBlank = () => {
    clear();
  };

  // bridged: the program has given the movie the SetVariable bridge, which reports readyCommand when live.
  // silent: the movie cannot make a sound, so the sound output may stop while it plays.
  window.keloLoad = (id, url, config, readyCommand, bridged, silent) => {
    const options = Object.assign(JSON.parse(config), { url });
    audio.wake(!silent);
    for (const font of options.fontSources || []) fetchAhead(font, false);
    for (const [address, entry] of ahead) {
      if (entry.once) ahead.delete(address);
    }
    fetchAhead(new URL(url, document.baseURI).href, true);
    const movie = { id, bridged, bridge: bridged ? "waiting" : "none", queue: [], shown: false };
    movie.onCommand = (command, args) => {
      if (command === readyCommand) {
        // The emulator drops calls into the movie made from inside this handler: go live in a later task,
        // and keep queueing until then so that the values stay in order.
        const ok = args === "true";
        setTimeout(() => {
          if (current !== movie) return;
          movie.bridge = ok ? "live" : "none";
          const queued = movie.queue;
          movie.queue = [];
          if (ok) for (const [name, value] of queued) setNow(movie, name, value);
          post({ kind: "bridge", id, ok });
        }, 0);
        if (!movie.shown) {
          movie.shown = true;
          afterPaint(movie);
        }
        return true;
      }
      post({ kind: "fscommand", id, command: String(command), args: String(args) });
      return true;
    };
    current = movie;
    loading = loading.then(async () => {
      // Replaced or blanked while the previous load ran: nothing to do.
      if (current !== movie) return;
      const player = playerElement();
      if (!player.isConnected) stage().appendChild(player);
      busy = true;
      playing = movie;
      try {
        paint.expectStage();
        await player.ruffle().load(options);
        watchTrace(player, id);  // the new instance runs no frame before this
      } catch (e) {
        if (current === movie) post({ kind: "error", id, text: String(e) });
      } finally {
        paint.stageDone();
        busy = false;
        if (current === null) removeElement();
      }
    });
  };

  window.keloSetVariable = (id, name, value) => {
    const movie = current;
    if (movie === null || movie.id !== id || movie.bridge === "none") return;
    if (movie.bridge === "live") setNow(movie, name, value);
    else movie.queue.push([name, value]);
  };

  post({ kind: "ready", ruffle: typeof window.RufflePlayer === "object" && window.RufflePlayer !== null });
})();

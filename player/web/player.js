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

  // The movie on the stage: {id, element, bridge: "waiting" | "live" | "none", queue: [[name, value]...]}.
  let current = null;

  // The emulator opens links in new windows through window.open; the program decides what happens to
  // them. Navigations of the page itself are judged by the program's navigation policy.
  window.open = (url) => {
    post({ kind: "navigate", url: String(new URL(String(url), document.baseURI)) });
    return null;
  };

  const stage = () => document.getElementById("stage");

  function clear() {
    if (current === null) return;
    // Removing the element destroys the emulator's instance.
    current.element.remove();
    current = null;
  }

  function afterPaint(movie) {
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (current === movie) post({ kind: "shown", id: movie.id });
      }),
    );
  }

  function setNow(movie, name, value) {
    try {
      movie.element.ruffle().callExternalInterface("SetVariable", name, value);
    } catch (e) {
      post({ kind: "error", id: movie.id, text: "SetVariable: " + String(e) });
    }
  }

  window.keloBlank = () => {
    clear();
  };

  // bridged: the program has given the movie the SetVariable bridge, which reports readyCommand when live.
  window.keloLoad = (id, url, config, readyCommand, bridged) => {
    clear();
    const element = window.RufflePlayer.newest().createPlayer();
    const movie = { id, element, bridge: bridged ? "waiting" : "none", queue: [], shown: false };
    current = movie;
    element.onFSCommand = (command, args) => {
      if (current !== movie) return true;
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
    element.addEventListener("loadeddata", () => {
      // Movies without the bridge (ActionScript 3) are painted from here on.
      if (current === movie && !movie.shown && !bridged) {
        movie.shown = true;
        afterPaint(movie);
      }
    });
    stage().appendChild(element);
    const options = Object.assign(JSON.parse(config), { url });
    element
      .ruffle()
      .load(options)
      .catch((e) => {
        if (current === movie) post({ kind: "error", id, text: String(e) });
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

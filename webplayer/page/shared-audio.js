// One audio context for the page's life. The emulator makes an AudioContext for every movie and closes it
// when the movie goes; in WebKitGTK making one starts a new GStreamer pipeline, about 0.1 s of every scene
// switch (bench/player/README.md). Installed before the emulator's code loads, this hands each movie a view
// of one shared context instead:
//   - the view's `destination` is the movie's own gain node, so closing the view disconnects everything the
//     movie scheduled at once: a replaced movie is never heard;
//   - closing a view leaves the shared context running, as the next movie follows at once;
//   - a movie never waits for the sound output: a view reports "running" unless the movie suspended it
//     itself (the emulator hides a movie for 0.2 s when it finds its context not running), and the sound
//     joins when the output runs;
//   - the shared context is suspended only when the stage has stayed empty for restDelayMs: with a sound
//     server, resuming a suspended context holds the page's thread for about a second, and the program
//     empties the stage right before every new movie (rest(), then wake());
//   - prepare() makes the shared context ahead of the first movie, while the emulator's code still loads;
//   - contexts asked for with other options than the shared one's get a shared context of their own.
// Loaded by player.html in the page; tests load it in Node.js with a stand-in for the Web Audio API.
"use strict";

function keloShareAudioContext(scope, restDelayMs = 60000) {
  const Native = scope.AudioContext || scope.webkitAudioContext;
  if (typeof Native !== "function") return { prepare() {}, rest() {}, wake() {} };

  let shared = null; // {context, key, resting}
  let open = 0; // views not yet closed
  let restTimer = null; // the suspension of an empty stage, while it is due

  function cancelRest() {
    if (restTimer === null) return;
    scope.clearTimeout(restTimer);
    restTimer = null;
  }

  function optionsKey(options) {
    if (options === undefined || options === null) return "";
    const entries = [];
    for (const name in options) entries.push([name, String(options[name])]);
    return JSON.stringify(entries.sort());
  }

  function sharedContext(options) {
    const key = optionsKey(options);
    if (shared !== null && shared.key === key && shared.context.state !== "closed") return shared;
    if (shared !== null && shared.context.state !== "closed") shared.context.close().catch(() => {});
    const context = key === "" ? new Native() : new Native(options);
    shared = { context, key, resting: false };
    return shared;
  }

  function SharedAudioContext(options) {
    const entry = sharedContext(options);
    const context = entry.context;
    cancelRest();
    if (entry.resting) {
      entry.resting = false;
      context.resume().catch(() => {});
    }
    const output = context.createGain();
    output.connect(context.destination);
    let closed = false;
    let heldByMovie = false; // the movie suspended its view and has not resumed it
    let onStateChange = null;
    ++open;

    const close = () => {
      if (!closed) {
        closed = true;
        --open;
        output.disconnect();
        if (onStateChange !== null && context.onstatechange === onStateChange) context.onstatechange = null;
        onStateChange = null;
      }
      return Promise.resolve();
    };
    // A closed view neither suspends nor resumes the context that the next movie uses.
    const ifOpen = (name) => () => {
      if (closed) return Promise.resolve();
      heldByMovie = name === "suspend";
      return context[name]();
    };

    return new Proxy(context, {
      get(target, name) {
        switch (name) {
          case "destination":
            return output;
          case "close":
            return close;
          case "suspend":
          case "resume":
            return ifOpen(name);
          case "state":
            if (closed || target.state === "closed") return "closed";
            return heldByMovie ? target.state : "running";
          case "onstatechange":
            return onStateChange;
          default: {
            const value = Reflect.get(target, name, target);
            return typeof value === "function" ? value.bind(target) : value;
          }
        }
      },
      set(target, name, value) {
        if (name === "onstatechange") {
          if (closed) return true;
          onStateChange = value;
          target.onstatechange = value;
          return true;
        }
        return Reflect.set(target, name, value, target);
      },
    });
  }
  SharedAudioContext.prototype = Native.prototype;

  scope.AudioContext = SharedAudioContext;
  if (scope.webkitAudioContext !== undefined) scope.webkitAudioContext = SharedAudioContext;

  return {
    // The page has started: make the shared context now, so that its output is up by the first movie.
    prepare() {
      if (shared === null) sharedContext(undefined);
    },
    // No movie on the stage: the shared context stops pulling sound if the stage stays empty.
    rest() {
      if (shared === null || open > 0 || shared.resting || restTimer !== null) return;
      restTimer = scope.setTimeout(() => {
        restTimer = null;
        if (shared === null || open > 0 || shared.resting || shared.context.state !== "running") return;
        shared.resting = true;
        shared.context.suspend().catch(() => {});
      }, restDelayMs);
    },
    // A movie is about to be built.
    wake() {
      cancelRest();
      if (shared === null || !shared.resting) return;
      shared.resting = false;
      shared.context.resume().catch(() => {});
    },
  };
}

if (typeof window === "object") {
  window.keloAudio = keloShareAudioContext(window);
} else if (typeof module === "object") {
  module.exports = { keloShareAudioContext };
}

// One audio context for the page's life. The emulator makes an AudioContext for every movie and closes it
// when the movie goes; in WebKitGTK making one starts a new GStreamer pipeline, about 0.1 s of every scene
// switch (bench/player/README.md). Installed before the emulator's code loads, this hands each movie a view
// of one shared context instead:
//   - the view's `destination` is the movie's own gain node, so closing the view disconnects everything the
//     movie scheduled at once: a replaced movie is never heard;
//   - closing a view leaves the shared context as it is, as the next movie follows at once;
//   - a movie never waits for the sound output: a view reports "running" unless the movie suspended it
//     itself (the emulator hides a movie for 0.2 s when it finds its context not running), and the sound
//     joins when the output runs;
//   - a running context pushes silence through the sound server ≈ 1,000 times a second, a tenth of a core
//     with a still scene: wake(false) says the next movie cannot make a sound (the movie rewriter judged it
//     silent), and the shared context is suspended while it plays; wake(true) resumes it for a movie that
//     may sound, from the moment its load starts. A silent movie's own resume() (the emulator resumes its
//     context when the page is shown again) is kept from the shared context. Its buffer sources tell
//     nothing: the emulator's mixer queues buffers all the time, silent ones too;
//   - suspend() and resume() are asked for and never waited for, and a movie's resume of the running
//     context is not passed on (WebKitGTK holds the page's thread in it), so the page's thread is never held;
//   - the shared context is also suspended when the stage has stayed empty for restDelayMs; an empty stage
//     alone changes nothing, as the program empties it right before every new movie (rest(), then wake());
//   - prepare() makes the shared context ahead of the first movie, while the emulator's code still loads,
//     with the options the emulator asks for (kEmulatorAudioOptions), so it is the only pipeline made;
//   - contexts asked for with other options than the shared one's get a shared context of their own.
// Loaded by player.html in the page; tests load it in Node.js with a stand-in for the Web Audio API.
"use strict";

// What the emulator (Ruffle 0.6) asks its AudioContext for.
const kEmulatorAudioOptions = Object.freeze({ sampleRate: 44100 });

function keloShareAudioContext(scope, restDelayMs = 60000) {
  const Native = scope.AudioContext || scope.webkitAudioContext;
  if (typeof Native !== "function") {
    return { prepare() {}, rest() {}, wake() {}, sounding: () => false, state: () => "none" };
  }

  let shared = null; // {context, key, held: the page has suspended it}
  let open = 0; // views not yet closed
  let restTimer = null; // the suspension of an empty stage, while it is due
  let sounding = true; // the movie being loaded or played may make a sound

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
    shared = { context, key, held: false };
    return shared;
  }

  // The page's own suspend and resume of the shared context: asked for, never waited for.
  function hold() {
    if (shared === null || shared.held || shared.context.state === "closed") return;
    shared.held = true;
    shared.context.suspend().catch(() => {});
  }
  function release() {
    if (shared === null || !shared.held) return;
    shared.held = false;
    if (shared.context.state !== "closed") shared.context.resume().catch(() => {});
  }

  function SharedAudioContext(options) {
    const entry = sharedContext(options);
    const context = entry.context;
    cancelRest();
    if (sounding) release();
    else hold();
    const mute = !sounding; // this movie was judged silent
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
    // A closed view neither suspends nor resumes the context that the next movie uses, and a silent movie's
    // resume leaves it suspended. A resume of the running context is not passed on: the emulator resumes its
    // context as it starts each movie, and WebKitGTK holds the page's thread in a resume of a running
    // context for up to a frame's time, and for most of a second after the context was suspended.
    const ifOpen = (name) => () => {
      if (closed) return Promise.resolve();
      const movieHeld = heldByMovie;
      heldByMovie = name === "suspend";
      if (mute && name === "resume") return Promise.resolve();
      if (name === "resume" && !movieHeld && !entry.held && context.state === "running") return Promise.resolve();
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
    // The shared context's own state ("running", "suspended", "closed"), "none" before there is one: the
    // sound output as the self-test reports it.
    state: () => (shared === null ? "none" : shared.context.state),
    // The page has started: make the shared context now, so that its output is up by the first movie.
    prepare() {
      if (shared === null) sharedContext(kEmulatorAudioOptions);
    },
    // No movie on the stage: the shared context stops pulling sound if the stage stays empty.
    rest() {
      if (shared === null || open > 0 || shared.held || restTimer !== null) return;
      restTimer = scope.setTimeout(() => {
        restTimer = null;
        if (shared === null || open > 0 || shared.context.state !== "running") return;
        hold();
      }, restDelayMs);
    },
    // A movie is about to be built; mayMakeSound false when it cannot make a sound.
    wake(mayMakeSound = true) {
      cancelRest();
      sounding = mayMakeSound !== false;
      if (sounding) release();
      else hold();
    },
    // Whether the shared context is meant to run now (tests and measurements).
    sounding: () => shared !== null && !shared.held,
  };
}

if (typeof window === "object") {
  window.keloAudio = keloShareAudioContext(window);
} else if (typeof module === "object") {
  module.exports = { keloShareAudioContext };
}

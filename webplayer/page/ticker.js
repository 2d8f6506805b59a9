// The emulator's frames are ticked by a timer at the movie's own frame rate instead of the display's
// 60 Hz animation frames. The emulator (Ruffle) runs its loop through requestAnimationFrame: each callback
// advances the movie by the time since the last one (from the timestamp it is given) and draws when a frame
// ran. At 24 fps only 24 of 60 animation frames a second run a frame, yet every one of them costs a wake-up
// and keeps WebKit's display refresh going (bench/player/README.md). So requestAnimationFrame is replaced:
//   - callbacks run on a grid of the movie's frame time, and are given the grid's time, so that each tick
//     advances the emulator by whole frames: one frame a tick, at the frame's time (a tick that comes late
//     advances by the frames passed, as the emulator's own catch-up expects);
//   - the grid's time runs kDriftMs a frame ahead of whole frames, so the emulator's frame accumulator never
//     lies on the edge of a frame, where rounding would make it run no frame in one tick and two in the next;
//   - the frame rate is the movie's (its metadata, announced by the player element's "loadedmetadata"
//     event); until it is known, kDefaultFps. A movie's metadata also starts a new grid with a tick at once
//     that runs a frame, so that a new movie's first frame does not wait for the next grid point;
//   - pointer, wheel and key input gets a tick at once (no time passes in it), so that what the emulator
//     draws in answer (a button's hover state) is on the screen without waiting for the next frame;
//   - the display's own animation frames stay available as nativeRequestAnimationFrame, for what waits for
//     the screen (the page's report that a movie has been painted);
//   - while the page is hidden the emulator ticks its movie from a worker of its own instead (its background
//     tick: the worker posts a tick, the page runs the frames due and answers, and the worker posts the next
//     tick a frame's time after the answer). For a movie that cannot make a sound (shared-audio.js says
//     so), the answer is held back for hiddenTickMs while the page stays hidden, so that such a movie is
//     ticked about once a second, as browsers tick hidden tabs: it runs slower, unseen, and costs a wake-up
//     a second instead of one a frame. A movie that may sound is ticked at its rate, so its sound keeps its
//     time; the program's own timers are not the page's;
//   - the page reports no gamepads: the course is worked with the mouse and the keyboard, and the emulator
//     asks for gamepads on every tick, which in Chromium (the Windows host's engine) keeps a gamepad poll
//     running, 240 wake-ups a second.
// What this relies on of the emulator is kept in kEmulatorLoop; the page's tests check it against the pinned
// version of the emulator, so an update that changes the loop fails there first.
// Loaded by player.html before the emulator's code; tests load it in Node.js with a stand-in scope.
"use strict";

const kEmulatorLoop = Object.freeze({
  // The emulator version these facts were read from (its package.json).
  version: "0.6.0",
  // It asks for its ticks through the page's requestAnimationFrame, found on window at every call, and
  // advances its movie by the difference between the timestamps its callbacks are given.
  loop: "requestAnimationFrame",
  // The player element announces a movie's metadata (with frameRate) by this event.
  metadataEvent: "loadedmetadata",
  // It reads the gamepads through navigator.getGamepads() on every tick, whatever its gamepad settings.
  gamepads: "getGamepads",
  // While the page is hidden it ticks from a Worker it makes from a script of its own: the worker posts
  // backgroundTick, and the next one a frame's time after the page has answered backgroundAnswer.
  backgroundTick: "tick",
  backgroundAnswer: "ack",
});

function keloTickAtFrameRate(
  scope,
  { defaultFps = 24, driftMs = 1e-4, hiddenTickMs = 1000, maxLagMs = 250 } = {},
) {
  const native = typeof scope.requestAnimationFrame === "function" ? scope.requestAnimationFrame.bind(scope) : null;
  const usable = native !== null && typeof scope.setTimeout === "function" && scope.performance !== undefined;
  if (!usable) return { nativeRequestAnimationFrame: native, setFrameRate() {}, tickSoon() {}, stats: null };
  const now = () => scope.performance.now();

  let frameMs = 1000 / defaultFps;
  let base = null; // when grid point 0 was, in real time
  let index = 0; // the grid point the last tick was given
  let clock = 0; // the time the last tick was given
  let callbacks = new Map(); // id -> callback, for the next tick
  let nextId = 1;
  let timer = null;
  let timerIsInput = false;
  let restartPending = false; // the next tick that is not for input starts a new grid (restartGrid)
  // tickSoon's tick is owed in a microtask: until it runs, no timer is started for the callbacks asked for
  // meanwhile, as that tick runs them. A timer started then would outlive the tick, which forgets it, and
  // run a second chain of ticks beside the ticker's own for as long as the emulator asks for ticks.
  let soonPending = false;
  // For the measurements and the tests: ticks run, of them at once for input, and the callbacks run.
  // heldAnswers: the emulator's background ticks held back while the page was hidden.
  const stats = { ticks: 0, inputTicks: 0, callbacks: 0, heldAnswers: 0 };

  function reportLater(error) {
    scope.setTimeout(() => {
      throw error;
    }, 0);
  }

  function tick(forInput) {
    timer = null;
    const t = now();
    if (base === null) {
      base = t;
      index = 0;
      clock = t;
    } else if (!forInput) {
      if (restartPending) {
        // The new grid's first point has just passed: this tick's time, however late it came.
        restartPending = false;
        base = t - frameMs;
        index = 0;
        clock = Math.max(clock, base - maxLagMs);
      }
      // A timer may fire a little early; a tick within a millisecond of its grid point is that point's.
      const reached = Math.floor((t - base + 1) / frameMs);
      if (reached > index) {
        clock += (reached - index) * (frameMs + driftMs);
        index = reached;
      }
    }
    ++stats.ticks;
    if (forInput) ++stats.inputTicks;
    const run = callbacks;
    callbacks = new Map();
    for (const callback of run.values()) {
      ++stats.callbacks;
      try {
        callback(clock);
      } catch (e) {
        reportLater(e);
      }
    }
    schedule();
  }

  function schedule() {
    if (timer !== null || soonPending || callbacks.size === 0) return;
    timerIsInput = false;
    const atOnce = base === null || restartPending;
    const delay = atOnce ? 0 : Math.max(0, base + (index + 1) * frameMs - now());
    timer = scope.setTimeout(() => tick(false), delay);
  }

  function tickForInput() {
    if (callbacks.size === 0 || soonPending || (timer !== null && timerIsInput)) return;
    if (timer !== null) scope.clearTimeout(timer);
    timerIsInput = true;
    timer = scope.setTimeout(() => tick(true), 0);
  }

  function setFrameRate(fps) {
    const rate = Number(fps);
    if (!(rate > 0)) return;
    const ms = 1000 / Math.min(120, Math.max(1, rate));
    if (ms === frameMs) return;
    // The new grid starts at the last tick's grid point; the time given goes on from there.
    if (base !== null) base += index * frameMs;
    index = 0;
    frameMs = ms;
    if (timer !== null && !timerIsInput) {
      scope.clearTimeout(timer);
      timer = null;
      schedule();
    }
  }

  // The emulator's background ticks of a silent movie, while the page is hidden: each answer to its worker
  // waits hiddenTickMs (a frame's time is added by the worker).
  const stillHidden = () => scope.document !== undefined && scope.document.hidden === true;
  const silent = () => {
    const audio = scope.keloAudio;
    return audio !== undefined && audio !== null && typeof audio.sounding === "function" && !audio.sounding();
  };
  const NativeWorker = scope.Worker;
  if (typeof NativeWorker === "function") {
    const nativePost = NativeWorker.prototype.postMessage;
    const Worker = function (...args) {
      const worker = Reflect.construct(NativeWorker, args, new.target || Worker);
      worker.postMessage = function (message, ...rest) {
        if (message === kEmulatorLoop.backgroundAnswer && stillHidden() && silent()) {
          ++stats.heldAnswers;
          scope.setTimeout(() => nativePost.call(worker, message, ...rest), hiddenTickMs);
          return undefined;
        }
        return nativePost.call(worker, message, ...rest);
      };
      return worker;
    };
    Worker.prototype = NativeWorker.prototype;
    scope.Worker = Worker;
  }

  // A new grid whose first point has just passed: the next tick comes at once and advances the time given
  // by a frame, so that a new movie's first frame runs in it instead of a frame's time later, and its
  // timers count from it. The time given goes on from the last tick's, so it falls behind the real time
  // by the while since that tick; never by more than maxLagMs: the emulator's background ticks are given
  // the real time, and would advance the movie by the lag at once, and the ticks after them go back by as
  // much (the movie standing still until the lag had passed). tickSoon catches up with the real time.
  function restartGrid() {
    if (timer !== null && !timerIsInput) {
      scope.clearTimeout(timer);
      timer = null;
    }
    // The grid starts at the tick itself, so that a tick that comes late (a busy page) does not leave the
    // movie's first frame late on its own grid.
    if (base !== null) restartPending = true;
    schedule();
  }

  // The next tick comes at once instead of at the next grid point, and is given the real time: for the page,
  // whose new emulator instance is to take its first tick now, before its movie is there, so that the
  // time it is given may jump to the real time without a movie seeing it.
  // It runs as soon as the page's script has returned (a microtask), not in a later task: a switch between
  // scenes waits for it.
  function tickSoon() {
    if (callbacks.size === 0 || soonPending) return;
    if (timer !== null) scope.clearTimeout(timer);
    timer = null;
    timerIsInput = false;
    const run = () => {
      soonPending = false;
      if (timer !== null) {
        scope.clearTimeout(timer);
        timer = null;
      }
      if (base !== null) {
        const t = now();
        base = t;
        index = 0;
        clock = Math.max(clock, t);
      }
      tick(false);
    };
    if (typeof scope.queueMicrotask === "function") {
      soonPending = true;
      scope.queueMicrotask(run);
    } else {
      timer = scope.setTimeout(run, 0);
    }
  }

  const navigator = scope.navigator;
  if (navigator && typeof navigator[kEmulatorLoop.gamepads] === "function") {
    Object.defineProperty(navigator, kEmulatorLoop.gamepads, { configurable: true, value: () => [] });
  }

  scope.requestAnimationFrame = (callback) => {
    const id = nextId++;
    callbacks.set(id, callback);
    schedule();
    return id;
  };
  scope.cancelAnimationFrame = (id) => {
    callbacks.delete(id);
  };

  if (typeof scope.addEventListener === "function") {
    for (const type of ["pointerdown", "pointerup", "pointermove", "wheel", "keydown", "keyup"])
      scope.addEventListener(type, tickForInput, { capture: true, passive: true });
    scope.addEventListener(
      kEmulatorLoop.metadataEvent,
      (event) => {
        const element = event.target;
        let metadata = null;
        try {
          metadata = typeof element.ruffle === "function" ? element.ruffle().metadata : element.metadata;
        } catch (e) {
          metadata = null;
        }
        if (metadata) setFrameRate(metadata.frameRate);
        restartGrid();
      },
      { capture: true },
    );
  }

  return {
    nativeRequestAnimationFrame: native,
    setFrameRate,
    tickSoon,
    frameMs: () => frameMs,
    stats,
  };
}

if (typeof window === "object") {
  window.keloTicker = keloTickAtFrameRate(window);
} else if (typeof module === "object") {
  module.exports = { keloTickAtFrameRate, kEmulatorLoop };
}

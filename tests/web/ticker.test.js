// The ticker that runs the emulator's frames at the movie's frame rate, against a virtual clock and an
// emulator stand-in that advances its movie as the emulator does (a frame accumulator fed by the
// differences of the timestamps it is given); and the emulator facts the ticker relies on, against the
// pinned emulator's files.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { keloTickAtFrameRate, kEmulatorLoop } = require(path.join(process.env.KELO_PLAYER_WEB, "ticker.js"));

// A page scope with a virtual clock: timers fire `late(delay)` ms after they are due (never early). With
// `microtasks`, the scope has queueMicrotask, and its microtasks run when the script that queued them has
// returned: before the next timer (runUntil), or at runMicrotasks().
function virtualPage({ late = () => 0, microtasks = false } = {}) {
  let time = 1000;
  let timers = [];
  let nextTimer = 1;
  let queued = [];
  const runMicrotasks = () => {
    while (queued.length > 0) queued.shift()();
  };
  const listeners = new Map();
  const scope = {
    performance: { now: () => time },
    requestAnimationFrame: (f) => {
      throw new Error("the display's animation frames are not used for ticks");
    },
    setTimeout(f, delay = 0) {
      const id = nextTimer++;
      timers.push({ id, f, at: time + Math.max(0, delay) + late(delay) });
      return id;
    },
    clearTimeout(id) {
      timers = timers.filter((t) => t.id !== id);
    },
    addEventListener(type, f) {
      listeners.set(type, [...(listeners.get(type) || []), f]);
    },
  };
  if (microtasks) scope.queueMicrotask = (f) => queued.push(f);
  const page = {
    scope,
    now: () => time,
    pendingTimers: () => timers.length,
    runMicrotasks,
    // Runs the timers due up to `until`, in order.
    runUntil(until) {
      runMicrotasks();
      for (;;) {
        timers.sort((a, b) => a.at - b.at || a.id - b.id);
        if (timers.length === 0 || timers[0].at > until) break;
        const t = timers.shift();
        time = Math.max(time, t.at);
        t.f();
        runMicrotasks();
      }
      time = until;
    },
    dispatch(type, event = {}) {
      for (const f of listeners.get(type) || []) f(event);
    },
  };
  return page;
}

// The emulator's loop: each callback adds the time since the last to its accumulator, runs a frame for
// each whole frame time in it, draws when a frame ran or input asked for it, and asks for the next.
function emulator(page, fps) {
  const frameMs = 1000 / fps;
  const e = { frames: [], perTick: [], drawn: 0, last: null, accumulator: 0, wantsDraw: false };
  const tick = (timestamp) => {
    const dt = e.last === null ? 0 : timestamp - e.last;
    e.last = timestamp;
    e.accumulator += dt;
    let ran = 0;
    while (e.accumulator >= frameMs) {
      e.accumulator -= frameMs;
      e.frames.push(page.now());
      ++ran;
    }
    if (e.last !== null && dt !== 0) e.perTick.push(ran);
    if (ran > 0 || e.wantsDraw) ++e.drawn;
    e.wantsDraw = false;
    page.scope.requestAnimationFrame(tick);
  };
  page.scope.requestAnimationFrame(tick);
  return e;
}

test("frames keep their count and their times over minutes", () => {
  for (const fps of [24, 12, 30, 7]) {
    let seed = fps;
    const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / (1 << 24);
    const page = virtualPage({ late: () => 8 * random() }); // timers up to 8 ms late
    const ticker = keloTickAtFrameRate(page.scope);
    ticker.setFrameRate(fps);
    const movie = emulator(page, fps);
    const start = page.now();
    const minutes = 5;
    page.runUntil(start + minutes * 60000);
    const expected = minutes * 60 * fps;
    assert.ok(Math.abs(movie.frames.length - expected) <= 1, `${fps} fps: ${movie.frames.length} of ${expected}`);
    assert.deepEqual([...new Set(movie.perTick)], [1], `${fps} fps: one frame a tick`);
    // Each frame runs on its grid point, within the timers' lateness.
    const frameMs = 1000 / fps;
    const first = movie.frames[0];
    let worst = 0;
    movie.frames.forEach((t, i) => (worst = Math.max(worst, Math.abs(t - (first + i * frameMs)))));
    assert.ok(worst <= 9, `${fps} fps: ${worst.toFixed(2)} ms off the grid`);
    assert.equal(ticker.stats.ticks, movie.frames.length + 1, `${fps} fps: no tick without a frame`);
  }
});

test("a stalled page catches up by the frames passed, and keeps its grid", () => {
  const page = virtualPage();
  const ticker = keloTickAtFrameRate(page.scope);
  ticker.setFrameRate(24);
  const movie = emulator(page, 24);
  page.runUntil(page.now() + 1000);
  const before = movie.frames.length;
  // The page's thread held for 250 ms: the next tick comes late and runs the frames due.
  const timersOf = page.scope.setTimeout;
  page.scope.setTimeout = (f, delay) => timersOf(f, delay + 250);
  page.runUntil(page.now() + 100);
  page.scope.setTimeout = timersOf;
  page.runUntil(page.now() + 2000);
  const total = movie.frames.length;
  assert.ok(Math.abs(total - Math.round(3100 / (1000 / 24))) <= 1, `${total} frames in 3.1 s (${before} in 1 s)`);
  assert.ok(movie.perTick.some((n) => n > 1), "the late tick ran the frames it missed");
});

test("input gets a tick at once, in which no time passes", () => {
  const page = virtualPage();
  const ticker = keloTickAtFrameRate(page.scope);
  ticker.setFrameRate(12);
  const movie = emulator(page, 12);
  page.runUntil(page.now() + 500);
  const frames = movie.frames.length;
  const drawn = movie.drawn;
  movie.wantsDraw = true; // a hover the emulator answers by drawing
  page.dispatch("pointermove");
  page.dispatch("pointermove"); // one tick for both
  page.runUntil(page.now() + 5);
  assert.equal(movie.drawn, drawn + 1, "drawn within 5 ms of the input");
  assert.equal(movie.frames.length, frames, "no frame ran for it");
  assert.equal(ticker.stats.inputTicks, 1);
  page.runUntil(page.now() + 5000);
  assert.ok(Math.abs(movie.frames.length - frames - 60) <= 1, "the frames go on at their rate");
  assert.deepEqual([...new Set(movie.perTick)], [1]);
});

test("the movie's frame rate comes from the player element's metadata", () => {
  const page = virtualPage();
  const ticker = keloTickAtFrameRate(page.scope);
  assert.equal(ticker.frameMs(), 1000 / 24, "until a movie says otherwise");
  const element = { ruffle: () => ({ metadata: { frameRate: 12 } }) };
  page.dispatch(kEmulatorLoop.metadataEvent, { target: element });
  assert.equal(ticker.frameMs(), 1000 / 12);
  page.dispatch(kEmulatorLoop.metadataEvent, { target: { ruffle: () => ({ metadata: { frameRate: 0 } }) } });
  assert.equal(ticker.frameMs(), 1000 / 12, "no rate: the last one stays");
  page.dispatch(kEmulatorLoop.metadataEvent, { target: { metadata: { frameRate: 500 } } });
  assert.equal(ticker.frameMs(), 1000 / 120, "at most 120 ticks a second");
  // A new rate starts its grid from the last tick.
  ticker.setFrameRate(10);
  const movie = emulator(page, 10);
  page.runUntil(page.now() + 1000);
  ticker.setFrameRate(20);
  const emulator20 = movie.frames.length;
  page.runUntil(page.now() + 1000);
  assert.ok(emulator20 >= 9 && emulator20 <= 10, `${emulator20} frames at 10 fps`);
});

test("while the page is hidden, a silent movie's background ticks come about once a second", () => {
  const cases = [
    { name: "hidden, silent", hidden: true, sounding: false, held: true },
    { name: "hidden, may sound", hidden: true, sounding: true, held: false },
    { name: "shown, silent", hidden: false, sounding: false, held: false },
  ];
  for (const c of cases) {
    const page = virtualPage();
    const posted = []; // [time, message] reaching the worker
    page.scope.Worker = class {
      constructor(url) {
        this.url = url;
      }
      postMessage(message) {
        posted.push([page.now(), message]);
      }
    };
    page.scope.document = { hidden: c.hidden };
    page.scope.keloAudio = { sounding: () => c.sounding };
    const ticker = keloTickAtFrameRate(page.scope, { hiddenTickMs: 1000 });
    const worker = new page.scope.Worker("blob:tick");
    assert.ok(worker instanceof page.scope.Worker, c.name);
    assert.equal(worker.url, "blob:tick", c.name);
    const start = page.now();
    worker.postMessage(kEmulatorLoop.backgroundAnswer);
    worker.postMessage("other");
    page.runUntil(start + 999);
    const early = c.held ? [[start, "other"]] : [[start, kEmulatorLoop.backgroundAnswer], [start, "other"]];
    assert.deepEqual(posted, early, c.name);
    page.runUntil(start + 1000);
    if (c.held) assert.deepEqual(posted.at(-1), [start + 1000, kEmulatorLoop.backgroundAnswer], c.name);
    assert.equal(posted.length, 2, c.name);
    assert.equal(ticker.stats.heldAnswers, c.held ? 1 : 0, c.name);
  }
});

test("a new movie's metadata brings a tick at once that runs a frame, and the frames go on at its rate", () => {
  const page = virtualPage();
  keloTickAtFrameRate(page.scope);
  const first = emulator(page, 24);
  page.runUntil(page.now() + 1000 + 10); // 10 ms past a grid point: the next one is ≈ 32 ms away
  const before = first.last;
  const given = [];
  page.scope.requestAnimationFrame((t) => given.push([page.now(), t]));
  const at = page.now();
  page.dispatch(kEmulatorLoop.metadataEvent, { target: { metadata: { frameRate: 12 } } });
  page.runUntil(at);
  assert.equal(given.length, 1, "ticked at once");
  const advanced = given[0][1] - before;
  assert.ok(advanced >= 1000 / 12 && advanced < 1000 / 12 + 1, `advanced by a frame at 12 fps (${advanced} ms)`);
  const second = emulator(page, 12);
  page.runUntil(at + 2000);
  assert.ok(Math.abs(second.frames.length - 24) <= 1, `${second.frames.length} frames in 2 s at 12 fps`);
});

// An emulator instance's loop that notes [real time, time given] of each tick, until stopped.
function instance(page) {
  const ticks = [];
  let id = 0;
  const loop = (t) => {
    ticks.push([page.now(), t]);
    id = page.scope.requestAnimationFrame(loop);
  };
  id = page.scope.requestAnimationFrame(loop);
  return { ticks, stop: () => page.scope.cancelAnimationFrame(id) };
}

test("a new movie's first frame counts from its own tick, and the time given stays near the real time", () => {
  // The emulator's background ticks are given performance.now(); the ticker's must stay near it, or a movie
  // would jump ahead when the page is hidden and stand still when it is shown again.
  const maxLagMs = 250;
  for (const idleMs of [0, 50, 10000, 600000]) {
    for (const soon of [false, true]) {
      const what = `idle ${idleMs} ms${soon ? ", the new instance ticked at once" : ""}`;
      const page = virtualPage();
      const ticker = keloTickAtFrameRate(page.scope, { maxLagMs });
      const first = instance(page);
      page.runUntil(page.now() + 1000);
      first.stop(); // the stage is empty: no tick is asked for
      page.runUntil(page.now() + idleMs);
      // The next instance; when the page asks, its first tick comes at once, then its movie announces itself.
      const next = instance(page);
      if (soon) {
        ticker.tickSoon();
        page.runUntil(page.now());
        assert.equal(next.ticks.length, 1, `${what}: at once`);
        const [at, t] = next.ticks[0];
        assert.ok(at === page.now() && t >= at && t - at < 1, `${what}: at the real time (${t} at ${at})`);
        page.runUntil(page.now() + 30);
      }
      const ticked = next.ticks.length;
      page.dispatch(kEmulatorLoop.metadataEvent, { target: { metadata: { frameRate: 12 } } });
      page.runUntil(page.now() + 3000);
      const [[, before], [, frame1]] = [next.ticks[ticked - 1] || [0, first.ticks.at(-1)[1]], next.ticks[ticked]];
      if (soon) assert.ok(Math.abs(frame1 - before - 1000 / 12) < 0.01, `${what}: one frame to the first`);
      for (const [at, t] of [...first.ticks, ...next.ticks])
        assert.ok(Math.abs(t - at) <= maxLagMs + 1000 / 12 + 1, `${what}: given ${t.toFixed(1)} at ${at.toFixed(1)}`);
      for (let i = 1; i < next.ticks.length; ++i) assert.ok(next.ticks[i][1] >= next.ticks[i - 1][1], `${what}: back`);
    }
  }
});

test("tickSoon runs the callbacks asked for at once, with the real time", () => {
  const page = virtualPage();
  const ticker = keloTickAtFrameRate(page.scope);
  ticker.setFrameRate(4);
  const movie = emulator(page, 4);
  page.runUntil(page.now() + 1010); // 10 ms past a grid point: the next one is 240 ms away
  const given = [];
  page.scope.requestAnimationFrame((t) => given.push([page.now(), t]));
  const at = page.now();
  ticker.tickSoon();
  page.runUntil(at);
  assert.equal(given.length, 1, "at once");
  assert.ok(given[0][0] === at && given[0][1] >= at && given[0][1] - at < 1, `at the real time: ${given[0]}`);
  page.runUntil(at + 2000);
  assert.ok(Math.abs(movie.frames.length - 12) <= 1, `${movie.frames.length} frames in 3 s at 4 fps`);
  assert.ok(Math.max(...movie.perTick) === 1, "never two frames in a tick");
});

test("the tick asked for at once runs in a microtask, and what is asked for before it starts no timer", () => {
  // The page asks for the new instance's first tick while the emulator's loop runs; before the microtask
  // runs, the script goes on asking for callbacks, input comes and a movie announces its frame rate. The
  // tick runs them all, and from then on one timer drives the ticks, one a grid point.
  for (const meanwhile of ["frame", "metadata", "input"]) {
    const page = virtualPage({ microtasks: true });
    const ticker = keloTickAtFrameRate(page.scope);
    ticker.setFrameRate(4);
    const movie = emulator(page, 4);
    page.runUntil(page.now() + 1010); // 10 ms past a grid point
    const given = [];
    page.scope.requestAnimationFrame((t) => given.push(t));
    ticker.tickSoon();
    if (meanwhile === "frame") page.scope.requestAnimationFrame((t) => given.push(t));
    const metadata = { target: { metadata: { frameRate: 4 } } };
    if (meanwhile === "metadata") page.dispatch(kEmulatorLoop.metadataEvent, metadata);
    if (meanwhile === "input") page.dispatch("pointermove");
    assert.equal(page.pendingTimers(), 0, `${meanwhile}: no timer beside the owed tick`);
    const ticks = ticker.stats.ticks;
    page.runMicrotasks();
    assert.equal(ticker.stats.ticks, ticks + 1, `${meanwhile}: the owed tick ran`);
    assert.equal(given.length, meanwhile === "frame" ? 2 : 1, `${meanwhile}: it ran what was asked for`);
    assert.equal(page.pendingTimers(), 1, `${meanwhile}: one timer for the next tick`);
    const before = ticker.stats.ticks;
    const frames = movie.frames.length;
    page.runUntil(page.now() + 3000);
    // At most one tick more than the grid points in 3 s: the new grid's tick at once, for metadata.
    const ran = ticker.stats.ticks - before;
    assert.ok(ran >= 12 && ran <= 13, `${meanwhile}: ${ran} ticks in 3 s at 4 fps`);
    assert.ok(Math.abs(movie.frames.length - frames - 12) <= 1, `${meanwhile}: ${movie.frames.length - frames} frames`);
    assert.equal(page.pendingTimers(), 1, `${meanwhile}: still one timer`);
  }
});

test("the page reports no gamepads", () => {
  const page = virtualPage();
  let asked = 0;
  page.scope.navigator = { getGamepads: () => (++asked, [{ id: "pad" }]) };
  keloTickAtFrameRate(page.scope);
  assert.deepEqual(page.scope.navigator.getGamepads(), []);
  assert.equal(asked, 0, "the engine's own gamepad poll is never started");
});

test("a callback that throws does not stop the others, and cancelled callbacks do not run", () => {
  const page = virtualPage();
  keloTickAtFrameRate(page.scope);
  const ran = [];
  page.scope.requestAnimationFrame(() => {
    throw new Error("thrown on purpose");
  });
  const cancelled = page.scope.requestAnimationFrame(() => ran.push("cancelled"));
  page.scope.requestAnimationFrame(() => ran.push("second"));
  page.scope.cancelAnimationFrame(cancelled);
  const timersOf = page.scope.setTimeout;
  const thrown = [];
  page.scope.setTimeout = (f, delay) =>
    timersOf(() => {
      try {
        f();
      } catch (e) {
        thrown.push(e.message);
      }
    }, delay);
  page.runUntil(page.now() + 100);
  assert.deepEqual(ran, ["second"]);
  assert.deepEqual(thrown, ["thrown on purpose"]);
});

// The emulator facts the ticker relies on (kEmulatorLoop), read from the pinned emulator's own files: an
// update of the emulator fails here until they have been checked again.
test("the pinned emulator is the one the ticker was made for", () => {
  const dir = process.env.KELO_RUFFLE_DIR;
  assert.ok(dir, "KELO_RUFFLE_DIR names the emulator's files");
  const version = JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8")).version;
  assert.equal(version, kEmulatorLoop.version, "check kEmulatorLoop against this emulator version");
  const cores = fs.readdirSync(dir).filter((f) => /^core\.ruffle\..*\.js$/.test(f));
  assert.ok(cores.length > 0);
  for (const core of cores) {
    const code = fs.readFileSync(path.join(dir, core), "utf8");
    assert.match(code, /\.requestAnimationFrame\(/, `${core} ticks through requestAnimationFrame`);
    assert.match(code, /\.getGamepads\(\)/, `${core} reads the gamepads`);
  }
  const main = fs.readFileSync(path.join(dir, "ruffle.js"), "utf8");
  assert.ok(main.includes(`"${kEmulatorLoop.metadataEvent}"`), "the metadata event");
  assert.ok(main.includes("frameRate"), "the metadata's frame rate");
  assert.ok(main.includes("new Worker("), "the background tick's worker");
  assert.ok(main.includes(`self.postMessage("${kEmulatorLoop.backgroundTick}")`), "the worker's tick");
  assert.ok(main.includes(`.postMessage("${kEmulatorLoop.backgroundAnswer}")`), "the page's answer to it");
});

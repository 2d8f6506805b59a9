// The player page against a stand-in emulator: tables of event sequences (the host's messages, the
// emulator's events, fetches settling) and the reports the page sends back.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const web = process.env.KELO_PLAYER_WEB;
const { keloPlayerPage, keloPlayerLimits } = require(path.join(web, "player.js"));
const protocol = require(path.join(web, "protocol.js"));
const { keloConnect } = require(path.join(web, "transport.js"));

const BRIDGE = "kelo.bridge.ready";

// A page with a stand-in emulator, clock, timers and network. Fetches stay pending until settled.
function harness(extra = {}) {
  const sent = [];
  const fetchCounts = {}; // url -> how often the page fetched it
  const timers = [];
  const fetches = new Map(); // url -> {resolve, reject}
  const loads = []; // {options, resolve, reject}, pending
  const loaded = []; // the addresses handed to the emulator
  let clock = 0;
  const stage = new Set();
  const element = {
    style: {},
    onFSCommand: null,
    listeners: {},
    externalCalls: [],
    addEventListener(type, f) {
      this.listeners[type] = f;
    },
    remove() {
      stage.delete(this);
    },
    ruffle() {
      return {
        load: (options) =>
          new Promise((resolve, reject) => {
            loaded.push(options.url);
            loads.push({ options, resolve, reject });
          }),
        callExternalInterface: (...args) => element.externalCalls.push(args),
      };
    },
  };
  const focused = []; // "keyboard <url>" and "first button <url>", as the page asked, with the movie handed last
  const env = {
    focus: () => focused.push("keyboard " + loaded.at(-1)),
    focusFirstButton: () => focused.push("first button " + loaded.at(-1)),
    send: (m) => sent.push(m),
    createPlayer: () => element,
    ruffleLoaded: true,
    stage: { append: (e) => stage.add(e), contains: (e) => stage.has(e) },
    fetch: (url) => {
      const key = typeof url === "string" ? url : url.url;
      fetchCounts[key] = (fetchCounts[key] || 0) + 1;
      return new Promise((resolve, reject) => fetches.set(key, { resolve, reject }));
    },
    resolve: (url) => url,
    setTimeout: (f, ms) => timers.push({ at: clock + ms, f }),
    setInterval: () => {},
    requestAnimationFrame: (f) => timers.push({ at: clock, f }),
    now: () => clock,
    visible: () => true,
    ...extra,
  };
  const page = keloPlayerPage(env);
  const flush = () => new Promise((r) => setImmediate(r));
  const h = {
    page,
    sent,
    focused,
    element,
    loads,
    loaded,
    stage,
    fetches,
    fetchCounts,
    // Runs the timers due by now, then lets promises settle.
    async tick(ms = 0) {
      clock += ms;
      for (;;) {
        await flush();
        const due = timers.filter((t) => t.at <= clock);
        if (due.length === 0) break;
        for (const t of due) timers.splice(timers.indexOf(t), 1);
        for (const t of due) t.f();
      }
    },
    kinds: () => sent.map((m) => m.kind + (m.id !== undefined ? " " + m.id : "")),
  };
  return h;
}

const load = (id, bridged = true) => ({
  kind: "load",
  id,
  url: `kelo-player://app/movie/${id}.swf`,
  config: "{}",
  readyCommand: BRIDGE,
  bridged,
  silent: false,
});
const url = (id) => `kelo-player://app/movie/${id}.swf`;

// The steps a sequence is made of.
const steps = {
  host: (h, message) => h.page.receive(message),
  served: (h, id) => h.fetches.get(url(id)).resolve({ ok: true, clone() { return this; } }),
  notFound: (h, id) => h.fetches.get(url(id)).reject(new Error("not found")),
  built: (h) => h.loads.shift().resolve(),
  failed: (h) => h.loads.shift().reject(new Error("broken")),
  command: (h, [command, args]) => h.element.onFSCommand(command, args),
  frame: (h) => h.element.listeners.loadeddata(),
  wait: async (h, ms) => h.tick(ms),
};

async function run(sequence) {
  const h = harness();
  for (const [step, arg] of sequence) {
    await steps[step](h, arg);
    await h.tick();
  }
  return h;
}

test("load queue, bridge states and stale movies", async () => {
  const cases = [
    {
      name: "a bridged movie goes live, then shows",
      seq: [["host", load(1)], ["served", 1], ["built"], ["command", [BRIDGE, "true"]]],
      reports: ["bridge 1", "shown 1"],
      state: { id: 1, bridge: "live", queued: 0, shown: true },
    },
    {
      name: "variables set before the bridge is live are replayed in order",
      seq: [
        ["host", load(1)],
        ["host", { kind: "setVariable", id: 1, name: "a", value: "1" }],
        ["host", { kind: "setVariable", id: 1, name: "b", value: "2" }],
        ["served", 1], ["built"], ["command", [BRIDGE, "true"]],
        ["host", { kind: "setVariable", id: 1, name: "c", value: "3" }],
      ],
      calls: [["SetVariable", "a", "=1"], ["SetVariable", "b", "=2"], ["SetVariable", "c", "=3"]],
      reports: ["bridge 1", "shown 1"],
    },
    {
      name: "a bridge that cannot be drops the variables",
      seq: [["host", load(1)], ["host", { kind: "setVariable", id: 1, name: "a", value: "1" }], ["served", 1],
            ["built"], ["command", [BRIDGE, "false"]], ["host", { kind: "setVariable", id: 1, name: "b", value: "2" }]],
      calls: [],
      reports: ["bridge 1", "shown 1"],
      state: { id: 1, bridge: "none", queued: 0, shown: true },
    },
    {
      name: "a movie without the bridge shows at its first frame",
      seq: [["host", load(1, false)], ["served", 1], ["built"], ["frame"]],
      reports: ["shown 1"],
      state: { id: 1, bridge: "none", queued: 0, shown: true },
    },
    {
      name: "a movie replaced before it came never reaches the emulator",
      seq: [["host", load(1)], ["host", load(2)], ["notFound", 1], ["served", 2], ["built"], ["command", [BRIDGE, "true"]]],
      loaded: [url(2)],
      reports: ["bridge 2", "shown 2"],
    },
    {
      name: "a movie replaced while it is built: the next one follows when it is done",
      seq: [["host", load(1)], ["served", 1], ["host", load(2)], ["served", 2], ["built"], ["built"],
            ["command", [BRIDGE, "true"]]],
      loaded: [url(1), url(2)],
      reports: ["bridge 2", "shown 2"],
    },
    {
      name: "a replaced movie's commands and the stale id's variables are dropped",
      seq: [["host", load(1)], ["served", 1], ["host", load(2)], ["command", ["NextBtn", ""]],
            ["host", { kind: "setVariable", id: 1, name: "a", value: "1" }]],
      reports: [],
      state: { id: 2, bridge: "waiting", queued: 0, shown: false },
    },
    {
      name: "a blank while the movie is built empties the stage when it is done",
      seq: [["host", load(1)], ["served", 1], ["host", { kind: "blank" }], ["built"], ["command", [BRIDGE, "true"]]],
      reports: [],
      state: null,
      empty: true,
    },
    {
      name: "an emulator that fails to load reports it",
      seq: [["host", load(1)], ["served", 1], ["failed"]],
      reports: ["error 1"],
    },
    {
      name: "a replaced movie's failure is not reported",
      seq: [["host", load(1)], ["served", 1], ["host", load(2)], ["failed"]],
      reports: [],
    },
    {
      name: "commands arrive in order with their arguments",
      seq: [["host", load(1)], ["served", 1], ["built"], ["command", ["A", "1"]], ["command", ["B", "2"]]],
      reports: ["fscommand 1", "fscommand 1"],
      commands: [["A", "1"], ["B", "2"]],
    },
    {
      name: "an unknown message is ignored",
      seq: [["host", { kind: "future" }], ["host", load(1)], ["served", 1], ["built"], ["frame"]],
      reports: [],
    },
  ];
  for (const c of cases) {
    const h = await run(c.seq);
    const reports = h.kinds().filter((k) => !k.startsWith("alive") && !k.startsWith("timing"));
    assert.deepEqual(reports, c.reports, c.name);
    if ("state" in c) assert.deepEqual(h.page.state(), c.state, c.name);
    if (c.calls) assert.deepEqual(h.element.externalCalls, c.calls, c.name);
    if (c.loaded) assert.deepEqual(h.loaded, c.loaded, c.name);
    if (c.empty) assert.equal(h.stage.size, 0, c.name);
    if (c.commands) {
      assert.deepEqual(h.sent.filter((m) => m.kind === "fscommand").map((m) => [m.command, m.args]), c.commands, c.name);
    }
  }
});

test("the keyboard goes to each new instance at once, and its first button takes the focus once it is painted", async () => {
  const keyboard = (id) => "keyboard " + url(id);
  const first = (id) => "first button " + url(id);
  // built: what the page has asked for once the instance is built (before its first frame, so that no key
  // pressed as the scene appears is lost); painted: after what follows.
  const cases = [
    {
      name: "a bridged movie",
      seq: [["host", load(1)], ["served", 1], ["built"]],
      built: [keyboard(1)],
      then: [["command", [BRIDGE, "true"]]],
      painted: [keyboard(1), first(1)],
    },
    {
      name: "a movie without the bridge, at its first frame",
      seq: [["host", load(1, false)], ["served", 1], ["built"]],
      built: [keyboard(1)],
      then: [["frame"]],
      painted: [keyboard(1), first(1)],
    },
    {
      name: "every movie anew",
      seq: [["host", load(1)], ["served", 1], ["built"], ["command", [BRIDGE, "true"]], ["host", load(2)], ["served", 2],
            ["built"]],
      built: [keyboard(1), first(1), keyboard(2)],
      then: [["command", [BRIDGE, "true"]]],
      painted: [keyboard(1), first(1), keyboard(2), first(2)],
    },
    {
      name: "a movie replaced while it is built is given nothing",
      seq: [["host", load(1)], ["served", 1], ["host", load(2)], ["served", 2], ["built"]],
      built: [],
      then: [["built"], ["command", [BRIDGE, "true"]]],
      painted: [keyboard(2), first(2)],
    },
    {
      name: "a blank before the first frame",
      seq: [["host", load(1)], ["served", 1], ["built"]],
      built: [keyboard(1)],
      then: [["host", { kind: "blank" }], ["command", [BRIDGE, "true"]]],
      painted: [keyboard(1)],
    },
    {
      name: "a failed load",
      seq: [["host", load(1)], ["served", 1], ["failed"]],
      built: [],
      then: [],
      painted: [],
    },
  ];
  for (const c of cases) {
    const h = await run(c.seq);
    assert.deepEqual(h.focused, c.built, c.name + ": built");
    for (const [step, arg] of c.then) {
      await steps[step](h, arg);
      await h.tick();
    }
    assert.deepEqual(h.focused, c.painted, c.name + ": painted");
  }
});

test("the program's focus gives the keyboard back, and the focus frame to a movie on screen", async () => {
  const keyboard = (id) => "keyboard " + url(id);
  const first = (id) => "first button " + url(id);
  const focus = ["host", { kind: "focus" }];
  const shown = [["host", load(1)], ["served", 1], ["built"], ["command", [BRIDGE, "true"]]];
  // What the page asks of the emulator for the focus messages at the end of each sequence.
  const cases = [
    {
      name: "a movie on screen, focused again and again",
      seq: [...shown, focus, focus],
      asked: [keyboard(1), first(1), keyboard(1), first(1)],
    },
    {
      name: "a movie not yet shown: its frame comes with its first frame",
      seq: [["host", load(1)], ["served", 1], ["built"], focus],
      asked: [keyboard(1)],
    },
    { name: "a movie still being fetched", seq: [["host", load(1)], focus], asked: [] },
    { name: "a blank stage", seq: [...shown, ["host", { kind: "blank" }], focus], asked: [] },
    {
      name: "the notice",
      seq: [...shown, ["host", { kind: "notice", heading: "", details: "", loading: false, closeButton: true }], focus],
      asked: [],
    },
    { name: "before any movie", seq: [focus], asked: [] },
  ];
  for (const c of cases) {
    const h = harness();
    let before = 0;
    for (const [i, [step, arg]] of c.seq.entries()) {
      if (i === c.seq.findIndex((s) => s === focus)) before = h.focused.length;
      await steps[step](h, arg);
      await h.tick();
    }
    assert.deepEqual(h.focused.slice(before), c.asked, c.name);
  }
});

test("the emulator is handed only the movies that are current when they come", async () => {
  const h = harness();
  await steps.host(h, load(1));
  await steps.host(h, load(2));
  await steps.host(h, load(3));
  await steps.notFound(h, 1);
  await steps.notFound(h, 2);
  await steps.served(h, 3);
  await h.tick();
  assert.deepEqual(h.loaded, [url(3)]);
  // The emulator's own fetch of the movie is answered from the page's, once.
  const answer = await h.page.fetch(url(3));
  assert.equal(answer.ok, true);
  h.page.fetch(url(3));
  assert.ok(h.fetches.has(url(3)), "a second fetch goes to the host");
});

test("the emulator's own fetch of its movie is answered only after the emulator's loop has ticked", async () => {
  // A new emulator instance's first tick advances it by the page's age: it must come before the movie.
  const ticks = []; // the callbacks waiting for the emulator's next tick
  const h = harness({ emulatorTick: (f) => ticks.push(f) });
  for (const [step, arg] of [["host", load(1)], ["served", 1], ["built"]]) {
    await steps[step](h, arg);
    await h.tick();
  }
  let answer = null;
  h.page.fetch(url(1)).then((r) => (answer = r));
  await h.tick(100);
  assert.equal(answer, null, "held while the emulator has not ticked");
  assert.equal(ticks.length, 1);
  ticks.shift()();
  await h.tick();
  assert.equal(answer && answer.ok, true, "answered after its tick");
  // The fonts are not held: they are read before the instance exists.
  const font = "kelo-player://app/fonts/DejaVuSans.ttf";
  const withFonts = harness({ emulatorTick: (f) => ticks.push(f) });
  await steps.host(withFonts, { ...load(2), config: JSON.stringify({ fontSources: [font] }) });
  withFonts.fetches.get(font).resolve({ ok: true, clone() { return this; } });
  let fontAnswer = null;
  withFonts.page.fetch(font).then((r) => (fontAnswer = r));
  await withFonts.tick();
  assert.equal(fontAnswer && fontAnswer.ok, true);
  assert.equal(ticks.length, 0);
});

test("the stage is unseen from a movie's hand-over to the emulator until its first frame runs", async () => {
  const cases = [
    { name: "bridged", id: 1, bridged: true, first: ["command", [BRIDGE, "true"]] },
    { name: "without the bridge", id: 1, bridged: false, first: ["frame"] },
  ];
  for (const c of cases) {
    const h = harness();
    const opacity = [];
    for (const step of [["host", load(c.id, c.bridged)], ["served", c.id], ["built"], c.first]) {
      await steps[step[0]](h, step[1]);
      await h.tick();
      opacity.push(h.element.style.opacity);
    }
    assert.deepEqual(opacity, [undefined, "0", "0", ""], c.name);
  }
});

test("the device fonts are fetched once, and every instance is answered with their bytes", async () => {
  const font = "kelo-player://app/fonts/DejaVuSans.ttf";
  const withFont = (id) => Object.assign(load(id), { config: JSON.stringify({ fontSources: [font] }) });
  const cases = [
    { name: "read once", Response, answer: (h) => h.fetches.get(font).resolve(new Response(Uint8Array.from([1, 2, 3]))) },
    { name: "without Response, clones", answer: (h) => h.fetches.get(font).resolve(new Response(Uint8Array.from([1, 2, 3]))) },
  ];
  for (const c of cases) {
    const h = harness(c.Response ? { Response: c.Response } : {});
    await steps.host(h, withFont(1));
    c.answer(h);
    await h.tick();
    const read = async () => [...new Uint8Array(await (await h.page.fetch(font)).arrayBuffer())];
    const answers = [await read(), await read()];
    await steps.host(h, withFont(2));
    answers.push(await read());
    assert.deepEqual(answers, [[1, 2, 3], [1, 2, 3], [1, 2, 3]], c.name);
    assert.equal(h.fetchCounts[font], 1, c.name);
  }
});

test("after a movie is shown, the page reports when it took each step of it, in order", async () => {
  const cases = [
    { name: "with the bridge", seq: [["host", load(1)], ["wait", 5], ["served", 1], ["wait", 7], ["built"],
                                     ["wait", 3], ["command", [BRIDGE, "true"]]],
      marks: [["received", 0], ["fetched", 5], ["built", 12], ["first", 15], ["rendering", 15], ["painted", 15]] },
    { name: "without it", seq: [["host", load(1, false)], ["wait", 5], ["served", 1], ["wait", 7], ["built"],
                                ["wait", 3], ["frame"]],
      marks: [["received", 0], ["fetched", 5], ["built", 12], ["metadata", 15], ["first", 15], ["rendering", 15],
              ["painted", 15]] },
  ];
  for (const c of cases) {
    const h = await run(c.seq);
    const kinds = h.kinds().filter((k) => !k.startsWith("alive") && !k.startsWith("bridge"));
    assert.deepEqual(kinds, ["shown 1", "timing 1"], c.name);
    const marks = h.sent.find((m) => m.kind === "timing").marks.split(" ").map((m) => m.split("="));
    assert.deepEqual(marks.map(([step, t]) => [step, Number(t)]), c.marks, c.name);
  }
});

test("fscommands are cut and rate-limited before they cross", async () => {
  const h = await run([["host", load(1)], ["served", 1], ["built"]]);
  const huge = "x".repeat(16 * 1024 * 1024);
  for (let i = 0; i < 100; ++i) h.element.onFSCommand("Flood", huge);
  h.element.onFSCommand("Exit", "");
  await h.tick();
  const commands = h.sent.filter((m) => m.kind === "fscommand");
  assert.equal(commands.filter((m) => m.command === "Flood").length, keloPlayerLimits.maxCommands);
  assert.ok(commands.every((m) => m.args.length <= keloPlayerLimits.maxArgsLength));
  assert.deepEqual(commands.at(-1), { kind: "fscommand", id: 1, command: "Exit", args: "" }, "Exit passes the flood");
  assert.deepEqual(h.sent.filter((m) => m.kind === "dropped"), []);
  await h.tick(keloPlayerLimits.commandWindowMs);
  assert.deepEqual(h.sent.filter((m) => m.kind === "dropped"), [{ kind: "dropped", id: 1, count: 90 }]);
  // A new window has a new budget.
  h.element.onFSCommand("Flood", "");
  assert.equal(h.sent.at(-1).kind, "fscommand");
});

test("the addresses a movie opens are passed on at most 3 a second and 10 a minute, each at most 2,048 long", async () => {
  const base = "https://example.org/";
  const long = (n) => base + "x".repeat(n - base.length);
  // Each case: the opens, [ms after the start, address], and the addresses passed on.
  const cases = [
    { name: "a burst: the first three", opens: [0, 0, 0, 0, 10, 999].map((t, i) => [t, base + i]), passed: [0, 1, 2] },
    {
      name: "three a second, up to ten a minute",
      opens: Array.from({ length: 40 }, (_, i) => [i * 250, base + i]),
      passed: [0, 1, 2, 4, 5, 6, 8, 9, 10, 12],
    },
    {
      name: "ten in any minute (a sliding one)",
      opens: [...Array.from({ length: 12 }, (_, i) => [i * 1000, base + i]), [60000, base + 12], [60001, base + 13], [61000, base + 14]],
      passed: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 14],
    },
    {
      name: "2,048 characters pass, longer ones never count",
      opens: [[0, long(2049)], [0, long(120 * 1024)], [0, long(2048)], [1, "https://["], [2, base + "after"]],
      passed: [2, 4],
    },
  ];
  for (const c of cases) {
    const resolve = (u) => {
      if (u.includes("[")) throw new TypeError("Invalid URL");
      return u;
    };
    const h = harness({ resolve });
    let at = 0;
    for (const [t, address] of c.opens) {
      await h.tick(t - at);
      at = t;
      assert.equal(h.page.open(address), null, c.name);
    }
    const passed = h.sent.filter((m) => m.kind === "navigate").map((m) => m.url);
    assert.deepEqual(passed, c.passed.map((i) => c.opens[i][1]), c.name);
  }
});

test("the page reports ready and beats", async () => {
  const h = harness();
  h.page.start();
  assert.deepEqual(h.sent, [{ kind: "ready", ruffle: true }, { kind: "alive", visible: true }]);
});

test("the page reports its sound output's state at the first beat and when it changes", () => {
  let state = "suspended";
  const beats = [];
  const audio = { prepare() {}, rest() {}, wake() {}, state: () => state };
  const h = harness({ audio, setInterval: (f) => beats.push(f) });
  h.page.start();
  beats[0]();
  state = "running";
  beats[0]();
  beats[0]();
  assert.deepEqual(h.sent.filter((m) => m.kind === "audio"), [
    { kind: "audio", state: "suspended" },
    { kind: "audio", state: "running" },
  ]);
  for (const m of h.sent) assert.ok(protocol.toHost[m.kind], m.kind);
});

test("every message the page sends is in the protocol with its fields", async () => {
  const h = await run([["host", load(1)], ["served", 1], ["built"], ["command", [BRIDGE, "true"]],
                       ["command", ["A", "b"]], ["wait", 0]]);
  h.page.start();
  h.page.open("http://example.org/");
  h.page.closeRequested();
  for (const m of h.sent) {
    const fields = protocol.toHost[m.kind];
    assert.ok(fields, m.kind);
    assert.deepEqual(Object.keys(m).filter((k) => k !== "kind").sort(), Object.keys(fields).sort(), m.kind);
    for (const [name, type] of Object.entries(fields)) assert.equal(typeof m[name], type, `${m.kind}.${name}`);
  }
});

test("the transport speaks to either host as JSON", () => {
  const cases = [
    {
      name: "WebKit",
      scope: () => {
        const posted = [];
        return { posted, webkit: { messageHandlers: { kelo: { postMessage: (m) => posted.push(JSON.parse(m)) } } } };
      },
      deliver: (scope, message) => scope.keloReceive(JSON.stringify(message)),
    },
    {
      name: "WebView2",
      scope: () => {
        const posted = [];
        const listeners = [];
        return {
          posted,
          listeners,
          chrome: { webview: { postMessage: (m) => posted.push(m), addEventListener: (t, f) => listeners.push(f) } },
        };
      },
      deliver: (scope, message) => scope.listeners.forEach((f) => f({ data: message })),
    },
  ];
  for (const c of cases) {
    const scope = c.scope();
    const transport = keloConnect(scope, protocol);
    const received = [];
    transport.listen((m) => received.push(m));
    transport.send({ kind: "ready", ruffle: true });
    c.deliver(scope, { kind: "blank" });
    assert.deepEqual(scope.posted, [{ kind: "ready", ruffle: true }], c.name);
    assert.deepEqual(received, [{ kind: "blank" }], c.name);
  }
  assert.throws(() => keloConnect({}, protocol));
});

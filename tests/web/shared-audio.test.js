// The audio context that the player page shares between movies, against a stand-in for the Web Audio API
// that records what each movie's audio is connected to and what the context was asked to do.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { keloShareAudioContext } = require(path.join(process.env.KELO_PLAYER_WEB, "shared-audio.js"));

const REST_DELAY_MS = 60000;

function fakeWebAudio({ settles = true } = {}) {
  const made = [];
  const settle = (change) => {
    if (!settles) return new Promise(() => {});
    change();
    return Promise.resolve();
  };
  class FakeGain {
    constructor(context) {
      this.context = context;
      this.target = null;
    }
    connect(node) {
      this.target = node;
    }
    disconnect() {
      this.target = null;
    }
  }
  class FakeAudioContext {
    constructor(options) {
      this.options = options;
      this.state = "running";
      this.destination = { kind: "speakers" };
      this.onstatechange = null;
      this.calls = [];
      made.push(this);
    }
    createGain() {
      return new FakeGain(this);
    }
    createBuffer(channels) {
      return { owner: this, channels };
    }
    createBufferSource() {
      this.calls.push("source");
      return { owner: this };
    }
    // As in a browser, the state changes once the output has stopped or started, which may take long:
    // `settles` false leaves the promises pending.
    suspend() {
      this.calls.push("suspend");
      return settle(() => (this.state = "suspended"));
    }
    resume() {
      this.calls.push("resume");
      return settle(() => (this.state = "running"));
    }
    close() {
      this.calls.push("close");
      this.state = "closed";
      return Promise.resolve();
    }
  }
  const scope = {
    AudioContext: FakeAudioContext,
    setTimeout: (...a) => setTimeout(...a),
    clearTimeout: (t) => clearTimeout(t),
  };
  const audio = keloShareAudioContext(scope, REST_DELAY_MS);
  return { scope, audio, made, FakeAudioContext };
}

test("movies in turn share one context, and a replaced movie is cut off from the speakers", async () => {
  const { scope, made, FakeAudioContext } = fakeWebAudio();
  const first = new scope.AudioContext({ sampleRate: 44100 });
  const firstOut = first.destination;
  assert.equal(firstOut.target, made[0].destination);
  assert.ok(first instanceof FakeAudioContext);
  assert.equal(first.createBuffer(2).owner, made[0], "methods run on the real context");

  await first.close();
  const second = new scope.AudioContext({ sampleRate: 44100 });
  assert.equal(made.length, 1);
  assert.equal(firstOut.target, null, "the closed movie's output is disconnected");
  assert.equal(second.destination.target, made[0].destination);
  assert.notEqual(second.destination, firstOut);
  assert.equal(first.state, "closed");
  assert.equal(second.state, "running");
  assert.deepEqual(made[0].calls, [], "the shared context itself was neither closed nor suspended");
});

test("a closed movie can no longer suspend, resume or watch the shared context", async () => {
  const { scope, made } = fakeWebAudio();
  const first = new scope.AudioContext();
  const handler = () => {};
  first.onstatechange = handler;
  assert.equal(made[0].onstatechange, handler);
  await first.close();
  assert.equal(made[0].onstatechange, null);
  await first.suspend();
  await first.resume();
  first.onstatechange = handler;
  assert.equal(made[0].onstatechange, null);
  assert.deepEqual(made[0].calls, []);

  const second = new scope.AudioContext();
  await second.suspend();
  assert.equal(second.state, "suspended");
  await second.resume();
  assert.deepEqual(made[0].calls, ["suspend", "resume"]);
});

test("the context rests only when the stage stays empty, and a movie never finds it waiting", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { scope, audio, made } = fakeWebAudio();
  audio.rest(); // nothing made yet
  t.mock.timers.tick(REST_DELAY_MS);
  assert.equal(made.length, 0);
  audio.prepare();
  audio.prepare();
  assert.equal(made.length, 1, "made once, ahead of the first movie");
  const first = new scope.AudioContext({ sampleRate: 44100 }); // what the emulator asks for
  assert.equal(made.length, 1, "the first movie gets the prepared context");
  audio.rest();
  t.mock.timers.tick(REST_DELAY_MS);
  assert.deepEqual(made[0].calls, [], "not while a movie is open");

  // The program empties the stage right before each new movie: nothing is suspended or resumed then.
  await first.close();
  audio.rest();
  t.mock.timers.tick(REST_DELAY_MS - 1);
  audio.wake();
  const second = new scope.AudioContext({ sampleRate: 44100 });
  t.mock.timers.tick(REST_DELAY_MS);
  assert.deepEqual(made[0].calls, []);

  // An empty stage that stays empty suspends the context once; the next movie resumes it.
  await second.close();
  audio.rest();
  audio.rest();
  t.mock.timers.tick(REST_DELAY_MS);
  t.mock.timers.tick(REST_DELAY_MS);
  assert.deepEqual(made[0].calls, ["suspend"]);
  audio.wake();
  audio.wake();
  assert.deepEqual(made[0].calls, ["suspend", "resume"]);
  audio.rest();
  t.mock.timers.tick(REST_DELAY_MS);
  new scope.AudioContext({ sampleRate: 44100 }); // built without a wake first
  assert.deepEqual(made[0].calls, ["suspend", "resume", "suspend", "resume"]);
});

test("a movie's view reports a running context unless the movie suspended it itself", async () => {
  const { scope, made } = fakeWebAudio();
  const view = new scope.AudioContext();
  made[0].state = "suspended"; // no sound output yet, or the page rests it
  assert.equal(view.state, "running");
  await view.suspend();
  assert.equal(view.state, "suspended");
  await view.resume();
  made[0].state = "suspended";
  assert.equal(view.state, "running");
  await view.close();
  assert.equal(view.state, "closed");
});

test("other options, or a context closed from outside, get a context of their own", async () => {
  const { scope, made } = fakeWebAudio();
  const a = new scope.AudioContext({ sampleRate: 44100, latencyHint: "interactive" });
  await a.close();
  new scope.AudioContext({ latencyHint: "interactive", sampleRate: 44100 }); // same options, other order
  assert.equal(made.length, 1);
  new scope.AudioContext({ sampleRate: 48000 });
  assert.equal(made.length, 2);
  assert.deepEqual(made[0].calls, ["close"], "the previous shared context is released");
  await made[1].close();
  const c = new scope.AudioContext({ sampleRate: 48000 });
  assert.equal(made.length, 3);
  assert.equal(c.destination.target, made[2].destination);
});

test("a page without Web Audio is left as it is", () => {
  const scope = {};
  const audio = keloShareAudioContext(scope);
  audio.prepare();
  audio.rest();
  audio.wake();
  assert.equal(scope.AudioContext, undefined);
});

test("the shared context is made at the emulator's rate, once", () => {
  const { scope, audio, made } = fakeWebAudio();
  audio.prepare();
  assert.deepEqual({ ...made[0].options }, { sampleRate: 44100 });
  new scope.AudioContext({ sampleRate: 44100 });
  assert.equal(made.length, 1, "the emulator's context is the prepared one");
  assert.deepEqual(made[0].calls, []);
});

test("a silent movie plays with the output suspended, a movie that may sound with it running", async () => {
  const { scope, audio, made } = fakeWebAudio();
  audio.prepare();
  const shared = made[0];

  audio.wake(false); // the program's silent movie is being built
  assert.deepEqual(shared.calls, ["suspend"]);
  const silent = new scope.AudioContext({ sampleRate: 44100 });
  assert.equal(silent.state, "running", "the emulator never waits for the output");
  await silent.resume(); // the emulator's own resume leaves the output suspended
  assert.deepEqual(shared.calls, ["suspend"]);
  assert.equal(shared.state, "suspended");
  assert.equal(audio.sounding(), false);

  // Replaced by another silent movie, and then by one that may sound: resumed as its load starts.
  await silent.close();
  audio.wake(false);
  const silentToo = new scope.AudioContext({ sampleRate: 44100 });
  assert.deepEqual(shared.calls, ["suspend"]);
  await silentToo.close();
  audio.wake(true);
  assert.deepEqual(shared.calls, ["suspend", "resume"]);
  const tone = new scope.AudioContext({ sampleRate: 44100 });
  tone.createBufferSource();
  await tone.resume(); // the emulator's own resume of the running output is not passed on
  assert.deepEqual(shared.calls, ["suspend", "resume", "source"]);
  assert.equal(shared.state, "running");
  // An output that the browser stopped (no sound device yet, its autoplay rule) is resumed by the movie.
  shared.state = "suspended";
  await tone.resume();
  assert.deepEqual(shared.calls, ["suspend", "resume", "source", "resume"]);
  assert.equal(shared.state, "running");

  // The emulator's mixer queues buffers for a silent movie too: the output stays suspended.
  await tone.close();
  audio.wake(false);
  const quiet = new scope.AudioContext({ sampleRate: 44100 });
  quiet.createBufferSource();
  await quiet.resume();
  assert.equal(shared.state, "suspended");
  assert.deepEqual(shared.calls.slice(-2), ["suspend", "source"]);
  await quiet.close();

  // A load without the flag, as from a program that does not judge movies, may sound.
  audio.wake(false);
  audio.wake();
  assert.equal(shared.state, "running");
});

test("suspending and resuming never wait for the output", () => {
  const { scope, audio, made } = fakeWebAudio({ settles: false });
  audio.prepare();
  audio.wake(false);
  const silent = new scope.AudioContext({ sampleRate: 44100 });
  assert.equal(silent.state, "running");
  audio.wake(false); // asked once, however long the output takes
  audio.wake(true);
  audio.wake(true);
  assert.deepEqual(made[0].calls, ["suspend", "resume"]);
});

test("the state is the shared context's own, whatever a movie's view says, and none before there is one", async () => {
  const { scope, audio, made } = fakeWebAudio();
  assert.equal(audio.state(), "none");
  audio.prepare();
  assert.equal(audio.state(), "running");
  // A silent movie's view reads "running" while the page holds the shared context suspended.
  audio.wake(false);
  const view = new scope.AudioContext({ sampleRate: 44100 });
  await Promise.resolve();
  assert.equal(made[0].state, "suspended");
  assert.equal(view.state, "running");
  assert.equal(audio.state(), "suspended");
  assert.equal(keloShareAudioContext({}).state(), "none", "a page without Web Audio");
});

// What the live region says: each phrase of a scene's text variables, and a countdown at its start, every
// whole minute and in its last ten seconds.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { keloAnnouncer, keloHinter, keloHintMs } = require(path.join(process.env.KELO_PLAYER_WEB, "notice.js"));

const countdown = (left) =>
  `\r5 минут(ы) пауза между минипроцедурами. Расслабьтесь. До начала следующей минипроцедуры осталось ${left} сек.`;

test("what is heard", () => {
  const cases = [
    {
      name: "each phrase",
      sets: [["delphivartext", "Вдох"], ["delphivartext", "Выдох"], ["delphivartext", "Вдох"]],
      heard: ["Вдох", "Выдох", "Вдох"],
    },
    {
      name: "the same text again is not heard again",
      sets: [["delphivartext", "Вдох"], ["delphivartext", "Вдох"]],
      heard: ["Вдох"],
    },
    {
      name: "a countdown: its start, every minute and the last ten seconds",
      sets: Array.from({ length: 300 }, (_, i) => ["delphivartext", countdown(300 - i)]),
      heard: [300, 240, 180, 120, 60, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1].map((n) => countdown(n).trim()),
    },
    {
      name: "the version banner, in any case of its name",
      sets: [["VersionText", "Версия 2.7"], ["_root.versiontext", "Версия 2.8"]],
      heard: ["Версия 2.7", "Версия 2.8"],
    },
    {
      name: "other variables and empty texts are not heard",
      sets: [["other", "x"], ["delphivartext", ""], ["delphivartext", "  "]],
      heard: [],
    },
    {
      name: "a phrase after a countdown starts anew",
      sets: [["delphivartext", countdown(59)], ["delphivartext", countdown(58)], ["delphivartext", "Вдох"],
             ["delphivartext", countdown(57)]],
      heard: [countdown(59).trim(), "Вдох", countdown(57).trim()],
    },
  ];
  for (const c of cases) {
    const heard = [];
    const announce = keloAnnouncer((text) => heard.push(text));
    for (const [name, value] of c.sets) announce(name, value);
    assert.deepEqual(heard, c.heard, c.name);
  }
});

// The note over a scene: on the page and heard at once, gone after its time; a second note in the meantime
// takes its place and its time starts anew.
test("the note over a scene", () => {
  let now = 0;
  let timers = []; // {at, f, id}
  let nextId = 1;
  const events = [];
  const hint = keloHinter({
    show: (text) => events.push(["show", text, now]),
    hide: () => events.push(["hide", now]),
    announce: (text) => events.push(["heard", text, now]),
    setTimeout: (f, ms) => {
      timers.push({ at: now + ms, f, id: nextId });
      return nextId++;
    },
    clearTimeout: (id) => (timers = timers.filter((t) => t.id !== id)),
  });
  const advance = (ms) => {
    const until = now + ms;
    for (;;) {
      const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
      if (due === undefined) break;
      timers = timers.filter((t) => t !== due);
      now = due.at;
      due.f();
    }
    now = until;
  };
  const note = "Чтобы закрыть KELO, нажмите Alt+F4 ещё раз";
  hint(note);
  assert.deepEqual(events, [["show", note, 0], ["heard", note, 0]]);
  advance(keloHintMs - 1);
  assert.equal(events.length, 2, "hidden before its time");
  advance(1);
  assert.deepEqual(events[2], ["hide", keloHintMs]);

  events.length = 0;
  hint(note);
  advance(1000);
  const second = now;
  hint(" " + note + " ");
  advance(keloHintMs - 1);
  assert.deepEqual(events.map((e) => e[0]), ["show", "heard", "show", "heard"], "the second note was cut short");
  advance(1);
  assert.deepEqual(events[4], ["hide", second + keloHintMs]);
  assert.equal(timers.length, 0);

  events.length = 0;
  hint("   ");
  assert.deepEqual(events, [], "an empty note is shown");
  assert.ok(keloHintMs >= 2000 && keloHintMs <= 8000, "a few seconds");
});

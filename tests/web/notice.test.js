// What the live region says: each phrase of a scene's text variables, and a countdown at its start, every
// whole minute and in its last ten seconds.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { keloAnnouncer } = require(path.join(process.env.KELO_PLAYER_WEB, "notice.js"));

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

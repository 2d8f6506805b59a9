// The rectangles the player page repaints: every changed pixel inside one, nothing else, rows close
// together merged.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { keloChangedRects } = require(path.join(process.env.KELO_PLAYER_WEB, "paint.js"));

// A width × height image of zeros with the given pixels set to 1.
function image(width, height, points) {
  const pixels = new Uint32Array(width * height);
  for (const [x, y] of points) pixels[y * width + x] = 1;
  return pixels;
}

test("changed rectangles", () => {
  const cases = [
    { name: "equal images", w: 8, h: 6, changed: [], rects: [] },
    { name: "one pixel", w: 8, h: 6, changed: [[3, 2]], rects: [{ x: 3, y: 2, width: 1, height: 1 }] },
    { name: "corners of a row", w: 8, h: 6, changed: [[0, 5], [7, 5]], rects: [{ x: 0, y: 5, width: 8, height: 1 }] },
    { name: "first and last pixel", w: 8, h: 6, changed: [[0, 0], [7, 5]], rgap: 8,
      rects: [{ x: 0, y: 0, width: 8, height: 6 }] },
    { name: "rows within the gap share a rectangle", w: 10, h: 12, changed: [[2, 1], [6, 4]], rgap: 2,
      rects: [{ x: 2, y: 1, width: 5, height: 4 }] },
    { name: "rows past the gap get their own", w: 10, h: 12, changed: [[2, 1], [6, 5]], rgap: 2,
      rects: [{ x: 2, y: 1, width: 1, height: 1 }, { x: 6, y: 5, width: 1, height: 1 }] },
    { name: "three bands", w: 10, h: 30, changed: [[0, 0], [9, 10], [4, 29], [5, 28]], rgap: 3,
      rects: [{ x: 0, y: 0, width: 1, height: 1 }, { x: 9, y: 10, width: 1, height: 1 },
              { x: 4, y: 28, width: 2, height: 2 }] },
    { name: "one column image", w: 1, h: 4, changed: [[0, 1], [0, 2]], rects: [{ x: 0, y: 1, width: 1, height: 2 }] },
  ];
  for (const c of cases) {
    const before = image(c.w, c.h, []);
    const after = image(c.w, c.h, c.changed);
    assert.deepEqual(keloChangedRects(before, after, c.w, c.h, c.rgap), c.rects, c.name);
    assert.deepEqual(keloChangedRects(after, before, c.w, c.h, c.rgap), c.rects, c.name + ", the other way");
  }
});

test("every changed pixel lies in a rectangle of random changes", () => {
  let seed = 7;
  const random = (n) => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) % n;
  for (let round = 0; round < 50; ++round) {
    const w = 1 + random(40), h = 1 + random(40);
    const points = Array.from({ length: random(6) }, () => [random(w), random(h)]);
    const before = image(w, h, []);
    const after = image(w, h, points);
    const rects = keloChangedRects(before, after, w, h, random(5));
    for (const [x, y] of points) {
      assert.ok(rects.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height), `${x},${y}`);
    }
    for (let i = 1; i < rects.length; ++i) assert.ok(rects[i].y >= rects[i - 1].y + rects[i - 1].height);
    assert.equal(rects.length === 0, points.length === 0);
  }
});

// The rectangles the player page repaints: every changed pixel inside one, nothing else, rows close
// together merged.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { keloChangedRects, keloChangedRectsIn } = require(path.join(process.env.KELO_PLAYER_WEB, "paint.js"));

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

test("changed rectangles within a part of the image are those of the part, where the part lies", () => {
  let seed = 11;
  const random = (n) => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) % n;
  for (let round = 0; round < 50; ++round) {
    const w = 1 + random(30), h = 1 + random(30);
    const box = { x: random(w), y: random(h) };
    box.width = 1 + random(w - box.x);
    box.height = 1 + random(h - box.y);
    const before = image(w, h, Array.from({ length: random(4) }, () => [random(w), random(h)]));
    const points = Array.from({ length: random(6) }, () => [random(box.width), random(box.height)]);
    const part = image(box.width, box.height, points);
    const beforePart = new Uint32Array(box.width * box.height);
    for (let y = 0; y < box.height; ++y) {
      beforePart.set(before.subarray((box.y + y) * w + box.x, (box.y + y) * w + box.x + box.width), y * box.width);
    }
    const expected = keloChangedRects(beforePart, part, box.width, box.height, 3)
                       .map((r) => ({ ...r, x: r.x + box.x, y: r.y + box.y }));
    assert.deepEqual(keloChangedRectsIn(before, w, part, box, 3), expected, JSON.stringify(box));
  }
});

// The height of a character's mark in the canvas stand-in's text and in the emulator's glyph shapes.
const glyphHeight = (c) => 2 + (c.codePointAt(0) % 8);

// A page scope with a small 2D canvas stand-in: opaque colours, "source-over" and "copy", and every shape
// filled as the box of its corners mapped through the transform (pixel centres inside), which is all the
// painting needs to be judged by: what the page shows must equal what was drawn, pixel for pixel.
function canvasPage() {
  const parse = (v) => {
    if (typeof v !== "string") return null;
    let m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(v);
    if (m) return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
    m = /^rgba?\((\d+), ?(\d+), ?(\d+)(, ?[\d.]+)?\)$/.exec(v);
    return m ? [+m[1], +m[2], +m[3]] : null;
  };
  const hex = (c) => "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");
  const fresh = () => ({ m: [1, 0, 0, 1, 0, 0], fill: "#000000", op: "source-over", width: 1, alpha: 1, clip: null });
  const reads = [];
  class Path2D {
    constructor() {
      this.points = [];
    }
    rect(x, y, w, h) {
      this.points.push(x, y, x + w, y, x, y + h, x + w, y + h);
    }
    moveTo(x, y) {
      this.points.push(x, y);
    }
    lineTo(x, y) {
      this.points.push(x, y);
    }
  }
  // Not a method: the page records every method of the context.
  function paintInto(ctx, points, colour, alpha = 255) {
    const { width, height, pixels } = ctx.canvasElement;
    const m = ctx.state.m;
    let l = Infinity, t = Infinity, r = -Infinity, b = -Infinity;
    for (let i = 0; i < points.length; i += 2) {
      const x = m[0] * points[i] + m[2] * points[i + 1] + m[4];
      const y = m[1] * points[i] + m[3] * points[i + 1] + m[5];
      l = Math.min(l, x), t = Math.min(t, y), r = Math.max(r, x), b = Math.max(b, y);
    }
    const clip = ctx.state.clip;
    if (clip !== null) {
      [l, t, r, b] = [Math.max(l, clip[0]), Math.max(t, clip[1]), Math.min(r, clip[2]), Math.min(b, clip[3])];
    }
    if (ctx.state.op === "copy") pixels.fill(0);
    for (let y = Math.max(0, Math.ceil(t - 0.5)); y < Math.min(height, Math.ceil(b - 0.5)); ++y) {
      for (let x = Math.max(0, Math.ceil(l - 0.5)); x < Math.min(width, Math.ceil(r - 0.5)); ++x) {
        const at = 4 * (y * width + x);
        const a = ctx.state.op === "copy" || alpha === 0 ? 1 : ctx.state.alpha;
        for (let k = 0; k < 3; ++k) pixels[at + k] = Math.round(colour[k] * a + pixels[at + k] * (1 - a));
        pixels[at + 3] = Math.round(alpha * a + pixels[at + 3] * (1 - a));
      }
    }
  }
  class CanvasRenderingContext2D {
    constructor(canvas) {
      this.canvasElement = canvas;
      this.state = fresh();
      this.stack = [];
    }
    get fillStyle() {
      return this.state.fill;
    }
    set fillStyle(v) {
      const c = parse(v);
      if (c !== null) this.state.fill = hex(c);
    }
    get globalCompositeOperation() {
      return this.state.op;
    }
    set globalCompositeOperation(v) {
      if (v === "source-over" || v === "copy") this.state.op = v;
    }
    get lineWidth() {
      return this.state.width;
    }
    set lineWidth(v) {
      if (v > 0 && v < Infinity) this.state.width = v;
    }
    get globalAlpha() {
      return this.state.alpha;
    }
    set globalAlpha(v) {
      if (v >= 0 && v <= 1) this.state.alpha = v;
    }
    save() {
      this.stack.push(Object.assign({}, this.state));
    }
    restore() {
      if (this.stack.length > 0) this.state = this.stack.pop();
    }
    setTransform(a, b, c, d, e, f) {
      if ([a, b, c, d, e, f].every(Number.isFinite)) this.state.m = [a, b, c, d, e, f];
    }
    resetTransform() {
      this.state.m = [1, 0, 0, 1, 0, 0];
    }
    translate(x, y) {
      const m = this.state.m;
      this.state.m = [m[0], m[1], m[2], m[3], m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
    }
    getTransform() {
      const [a, b, c, d, e, f] = this.state.m;
      return { a, b, c, d, e, f };
    }
    getLineDash() {
      return [];
    }
    createLinearGradient() {
      return { addColorStop() {} };
    }
    beginPath() {}
    clip(path) {
      const m = this.state.m, p = path.points;
      const xs = [], ys = [];
      for (let i = 0; i < p.length; i += 2) {
        xs.push(m[0] * p[i] + m[2] * p[i + 1] + m[4]);
        ys.push(m[1] * p[i] + m[3] * p[i + 1] + m[5]);
      }
      const c = this.state.clip || [-Infinity, -Infinity, Infinity, Infinity];
      this.state.clip = [Math.max(c[0], Math.min(...xs)), Math.max(c[1], Math.min(...ys)),
                         Math.min(c[2], Math.max(...xs)), Math.min(c[3], Math.max(...ys))];
    }
    fillRect(x, y, w, h) {
      paintInto(this, [x, y, x + w, y, x, y + h, x + w, y + h], parse(this.state.fill));
    }
    clearRect(x, y, w, h) {
      const op = this.state.op;
      this.state.op = "source-over";
      paintInto(this, [x, y, x + w, y, x, y + h, x + w, y + h], [0, 0, 0], 0);
      this.state.op = op;
    }
    fill(path) {
      paintInto(this, path.points, parse(this.state.fill));
    }
    fillText(text, x, y) {
      // Each character stands in as a bar 5 pixels wide above the baseline, 6 pixels apart, as high as its
      // code says (2 to 9 pixels), so that a character changed changes pixels.
      const chars = String(text);
      for (let k = 0; k < chars.length; ++k) {
        const l = x + 6 * k, r = l + 5, t = y - glyphHeight(chars[k]);
        paintInto(this, [l, t, r, t, l, y, r, y], parse(this.state.fill));
      }
    }
    drawImage(image, dx, dy) {
      // At its own size, moved by the transform (the cases draw images unscaled)
      const { width, height, pixels } = this.canvasElement;
      const x0 = Math.round(this.state.m[4] + dx), y0 = Math.round(this.state.m[5] + dy);
      for (let y = 0; y < image.height; ++y) {
        for (let x = 0; x < image.width; ++x) {
          if (x0 + x < 0 || x0 + x >= width || y0 + y < 0 || y0 + y >= height) continue;
          const from = 4 * (y * image.width + x);
          pixels.set(image.pixels.subarray(from, from + 4), 4 * ((y0 + y) * width + x0 + x));
        }
      }
    }
    getImageData(x, y, w, h) {
      reads.push(w * h);
      const { width, pixels } = this.canvasElement;
      const data = new Uint8ClampedArray(4 * w * h);
      for (let j = 0; j < h; ++j) {
        const from = 4 * ((y + j) * width + x);
        data.set(pixels.subarray(from, from + 4 * w), 4 * j * w);
      }
      return { data, width: w, height: h };
    }
    putImageData(image, dx, dy, sx = 0, sy = 0, sw = image.width, sh = image.height) {
      const { width, pixels } = this.canvasElement;
      for (let j = sy; j < sy + sh; ++j) {
        const from = 4 * (j * image.width + sx);
        pixels.set(image.data.subarray(from, from + 4 * sw), 4 * ((dy + j) * width + dx + sx));
      }
    }
  }
  class HTMLCanvasElement {
    constructor() {
      this.w = 300;
      this.h = 150;
      this.pixels = new Uint8ClampedArray(4 * this.w * this.h);
      this.context = null;
      this.isConnected = false;
    }
    get width() {
      return this.w;
    }
    set width(v) {
      this.w = v;
      this.reset();
    }
    get height() {
      return this.h;
    }
    set height(v) {
      this.h = v;
      this.reset();
    }
    reset() {
      this.pixels = new Uint8ClampedArray(4 * this.w * this.h);
      if (this.context) {
        this.context.state = fresh();
        this.context.stack = [];
      }
    }
    getContext(type) {
      if (type !== "2d") return null;
      if (this.context === null) this.context = new CanvasRenderingContext2D(this);
      return this.context;
    }
  }
  const scope = {
    HTMLCanvasElement,
    CanvasRenderingContext2D,
    Path2D,
    requestAnimationFrame: () => 0,
    queueMicrotask,
    document: { hidden: false, createElement: () => new HTMLCanvasElement() },
  };
  return { scope, reads };
}

// A frame as the emulator's canvas renderer draws one: the stage cleared with "copy", then each shape in
// its place through a path of its own, with a clip inside save/restore.
function drawFrame(ctx, Path, frame, W, H, clear = true, images = {}) {
  ctx.resetTransform();
  if (clear) {
    ctx.fillStyle = "rgba(244, 241, 234, 255)";
    ctx.globalCompositeOperation = "copy";
    ctx.fillRect(0, 0, W, H);
    ctx.globalCompositeOperation = "source-over";
  }
  for (const shape of frame) {
    if (shape.raw !== undefined) {
      // save, restore or clip on their own, as a frame may leave them to the next
      if (shape.raw === "clip") {
        const p = new Path();
        p.rect(shape.x, shape.y, shape.width, shape.height);
        ctx.clip(p);
      } else {
        ctx[shape.raw]();
      }
      continue;
    }
    ctx.save();
    if (shape.alpha !== undefined) ctx.globalAlpha = shape.alpha;
    ctx.setTransform(shape.scale || 1, 0, 0, shape.scale || 1, shape.x, shape.y);
    ctx.fillStyle = shape.colour;
    if (shape.bogus) ctx.fillStyle = "not a colour";
    if (shape.image !== undefined) {
      ctx.drawImage(images[shape.image], 0, 0);
    } else if (shape.text !== undefined) {
      ctx.fillText(shape.text, 0, 10);
    } else if (shape.glyphs !== undefined) {
      // As the emulator draws text of a font it has the shapes of: a path for each glyph's shape, filled
      // in the glyph's place (its own transform) with the text's colour set again for each glyph.
      for (const [k, c] of [...shape.glyphs].entries()) {
        ctx.setTransform(1, 0, 0, 1, shape.x + 6 * k, shape.y);
        ctx.fillStyle = shape.colour;
        const p = new Path();
        p.rect(0, 10 - glyphHeight(c), 5, glyphHeight(c));
        ctx.fill(p);
      }
    } else {
      const p = new Path();
      p.rect(0, 0, shape.size, shape.size);
      ctx.fill(p);
    }
    ctx.restore();
  }
}

const W = 64, H = 48;
const square = (x, y = 20, colour = "#c03030") => ({ x, y, size: 8, colour });
const repeat = (n, f) => Array.from({ length: n }, (_, i) => f(i));

// Plays the frames of case `c` through paint.js (`paint`, its keloPaintChangesOnly) onto a stage canvas and,
// beside it, straight onto a reference canvas. Returns the first frame (its index) whose shown pixels
// differ from the reference's, or -1, with the painting's figures and the pixels it read back.
async function play(c, paint) {
  const { scope, reads } = canvasPage();
  // A bitmap of the emulator's: a canvas of its own, drawn on the stage at its own size.
  const bitmap = new scope.HTMLCanvasElement();
  const bitmapOf = (w, h, colour) => {
    bitmap.width = w;
    bitmap.height = h;
    const g = bitmap.getContext("2d");
    g.fillStyle = colour;
    g.fillRect(0, 0, w, h);
    return bitmap;
  };
  const painting = paint(scope);
  const shown = new scope.HTMLCanvasElement();
  shown.isConnected = true;
  const reference = new scope.HTMLCanvasElement();
  for (const canvas of [shown, reference]) {
    canvas.width = W;
    canvas.height = H;
  }
  painting.expectStage();
  const ctx = shown.getContext("2d", { alpha: true });
  assert.notEqual(ctx, reference.getContext("2d"), c.name);
  const ReferencePath = class {
    constructor() {
      this.points = [];
    }
    rect(x, y, w, h) {
      this.points.push(x, y, x + w, y, x, y + h, x + w, y + h);
    }
  };
  let unseen = 0;
  let differs = -1;
  for (const [i, frame] of c.frames.entries()) {
    if (c.bitmaps) bitmapOf(...c.bitmaps[i]);
    scope.document.hidden = (c.hidden || []).includes(i);
    shown.isConnected = !(c.disconnected || []).includes(i);
    if (scope.document.hidden || !shown.isConnected) ++unseen;
    drawFrame(ctx, scope.Path2D, frame, W, H, c.clear, { bitmap });
    drawFrame(reference.getContext("2d"), ReferencePath, frame, W, H, c.clear, { bitmap });
    await new Promise((resolve) => setImmediate(resolve));
    if (scope.document.hidden || !shown.isConnected) continue;
    if (differs < 0 && !shown.pixels.every((v, k) => v === reference.pixels[k])) differs = i;
  }
  const mismatch = painting.mismatch();
  const read = reads.reduce((a, b) => a + b, 0) - 2 * W * H; // mismatch() reads both canvases
  return { differs, mismatch, read, stats: painting.stats, unseen };
}

// paint.js with a fault put in on purpose: each `from` (text that must be in the file) replaced by its `to`.
function brokenPaint(...changes) {
  const file = path.join(process.env.KELO_PLAYER_WEB, "paint.js");
  let source = fs.readFileSync(file, "utf8");
  for (const [from, to] of changes) {
    assert.ok(source.includes(from), `paint.js still has the code the broken comparison changes: ${from}`);
    source = source.replace(from, to);
  }
  const module = { exports: {} };
  new Function("module", source)(module);
  return module.exports.keloPaintChangesOnly;
}

// Faults that a case with text must show, each a comparison made wrong in one place.
const kBroken = {
  // A call matched against the still frame's record by its name alone: a glyph's shape or place changed
  // goes unseen.
  "arguments not matched": () =>
    brokenPaint(['if (p[i + 2 + k] !== (typeof v === "object" && v !== null ? keyOf(v) : v)) return false;', ""]),
  // A property set matched by its name alone: a colour changed goes unseen.
  "property values not matched": () => brokenPaint(["if (p[i + 1] !== args[0]) return false;", ""]),
  // The part read back found from this frame's calls alone, not from the frame before's as well: what a
  // glyph leaves behind where it was is not read back.
  "the frame before's boxes left out": () =>
    brokenPaint(["box = keloGrowBox(box, drawBox(sa, name, ca, atA, count, a.boxes), null);", ""]),
  // Where the two records differ in their calls (a glyph taken away), the frame before's own calls left
  // out: where the glyph was is not read back.
  "the frame before's own calls left out": () =>
    brokenPaint(["if (!apart(sa, ca, a.boxes, ea, head, ea.length - tail)) return null;", ""]),
  // The canvas's own text, changed, taken to draw nothing (its box is not known from its call): its pixels
  // are not read back.
  "changed text taken to draw nothing": () =>
    brokenPaint(["if (!same || diff.t || diff.props.size > 0 || diff.clip || diff.dash) return false;",
                 "return true;"]),
};

test("what is shown equals what was drawn, still, moving and between the two", async () => {
  const still = repeat(6, () => [square(10), square(40, 5, "#3030c0")]);
  const moving = repeat(6, (i) => [square(10 + 3 * i), square(40, 5, "#3030c0")]);
  const cases = [
    { name: "still", frames: still, readAtMost: 2 * W * H, skippedAtLeast: 3 },
    { name: "moving", frames: moving, readAtMost: W * H + 5 * (W * H) / 4 },
    { name: "moving then still", frames: [...moving, ...still.map(() => moving[5])], skippedAtLeast: 3 },
    { name: "still then moving", frames: [...still, ...moving] },
    { name: "moving apart, scaled",
      frames: repeat(6, (i) => [{ ...square(2 + 7 * i, 30 - 4 * i), scale: 1 + i / 4 }]) },
    { name: "colour changing, then a value the canvas ignores",
      frames: repeat(6, (i) => [{ ...square(10), colour: i < 3 ? "#e01010" : "#10e010", bogus: true }]) },
    { name: "a translucent square drawn again and again on the stage not cleared", clear: false,
      frames: repeat(6, () => [{ ...square(10), alpha: 0.5 }]) },
    { name: "text (its box is not known from the calls)",
      frames: repeat(6, (i) => [{ x: 5, y: 30, text: "t".repeat(1 + (i % 3)), colour: "#202020" }]) },
    { name: "a shape leaves the stage", frames: [[square(10)], [square(10)], [], [], [square(60, 44)], []] },
    { name: "a clip left by one frame and undone by the next after its drawing", clear: false,
      frames: [[], [{ raw: "save" }, { raw: "clip", x: 0, y: 0, width: 32, height: H }, square(40)],
               [square(40), { raw: "restore" }], [square(40), { raw: "restore" }], [square(40)]] },
    { name: "a bitmap drawn in its place, made smaller between frames",
      bitmaps: [[20, 10, "#20a020"], [20, 10, "#20a020"], [8, 8, "#20a020"], [8, 8, "#20a020"], [8, 4, "#a02020"]],
      frames: repeat(5, () => [{ x: 5, y: 5, image: "bitmap" }]) },
    { name: "moving while the page is hidden, then still", hidden: [3, 4, 5],
      frames: [...moving, moving[5], moving[5], moving[5]] },
    { name: "a trail drawn while the stage is out of the page", disconnected: [2, 3], clear: false,
      frames: [[square(5)], [square(8)], [square(40, 36)], [square(50, 36)], [square(11)], [square(14)]] },
  ];
  const { keloPaintChangesOnly } = require(path.join(process.env.KELO_PLAYER_WEB, "paint.js"));
  for (const c of cases) {
    const r = await play(c, keloPaintChangesOnly);
    assert.equal(r.differs, -1, `${c.name}: frame ${r.differs} shown as drawn`);
    assert.equal(r.mismatch, 0, c.name);
    assert.equal(r.stats.frames, c.frames.length - r.unseen, c.name);
    if (c.readAtMost !== undefined) assert.ok(r.read <= c.readAtMost, `${c.name}: ${r.read} pixels read back`);
    if (c.skippedAtLeast !== undefined) {
      assert.ok(r.stats.same >= c.skippedAtLeast, `${c.name}: ${r.stats.same} frames known unchanged`);
    }
  }
});

// Text on a still stage that changes in one frame and then stays: one glyph changed, the text moved, its
// colour changed; drawn as the emulator draws a font's glyphs (a path each) and through the canvas's own
// text. Still frames with text are not drawn again; each change is shown as drawn, and each case shows the
// fault of the broken comparisons it names (the case fails with them).
test("text that changes one glyph, moves or changes colour is shown as drawn", async () => {
  const heading = (glyphs, x = 4, colour = "#203040") => ({ x, y: 14, glyphs, colour });
  const label = (text, x = 4, colour = "#203040") => ({ x, y: 40, text, colour });
  const box = square(50, 30, "#30a030");
  // Three still frames, then the change, held for three frames.
  const sequence = (before, after) => [...repeat(3, () => [before, box]), ...repeat(3, () => [after, box])];
  const cases = [
    { name: "glyphs: one glyph changed", frames: sequence(heading("ЯД 1"), heading("ЯД 2")),
      broken: ["arguments not matched"], readAtMost: 2 * W * H + W * H / 4 },
    { name: "glyphs: moved", frames: sequence(heading("ЯД 1"), heading("ЯД 1", 7)),
      broken: ["arguments not matched", "the frame before's boxes left out"] },
    { name: "glyphs: colour changed", frames: sequence(heading("ЯД 1"), heading("ЯД 1", 4, "#a02020")),
      broken: ["property values not matched"], readAtMost: 2 * W * H + W * H / 4 },
    { name: "glyphs: one glyph fewer", frames: sequence(heading("ЯД 12"), heading("ЯД 1")),
      broken: ["the frame before's own calls left out"], readAtMost: 2 * W * H + W * H / 4 },
    { name: "glyphs: one glyph more, in the middle", frames: sequence(heading("ЯД 1"), heading("ЯДД 1")),
      broken: ["arguments not matched"], readAtMost: 2 * W * H + W * H / 2 },
    { name: "text: one character changed", frames: sequence(label("ab1"), label("ab2")),
      broken: ["arguments not matched", "changed text taken to draw nothing"] },
    { name: "text: moved", frames: sequence(label("ab1"), label("ab1", 9)),
      broken: ["arguments not matched", "changed text taken to draw nothing"] },
    { name: "text: colour changed", frames: sequence(label("ab1"), label("ab1", 4, "#a02020")),
      broken: ["property values not matched", "changed text taken to draw nothing"] },
  ];
  const { keloPaintChangesOnly } = require(path.join(process.env.KELO_PLAYER_WEB, "paint.js"));
  for (const c of cases) {
    const r = await play(c, keloPaintChangesOnly);
    assert.equal(r.differs, -1, `${c.name}: frame ${r.differs} shown as drawn`);
    assert.equal(r.mismatch, 0, c.name);
    assert.equal(r.stats.frames, c.frames.length, c.name);
    // The third frame of each still needs no drawing (the second is read back where the first changed).
    assert.ok(r.stats.same >= 2, `${c.name}: ${r.stats.same} frames known unchanged`);
    if (c.readAtMost !== undefined) assert.ok(r.read <= c.readAtMost, `${c.name}: ${r.read} pixels read back`);
    for (const fault of c.broken) {
      const b = await play(c, kBroken[fault]());
      assert.ok(b.differs >= 3, `${c.name}: the broken comparison (${fault}) shows a frame not as drawn`);
    }
  }
});

test("a still frame with text is matched, not recorded: its calls are not copied or queued", async () => {
  const { scope } = canvasPage();
  const { keloPaintChangesOnly } = require(path.join(process.env.KELO_PLAYER_WEB, "paint.js"));
  const painting = keloPaintChangesOnly(scope);
  const shown = new scope.HTMLCanvasElement();
  shown.isConnected = true;
  shown.width = W;
  shown.height = H;
  // Every call the stand-in's context gets is counted: those of a skipped frame never reach it.
  let reached = 0;
  for (const name of ["setTransform", "fill", "fillRect", "save", "restore", "resetTransform"]) {
    const method = scope.CanvasRenderingContext2D.prototype[name];
    scope.CanvasRenderingContext2D.prototype[name] = function (...args) {
      ++reached;
      return method.apply(this, args);
    };
  }
  painting.expectStage();
  const ctx = shown.getContext("2d", { alpha: true });
  const frame = [{ x: 2, y: 14, glyphs: "Никотин это ЯД", colour: "#203040" }];
  const counts = [];
  for (let i = 0; i < 5; ++i) {
    reached = 0;
    drawFrame(ctx, scope.Path2D, frame, W, H);
    await new Promise((resolve) => setImmediate(resolve));
    counts.push(reached);
  }
  assert.ok(counts[0] > 0 && counts[1] > 0, `the first frames are drawn (${counts})`);
  assert.deepEqual(counts.slice(2), [0, 0, 0], `the still frames after them reach the canvas with no call`);
  assert.equal(painting.stats.same, 3);
  // A gradient made in a task of its own (as the emulator does reading a movie's shapes) is no frame, and
  // the still frame after it is still known unchanged.
  const read = painting.stats.read;
  ctx.createLinearGradient(0, 0, 1, 1);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(painting.stats.frames, 5);
  drawFrame(ctx, scope.Path2D, frame, W, H);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual([painting.stats.frames, painting.stats.same, painting.stats.read], [6, 4, read]);
});

test("frames whose shapes and glyphs come and go at random are shown as drawn", async () => {
  let seed = 5;
  const random = (n) => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) % n;
  const { keloPaintChangesOnly } = require(path.join(process.env.KELO_PLAYER_WEB, "paint.js"));
  const alphabet = "аб1ЯД ";
  for (let round = 0; round < 20; ++round) {
    // A scene of a few parts; each frame keeps most of the last one's, changes one now and then, and adds
    // or drops a part or a glyph.
    let parts = [square(10), { x: 4, y: 14, glyphs: "ЯД 1", colour: "#203040" }, square(40, 30, "#3030c0")];
    const frames = [];
    for (let f = 0; f < 12; ++f) {
      const change = random(6);
      const k = random(parts.length);
      parts = parts.map((p) => ({ ...p }));
      if (change === 0 && parts[k].glyphs !== undefined) {
        const g = parts[k].glyphs, at = random(g.length + 1);
        parts[k].glyphs = random(2) === 0 ? g.slice(0, at) + alphabet[random(alphabet.length)] + g.slice(at)
                                          : g.slice(0, at) + g.slice(at + 1);
      } else if (change === 1) {
        parts[k].x = random(56);
        parts[k].y = 4 + random(36);
      } else if (change === 2 && parts.length < 6) {
        parts.splice(k, 0, random(2) === 0 ? square(random(56), random(40), "#a0a020")
                                           : { x: random(40), y: 4 + random(30), glyphs: "1Я", colour: "#602060" });
      } else if (change === 3 && parts.length > 1) {
        parts.splice(k, 1);
      } else if (change === 4) {
        parts[k].colour = ["#c03030", "#203040", "#30a030"][random(3)];
      }
      frames.push(parts);
    }
    const c = { name: `random scene ${round}`, frames };
    const r = await play(c, keloPaintChangesOnly);
    assert.equal(r.differs, -1, `${c.name}: frame ${r.differs} shown as drawn (${JSON.stringify(frames)})`);
    assert.equal(r.mismatch, 0, c.name);
  }
});

// The emulator's stage reaches the screen only where it changed. In WebKitGTK's software path every painted
// update of the page costs ≈ 29 ms of CPU whatever it shows (bench/player/README.md), and the emulator
// redraws its whole stage every frame, also when nothing moved. So the emulator's canvas renderer draws
// into a backing canvas that is not in the page, and the emulator's own canvas (which keeps its place in
// the page, its size and its input events) gets only the rectangles that changed. What the page shows is
// always the emulator's last frame, pixel for pixel.
//
// Reading a frame's pixels back costs more than drawing it, so a frame is first judged by its calls: every
// call on the backing context and every property set is recorded, with the state the frame starts from,
// and queued instead of drawn. A frame whose record equals the frame before's, when that frame changed no
// pixel, would draw the same pixels again: its queue is dropped and nothing of it is drawn. Any other frame
// is drawn, and the part of it that may have changed is read back, compared with the pixels on screen and
// its changed rectangles copied. That part is found from the two frames' records side by side: only the
// drawing calls that differ (in their arguments, or in the transform, properties, clip, line dash or path
// they draw with) can change pixels, so the boxes of those calls, in both frames, and the rectangles the
// frame before changed hold every pixel that may differ; each path keeps its box as it is built. Records
// whose calls differ in number or order (a glyph or a shape added or taken away) are lined up by a common
// start and a common end, and every drawing call between them, in either frame, counts as changed. Where
// the records cannot tell (the canvas's own text, put pixels, shadows, filters, compositing other than
// "source-over") the whole stage is read back. So a square crossing the stage reads back its band of the
// stage, not the stage, a phrase replaced by a longer one its glyphs' box, and a frame that can have
// changed nothing reads back nothing.
// Drawing the emulator's frames straight into the page's canvas instead costs more than all this: WebKit
// then paints the whole stage every frame (bench/player/README.md).
//
// A still frame is the common case (a scene of text waiting for a click), and the emulator draws text as
// one fill a glyph, hundreds of calls a frame: after a still frame, the next frame's calls are only matched
// against its record as they come, and nothing is recorded or queued while they match. At the first call
// that differs the frame so far is rebuilt from the record and the values it was called with, and it goes
// on as any other frame. So a still frame with text costs its calls' comparison, not their record.
//
// The queue is drawn at once, before the call that needs it, for any call that returns a value or reads the
// context (its pixels, its state, a text's measure, a path's hit test), for an image source whose pixels may
// change before the queue would be drawn (a canvas, ImageData), and before the canvas is resized; a frame
// that had to be drawn in part is drawn whole. A frame ends with the task that drew it (a microtask then).
// Paths count as equal when built with the same calls (the emulator builds its stage clip anew every frame);
// images whose pixels may change (canvases, ImageData) and unbalanced save/restore or clip make a frame
// compared by its pixels (such an image counts as changed in the frame's record).
//
// The stage's canvas is told apart from the emulator's other canvases (bitmaps, text) by the moment and the
// kind of context asked for: the first 2D context with "alpha" given that is asked for while expectStage()
// is in force, i.e. while the page has a movie's instance built. The WebGL renderers draw through other
// contexts and are left as they are.
// Loaded by player.html before the emulator's code; tests load it in Node.js, with a canvas stand-in.
"use strict";

// The rectangles ({x, y, width, height}) that hold every pixel in which `before` and `after` (RGBA pixels of
// a width × height image, one 32-bit word each) differ: rows with changes that lie at most `rowGap` unchanged
// rows apart share one rectangle, spanning the leftmost to the rightmost change among them. Empty when the
// two are equal.
function keloChangedRects(before, after, width, height, rowGap = 8) {
  return keloChangedRectsIn(before, width, after, { x: 0, y: 0, width, height }, rowGap);
}

// The same for the part `box` ({x, y, width, height}) of an image `width` pixels wide: `before` holds the
// whole image, `after` only the box's pixels (box.width × box.height). The rectangles are in the whole
// image's coordinates.
function keloChangedRectsIn(before, width, after, box, rowGap = 8) {
  const rects = [];
  const w = box.width;
  let top = -1;
  let bottom = -1;
  let left = w;
  let right = -1;
  for (let j = 0; j < box.height; ++j) {
    const row = j * w;
    const was = (box.y + j) * width + box.x;
    let first = 0;
    while (first < w && before[was + first] === after[row + first]) ++first;
    if (first === w) continue;
    let last = w - 1;
    while (last > first && before[was + last] === after[row + last]) --last;
    if (top >= 0 && j - bottom > rowGap + 1) {
      rects.push({ x: box.x + left, y: box.y + top, width: right - left + 1, height: bottom - top + 1 });
      top = -1;
    }
    if (top < 0) {
      top = j;
      left = w;
      right = -1;
    }
    bottom = j;
    if (first < left) left = first;
    if (last > right) right = last;
  }
  if (top >= 0) rects.push({ x: box.x + left, y: box.y + top, width: right - left + 1, height: bottom - top + 1 });
  return rects;
}

// Boxes are [left, top, right, bottom]; null stands for "not known", i.e. anywhere on the canvas.
const keloEmptyBox = () => [Infinity, Infinity, -Infinity, -Infinity];

// The points whose box holds all that a path method with arguments `a` adds to a path (the line from the
// current point to the first of them included, since the current point is in the box already); null when
// that is not known from the arguments alone.
function keloPathPoints(name, a) {
  switch (name) {
    case "moveTo":
    case "lineTo":
      return [a[0], a[1]];
    case "quadraticCurveTo":
      return [a[0], a[1], a[2], a[3]];
    case "bezierCurveTo":
      return [a[0], a[1], a[2], a[3], a[4], a[5]];
    case "rect":
    case "roundRect":
      return [a[0], a[1], a[0] + a[2], a[1], a[0], a[1] + a[3], a[0] + a[2], a[1] + a[3]];
    case "arc":
    case "ellipse": {
      const r = name === "arc" ? Math.abs(a[2]) : Math.max(Math.abs(a[2]), Math.abs(a[3]));
      return [a[0] - r, a[1] - r, a[0] + r, a[1] - r, a[0] - r, a[1] + r, a[0] + r, a[1] + r];
    }
    case "closePath":
      return [];
    default:
      return null; // arcTo, and what this does not know
  }
}

// `box` grown by `points` (x, y, x, y, ...) mapped through the matrix m ([a, b, c, d, e, f], or null for
// none); null when either is not known or a coordinate is not finite.
function keloGrowBox(box, points, m) {
  if (box === null || points === null) return null;
  for (let i = 0; i < points.length; i += 2) {
    let x = points[i];
    let y = points[i + 1];
    if (m !== null) {
      const px = x;
      x = m[0] * px + m[2] * y + m[4];
      y = m[1] * px + m[3] * y + m[5];
    }
    if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
    if (x < box[0]) box[0] = x;
    if (y < box[1]) box[1] = y;
    if (x > box[2]) box[2] = x;
    if (y > box[3]) box[3] = y;
  }
  return box;
}

// The corners of `box` widened by `margin`, as points; [] for an empty box.
function keloCorners(box, margin = 0) {
  if (!(box[0] <= box[2] && box[1] <= box[3])) return [];
  const l = box[0] - margin, t = box[1] - margin, r = box[2] + margin, b = box[3] + margin;
  return [l, t, r, t, l, b, r, b];
}

function keloPaintChangesOnly(scope) {
  const Canvas = scope.HTMLCanvasElement;
  const Context = scope.CanvasRenderingContext2D;
  const usable = [Canvas, Context, scope.requestAnimationFrame].every((f) => typeof f === "function");
  if (!usable) {
    return { expectStage() {}, stageDone() {}, nativeRequestAnimationFrame: null, stats: null, mismatch: () => 0 };
  }
  const nativeGetContext = Canvas.prototype.getContext;
  // The display's own animation frames (the ticker, ticker.js, may stand in for requestAnimationFrame).
  const nativeRaf = scope.keloTicker && typeof scope.keloTicker.nativeRequestAnimationFrame === "function"
                        ? scope.keloTicker.nativeRequestAnimationFrame
                        : scope.requestAnimationFrame.bind(scope);
  const size = {
    width: Object.getOwnPropertyDescriptor(Canvas.prototype, "width"),
    height: Object.getOwnPropertyDescriptor(Canvas.prototype, "height"),
  };
  // The context's methods and settable properties, as the emulator calls them.
  const methods = [];
  const properties = [];
  for (const name of Object.getOwnPropertyNames(Context.prototype)) {
    const d = Object.getOwnPropertyDescriptor(Context.prototype, name);
    if (name === "constructor" || name === "canvas") continue;
    if (typeof d.value === "function") methods.push(name);
    else if (typeof d.set === "function") properties.push([name, d]);
  }
  // The state a frame starts from, besides the pixels: what a frame's calls may leave behind them.
  const kStartState = ["globalAlpha", "globalCompositeOperation", "fillStyle", "strokeStyle", "lineWidth",
                       "lineCap", "lineJoin", "miterLimit", "lineDashOffset", "font", "textAlign", "textBaseline",
                       "direction", "imageSmoothingEnabled", "imageSmoothingQuality", "filter", "shadowBlur",
                       "shadowColor", "shadowOffsetX", "shadowOffsetY"];
  // Image sources whose pixels stay as they are: drawing the same one again draws the same.
  const fixedSources = ["ImageBitmap", "HTMLImageElement"].map((n) => scope[n]).filter((c) => typeof c === "function");
  const isFixed = (source) => fixedSources.some((c) => source instanceof c);
  // The page's own reads and copies go past the recording.
  const native = Context.prototype;

  // Paths are told apart by how they were built, not by their identity: the emulator builds some of them
  // (the stage's clip) anew every frame. A path's key is the text of its constructor's and its methods'
  // arguments, made again after each change.
  const NativePath = scope.Path2D;
  const pathKeys = new WeakMap(); // path -> {ops: [], key: string | null, box: its box, or null}
  const keyOf = (value) => {
    if (typeof NativePath !== "function" || !(value instanceof NativePath)) return value;
    const entry = pathKeys.get(value);
    if (entry === undefined) return value; // made before the page was ready: by identity
    if (entry.key === null) entry.key = "path:" + entry.ops.join(",");
    return entry.key;
  };
  const argumentText = (value) => {
    if (typeof value === "number" || typeof value === "string" || typeof value === "boolean") return String(value);
    if (typeof NativePath === "function" && value instanceof NativePath) return "(" + keyOf(value) + ")";
    if (value !== null && typeof value === "object" && "a" in value && "f" in value) {
      return "[" + [value.a, value.b, value.c, value.d, value.e, value.f].join(" ") + "]";
    }
    return "?" + String(value) + "#" + ++unknownArguments; // never equal to another
  };
  let unknownArguments = 0;
  if (typeof NativePath === "function") {
    const RecordedPath = function (...args) {
      const path = new NativePath(...args);
      Object.setPrototypeOf(path, RecordedPath.prototype);
      // Its box in its own coordinates: a copy of the path it was made from; not known for SVG path text.
      let box = keloEmptyBox();
      if (args.length > 0) {
        const from = args[0] instanceof NativePath ? pathKeys.get(args[0]) : undefined;
        box = from !== undefined && from.box !== null ? from.box.slice() : null;
      }
      pathKeys.set(path, { ops: ["new", args.length, ...args.map(argumentText)], key: null, box });
      return path;
    };
    RecordedPath.prototype = Object.create(NativePath.prototype, { constructor: { value: RecordedPath } });
    for (const name of Object.getOwnPropertyNames(NativePath.prototype)) {
      const method = NativePath.prototype[name];
      if (name === "constructor" || typeof method !== "function") continue;
      RecordedPath.prototype[name] = function (...args) {
        const entry = pathKeys.get(this);
        if (entry !== undefined) {
          entry.ops.push(name, args.length, ...args.map(argumentText));
          entry.key = null;
          if (name !== "addPath") {
            entry.box = keloGrowBox(entry.box, keloPathPoints(name, args), null);
          } else {
            const other = args[0] instanceof NativePath ? pathKeys.get(args[0]) : undefined;
            const t = args[1];
            const m = t === undefined || t === null ? null
                    : typeof t === "object" && "a" in t ? [t.a, t.b, t.c, t.d, t.e, t.f].map((v) => v ?? NaN)
                    : [NaN, 0, 0, 0, 0, 0];
            entry.box = other === undefined || other.box === null ? null
                                                                   : keloGrowBox(entry.box, keloCorners(other.box), m);
          }
        }
        return method.apply(this, args);
      };
    }
    scope.Path2D = RecordedPath;
  }

  // One per stage canvas. `pixels`: what `shown` has (null: unknown, copy everything). A frame's calls
  // are recorded in `calls` (flat: name, count, arguments..., with the start state first), and the boxes of
  // its path arguments in `boxes`; `previous` are the calls of the frame before, and `still` says that frame
  // changed no pixel. `last`: the record of the last frame drawn ({calls, boxes}; null when the state it
  // left is not all in a record: unbalanced save/restore, a clip or reset outside them, or it was not seen),
  // and `changed` the rectangles it changed. `loose`: this frame leaves such state; `unseen`: some of it
  // was dropped while the page was hidden.
  const stages = new Map();
  let expecting = false;
  // Painting figures for the measurements and the tests: frames drawn, frames known equal by their calls
  // (not drawn, or drawn and not read back), frames compared pixel by pixel, frames painted, pixels painted,
  // the last frame's rectangles and the box around every rectangle painted ({left, top, right, bottom},
  // exclusive; null before the first), the drawing calls dropped while the page was hidden, and the pixels
  // read back to be compared.
  const stats = { frames: 0, same: 0, compared: 0, painted: 0, pixels: 0, rects: [], box: null, dropped: 0, read: 0 };

  const getters = new Map(properties.map(([name, d]) => [name, d.get]));
  const setters = new Map(properties.map(([name, d]) => [name, d.set]));
  // The state the stage's context is in now, appended to `into`.
  function startState(stage, into) {
    const c = stage.backingContext;
    const m = native.getTransform.call(c);
    into.push(m.a, m.b, m.c, m.d, m.e, m.f);
    for (const name of kStartState) {
      const get = getters.get(name);
      into.push(get === undefined ? undefined : get.call(c));
    }
    into.push(typeof native.getLineDash === "function" ? native.getLineDash.call(c).join(" ") : "");
    return into;
  }
  const kStartLength = 6 + kStartState.length + 1;

  // Where two frames' pixels may differ, from their records: `a` the frame before, `b` this one, both
  // {calls, boxes} (boxes: the calls' index of each path argument -> its box, and of each image drawn at its
  // own size -> [0, 0, width, height]). Walked side by side, a
  // drawing call of b counts as changed when it or anything it draws with (the transform, any property, the
  // clip, the line dash, the current path) differs from a's call at its place; only changed calls can change
  // pixels that the frame before left as they were, since everything else draws the same on the same pixels.
  // So the pixels b may change lie within `since` (the rectangles the frame before changed) and the boxes of
  // the changed calls in both frames. Where the records differ in their calls (not only in their values),
  // they are lined up as changeBox says. Returns that box (empty when nothing can have changed), or null
  // when it is not known: a changed call draws where its record cannot tell (text, pixels put, shadows,
  // filters, other compositing than "source-over", a path not known), or the calls between the common start
  // and end leave the save/restore pairs of the rest unlike in the two frames.
  const kPure = new Set(["getTransform", "getLineDash", "measureText", "isPointInPath", "isPointInStroke",
                         "getImageData", "getContextAttributes", "isContextLost", "createPattern"]);
  const kSetsTransform = new Set(["setTransform", "resetTransform"]);
  const kChangesTransform = new Set(["translate", "scale", "rotate", "transform"]);
  const kDraws = new Set(["fill", "stroke", "fillRect", "strokeRect", "clearRect", "drawImage"]);
  const kUnbounded = new Set(["fillText", "strokeText", "putImageData", "drawFocusIfNeeded"]);
  const propertyNames = new Set(properties.map(([name]) => name));
  // Whether the canvas takes `value` for the property `name` (it ignores a value it cannot parse, and keeps
  // the one before): set after two different values, it reads back the same. Only properties with two such
  // values known are judged; for any other this says no.
  const kTwoValues = {
    fillStyle: ["#000000", "#ffffff"], strokeStyle: ["#000000", "#ffffff"], shadowColor: ["#000000", "#ffffff"],
    globalAlpha: [0.25, 0.5], lineWidth: [0.25, 0.5], miterLimit: [0.25, 0.5], lineDashOffset: [0.25, 0.5],
    shadowBlur: [0.25, 0.5], shadowOffsetX: [0.25, 0.5], shadowOffsetY: [0.25, 0.5],
    globalCompositeOperation: ["source-over", "copy"], lineCap: ["butt", "round"], lineJoin: ["miter", "round"],
    font: ["10px sans-serif", "12px serif"], textAlign: ["start", "end"], textBaseline: ["alphabetic", "top"],
    direction: ["ltr", "rtl"], imageSmoothingEnabled: [true, false], imageSmoothingQuality: ["low", "high"],
  };
  const taken = new Map();
  let scratch = null;
  function takes(name, value) {
    const two = kTwoValues[name];
    const d = properties.find(([n]) => n === name);
    if (two === undefined || d === undefined || typeof d[1].get !== "function") return false;
    const key = name + "\u0000" + typeof value + String(value);
    let ok = taken.get(key);
    if (ok === undefined) {
      if (scratch === null) scratch = nativeGetContext.call(scope.document.createElement("canvas"), "2d");
      if (!scratch) return false;
      const read = two.map((v) => {
        d[1].set.call(scratch, v);
        d[1].set.call(scratch, value);
        return d[1].get.call(scratch);
      });
      ok = read[0] === read[1];
      if (taken.size >= 1000) taken.clear();
      taken.set(key, ok);
    }
    return ok;
  }
  function frameState(calls) {
    const props = {};
    for (let k = 0; k < kStartState.length; ++k) props[kStartState[k]] = calls[6 + k];
    return { m: calls.slice(0, 6), props, path: null };
  }
  function applyTransform(m, name, a) {
    if (name === "resetTransform") return [1, 0, 0, 1, 0, 0];
    let t;
    if (name === "setTransform" || name === "transform") {
      t = a.length === 1 && a[0] !== null && typeof a[0] === "object"
        ? [a[0].a, a[0].b, a[0].c, a[0].d, a[0].e, a[0].f]
        : a.length === 0 && name === "setTransform" ? [1, 0, 0, 1, 0, 0] : a.slice(0, 6);
      if (name === "setTransform") return t.map((v) => (v === undefined ? NaN : v));
    } else if (name === "translate") {
      t = [1, 0, 0, 1, a[0], a[1]];
    } else if (name === "scale") {
      t = [a[0], 0, 0, a[1], 0, 0];
    } else {
      const cos = Math.cos(a[0]), sin = Math.sin(a[0]);
      t = [cos, sin, -sin, cos, 0, 0];
    }
    return [m[0] * t[0] + m[2] * t[1], m[1] * t[0] + m[3] * t[1], m[0] * t[2] + m[2] * t[3],
            m[1] * t[2] + m[3] * t[3], m[0] * t[4] + m[2] * t[5] + m[4], m[1] * t[4] + m[3] * t[5] + m[5]];
  }
  const zero = (v) => v === 0 || v === undefined || v === null;
  // The box a drawing call of a frame in state `st` may change, or null.
  function drawBox(st, name, calls, at, count, boxes) {
    const p = st.props;
    if (name !== "clearRect" && p.globalCompositeOperation !== "source-over") return null;
    if (!zero(p.shadowBlur) || !zero(p.shadowOffsetX) || !zero(p.shadowOffsetY)) return null;
    if (p.filter !== undefined && p.filter !== null && p.filter !== "none") return null;
    const m = st.m;
    let box = keloEmptyBox();
    let grow = 0; // the pen's reach beyond the shape, in the shape's coordinates
    if (name === "stroke" || name === "strokeRect") {
      const w = p.lineWidth, limit = p.miterLimit;
      if (!(w > 0 && w < Infinity && limit > 0 && limit < Infinity)) return null;
      grow = (w / 2) * Math.max(limit, 2);
    }
    if (name === "fillRect" || name === "strokeRect" || name === "clearRect") {
      const [x, y, w, h] = [calls[at], calls[at + 1], calls[at + 2], calls[at + 3]];
      box = keloGrowBox(box, keloCorners([Math.min(x, x + w), Math.min(y, y + h), Math.max(x, x + w),
                                          Math.max(y, y + h)], grow), m);
    } else if (name === "drawImage") {
      const size = boxes.get(at); // for the image's own size, as it was when drawn
      const d = count === 3 ? (size === undefined ? null : [calls[at + 1], calls[at + 2], size[2], size[3]])
              : count === 5 ? [calls[at + 1], calls[at + 2], calls[at + 3], calls[at + 4]]
              : count === 9 ? [calls[at + 5], calls[at + 6], calls[at + 7], calls[at + 8]] : null;
      if (d === null) return null;
      box = keloGrowBox(box, keloCorners([Math.min(d[0], d[0] + d[2]), Math.min(d[1], d[1] + d[3]),
                                          Math.max(d[0], d[0] + d[2]), Math.max(d[1], d[1] + d[3])]), m);
    } else if (boxes.has(at)) {
      const shape = boxes.get(at); // a path's box
      box = shape === null ? null : keloGrowBox(box, keloCorners(shape, grow), m);
    } else if (count > 0 && typeof calls[at] === "object" && calls[at] !== null) {
      return null; // a path this page did not see made
    } else {
      // The current path, kept in the canvas's coordinates: the pen's reach grows with the transform.
      const scale = Math.abs(m[0]) + Math.abs(m[1]) + Math.abs(m[2]) + Math.abs(m[3]);
      box = st.path === null ? null : keloGrowBox(keloEmptyBox(), keloCorners(st.path, grow * scale), null);
    }
    if (box === null) return null;
    // Edges are blended into the pixels around them, and images smoothed over their neighbours.
    return keloCorners(box, 2);
  }
  // A record's entries (each call with its arguments, each property set): where each starts.
  function entriesOf(calls) {
    const starts = [];
    let i = kStartLength;
    while (i < calls.length) {
      starts.push(i);
      i += propertyNames.has(calls[i]) ? 2 : 2 + calls[i + 1];
    }
    return starts;
  }
  // Whether two entries are the same call (or property) with as many arguments, whatever their values.
  const sameKind = (ca, i, cb, j) => ca[i] === cb[j] && (propertyNames.has(ca[i]) || ca[i + 1] === cb[j + 1]);

  function changeBox(a, b, since) {
    const ca = a.calls, cb = b.calls;
    const ea = entriesOf(ca), eb = entriesOf(cb);
    // The records are lined up by their entries' kinds: a common start and a common end, walked side by
    // side, and between them what each frame drew its own way (nothing in one of them when a glyph or a
    // shape was added or taken away), every drawing call of which counts as changed.
    const n = Math.min(ea.length, eb.length);
    let head = 0;
    while (head < n && sameKind(ca, ea[head], cb, eb[head])) ++head;
    let tail = 0;
    while (tail < n - head && sameKind(ca, ea[ea.length - 1 - tail], cb, eb[eb.length - 1 - tail])) ++tail;
    const sa = frameState(ca), sb = frameState(cb);
    let diff = { t: false, props: new Set(), clip: false, dash: ca[kStartLength - 1] !== cb[kStartLength - 1],
                 path: true };
    for (let i = 0; i < 6; ++i) if (ca[i] !== cb[i]) diff.t = true;
    for (let k = 0; k < kStartState.length; ++k) if (ca[6 + k] !== cb[6 + k]) diff.props.add(kStartState[k]);
    const saved = [];
    let box = keloEmptyBox();
    for (const r of since) box = keloGrowBox(box, [r.x, r.y, r.x + r.width, r.y + r.height], null);

    // One entry of each frame, side by side (ia in a's record, ib in b's); false when what they may change
    // is not known.
    function pair(ia, ib) {
      const name = ca[ia];
      if (propertyNames.has(name)) {
        const va = ca[ia + 1], vb = cb[ib + 1];
        sa.props[name] = va;
        sb.props[name] = vb;
        if (va !== vb || (typeof va === "object" && va !== null)) diff.props.add(name);
        else if (diff.props.has(name) && takes(name, va)) diff.props.delete(name);
        return true;
      }
      const count = ca[ia + 1];
      const atA = ia + 2, atB = ib + 2;
      let same = true;
      for (let j = 0; j < count; ++j) {
        const v = ca[atA + j];
        if (v !== cb[atB + j] || (typeof v === "object" && v !== null && !isFixed(v))) same = false;
      }
      if (kPure.has(name)) return true;
      if (name === "save") {
        saved.push([{ m: sa.m, props: Object.assign({}, sa.props) }, { m: sb.m, props: Object.assign({}, sb.props) },
                    Object.assign({}, diff, { props: new Set(diff.props) })]);
      } else if (name === "restore") {
        if (saved.length > 0) {
          const [ta, tb, td] = saved.pop();
          Object.assign(sa, ta);
          Object.assign(sb, tb);
          diff = Object.assign(td, { path: diff.path });
        }
      } else if (kSetsTransform.has(name) || kChangesTransform.has(name)) {
        // A transform that is not finite is ignored by the canvas.
        const ta = applyTransform(sa.m, name, ca.slice(atA, atA + count));
        const tb = applyTransform(sb.m, name, cb.slice(atB, atB + count));
        const okA = ta.every(Number.isFinite), okB = tb.every(Number.isFinite);
        if (okA) sa.m = ta;
        if (okB) sb.m = tb;
        if (!same) diff.t = true;
        else if (kSetsTransform.has(name) && okA && okB) diff.t = false;
      } else if (name === "beginPath") {
        sa.path = keloEmptyBox();
        sb.path = keloEmptyBox();
        diff.path = false;
      } else if (name === "clip") {
        diff.clip = diff.clip || !same || diff.t || (!b.boxes.has(atB) && diff.path);
      } else if (name === "setLineDash") {
        diff.dash = !same;
      } else if (kUnbounded.has(name)) {
        if (!same || diff.t || diff.props.size > 0 || diff.clip || diff.dash) return false;
      } else if (kDraws.has(name)) {
        const onPath = (name === "fill" || name === "stroke") && !b.boxes.has(atB) &&
                       !(count > 0 && typeof cb[atB] === "object" && cb[atB] !== null);
        if (same && !diff.t && diff.props.size === 0 && !diff.clip && !diff.dash && !(onPath && diff.path)) return true;
        box = keloGrowBox(box, drawBox(sa, name, ca, atA, count, a.boxes), null);
        if (box === null) return false;
        box = keloGrowBox(box, drawBox(sb, name, cb, atB, count, b.boxes), null);
        if (box === null) return false;
      } else {
        const pa = keloPathPoints(name, ca.slice(atA, atA + count));
        if (pa === null && name !== "arcTo") return false; // not a path method: what it does is not known
        sa.path = keloGrowBox(sa.path, pa, sa.m);
        sb.path = keloGrowBox(sb.path, keloPathPoints(name, cb.slice(atB, atB + count)), sb.m);
        diff.path = diff.path || !same || diff.t;
      }
      return true;
    }

    // A frame's own entries between the common start and end (calls, from its record), in its own state
    // `st`: every drawing call counts as changed. False when what they may change is not known, or when
    // their saves and restores do not pair among themselves.
    let apartClip = false, apartDash = false;
    function apart(st, calls, boxes, starts, from, to) {
      const stack = [];
      for (let k = from; k < to; ++k) {
        const i = starts[k];
        const name = calls[i];
        if (propertyNames.has(name)) {
          st.props[name] = calls[i + 1];
          continue;
        }
        const count = calls[i + 1];
        const at = i + 2;
        const args = calls.slice(at, at + count);
        if (kPure.has(name)) continue;
        if (name === "save") {
          stack.push({ m: st.m, props: Object.assign({}, st.props) });
        } else if (name === "restore") {
          if (stack.length === 0) return false; // a save of the common start's
          Object.assign(st, stack.pop());
        } else if (kSetsTransform.has(name) || kChangesTransform.has(name)) {
          const t = applyTransform(st.m, name, args);
          if (t.every(Number.isFinite)) st.m = t;
        } else if (name === "beginPath") {
          st.path = keloEmptyBox();
        } else if (name === "clip") {
          apartClip = true;
        } else if (name === "setLineDash") {
          apartDash = true;
        } else if (kUnbounded.has(name)) {
          return false;
        } else if (kDraws.has(name)) {
          box = keloGrowBox(box, drawBox(st, name, calls, at, count, boxes), null);
          if (box === null) return false;
        } else {
          const points = keloPathPoints(name, args);
          if (points === null && name !== "arcTo") return false;
          st.path = keloGrowBox(st.path, points, st.m);
        }
      }
      return stack.length === 0;
    }

    for (let k = 0; k < head; ++k) if (!pair(ea[k], eb[k])) return null;
    if (head < ea.length - tail || head < eb.length - tail) {
      if (!apart(sa, ca, a.boxes, ea, head, ea.length - tail)) return null;
      if (!apart(sb, cb, b.boxes, eb, head, eb.length - tail)) return null;
      // What the two frames draw with from here on, as their own entries left it.
      diff.t = sa.m.some((v, k) => v !== sb.m[k]);
      diff.props = new Set();
      for (const name of new Set([...Object.keys(sa.props), ...Object.keys(sb.props)])) {
        const va = sa.props[name];
        if (va !== sb.props[name] || (typeof va === "object" && va !== null)) diff.props.add(name);
      }
      diff.path = true;
      diff.clip = diff.clip || apartClip;
      diff.dash = diff.dash || apartDash;
    }
    for (let k = 0; k < tail; ++k) if (!pair(ea[ea.length - tail + k], eb[eb.length - tail + k])) return null;
    return box;
  }

  // While the page is hidden (the window minimised or covered) the emulator goes on ticking its movie, and
  // drawing it at its frame rate: those calls that only put pixels on the canvas are dropped then.
  const kPaintsOnly = new Set(["fill", "stroke", "fillRect", "strokeRect", "clearRect", "drawImage",
                               "putImageData", "fillText", "strokeText", "drawFocusIfNeeded"]);
  const hidden = () => scope.document.hidden === true;

  // Calls that only draw or change the context's state, and return nothing: these are queued. Any other
  // call draws the queue first and runs at once.
  const kQueued = new Set([...kPaintsOnly, "save", "restore", "translate", "rotate", "scale", "transform",
                           "setTransform", "resetTransform", "beginPath", "closePath", "moveTo", "lineTo",
                           "bezierCurveTo", "quadraticCurveTo", "arc", "arcTo", "ellipse", "rect", "roundRect",
                           "clip", "setLineDash", "reset"]);
  // Factories whose result does not depend on the context's state or pixels: they run at once, unqueued.
  const kFactories = new Set(["createLinearGradient", "createRadialGradient", "createConicGradient",
                              "createImageData"]);
  const queueMicrotask = typeof scope.queueMicrotask === "function" ? scope.queueMicrotask.bind(scope)
                                                                    : (f) => Promise.resolve().then(f);

  // Draws what the frame has queued so far; the rest of the frame cannot be skipped then.
  function drawQueue(stage) {
    if (stage.matching) materialize(stage);
    const q = stage.queue;
    if (q.length === 0) return;
    stage.queue = [];
    stage.drawn = true;
    const c = stage.backingContext;
    for (let i = 0; i < q.length; i += 2) q[i].apply(c, q[i + 1]);
  }

  const kShownTask = 1;
  const kHiddenTask = 2;
  // The first call of a task on the stage: whether the page is seen is taken once for the task (it changes
  // only between tasks), and the frame ends after the task that draws it.
  function beginTask(stage) {
    stage.task = hidden() ? kHiddenTask : kShownTask;
    queueMicrotask(() => {
      stage.task = null;
      sync(stage);
    });
    if (stage.task === kShownTask) beginFrame(stage);
  }

  // A frame's start. When it may turn out a still frame again (the frame before changed no pixel, its
  // record is whole and the state the frame starts from is the same), its calls are first only matched
  // against that record, one by one, as they come: nothing is recorded, copied or queued while they match.
  // This is what a still scene costs per call, and the emulator makes hundreds a frame for text (a fill
  // per glyph). At the first call that differs, or that needs the frame drawn, the frame so far is made
  // from the record and the calls' own values (materialize), and recorded from there on as any other.
  function beginFrame(stage) {
    const previous = stage.previous;
    if (stage.still && stage.pixels !== null && previous !== null) {
      const start = startState(stage, []);
      let same = true;
      for (let i = 0; i < kStartLength; ++i) if (start[i] !== previous[i]) same = false;
      if (same) {
        stage.matching = true;
        stage.pos = kStartLength;
        // Its values are kept in place of the last matched frame's (dense from the start, so that the
        // array stays a plain one).
        if (stage.raw.length < kStartLength) stage.raw = new Array(kStartLength).fill(undefined);
        return;
      }
      stage.calls = start;
      return;
    }
    startState(stage, stage.calls);
  }

  // Whether the call `name` with `args` (or the property set `name` = args[0] when `property`) is the
  // next one of the record the frame is matched against; if so it is taken, its values kept in stage.raw.
  function matchNext(stage, name, args, property) {
    const p = stage.previous;
    const raw = stage.raw;
    const i = stage.pos;
    if (p[i] !== name) return false;
    if (property) {
      if (p[i + 1] !== args[0]) return false;
      raw[i] = name;
      raw[i + 1] = args[0];
      stage.pos = i + 2;
      return true;
    }
    const n = args.length;
    if (p[i + 1] !== n) return false;
    for (let k = 0; k < n; ++k) {
      const v = args[k];
      if (p[i + 2 + k] !== (typeof v === "object" && v !== null ? keyOf(v) : v)) return false;
    }
    raw[i] = name;
    raw[i + 1] = n;
    for (let k = 0; k < n; ++k) raw[i + 2 + k] = args[k];
    stage.pos = i + 2 + n;
    return true;
  }

  // The frame matched so far, as if it had been recorded from its start: its record (equal to the
  // record's start), the boxes of its paths (those of the record's) and its queue (from its own values).
  function materialize(stage) {
    stage.matching = false;
    const end = stage.pos;
    const raw = stage.raw;
    stage.calls = stage.previous.slice(0, end);
    for (const [at, box] of stage.previousBoxes) {
      if (at < end) stage.boxes.set(at, box === null ? null : box.slice());
    }
    let i = kStartLength;
    while (i < end) {
      const name = raw[i];
      const set = setters.get(name);
      if (set !== undefined) {
        stage.queue.push(set, [raw[i + 1]]);
        i += 2;
      } else {
        const n = raw[i + 1];
        stage.queue.push(native[name], raw.slice(i + 2, i + 2 + n));
        i += 2 + n;
      }
    }
  }

  // The save/restore depth of a frame, and whether it leaves state its record does not hold.
  function track(stage, name) {
    if (name === "save") ++stage.depth;
    else if (name === "restore" && stage.depth === 0) stage.unsure = stage.loose = true; // an earlier save's
    else if (name === "restore") --stage.depth;
    else if (name === "clip" && stage.depth === 0) stage.unsure = stage.loose = true;
  }

  function record(stage) {
    const c = stage.backingContext;
    for (const name of methods) {
      const method = c[name];
      const paintsOnly = kPaintsOnly.has(name);
      const queued = kQueued.has(name);
      const factory = kFactories.has(name);
      // Calls that can be taken while a frame is matched: queued ones whose record tells all they draw.
      const matchable = queued && name !== "drawImage" && name !== "putImageData" && name !== "reset";
      c[name] = function () {
        if (stage.task === null) {
          // A factory alone (a gradient made as a movie's shapes are read) is no frame.
          if (factory && !hidden()) return method.apply(c, arguments);
          beginTask(stage);
        }
        if (stage.task === kHiddenTask) {
          // Nothing is seen: the frame's pixels are not drawn, and the first frame seen is compared whole.
          drawQueue(stage);
          stage.previous = null;
          stage.unseen = true;
          stage.still = false;
          if (!paintsOnly) return method.apply(c, arguments);
          ++stats.dropped;
          return undefined;
        }
        if (factory) return method.apply(c, arguments);
        if (stage.matching) {
          const fits = matchable || (name === "drawImage" && isFixed(arguments[0]));
          if (fits && matchNext(stage, name, arguments, false)) {
            track(stage, name);
            return undefined;
          }
          materialize(stage);
        }
        stage.calls.push(name, arguments.length);
        for (let i = 0; i < arguments.length; ++i) {
          const v = arguments[i];
          if (typeof v === "object" && v !== null && typeof NativePath === "function" && v instanceof NativePath) {
            const entry = pathKeys.get(v);
            if (entry !== undefined) stage.boxes.set(stage.calls.length, entry.box === null ? null : entry.box.slice());
          }
          stage.calls.push(keyOf(v));
        }
        if (name === "drawImage" && arguments.length === 3) {
          // Drawn at its own size, which may change after the frame: the size it has now.
          const image = arguments[0];
          const natural = image !== null && typeof image === "object" && "naturalWidth" in image;
          const w = natural ? image.naturalWidth : image && image.width;
          const h = natural ? image.naturalHeight : image && image.height;
          stage.boxes.set(stage.calls.length - 3, [0, 0, w, h].map(Number));
        }
        let now = !queued;
        track(stage, name);
        if ((name === "drawImage" || name === "createPattern") && !isFixed(arguments[0])) {
          stage.unsure = true;
          now = true;  // its pixels are taken as they are now
        } else if (name === "putImageData" || name === "reset") {
          stage.unsure = true;
          if (name === "reset") stage.loose = true;
          now = true;
        } else if (name === "createPattern") {
          return method.apply(c, arguments);
        }
        if (now) {
          drawQueue(stage);
          stage.drawn = true;
          return method.apply(c, arguments);
        }
        stage.queue.push(method, Array.prototype.slice.call(arguments));
        return undefined;
      };
    }
    for (const [name, d] of properties) {
      Object.defineProperty(c, name, {
        configurable: true,
        get: () => {
          drawQueue(stage);
          return d.get.call(c);
        },
        set: (value) => {
          if (stage.task === null) beginTask(stage);
          if (stage.task === kHiddenTask) {
            drawQueue(stage);
            stage.unseen = true;
            d.set.call(c, value);
            return;
          }
          if (stage.matching) {
            if (matchNext(stage, name, [value], true)) return;
            materialize(stage);
          }
          stage.calls.push(name, value);
          stage.queue.push(d.set, [value]);
        },
      });
    }
  }

  function claim(canvas, options) {
    for (const [c, s] of stages) {
      if (s.connected && !c.isConnected) stages.delete(c);
    }
    const backing = scope.document.createElement("canvas");
    const backingOptions = Object.assign({}, options, { willReadFrequently: true });
    const backingContext = nativeGetContext.call(backing, "2d", backingOptions);
    const shownContext = nativeGetContext.call(canvas, "2d", options);
    if (!backingContext || !shownContext) return null;
    size.width.set.call(backing, size.width.get.call(canvas));
    size.height.set.call(backing, size.height.get.call(canvas));
    const stage = { shown: canvas, shownContext, backing, backingContext, pixels: null, connected: false,
                    calls: [], previous: null, previousBoxes: null, still: false, depth: 0, unsure: false,
                    queue: [], drawn: false, task: null, matching: false, pos: 0, raw: [], boxes: new Map(),
                    loose: false, unseen: false, last: null, changed: [] };
    record(stage);
    // The emulator sizes its canvas; the backing canvas follows, and a resized canvas is copied whole.
    for (const name of ["width", "height"]) {
      Object.defineProperty(canvas, name, {
        configurable: true,
        enumerable: true,
        get: () => size[name].get.call(canvas),
        set: (value) => {
          drawQueue(stage);
          size[name].set.call(canvas, value);
          size[name].set.call(backing, value);
          stage.pixels = null;
          stage.last = null;
        },
      });
    }
    stages.set(canvas, stage);
    return stage;
  }

  Canvas.prototype.getContext = function (type, options) {
    const stage = stages.get(this);
    if (stage !== undefined && type === "2d") return stage.backingContext;
    if (expecting && type === "2d" && options !== null && typeof options === "object" && "alpha" in options) {
      expecting = false;
      const claimed = claim(this, options);
      if (claimed !== null) return claimed.backingContext;
    }
    return nativeGetContext.apply(this, arguments);
  };

  function sameCalls(a, b) {
    if (b === null || a.length !== b.length) return false;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  }

  // After a frame: when its calls and start state are those of the frame before, and that frame changed no
  // pixel, it would draw the same pixels again, and its queue is dropped. Otherwise it is drawn, and the part
  // of it that may have changed (changeBox: the whole stage when its record cannot tell) is read back,
  // compared with the shown pixels, and its changed rectangles copied; when nothing can have changed,
  // nothing is read.
  function sync(stage) {
    if (stage.matching) {
      if (stage.pos === stage.previous.length && !stage.unsure && stage.depth === 0 && stage.shown.isConnected) {
        // Every call as in the record of the still frame before: nothing of it is drawn.
        stage.matching = false;
        ++stats.frames;
        ++stats.same;
        stage.changed = [];
        return;
      }
      materialize(stage);
    }
    if (stage.calls.length === 0) return;
    if (!stage.shown.isConnected) {
      drawQueue(stage);
      stage.calls = [];
      stage.boxes = new Map();
      stage.last = null;
      return;
    }
    stage.connected = true;
    const calls = stage.calls;
    const sure = !stage.unsure && stage.depth === 0;
    const recordBoxes = stage.boxes;
    const record = stage.depth === 0 && !stage.loose && !stage.unseen ? { calls, boxes: recordBoxes } : null;
    const drawn = stage.drawn;
    stage.calls = [];
    stage.boxes = new Map();
    stage.unsure = false;
    stage.loose = false;
    stage.unseen = false;
    stage.depth = 0;
    stage.drawn = false;
    ++stats.frames;
    if (!drawn && sure && stage.still && stage.pixels !== null && sameCalls(calls, stage.previous)) {
      stage.queue = [];
      stage.changed = [];
      ++stats.same;
      return;
    }
    drawQueue(stage);
    stage.drawn = false;
    stage.previous = sure ? calls : null;
    stage.previousBoxes = sure ? recordBoxes : null;
    const last = stage.last;
    stage.last = record;
    const width = stage.backing.width;
    const height = stage.backing.height;
    if (width === 0 || height === 0) return;
    const known = stage.pixels !== null && stage.pixels.length === width * height;
    let box = { x: 0, y: 0, width, height };
    const bounds = known && last !== null && record !== null ? changeBox(last, record, stage.changed) : null;
    if (bounds !== null) {
      const l = Math.max(0, Math.floor(bounds[0])), t = Math.max(0, Math.floor(bounds[1]));
      const r = Math.min(width, Math.ceil(bounds[2])), b = Math.min(height, Math.ceil(bounds[3]));
      if (!(r > l && b > t)) {
        // Nothing it drew differs from the frame before, which changed nothing.
        stage.still = true;
        stage.changed = [];
        ++stats.same;
        return;
      }
      box = { x: l, y: t, width: r - l, height: b - t };
    }
    const image = native.getImageData.call(stage.backingContext, box.x, box.y, box.width, box.height);
    const now = new Uint32Array(image.data.buffer);
    ++stats.compared;
    stats.read += box.width * box.height;
    const rects = known ? keloChangedRectsIn(stage.pixels, width, now, box) : [{ x: 0, y: 0, width, height }];
    stage.still = rects.length === 0;
    if (rects.length > 0) {
      ++stats.painted;
      for (const r of rects) {
        stage.shownContext.putImageData(image, box.x, box.y, r.x - box.x, r.y - box.y, r.width, r.height);
        stats.pixels += r.width * r.height;
        const b = stats.box;
        stats.box = b === null
          ? { left: r.x, top: r.y, right: r.x + r.width, bottom: r.y + r.height }
          : { left: Math.min(b.left, r.x), top: Math.min(b.top, r.y), right: Math.max(b.right, r.x + r.width),
              bottom: Math.max(b.bottom, r.y + r.height) };
      }
      stats.rects = rects;
    }
    stage.changed = rects;
    if (box.width === width && box.height === height) {
      stage.pixels = now;
    } else {
      for (const r of rects) {
        for (let y = r.y; y < r.y + r.height; ++y) {
          const from = (y - box.y) * box.width + (r.x - box.x);
          stage.pixels.set(now.subarray(from, from + r.width), y * width + r.x);
        }
      }
    }
  }

  return {
    // The next stage canvas asked for is the emulator's, for the instance being built now.
    expectStage() {
      expecting = true;
    },
    stageDone() {
      expecting = false;
    },
    // For the page's own animation frames, which draw nothing on the stage.
    nativeRequestAnimationFrame: nativeRaf,
    stats,
    // Pixels in which the stage canvases differ from what the emulator drew last (diagnostics and tests).
    mismatch() {
      let n = 0;
      for (const stage of stages.values()) drawQueue(stage);
      for (const stage of stages.values()) {
        if (!stage.shown.isConnected) continue;
        const { width, height } = stage.backing;
        if (width === 0 || height === 0) continue;
        const drawn = new Uint32Array(native.getImageData.call(stage.backingContext, 0, 0, width, height).data.buffer);
        const shown = new Uint32Array(stage.shownContext.getImageData(0, 0, width, height).data.buffer);
        for (let i = 0; i < drawn.length; ++i) if (drawn[i] !== shown[i]) ++n;
      }
      return n;
    },
  };
}

if (typeof window === "object") {
  window.keloPaint = keloPaintChangesOnly(window);
} else if (typeof module === "object") {
  module.exports = { keloChangedRects, keloChangedRectsIn, keloPaintChangesOnly };
}

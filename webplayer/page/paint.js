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
// is drawn, read back, compared with the pixels on screen and its changed rectangles copied. The queue is
// drawn at once, before the call that needs it, for any call that returns a value or reads the context
// (its pixels, its state, a text's measure, a path's hit test), for an image source whose pixels may change
// before the queue would be drawn (a canvas, ImageData), and before the canvas is resized; a frame that had
// to be drawn in part is drawn whole. A frame ends with the task that drew it (a microtask then). Paths count as equal when built with the same calls (the emulator builds its stage
// clip anew every frame); images whose pixels may change (canvases, ImageData) and unbalanced
// save/restore or clip make a frame compared by its pixels.
//
// The stage's canvas is told apart from the emulator's other canvases (bitmaps, text) by the moment and the
// kind of context asked for: the first 2D context with "alpha" given that is asked for while expectStage()
// is in force, i.e. while the page has a movie's instance built. The WebGL renderers draw through other
// contexts and are left as they are.
// Loaded by player.html before the emulator's code; tests load it in Node.js for keloChangedRects().
"use strict";

// The rectangles ({x, y, width, height}) that hold every pixel in which `before` and `after` (RGBA pixels of
// a width × height image, one 32-bit word each) differ: rows with changes that lie at most `rowGap` unchanged
// rows apart share one rectangle, spanning the leftmost to the rightmost change among them. Empty when the
// two are equal.
function keloChangedRects(before, after, width, height, rowGap = 8) {
  const rects = [];
  let top = -1;
  let bottom = -1;
  let left = width;
  let right = -1;
  for (let y = 0; y < height; ++y) {
    const row = y * width;
    let first = 0;
    while (first < width && before[row + first] === after[row + first]) ++first;
    if (first === width) continue;
    let last = width - 1;
    while (last > first && before[row + last] === after[row + last]) --last;
    if (top >= 0 && y - bottom > rowGap + 1) {
      rects.push({ x: left, y: top, width: right - left + 1, height: bottom - top + 1 });
      top = -1;
    }
    if (top < 0) {
      top = y;
      left = width;
      right = -1;
    }
    bottom = y;
    if (first < left) left = first;
    if (last > right) right = last;
  }
  if (top >= 0) rects.push({ x: left, y: top, width: right - left + 1, height: bottom - top + 1 });
  return rects;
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
  const pathKeys = new WeakMap(); // path -> {ops: [], key: string | null}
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
      pathKeys.set(path, { ops: ["new", args.length, ...args.map(argumentText)], key: null });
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
        }
        return method.apply(this, args);
      };
    }
    scope.Path2D = RecordedPath;
  }

  // One per stage canvas. `pixels`: what `shown` has (null: unknown, copy everything). A frame's calls
  // are recorded in `calls` (flat: name, count, arguments..., with the start state first); `previous` are
  // the calls of the frame before, and `still` says that frame changed no pixel.
  const stages = new Map();
  let expecting = false;
  // Painting figures for the measurements and the tests: frames drawn, frames known equal by their calls,
  // frames compared pixel by pixel, frames painted, pixels painted, the last frame's rectangles and the box
  // around every rectangle painted ({left, top, right, bottom}, exclusive; null before the first), and the
  // drawing calls dropped while the page was hidden.
  const stats = { frames: 0, same: 0, compared: 0, painted: 0, pixels: 0, rects: [], box: null, dropped: 0 };

  const getters = new Map(properties.map(([name, d]) => [name, d.get]));
  function startState(stage) {
    const c = stage.backingContext;
    const m = native.getTransform.call(c);
    stage.calls.push(m.a, m.b, m.c, m.d, m.e, m.f);
    for (const name of kStartState) {
      const get = getters.get(name);
      stage.calls.push(get === undefined ? undefined : get.call(c));
    }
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
    const q = stage.queue;
    if (q.length === 0) return;
    stage.queue = [];
    stage.drawn = true;
    const c = stage.backingContext;
    for (let i = 0; i < q.length; i += 2) q[i].apply(c, q[i + 1]);
  }

  // The first call of a frame: its start state, and the frame's end after the task that draws it.
  function beginFrame(stage) {
    startState(stage);
    if (!stage.ending) {
      stage.ending = true;
      queueMicrotask(() => {
        stage.ending = false;
        sync(stage);
      });
    }
  }

  function record(stage) {
    const c = stage.backingContext;
    for (const name of methods) {
      const method = c[name];
      const paintsOnly = kPaintsOnly.has(name);
      const queued = kQueued.has(name);
      const factory = kFactories.has(name);
      c[name] = function () {
        if (hidden()) {
          // Nothing is seen: the frame's pixels are not drawn, and the first frame seen is compared whole.
          drawQueue(stage);
          stage.previous = null;
          stage.still = false;
          if (!paintsOnly) return method.apply(c, arguments);
          ++stats.dropped;
          return undefined;
        }
        if (factory) return method.apply(c, arguments);
        if (stage.calls.length === 0) beginFrame(stage);
        stage.calls.push(name, arguments.length);
        for (let i = 0; i < arguments.length; ++i) stage.calls.push(keyOf(arguments[i]));
        let now = !queued;
        if (name === "save") ++stage.depth;
        else if (name === "restore") stage.depth = Math.max(0, stage.depth - 1);
        else if (name === "clip" && stage.depth === 0) stage.unsure = true;
        else if ((name === "drawImage" || name === "createPattern") && !isFixed(arguments[0])) {
          stage.unsure = true;
          now = true;  // its pixels are taken as they are now
        } else if (name === "putImageData" || name === "reset") {
          stage.unsure = true;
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
          if (hidden()) {
            drawQueue(stage);
            d.set.call(c, value);
            return;
          }
          if (stage.calls.length === 0) beginFrame(stage);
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
                    calls: [], previous: null, still: false, depth: 0, unsure: false, queue: [], drawn: false,
                    ending: false };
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
  // pixel, it would draw the same pixels again, and its queue is dropped. Otherwise it is drawn and its pixels
  // are compared with the shown ones.
  function sync(stage) {
    if (stage.calls.length === 0) return;
    if (!stage.shown.isConnected) {
      drawQueue(stage);
      stage.calls = [];
      return;
    }
    stage.connected = true;
    const calls = stage.calls;
    const sure = !stage.unsure && stage.depth === 0;
    const drawn = stage.drawn;
    stage.calls = [];
    stage.unsure = false;
    stage.depth = 0;
    stage.drawn = false;
    ++stats.frames;
    if (!drawn && sure && stage.still && stage.pixels !== null && sameCalls(calls, stage.previous)) {
      stage.queue = [];
      ++stats.same;
      return;
    }
    drawQueue(stage);
    stage.drawn = false;
    stage.previous = sure ? calls : null;
    const width = stage.backing.width;
    const height = stage.backing.height;
    if (width === 0 || height === 0) return;
    const image = native.getImageData.call(stage.backingContext, 0, 0, width, height);
    const now = new Uint32Array(image.data.buffer);
    ++stats.compared;
    const rects =
      stage.pixels === null || stage.pixels.length !== now.length
        ? [{ x: 0, y: 0, width, height }]
        : keloChangedRects(stage.pixels, now, width, height);
    stage.still = rects.length === 0;
    if (rects.length > 0) {
      ++stats.painted;
      for (const r of rects) {
        stage.shownContext.putImageData(image, 0, 0, r.x, r.y, r.width, r.height);
        stats.pixels += r.width * r.height;
        const b = stats.box;
        stats.box = b === null
          ? { left: r.x, top: r.y, right: r.x + r.width, bottom: r.y + r.height }
          : { left: Math.min(b.left, r.x), top: Math.min(b.top, r.y), right: Math.max(b.right, r.x + r.width),
              bottom: Math.max(b.bottom, r.y + r.height) };
      }
      stats.rects = rects;
    }
    stage.pixels = now;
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
  module.exports = { keloChangedRects, keloPaintChangesOnly };
}

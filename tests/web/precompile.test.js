// The emulator's code compiled by the page ahead of the emulator, with Node's own WebAssembly and a small
// module that imports a function the way the emulator's module imports its glue.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { keloPrecompileEmulator, kEmulatorCode } = require(path.join(process.env.KELO_PLAYER_WEB, "precompile.js"));

// (module (import "wbg" "f" (func)) (func (export "g") call 0))
const MODULE = Uint8Array.from([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x02, 0x09, 0x01, 0x03,
  0x77, 0x62, 0x67, 0x01, 0x66, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x07, 0x05, 0x01, 0x01, 0x67, 0x00, 0x01,
  0x0a, 0x06, 0x01, 0x04, 0x00, 0x10, 0x00, 0x0b,
]);
const BASE = "kelo-player://app/player.html";
const CODE = "kelo-player://app/ruffle/code.wasm";

// A page scope whose network serves `files` (url -> bytes) and records what was fetched.
function page(files) {
  const fetched = [];
  const wasm = Object.assign(Object.create(WebAssembly), {
    compileStreaming: WebAssembly.compileStreaming,
    instantiateStreaming: WebAssembly.instantiateStreaming,
  });
  const scope = {
    WebAssembly: wasm,
    URL,
    Response,
    document: { baseURI: BASE },
    fetch: async (resource) => {
      const url = String(resource instanceof URL ? resource.href : resource);
      fetched.push(url);
      const bytes = files[url];
      if (bytes === undefined) return new Response("", { status: 404 });
      return new Response(bytes, { headers: { "Content-Type": "application/wasm" } });
    },
  };
  const precompiled = keloPrecompileEmulator(scope, "ruffle/code.wasm");
  return { scope, fetched, precompiled };
}

// What the emulator's loader does: fetch its module, instantiate it streaming with its glue, run it.
async function emulatorStarts(scope, url, imports) {
  const response = await scope.fetch(new URL(url));
  const answered = (await response.clone().arrayBuffer()).byteLength;
  const { instance } = await scope.WebAssembly.instantiateStreaming(response, imports);
  instance.exports.g();
  return answered;
}

test("the emulator gets the module the page compiled, or compiles its own", async () => {
  const cases = [
    { name: "compiled ahead", files: { [CODE]: MODULE }, used: true, fetched: [CODE], emptyAnswer: true },
    { name: "a module that does not compile", files: { [CODE]: Uint8Array.from([1, 2, 3]) }, ownFiles: { [CODE]: MODULE },
      used: false, fetched: [CODE, CODE], emptyAnswer: false },
    { name: "the emulator asks for another module", files: { [CODE]: MODULE, "kelo-player://app/ruffle/mvp.wasm": MODULE },
      asks: "kelo-player://app/ruffle/mvp.wasm", used: false, fetched: [CODE, "kelo-player://app/ruffle/mvp.wasm"],
      emptyAnswer: false },
  ];
  for (const c of cases) {
    const p = page(c.files);
    await p.precompiled.module;
    if (c.ownFiles) Object.assign(c.files, c.ownFiles); // the file the emulator fetches itself is a good one
    let called = 0;
    const answered = await emulatorStarts(p.scope, c.asks || CODE, { wbg: { f: () => ++called } });
    assert.equal(called, 1, c.name);
    assert.equal(p.precompiled.stats.used, c.used, c.name);
    assert.deepEqual(p.fetched, c.fetched, c.name);
    assert.equal(answered === 0, c.emptyAnswer, c.name);
  }
});

test("only the first instantiation takes the page's module, and other fetches pass through", async () => {
  const p = page({ [CODE]: MODULE, "kelo-player://app/movie/1.swf": Uint8Array.from([0x46]) });
  const imports = { wbg: { f: () => {} } };
  await emulatorStarts(p.scope, CODE, imports);
  assert.equal(p.precompiled.stats.used, true);
  // A second emulator start (none is made today) fetches and compiles for itself.
  await emulatorStarts(p.scope, CODE, imports);
  const movie = await p.scope.fetch("kelo-player://app/movie/1.swf");
  assert.equal((await movie.arrayBuffer()).byteLength, 1);
  assert.deepEqual(p.fetched, [CODE, CODE, "kelo-player://app/movie/1.swf"]);
});

test("a module that does not take the emulator's glue is compiled again by the emulator's own call", async () => {
  const p = page({ [CODE]: MODULE });
  const response = await p.scope.fetch(CODE);
  // The native call fails as it would have without the page's module, on the module fetched anew.
  await assert.rejects(p.scope.WebAssembly.instantiateStreaming(response, { other: {} }), /Import #0/);
  assert.equal(p.precompiled.stats.used, false);
  assert.deepEqual(p.fetched, [CODE, CODE]);
  assert.match(p.precompiled.stats.failed, /imports/);
});

// The emulator facts the page relies on (kEmulatorCode), read from the pinned emulator's own files: an
// update of the emulator fails here until they have been checked again.
test("the pinned emulator asks for the module the page compiles", () => {
  const dir = process.env.KELO_RUFFLE_DIR;
  assert.ok(dir, "KELO_RUFFLE_DIR names the emulator's files");
  const version = JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8")).version;
  assert.equal(version, kEmulatorCode.version, "check kEmulatorCode against this emulator version");
  const file = path.basename(kEmulatorCode.module);
  assert.ok(fs.statSync(path.join(dir, file)).size > 1000000, "the module is in the emulator's files");
  const loader = fs.readFileSync(path.join(dir, "ruffle.js"), "utf8");
  // The loader's table of modules ({id(e,n,a){e.exports=a.p+"FILE"}}) and its choice between the two.
  const ids = {};
  for (const [, id, name] of loader.matchAll(/(\d+)\(e,n,a\)\{e\.exports=a\.p\+"([0-9a-f]+\.wasm)"\}/g)) ids[name] = id;
  assert.ok(ids[file], "the loader names the module");
  const choice = loader.match(/const s=n\?new URL\(a\((\d+)\),a\.b\):new URL\(a\((\d+)\),a\.b\)/);
  assert.ok(choice, "the loader chooses its module by the extensions it found");
  assert.equal(choice[1], ids[file], "the module is the one for browsers with the extensions");
  assert.ok(loader.includes("WebAssembly.instantiateStreaming") ||
            fs.readdirSync(dir).some((f) => /^core\.ruffle\..*\.js$/.test(f) &&
                                           fs.readFileSync(path.join(dir, f), "utf8").includes("WebAssembly.instantiateStreaming(")),
            "the emulator instantiates its module streaming");
});

// The emulator's WebAssembly (≈14 MB) is compiled from the moment the page starts. The emulator itself
// fetches and compiles its code only in its first load(), once the page is up and the first movie has come
// and been fetched, and in WebKitGTK that compilation is the largest part of the program's start
// (bench/player/README.md). Loaded by player.html as its first script:
//   - the page fetches and compiles at once the module the emulator will ask for (kEmulatorCode: the build
//     for browsers with the WebAssembly extensions, which a browser that compiles it has), while the rest
//     of the page and the emulator's loader load;
//   - the emulator's fetch of that module is answered with an empty body once the page's compilation has
//     succeeded, and its WebAssembly.instantiateStreaming, once, with an instance of the compiled module;
//   - if the compilation failed (a browser without the extensions, a damaged file) or the module does not
//     take what the emulator links it with, both go to the browser as they are, and the emulator compiles
//     its code itself, as without this script.
// What this relies on of the emulator is kept in kEmulatorCode; the page's tests check it against the pinned
// version, so an update that changes it fails there first. Tests load it in Node.js with a stand-in scope.
"use strict";

const kEmulatorCode = Object.freeze({
  // The emulator version these facts were read from (its package.json).
  version: "0.6.0",
  // The module its loader fetches, relative to the page, where the browser has the WebAssembly extensions.
  module: "ruffle/826bb0938097485a2c9d.wasm",
});

function keloPrecompileEmulator(scope, moduleUrl = kEmulatorCode.module) {
  const wasm = scope.WebAssembly;
  const nativeFetch = scope.fetch;
  const usable = wasm !== undefined && typeof wasm.compileStreaming === "function" &&
                 typeof wasm.instantiateStreaming === "function" && typeof nativeFetch === "function";
  // For the tests and the measurements: whether the emulator was given the page's module.
  const stats = { compiled: false, answered: false, used: false, failed: "" };
  if (!usable) return { stats, module: Promise.resolve(null) };
  const url = new scope.URL(moduleUrl, scope.document.baseURI).href;
  const module = wasm.compileStreaming(nativeFetch.call(scope, url)).then(
    (m) => {
      stats.compiled = true;
      return m;
    },
    (e) => {
      stats.failed = String(e);
      return null;
    },
  );

  const addressOf = (resource) =>
    typeof resource === "string" ? resource : resource instanceof scope.URL ? resource.href :
    resource !== null && typeof resource === "object" && typeof resource.url === "string" ? resource.url : "";
  const isGet = (resource, init) => {
    const method = (init && init.method) || (resource !== null && typeof resource === "object" && resource.method);
    return !method || String(method).toUpperCase() === "GET";
  };
  // Whether the module's imports are all in what the emulator links it with.
  const takes = (m, imports) =>
    wasm.Module.imports(m).every(({ module: name, name: field }) =>
      imports !== null && typeof imports === "object" && imports[name] !== undefined && field in imports[name]);

  scope.fetch = function fetch(resource, init) {
    if (stats.answered || !isGet(resource, init) || new scope.URL(addressOf(resource), scope.document.baseURI).href !== url)
      return nativeFetch.call(scope, resource, init);
    return module.then((m) => {
      if (m === null || stats.answered) return nativeFetch.call(scope, resource, init);
      stats.answered = true;
      return new scope.Response(new Uint8Array(0), { headers: { "Content-Type": "application/wasm" } });
    });
  };

  const nativeInstantiate = wasm.instantiateStreaming;
  wasm.instantiateStreaming = async function instantiateStreaming(source, imports) {
    if (!stats.answered || stats.used) return nativeInstantiate.call(wasm, source, imports);
    stats.used = true;
    // The emulator's answer was the empty one: its body is of no use.
    Promise.resolve(source).then((r) => r && r.body && r.body.cancel(), () => {}).catch(() => {});
    const m = await module;
    if (!takes(m, imports)) {
      stats.used = false;
      stats.failed = "the module does not take the emulator's imports";
      return nativeInstantiate.call(wasm, nativeFetch.call(scope, url), imports);
    }
    return { module: m, instance: await wasm.instantiate(m, imports) };
  };
  return { stats, module };
}

if (typeof window === "object") {
  window.keloPrecompiled = keloPrecompileEmulator(window);
} else if (typeof module === "object") {
  module.exports = { keloPrecompileEmulator, kEmulatorCode };
}

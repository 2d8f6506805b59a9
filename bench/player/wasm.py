#!/usr/bin/env python3
"""How long the engines take to make the emulator's WebAssembly ready, module by module: the emulator ships
two builds of it (with WebAssembly's extensions, and without: "vanilla"), and its first instance waits for
one of them. Measured in the page of the WebKit player (kelo-gui-host, WebKitGTK's JavaScriptCore) and in
Chromium (chromium.py's browser, V8), in turns in every round, each in a fresh process:

- fetch: the module's bytes from the page's own origin;
- compile: WebAssembly.compile of those bytes;
- instantiate: WebAssembly.instantiate of the compiled module (its imports stand-ins that do nothing: the
  emulator's own glue is not run, so this is the engine's part alone);
- streaming: WebAssembly.instantiateStreaming of a fresh fetch (compile and instantiate from the stream, as
  the emulator does it), after the three above.

    bench/player/wasm.py BUILD_DIR [--rounds N] [--no-chromium] [--settings "NAME=VALUE ..."] ...
    bench/player/wasm.py BUILD_DIR --write-vanilla-page DIR
    bench/player/wasm.py BUILD_DIR --write-ahead-page DIR

Each --settings is run as a variant of the host (environment settings for JavaScriptCore, e.g.
"JSC_useWasmIPInt=0"; "" for none). Prints every round, then each module's median [range] per engine and
variant, with the load average. --write-vanilla-page writes a page folder (for --player-files of
threads.py and measure.py) that makes the emulator take its vanilla module: the page answers the
emulator's probes for the extensions as unsupported. --write-ahead-page writes one whose first script
fetches the emulator's module (the one with the extensions) as the page starts, and answers the emulator's
own fetch of it with that response, so that the module's bytes come while the page and the program start
instead of after the first movie's load. Needs Xvfb, openbox and chromium (tools/setup.sh).
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium as chromium_peer  # noqa: E402
import figures  # noqa: E402

RUFFLE = chromium_peer.RUFFLE
# The emulator's two modules (its ruffle.js picks the first when the engine has every extension it probes).
MODULES = {"extensions": "826bb0938097485a2c9d.wasm", "vanilla": "72a20ef1c0b8ceb37720.wasm"}
STEPS = ("fetch", "compile", "instantiate", "streaming")

# Times each module's steps (ms) and hands the result, as JSON text, to done(text). Every import is a stand-in
# that does nothing: the emulator's glue is not run. (Sent to the host's page as one line: no comments.)
SCRIPT = """
async function keloTimeWasm(names, done) {
  const out = {};
  const imports = new Proxy({}, { get: () => new Proxy({}, { get: () => () => undefined }) });
  for (const name of names) {
    const url = new URL("ruffle/" + name, location.href);
    const t0 = performance.now();
    const bytes = await (await fetch(url)).arrayBuffer();
    const t1 = performance.now();
    const module = await WebAssembly.compile(bytes);
    const t2 = performance.now();
    await WebAssembly.instantiate(module, imports);
    const t3 = performance.now();
    await WebAssembly.instantiateStreaming(fetch(url), imports);
    const t4 = performance.now();
    out[name] = { size: bytes.byteLength, fetch: t1 - t0, compile: t2 - t1, instantiate: t3 - t2, streaming: t4 - t3 };
  }
  done(JSON.stringify(out));
}
"""

CHROMIUM_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>wasm</title></head><body><script>
SCRIPT
const names = new URLSearchParams(location.search).get("movie").split(",");
keloTimeWasm(names, (text) => fetch("/shown?" + encodeURIComponent(text)));
</script></body></html>"""

# Put before the emulator's script in a page folder: its five probes for WebAssembly's extensions (tiny
# modules it validates) are answered "no", so it fetches and runs the vanilla module.
VANILLA = """<script>
{
  const validate = WebAssembly.validate;
  WebAssembly.validate = (bytes) => (bytes.byteLength < 64 ? false : validate(bytes));
}
</script>
"""


# Put before the emulator's script: the module fetched from the page's start, handed to the emulator's fetch.
AHEAD = """<script>
{
  const url = new URL("ruffle/MODULE", location.href).href;
  let early = fetch(url);
  const nativeFetch = window.fetch;
  window.fetch = function (input, init) {
    const asked = typeof input === "string" ? new URL(input, location.href).href
                : input instanceof URL ? input.href : null;
    if (asked === url && early !== null) {
      const response = early;
      early = null;
      return response;
    }
    return nativeFetch.apply(this, arguments);
  };
}
</script>
""".replace("MODULE", MODULES["extensions"])


def write_page(build, folder, script):
    """A page folder as the build's (links to its files) whose player.html has `script` before the
    emulator's."""
    page = os.path.join(build, "share/kelo/player")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(page):
        if name != "player.html":
            os.symlink(os.path.realpath(os.path.join(page, name)), os.path.join(folder, name))
    with open(os.path.join(page, "player.html"), encoding="utf-8") as f:
        html = f.read()
    marker = '<script src="ruffle/ruffle.js"></script>'
    if marker not in html:
        sys.exit("wasm.py: player.html no longer loads ruffle/ruffle.js as expected")
    with open(os.path.join(folder, "player.html"), "w", encoding="utf-8") as f:
        f.write(html.replace(marker, script + marker))


class Host(figures.Host):
    def eval(self, script, timeout=60):
        """The script's value (JSON text it returns, parsed), or None."""
        self.send("eval " + script)
        line = figures.HostProcess.wait_for(self, "eval ", timeout)
        try:
            return json.loads(json.loads(line.split(" eval ", 1)[1]))
        except (AttributeError, IndexError, ValueError):
            return None


def time_in_host(build, names, settings):
    """{module: {step: ms}} in a fresh host with the environment `settings` ("NAME=VALUE ..."), or None."""
    host = Host(build, "canvas", "," + ",".join(settings.split()) if settings.split() else None)
    try:
        deadline = time.monotonic() + 60
        while host.eval("JSON.stringify(typeof keloPaint)", 5) != "object":
            if time.monotonic() > deadline:
                return None
        script = (SCRIPT + f"window.keloWasm = null; keloTimeWasm({json.dumps(names)}, (t) => (window.keloWasm = t));"
                  " JSON.stringify(0)")
        host.eval(" ".join(line.strip() for line in script.splitlines()))
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            text = host.eval("JSON.stringify(window.keloWasm)")
            if text:
                return json.loads(text)
            time.sleep(0.2)
        return None
    finally:
        host.close()


def time_in_chromium(chromium, names):
    if chromium.launch(",".join(names), timeout=120, page="wasm.html") is None or not chromium.reports:
        chromium.close()
        return None
    result = json.loads(chromium.reports[0])
    chromium.close()
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--settings", action="append", default=[],
                        help="\"NAME=VALUE ...\": environment settings for the host, a variant each")
    parser.add_argument("--write-vanilla-page", metavar="DIR", default=None)
    parser.add_argument("--write-ahead-page", metavar="DIR", default=None)
    args = parser.parse_args()
    if args.write_vanilla_page or args.write_ahead_page:
        if args.write_vanilla_page:
            write_page(args.build, args.write_vanilla_page, VANILLA)
        if args.write_ahead_page:
            write_page(args.build, args.write_ahead_page, AHEAD)
        return
    variants = args.settings or [""]
    chromium = None
    if not args.no_chromium:
        folder = chromium_peer.prepare(args.build)
        with open(os.path.join(folder, "wasm.html"), "w", encoding="utf-8") as f:
            f.write(CHROMIUM_PAGE.replace("SCRIPT", SCRIPT))
        chromium = chromium_peer.Chromium(folder)
    desktop = figures.start_desktop()
    results = {}  # (engine, module, step) -> [ms]
    loads = [os.getloadavg()[0]]
    print(f"{os.cpu_count()} cores, load average {loads[0]:.1f} at start", flush=True)
    try:
        for round_number in range(1, args.rounds + 1):
            # Each module first in every other round, so neither gains from the other's run.
            names = list(MODULES.values())
            if round_number % 2 == 0:
                names.reverse()
            runs = [("WebKitGTK" + (f" ({v})" if v else ""), lambda v=v: time_in_host(args.build, names, v))
                    for v in variants]
            if chromium is not None:
                runs.append(("Chromium", lambda: time_in_chromium(chromium, names)))
            for engine, run in runs:
                r = run()
                if r is None:
                    print(f"{round_number} | {engine} | no result", flush=True)
                    continue
                for kind, name in MODULES.items():
                    for step in STEPS:
                        results.setdefault((engine, kind, step), []).append(r[name][step])
                    results.setdefault((engine, kind, "size"), [r[name]["size"]])
                print(f"{round_number} | {engine} | " + " | ".join(
                    f"{kind} " + " ".join(f"{s} {r[n][s]:.0f}" for s in STEPS) + " ms" for kind, n in MODULES.items()),
                    flush=True)
            loads.append(os.getloadavg()[0])
    finally:
        figures.stop_desktop(desktop)
        if chromium is not None:
            chromium.stop()
    print(f"\nload average during the rounds {min(loads):.1f}-{max(loads):.1f}")
    print(f"{'engine':<40} | {'module':<10} | {'MB':>5} | " + " | ".join(f"{s + ' (ms)':<20}" for s in STEPS))
    for engine in dict.fromkeys(e for e, _, _ in results):
        for kind in MODULES:
            if (engine, kind, "size") not in results:
                continue
            size = results[(engine, kind, "size")][0] / 1e6
            cells = " | ".join(f"{fmt(results[(engine, kind, s)]):<20}" for s in STEPS)
            print(f"{engine:<40} | {kind:<10} | {size:5.2f} | {cells}")


def fmt(values):
    if len(values) == 1:
        return f"{values[0]:.0f}"
    return f"{statistics.median(values):.0f} [{min(values):.0f}-{max(values):.0f}]"


if __name__ == "__main__":
    main()

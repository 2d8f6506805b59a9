#!/usr/bin/env python3
"""Compatibility of real movies with KELO's player.

    compat.py BUILD_DIR FOLDER [--play] [--seconds S] [--list FILE]

Runs every .swf under FOLDER through the player's movie rewriter (BUILD_DIR/tools/swf/kelo-swf patch) and
prints, per SWF version, how many movies were patched (given the SetVariable bridge), played unchanged
and refused. With --play it also plays each movie that is not refused in the real player
(BUILD_DIR/tests/gui/kelo-gui-host on a private Xvfb with openbox, tests/gui/desktop.py): first the file as it is, then the rewritten one,
each for S seconds (default 1.5), and compares the emulator's trace() output of the two. A patched movie
whose output differs is played as it is once more: when that run differs from the first one as well, the
movie's output depends on timing (getTimer, frame timing, random) and it counts as "unstable", not as
"differs"; one whose output is a prefix of the other's (one run got further in the time) counts as
"prefix". --list FILE writes one line per movie: version, result, trace comparison, path.

BUILD_DIR is a build with KELO_GTK=ON. Needs Xvfb for --play. Not a test: it reads movies kept outside the
repository (see README.md).
"""

import argparse
import collections
import fcntl
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/gui"))
import desktop  # noqa: E402


def rewrite(kelo_swf, path, out):
    """(result, version) where result is patched, unchanged or refused."""
    run = subprocess.run([kelo_swf, "patch", path, out], capture_output=True, text=True, errors="replace")
    lines = run.stdout.splitlines()
    version = None
    for line in lines:
        if line.startswith("version: "):
            version = int(line.split(": ", 1)[1])
    if run.returncode != 0:
        with open(path, "rb") as f:
            head = f.read(4)
        version = head[3] if len(head) == 4 and head[1:3] == b"WS" and head[0:1] in b"FCZ" else None
        return "refused", version
    return ("patched" if lines and lines[0].startswith("patched:") else "unchanged"), version


class Host(desktop.HostProcess):
    """kelo-gui-host on its standard input and output, its lines read without their "ms N " prefix."""

    def __init__(self, program, env):
        super().__init__([program], env)
        fd = self.proc.stdout.fileno()
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.lines = []

    def wait_for(self, predicate, timeout):
        """The first new line (without its "ms N " prefix) for which predicate holds, or None."""
        end = time.monotonic() + timeout
        while True:
            while self.lines:
                line = self.lines.pop(0)
                if predicate(line):
                    return line
            left = end - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = self.proc.stdout.read() or b""
                self.buffer += chunk
                *complete, self.buffer = self.buffer.split(b"\n")
                for raw in complete:
                    text = raw.decode("utf-8", "replace").split(" ", 2)
                    self.lines.append(text[2] if len(text) == 3 else "")


def play(host, path, original, seconds):
    """The movie's trace() lines, or None when it did not show."""
    host.lines.clear()
    host.send("eval window.keloTraceLog.length = 0")
    host.send(("movie-original " if original else "movie ") + path)
    shown = host.wait_for(lambda l: l.startswith("event shown ") or l.startswith("event error ")
                          or l.startswith("event refused "), 20)
    if shown is None or not shown.startswith("event shown "):
        return None
    movie_id = shown.split(" ", 2)[2].strip('"')
    time.sleep(seconds)  # the movie plays for a while: real movies trace over many frames
    host.send("trace-log")
    lines = []
    while True:
        line = host.wait_for(lambda l: l.startswith("trace"), 10)
        if line is None or line.startswith("trace-log "):
            break
        _, ident, text = line.split(" ", 2)
        if ident == movie_id:
            lines.append(text)
    host.send("movie /nonexistent")  # blank the stage between movies
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("folder")
    parser.add_argument("--play", action="store_true")
    parser.add_argument("--seconds", type=float, default=1.5)
    parser.add_argument("--list")
    parser.add_argument("--resume", action="store_true", help="keep the movies already in --list, add the rest")
    args = parser.parse_args()
    kelo_swf = os.path.join(args.build, "tools/swf/kelo-swf")
    movies = sorted(os.path.join(d, f) for d, _, files in os.walk(args.folder) for f in files
                    if f.lower().endswith(".swf"))
    scratch = tempfile.mkdtemp(prefix="kelo-compat-")
    counts = collections.defaultdict(collections.Counter)
    done = {}
    if args.resume and args.list and os.path.exists(args.list):
        with open(args.list) as f:
            for line in f:
                key, result, trace, rel = line.rstrip("\n").split("\t")
                done[rel] = (int(key) if key != "-" else key, result, trace)
    listing = open(args.list, "a" if done else "w") if args.list else None
    host = screen = None
    try:
        if args.play:
            screen = desktop.start_desktop()
            host = Host(os.path.join(args.build, "tests/gui/kelo-gui-host"), dict(os.environ))
            if host.wait_for(lambda l: l == "shown", 60) is None:
                sys.exit("the test host did not start")
        for n, path in enumerate(movies, 1):
            if os.path.relpath(path, args.folder) in done:
                key, result, trace = done[os.path.relpath(path, args.folder)]
                counts[key][result] += 1
                if trace:
                    counts[key][trace] += 1
                continue
            out = os.path.join(scratch, "out.swf")
            result, version = rewrite(kelo_swf, path, out)
            key = version if version is not None else "-"
            counts[key][result] += 1
            trace = ""
            if host and result == "patched":
                before = play(host, path, True, args.seconds)
                after = play(host, path, False, args.seconds)
                if before is None or after is None:
                    trace = "not shown"
                elif after == before:
                    trace = "same"
                elif after[:len(before)] == before or before[:len(after)] == after:
                    trace = "prefix"  # the same as far as both got in the time
                else:
                    again = play(host, path, True, args.seconds)
                    trace = "unstable" if again != before else "differs"
                counts[key][trace] += 1
            if listing:
                listing.write("%s\t%s\t%s\t%s\n" % (key, result, trace, os.path.relpath(path, args.folder)))
                listing.flush()
            print("\r%d/%d" % (n, len(movies)), end="", file=sys.stderr, flush=True)
        print(file=sys.stderr)
    finally:
        if host:
            host.close()
        if screen:
            desktop.stop_desktop(screen)
        shutil.rmtree(scratch, ignore_errors=True)

    columns = ["patched", "unchanged", "refused"] + (["same", "prefix", "differs", "unstable", "not shown"]
                                                        if args.play else [])
    print("| version | movies | " + " | ".join(columns) + " |")
    print("|---" * (len(columns) + 2) + "|")
    total = collections.Counter()
    for key in sorted(counts, key=lambda k: (k == "-", k if k != "-" else 0)):
        c = counts[key]
        total.update(c)
        print("| %s | %d | %s |" % (key, sum(c[x] for x in ("patched", "unchanged", "refused")),
                                   " | ".join(str(c[x]) for x in columns)))
    print("| all | %d | %s |" % (sum(total[x] for x in ("patched", "unchanged", "refused")),
                                " | ".join(str(total[x]) for x in columns)))
    if listing:
        listing.close()


if __name__ == "__main__":
    main()

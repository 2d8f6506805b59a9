"""The virtual desktop and the test host for the Python scripts that drive real windows (tests/web and
bench/player), as Desktop and HostProcess are for the C++ tests. Import it with this folder on sys.path and
sys.dont_write_bytecode set, so that no __pycache__ is left in the source tree.
"""
import os
import select
import subprocess
import sys
import time

WIDTH, HEIGHT = 1280, 800


def start_desktop(width=WIDTH, height=HEIGHT, timeout=20):
    """Xvfb on a free display (DISPLAY in os.environ is set to it) with openbox, once the window manager has
    taken the screen; the two processes, for stop_desktop(). Exits when Xvfb does not start."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while select.select([read_fd], [], [], timeout)[0]:
        c = os.read(read_fd, 1)
        if not c or c == b"\n":
            break
        number += c
    os.close(read_fd)
    if not number:
        sys.exit("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number.decode()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout
        if "window id" in out:
            break
        time.sleep(0.1)
    return [wm, xvfb]


def stop_desktop(processes):
    for p in processes:
        p.terminate()
        p.wait()


class HostProcess:
    """A program driven through its standard input that answers in lines (kelo-gui-host); its standard error
    is dropped. `started` is when it was started (time.monotonic())."""

    def __init__(self, argv, env=None):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=env)
        self.buffer = b""

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def wait_for(self, text, timeout):
        """The first output line containing text, or None at the deadline or once the program has ended."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                decoded = line.decode(errors="replace")
                if text in decoded:
                    return decoded
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk

    def close(self):
        """Asks the program to quit, and kills it when it has not within 10 s."""
        try:
            self.send("quit")
            self.proc.wait(timeout=10)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()

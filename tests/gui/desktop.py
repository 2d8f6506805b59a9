"""The virtual desktop and the test host for the Python scripts that drive real windows (tests/web,
bench/player and bench/movies), as Desktop, HostProcess and SoundServer are for the C++ tests: Xvfb with a
window manager, a sound server of one's own (or a runtime folder without one), the programs' process trees,
their CPU time and memory, and single screen pixels. Import it with this folder on sys.path and
sys.dont_write_bytecode set, so that no __pycache__ is left in the source tree.
"""
import ctypes
import ctypes.util
import os
import select
import shutil
import subprocess
import sys
import tempfile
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


class SoundServer:
    """PulseAudio with a null sink ("rec") in a private runtime folder (mode 0700), as a logged-in desktop has
    one. While it runs, XDG_RUNTIME_DIR in os.environ points the programs started from here at it; stop() takes
    that away again, so that the next program finds no sound server. `pid` is the server's process."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="kelo-pulse-")
        os.chmod(self.runtime, 0o700)
        self.saved = os.environ.get("XDG_RUNTIME_DIR")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n",
                        "--load=module-null-sink sink_name=rec", "--load=module-native-protocol-unix"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                sys.exit("PulseAudio did not start")
            time.sleep(0.1)
        self.env = env
        self.pid = None
        try:
            with open(os.path.join(self.runtime, "pulse", "pid")) as f:
                self.pid = int(f.read().strip())
        except (OSError, ValueError):
            pass
        os.environ["XDG_RUNTIME_DIR"] = self.runtime

    def pids(self):
        return [self.pid] if self.pid else []

    def stop(self):
        subprocess.run(["pulseaudio", "--kill"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _restore_runtime(self.saved)
        shutil.rmtree(self.runtime, ignore_errors=True)


class NoSoundServer:
    """A runtime folder without a sound server, so that nothing the programs started from here look for is
    found (the machine's own PulseAudio, if any, included)."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="kelo-nosound-")
        os.chmod(self.runtime, 0o700)
        self.saved = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = self.runtime

    def pids(self):
        return []

    def stop(self):
        _restore_runtime(self.saved)
        shutil.rmtree(self.runtime, ignore_errors=True)


def _restore_runtime(saved):
    if saved is None:
        os.environ.pop("XDG_RUNTIME_DIR", None)
    else:
        os.environ["XDG_RUNTIME_DIR"] = saved


CLK_TCK = os.sysconf("SC_CLK_TCK")


def process_tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    result, todo = [], [pid]
    while todo:
        p = todo.pop()
        result.append(p)
        todo.extend(children.get(p, []))
    return result


def cpu_ticks(pids):
    """User and system time of the processes so far, in clock ticks (CLK_TCK a second)."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def pss_mib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


class Screen:
    """Reads the screen of DISPLAY through Xlib, a region at a time (a few milliseconds, where a screenshot
    tool takes a tenth of a second)."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage = None  # a macro; the image's own destroy function is called instead
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.display:
            raise RuntimeError("cannot open the display")
        self.root = self.x.XDefaultRootWindow(self.display)

    def region(self, x, y, width, height):
        """The region's pixels as bytes (the server's 32-bit format), or b"" when it cannot be read."""
        image = self.x.XGetImage(self.display, self.root, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return b""

        class XImage(ctypes.Structure):  # the fields up to the data pointer and the destroy function
            _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                        ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                        ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                        ("obdata", ctypes.c_void_p),
                        ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]

        img = XImage.from_address(image)
        data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        img.destroy_image(image)
        return data

    def click(self, button=1):
        """Presses and releases a mouse button where the pointer is, through the XTest extension, at once: the
        press reaches the server when this returns (a program such as xdotool takes 10-40 ms to start)."""
        if not hasattr(self, "xtst"):
            self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
            self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x.XFlush(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)

#!/usr/bin/env python3
"""Random user actions on the real Tovra program for a while, under ASan/UBSan.

The program (the sanitizer build) runs on Xvfb with a real tray host (trayer)
against its local stand-in (--demo), which misbehaves at random on each start
(TOVRA_DEMO_MISBEHAVE). Input goes in through xdotool as a user's would: the
power button and Enter, the tray icon and its menu, closing and showing the
window, the navigation bar, every dialog opened and then confirmed or
cancelled, the switches, the region menu, keys, clicks anywhere, quitting and
starting again.

It ends with the sanitizers' verdict (every report of every run of the
program, second starts included) and the program's state, and exits 1 when a
sanitizer reported anything, the program crashed, or it stopped answering.
The actions follow the printed seed (the program's timing does not, so a
replay takes the same steps, not always the same paths through the program).

    monkey.py --binary build/asan/bin/tovra [--minutes 30 | --seconds N] [--seed N] [--smoke]

The plain build (build/default/bin/tovra) runs too: no sanitizer reports then,
but crashes and hangs still count, and some heap damage shows only there.

Everything it starts (Xvfb, trayer, the program, xdotool, gdb) runs in a
process group of its own and is stopped by that process id at the end, also
on failure. The program gets its own HOME and XDG folders.
"""

import argparse
import collections
import ctypes
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
LSAN_SUPPRESSIONS = os.path.join(HERE, "..", "lsan.supp")

# Generous limits: a sanitizer build on a loaded machine is slow.
START_LIMIT = 120   # the first window, or the program's own start
QUIT_LIMIT = 90     # from a quit request to the process's end
PROBE_EVERY = 20    # seconds between checks that the program still answers
SANITIZER_EXIT = 86  # the exit code of a process a sanitizer reported on (its report tells the rest)
SKIPPED = 77        # the exit code for a machine without the tools (CTest's SKIP_RETURN_CODE)

# The window is 420x760; its controls, in window coordinates (a dialog is
# centred over the window, so its buttons have fixed places too).
NAV = {"profile": (152, 712), "home": (210, 712), "settings": (268, 712)}
NAV_NINJA = {"home": (181, 712), "settings": (239, 712)}   # no profile button
CONSENT_CANCEL, CONSENT_ALLOW = (291, 453), (356, 453)
POWER = (210, 407)
REGION_PILL = (210, 645)
REGION_ROW = 44
# Connect at start, Smart VPN, hide at start, start at login (where there is one).
SWITCHES = [(352, 148), (352, 207), (352, 267), (352, 318)]
SETTINGS_LINKS = [(67, 647), (162, 647), (257, 647)]  # share, site, channel
SUPPORT = (352, 647)
SUPPORT_CLOSE = (304, 464)
APP_ID = (210, 587)
REFRESH = (277, 173)
PURCHASE = (210, 223)
ADD_DEVICE = (210, 301)
LOGIN_BY_CODE = (112, 355)
LOGIN_BY_EMAIL = (307, 355)
DEVICE_ROWS = [436, 502, 568, 634]   # first rows; the remove icon sits at x 376
FIELD, DIALOG_CANCEL, DIALOG_SEND = (210, 380), (264, 444), (344, 444)
ADD_DEVICE_OK = (210, 464)
REMOVE_CANCEL, REMOVE_CONFIRM = (242, 434), (334, 434)
PURCHASE_CLOSE, PURCHASE_BUY = (76, 570), (250, 570)
PURCHASE_CHIPS = [(124, 242), (278, 242), (176, 314), (242, 314)]
PURCHASE_WHEEL = (210, 450)
OUTSIDE_DIALOG = (210, 30)

# How the stand-in may misbehave on a path (tools/demo-service).
MISBEHAVING_PATHS = ["/api/config", "/api/add-device", "/api/join-device", "/api/remove-device",
                     "/api/send-code", "/api/verify-code", "/api/payment-link", "/static/ru_cidr.txt", "/host.txt"]
MISBEHAVIOURS = ["500", "403", "404", "close", "hold", "empty", "slow:1500", "slow"]

# Faults that are known and not mended yet: --smoke keeps away from them, so
# that it checks what works today. Remove an entry once its fault is mended.
KNOWN_FAULTS = {}

# Members merged into the stand-in's configuration for a run (--demo-peer):
# ninja mode (no profile, the consent prompt) and a subscription that ran out.
CONFIG_PATCHES = [None, None, None, {"ninja_mode": "true"}, {"paid_until": "2024-01-01T00:00:00Z"}]

# Warnings of the views and of Qt in the program's output: no failure, but
# each distinct one is listed once (with addresses masked).
WARNING_LINE = re.compile(rb"^(?:qrc:/.*|.*\bQML \w+: .*|Q[A-Za-z]+::\w+: .*)$", re.M)

STAGE_LINE = re.compile(rb"(?:VPN stage changed from stream|Plugin stage): (\w+)")
# The program's last line when its end met operations still waiting.
SUSPENDED_AT_END = re.compile(rb"Coroutines still suspended at the end, now finished: (\d+)")


def log(text):
    print(time.strftime("%H:%M:%S ") + text, flush=True)


class Processes:
    """Everything the monkey starts, each in a process group of its own."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    def run(self, args, limit, **kwargs):
        """Runs a short command to its end; (exit code or None on time-out, stdout)."""
        process = self.start(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kwargs)
        try:
            out, _ = process.communicate(timeout=limit)
            return process.returncode, out.decode(errors="replace")
        except subprocess.TimeoutExpired:
            self.stop(process)
            return None, ""
        finally:
            self.started.remove(process)

    @staticmethod
    def stop(process, first=signal.SIGTERM, grace=10):
        if process.poll() is None:
            try:
                os.killpg(process.pid, first)
                process.wait(grace)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        # Whatever the group left behind (a detached helper) goes too.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop_all(self):
        for process in reversed(self.started):
            self.stop(process)
        self.started.clear()


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class X11:
    """The two things xdotool cannot do: ask who owns the tray, and close a
    window the way a window manager's close button does (WM_DELETE_WINDOW)."""

    def __init__(self, display):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XGetSelectionOwner.restype = ctypes.c_ulong
        self.lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)

    def atom(self, name):
        return self.lib.XInternAtom(self.display, name.encode(), 0)

    def tray_owned(self):
        return self.lib.XGetSelectionOwner(self.display, self.atom("_NET_SYSTEM_TRAY_S0")) != 0

    def close_window(self, window):
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.atom("WM_PROTOCOLS")
        event.xclient.format = 32
        event.xclient.data[0] = self.atom("WM_DELETE_WINDOW")
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)

    def close(self):
        self.lib.XCloseDisplay(self.display)


def wait_until(probe, limit, step=0.2):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if probe():
            return True
        time.sleep(step)
    return probe()


class Desktop:
    """Xvfb and trayer, and input through xdotool."""

    def __init__(self, processes, home):
        self.processes = processes
        self.home = home
        self.display = None
        self.x11 = None

    def start(self):
        read_end, write_end = os.pipe()
        self.processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not report its display")
                number += chunk
        self.display = ":" + number.decode().strip()
        self.x11 = X11(self.display)
        self.processes.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                              "--height", "24", "--SetDockType", "true"], env=self.environment(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(self.x11.tray_owned, 60):
            raise RuntimeError("trayer did not take the tray")
        log(f"Xvfb on {self.display}, trayer holds the tray")

    def environment(self):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QUICK_BACKEND", "SESSION_MANAGER"):
            env.pop(name, None)
        env.update({
            "DISPLAY": self.display or "",
            "QT_QPA_PLATFORM": "xcb",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            # Links the program opens are recorded, not followed.
            "PATH": os.path.join(self.home, "bin") + os.pathsep + env.get("PATH", ""),
        })
        return env

    def xdotool(self, *args):
        code, out = self.processes.run(["xdotool", *map(str, args)], 20, env=self.environment())
        return out.strip() if code == 0 else ""

    def visible_windows(self):
        """(id, x, y, width, height) of the program's visible windows."""
        windows = []
        for wid in self.xdotool("search", "--onlyvisible", "--class", "tovra").split():
            text = self.xdotool("getwindowgeometry", wid)
            pos = re.search(r"Position: (-?\d+),(-?\d+)", text)
            size = re.search(r"Geometry: (\d+)x(\d+)", text)
            if pos and size:
                windows.append((int(wid), int(pos[1]), int(pos[2]), int(size[1]), int(size[2])))
        return windows

    def click(self, window, point, button=1):
        self.xdotool("mousemove", "--window", window, point[0], point[1], "click", button)

    def click_at(self, x, y, button=1):
        self.xdotool("mousemove", x, y, "click", button)

    def keys(self, window, *names):
        self.xdotool("windowfocus", window)
        self.xdotool("key", "--clearmodifiers", *names)

    def type(self, window, text):
        self.xdotool("windowfocus", window)
        self.xdotool("type", "--delay", 40, text)


class Program:
    """One run of the program: its options, its log, its stage, its end."""

    def __init__(self, number, process, log_path, options, misbehave, patch):
        self.number = number
        self.patch = patch
        self.nav = NAV_NINJA if patch and "ninja_mode" in patch else NAV
        self.process = process
        self.log_path = log_path
        self.options = options
        self.misbehave = misbehave
        self.quit_asked = None   # how a quit was asked for, when it was
        self.trail = collections.deque(maxlen=25)

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read()

    def stage(self):
        stages = STAGE_LINE.findall(self.output())
        return stages[-1].decode() if stages else "unknown"

    def describe(self):
        return (f"run {self.number} (pid {self.pid}): tovra {' '.join(self.options)}"
                + (f", TOVRA_DEMO_MISBEHAVE={self.misbehave}" if self.misbehave else "")
                + (f", configuration {json.dumps(self.patch)}" if self.patch else ""))


class Report:
    """One sanitizer report: what it is, where it was, and whether the
    program's own code is in it."""

    def __init__(self, owner, text, path):
        self.owner = owner
        self.path = path
        self.text = text
        kind = re.search(r"ERROR: (\w+Sanitizer: [\w-]+)|(runtime error: .*)", text)
        self.kind = kind[0] if kind else "report"
        summary = re.search(r"SUMMARY: .*", text)
        self.summary = summary[0] if summary else ""
        blocks = re.split(r"\n(?=(?:Direct|Indirect) leak)", text)
        frames = [re.findall(r"^\s+#\d+ 0x[0-9a-f]+ in (\S+) (\S+)", block, re.M) for block in blocks]
        own = [[function for function, where in block if "/src/" in where or "/tools/" in where] for block in frames]
        # The same fault in another run has the same first frames of the
        # program's own code.
        self.signature = (self.kind, tuple(sorted({tuple(block[:3]) for block in own if block})))
        self.attributable = self.leak_is_attributable(text) if "LeakSanitizer" in text else True

    @staticmethod
    def leak_is_attributable(text):
        """A leak whose every stack shows only the allocator and addresses in
        no module was allocated by a library that was unloaded before the
        exit (Mesa's GL driver, which the software-renderer check loads); its
        memory is reachable until then, so it is no leak of the program."""
        for block in re.split(r"\n(?=(?:Direct|Indirect) leak)", text):
            frames = re.findall(r"^\s+#\d+ .*$", block, re.M)
            if any("<unknown module>" not in f and "libsanitizer" not in f for f in frames):
                return True
        return False


class Monkey:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.processes = Processes()
        self.work = tempfile.mkdtemp(prefix="tovra-monkey-")
        self.home = os.path.join(self.work, "home")
        self.sanitizer_dir = os.path.join(self.work, "sanitizers")
        self.desktop = Desktop(self.processes, self.home)
        self.runs = []
        self.program = None
        self.screen = "home"        # where the last navigation went
        self.findings = []          # (kind, text)
        self.notes = []             # what is worth a look but no failure
        self.warnings = collections.Counter()  # distinct warning -> runs that printed it
        self.final_state = None     # what the last run showed before the final quit
        self.pid_owner = {}         # pid -> "run N" or "second start during run N"
        self.counts = collections.Counter()
        self.ends_while_waiting = 0  # runs whose end met an operation still waiting
        self.last_probe = 0.0
        for sub in ("config", "data", "cache", "runtime", "bin"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        os.makedirs(self.sanitizer_dir)
        opener = os.path.join(self.home, "bin", "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\necho "$*" >> "$HOME/opened-links.txt"\n')
        os.chmod(opener, 0o755)

    def avoids(self, fault):
        """Whether to keep away from a known fault: ask it where the monkey
        would otherwise meet the fault."""
        return self.args.smoke and fault in KNOWN_FAULTS

    # ----- the program's runs -----

    def sanitizer_environment(self):
        path = os.path.join(self.sanitizer_dir, "report")
        asan = os.environ.get("ASAN_OPTIONS", "detect_leaks=1:detect_odr_violation=0")
        ubsan = os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        lsan = os.environ.get("LSAN_OPTIONS", "suppressions=" + os.path.abspath(LSAN_SUPPRESSIONS))
        # An abort (a failed assertion, qFatal) gets a stack as well.
        return {"ASAN_OPTIONS": f"{asan}:handle_abort=1:exitcode={SANITIZER_EXIT}:log_path={path}",
                "UBSAN_OPTIONS": f"{ubsan}:log_path={path}",
                "LSAN_OPTIONS": lsan}

    def start_program(self):
        rng = self.rng
        options = ["--demo", "--verbose"]
        if rng.random() < 0.3:
            options.append("--connect")
        if rng.random() < 0.15:
            options.append("--hidden")
        if rng.random() < 0.2:
            options += ["--lang", "ru"]
        if rng.random() < 0.1:
            options += ["--tunnel", "system", "--tunnel-socket", os.path.join(self.work, "no-service.sock")]
        entries = [(rng.choice(MISBEHAVING_PATHS), rng.choice(MISBEHAVIOURS)) for _ in range(rng.choice([0, 0, 1, 1, 2, 3]))]
        misbehave = ",".join(f"{path}={how}" for path, how in entries)
        patch = rng.choice(CONFIG_PATCHES)
        number = len(self.runs) + 1
        log_path = os.path.join(self.work, f"run{number}.log")
        if patch:
            patch_path = os.path.join(self.work, f"run{number}.json")
            with open(patch_path, "w") as f:
                json.dump(patch, f)
            options += ["--demo-peer", patch_path]
        env = self.desktop.environment()
        env.update(self.sanitizer_environment())
        env["TOVRA_DEMO_MISBEHAVE"] = misbehave
        with open(log_path, "wb") as out:
            process = self.processes.start([self.args.binary, *options], env=env, stdout=out, stderr=subprocess.STDOUT)
        self.program = Program(number, process, log_path, options, misbehave, patch)
        self.runs.append(self.program)
        self.pid_owner[process.pid] = f"run {number}"
        self.screen = "home"
        log("start " + self.program.describe())
        # Up once its window or its tray icon shows (--hidden and the "Hide at
        # start" switch start it in the tray, and the icon comes only after the
        # first configuration). Without either, a second start asks it to show
        # its window: a program that does not answer hangs.
        if not wait_until(lambda: not self.program.running() or self.main_window() or self.tray_icon(), START_LIMIT, 1):
            self.start_again()
        self.last_probe = time.monotonic()

    def collect_warnings(self, program):
        lines = {re.sub(r"0x[0-9a-f]+", "0x…", line.decode(errors="replace")) for line in WARNING_LINE.findall(program.output())}
        self.warnings.update(lines)

    def ended(self, how):
        """The program ended: whether it should have, and how it went."""
        p = self.program
        self.collect_warnings(p)
        if SUSPENDED_AT_END.search(p.output()):
            self.ends_while_waiting += 1
        code = p.process.returncode
        if code == SANITIZER_EXIT:
            log(f"run {p.number} ended with a sanitizer's report after {p.quit_asked or 'nothing'}")
            if p.quit_asked is None:
                self.note(f"{p.describe()} ended without a quit from the monkey (its sanitizer report is listed); "
                          f"last actions: {' | '.join(list(p.trail)[-3:])}")
        elif p.quit_asked is None and code == 0:
            # A click may have met the consent prompt's Cancel, which leaves,
            # or the window was closed while there was no tray icon.
            self.note(f"{p.describe()} ended with 0 without a quit from the monkey; last actions: {' | '.join(list(p.trail)[-3:])}")
        elif p.quit_asked is None:
            self.finding("crash", f"{p.describe()} ended by itself with {self.exit_text(code)}", p)
        elif code != 0:
            self.finding("crash", f"{p.describe()} ended with {self.exit_text(code)} after {p.quit_asked}", p)
        else:
            log(f"run {p.number} ended with 0 after {how}")
        self.program = None

    @staticmethod
    def exit_text(code):
        if code is not None and code < 0:
            return f"signal {signal.Signals(-code).name}"
        return f"exit code {code}"

    def quit_program(self, how):
        """Asks the running program to quit (`how`: "tray" or "sigterm") and
        waits for its end."""
        p = self.program
        if how == "tray" and not self.choose_tray_item(2):
            how = "sigterm"
        if how == "sigterm":
            os.kill(p.pid, signal.SIGTERM)
        p.quit_asked = "tray Quit" if how == "tray" else "SIGTERM"
        p.quit_asked += f" while {p.stage()}"
        if wait_until(lambda: not p.running(), QUIT_LIMIT, 0.5):
            self.ended(p.quit_asked)
        else:
            self.hung(f"still running {QUIT_LIMIT} s after {p.quit_asked}")

    def hung(self, why):
        """The program does not answer: its threads' stacks are the finding."""
        p = self.program
        if not p.running():
            self.ended("its start")
            return
        stacks = "(gdb is not installed)"
        if shutil.which("gdb"):
            _, stacks = self.processes.run(["gdb", "-p", str(p.pid), "-batch", "-nx", "-ex", "thread apply all bt 30"], 120)
            stacks = "\n".join(line for line in stacks.splitlines() if line.startswith(("#", "Thread")))
        self.finding("hang", f"{p.describe()}: {why}\n{stacks}", p)
        self.collect_warnings(p)
        self.processes.stop(p.process, first=signal.SIGKILL)
        self.processes.started.remove(p.process)
        self.program = None

    def note(self, text):
        self.notes.append(text)
        log("note: " + text)

    def finding(self, kind, text, program=None):
        if program is not None:
            text += "\n  last actions: " + " | ".join(program.trail)
            text += "\n  log: " + program.log_path
        self.findings.append((kind, text))
        log(f"FINDING ({kind}): {text.splitlines()[0]}")

    def check_alive(self):
        """Notices an end nobody asked for, and, now and then, a program that
        stopped answering: a second start asks the first to show its window."""
        p = self.program
        if p is None:
            return
        if not p.running():
            self.ended("nothing")
            return
        if time.monotonic() - self.last_probe > PROBE_EVERY:
            self.start_again()

    def start_again(self):
        """A second start: the first instance shows its window and the second
        ends, or it says the first does not answer."""
        p = self.program
        self.last_probe = time.monotonic()
        for attempt in range(3):
            env = self.desktop.environment()
            env.update(self.sanitizer_environment())
            probe = self.processes.start([self.args.binary, "--demo"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.pid_owner[probe.pid] = f"a second start during run {p.number}"
            try:
                _, err = probe.communicate(timeout=START_LIMIT)
            except subprocess.TimeoutExpired:
                self.processes.stop(probe)
                err = b"(no end)"
            self.processes.started.remove(probe)
            if not p.running():
                return
            if b"already running" in err:
                if not wait_until(lambda: self.main_window() or not p.running(), 10, 0.5):
                    self.note(f"run {p.number}: a second start said the window is shown, but it is not")
                return
            if probe.returncode == SANITIZER_EXIT:
                return  # its report is among the others
            if probe.returncode not in (0, 1):
                self.finding("crash", f"a second start during run {p.number} ended with {self.exit_text(probe.returncode)}: {err.decode(errors='replace')[-500:]}", p)
                return
            time.sleep(5)
        self.hung("three second starts, 5 s apart, found it not answering")

    # ----- what the monkey sees -----

    def main_window(self):
        """The program's window, (id, x, y, width, height), while it is shown."""
        for w in self.desktop.visible_windows():
            if w[3] >= 300 and w[4] >= 400:
                return w
        return None

    def tray_icon(self):
        """The icon docked in trayer's small window along the top edge."""
        for w in self.desktop.visible_windows():
            if w[3] <= 32 and w[4] <= 32 and w[2] < 24:
                return w
        return None

    def open_tray_menu(self):
        icon = self.tray_icon()
        if not icon:
            return None
        before = {w[0] for w in self.desktop.visible_windows()}
        self.desktop.click(icon[0], (icon[3] // 2, icon[4] // 2))

        def menu():
            for w in self.desktop.visible_windows():
                if w[0] not in before and w[2] >= 20 and w[4] >= 50:
                    return w
            return None
        wait_until(menu, 10, 0.3)
        return menu()

    def choose_tray_item(self, index):
        """Item 0 shows or hides, 1 connects or disconnects, 2 quits."""
        menu = self.open_tray_menu()
        if not menu:
            return False
        _, x, y, w, h = menu
        self.desktop.click_at(x + w // 3, y + (h * (2 * index + 1)) // 6)
        return True

    # ----- actions -----

    def go(self, screen):
        w = self.main_window()
        if w and screen not in self.program.nav:
            return None
        if w and self.screen != screen:
            self.desktop.click(w[0], self.program.nav[screen])
            self.screen = screen
            time.sleep(0.6)
        return w

    def end_dialog(self, w, confirm, cancel, choice):
        """Leaves a dialog by `choice`: 0 confirm, 1 its cancel button, 2
        Escape, 3 a click outside it."""
        if choice == 0:
            self.desktop.click(w[0], confirm)
        elif choice == 1 and cancel:
            self.desktop.click(w[0], cancel)
        elif choice == 2:
            self.desktop.keys(w[0], "Escape")
        else:
            self.desktop.click(w[0], OUTSIDE_DIALOG)

    def act_power(self, r):
        if w := self.go("home"):
            self.desktop.click(w[0], POWER)

    def act_enter(self, r):
        if w := self.go("home"):
            self.desktop.keys(w[0], "Return")

    def act_keys(self, r):
        names = [r.choice(["Tab", "shift+Tab", "space", "Return", "Escape", "Up", "Down"]) for _ in range(r.randint(1, 4))]
        if w := self.main_window():
            self.desktop.keys(w[0], *names)

    def act_navigate(self, r):
        screen = r.choice(list(NAV))
        if screen not in self.program.nav:
            return
        if w := self.main_window():
            self.desktop.click(w[0], self.program.nav[screen])
            self.screen = screen

    def act_region(self, r):
        row, by_keys = r.randint(-3, 3), r.random() < 0.4
        if w := self.go("home"):
            self.desktop.click(w[0], REGION_PILL)
            time.sleep(0.5)
            if by_keys:
                self.desktop.keys(w[0], *(["Down" if row > 0 else "Up"] * abs(row)), "Return")
            else:
                self.desktop.click(w[0], (REGION_PILL[0], REGION_PILL[1] + row * REGION_ROW))

    def act_switch(self, r):
        switch = r.choice(SWITCHES)
        if w := self.go("settings"):
            self.desktop.click(w[0], switch)

    def act_settings_link(self, r):
        target, ending = r.choice(SETTINGS_LINKS + [APP_ID, SUPPORT]), r.randint(0, 3)
        if w := self.go("settings"):
            self.desktop.click(w[0], target)
            if target == SUPPORT:
                time.sleep(0.8)
                self.end_dialog(w, SUPPORT_CLOSE, None, ending)

    def act_refresh(self, r):
        if w := self.go("profile"):
            self.desktop.click(w[0], REFRESH)

    def act_purchase(self, r):
        chips = [r.choice(PURCHASE_CHIPS) for _ in range(r.randint(0, 3))]
        scroll, ending = r.choice([0, 4, 5]), r.randint(0, 3)
        if w := self.go("profile"):
            self.desktop.click(w[0], PURCHASE)
            time.sleep(1)
            for chip in chips:
                self.desktop.click(w[0], chip)
            if scroll:
                self.desktop.click(w[0], PURCHASE_WHEEL, scroll)
            self.end_dialog(w, PURCHASE_BUY, PURCHASE_CLOSE, ending)

    def act_add_device(self, r):
        wait, ending = r.choice([0.3, 1.5, 4]), r.randint(0, 3)
        if w := self.go("profile"):
            self.desktop.click(w[0], ADD_DEVICE)
            time.sleep(wait)
            self.end_dialog(w, ADD_DEVICE_OK, None, ending)

    def act_login_by_code(self, r):
        code = r.choice(["246810", "000000", "12", "", "x" * 40])
        by_enter, ending = r.random() < 0.3, r.randint(0, 3)
        if w := self.go("profile"):
            self.desktop.click(w[0], LOGIN_BY_CODE)
            time.sleep(0.8)
            self.desktop.click(w[0], FIELD)
            if code:
                self.desktop.type(w[0], code)
            if by_enter:
                self.desktop.keys(w[0], "Return")
            self.end_dialog(w, DIALOG_SEND, DIALOG_CANCEL, ending)

    def act_login_by_email(self, r):
        email = r.choice(["demo@tovra.example", "someone@example.org", "not an address", ""])
        code = r.choice(["123456", "999999", ""])
        ending = r.randint(0, 3)
        if w := self.go("profile"):
            self.desktop.click(w[0], LOGIN_BY_EMAIL)
            time.sleep(0.8)
            self.desktop.click(w[0], FIELD)
            if email:
                self.desktop.type(w[0], email)
            self.desktop.click(w[0], DIALOG_SEND)
            time.sleep(1.5)
            # The code field appears under the address; Tab reaches it.
            self.desktop.keys(w[0], "Tab")
            if code:
                self.desktop.type(w[0], code)
                self.desktop.keys(w[0], "Return")
            time.sleep(0.5)
            if self.program and self.program.running():
                self.end_dialog(w, DIALOG_SEND, DIALOG_CANCEL, ending)

    def act_remove_device(self, r):
        row, confirm = r.choice(DEVICE_ROWS), r.random() < 0.3
        ending = 0 if confirm else r.randint(1, 3)
        if w := self.go("profile"):
            self.desktop.click(w[0], (376, row))
            time.sleep(0.8)
            self.end_dialog(w, REMOVE_CONFIRM, REMOVE_CANCEL, ending)

    def act_copy_device(self, r):
        row = r.choice(DEVICE_ROWS)
        if w := self.go("profile"):
            self.desktop.click(w[0], (175, row))

    def act_click_anywhere(self, r):
        point, button = (r.randrange(420), r.randrange(760)), r.choice([1, 1, 1, 3, 4, 5])
        if w := self.main_window():
            self.desktop.click(w[0], point, button)

    def act_tray_click(self, r):
        button = r.choice([1, 1, 3, 2])
        if icon := self.tray_icon():
            self.desktop.click(icon[0], (icon[3] // 2, icon[4] // 2), button)
            time.sleep(0.5)
            # Away from the menu again: a click elsewhere closes it.
            self.desktop.click_at(900, 700)

    def act_tray_item(self, r):
        self.choose_tray_item(r.choice([0, 0, 1, 1, 1]))

    def act_close_window(self, r):
        if w := self.main_window():
            self.desktop.x11.close_window(w[0])
            # Closing hides the window to the tray.
            if not wait_until(lambda: not self.main_window() or not self.program.running(), 10, 0.5):
                self.note(f"run {self.program.number}: the window stayed after its close button")

    def act_start_again(self, r):
        self.start_again()

    def act_quit_and_restart(self, r):
        self.quit_program(r.choice(["tray", "tray", "sigterm"]))

    def act_consent(self, r):
        """The consent prompt of ninja mode: Allow, or Cancel, which leaves."""
        allow = r.random() < 0.6
        if (w := self.main_window()) and self.program.nav is NAV_NINJA:
            if not allow:
                self.program.quit_asked = f"the consent prompt's Cancel while {self.program.stage()}"
            self.desktop.click(w[0], CONSENT_ALLOW if allow else CONSENT_CANCEL)

    def act_wait(self, r):
        time.sleep(r.uniform(1, 5))

    ACTIONS = [  # (name, weight)
        ("power", 8), ("enter", 4), ("keys", 4), ("navigate", 8), ("region", 5), ("switch", 6),
        ("settings_link", 3), ("refresh", 3), ("purchase", 3), ("add_device", 3), ("login_by_code", 3),
        ("login_by_email", 3), ("remove_device", 2), ("copy_device", 1), ("click_anywhere", 5),
        ("tray_click", 3), ("tray_item", 6), ("close_window", 3), ("start_again", 2),
        ("quit_and_restart", 2), ("consent", 2), ("wait", 4),
    ]

    # ----- the run -----

    def run(self):
        seconds = self.args.seconds if self.args.seconds is not None else self.args.minutes * 60
        log(f"seed {self.args.seed}, {seconds:g} s, work folder {self.work}")
        self.desktop.start()
        deadline = time.monotonic() + seconds
        names = [name for name, _ in self.ACTIONS]
        weights = [weight for _, weight in self.ACTIONS]
        while time.monotonic() < deadline:
            if self.program is None:
                self.start_program()
                continue
            # The action and its own choices come from the seed whatever
            # state the program is in, so a replay stays in step.
            name = self.rng.choices(names, weights)[0]
            action_rng = random.Random(self.rng.getrandbits(64))
            pause = self.rng.uniform(0.1, 1.2)
            self.program.trail.append(f"{name} ({self.program.stage()})")
            self.counts[name] += 1
            getattr(self, "act_" + name)(action_rng)
            time.sleep(pause)
            self.check_alive()
        if self.program is not None:
            p = self.program
            window = self.main_window()
            self.final_state = (f"stage {p.stage()}, window {'shown' if window else 'hidden'}"
                                + (f" (last navigation: {self.screen})" if window else "")
                                + f", tray icon {'docked' if self.tray_icon() else 'missing'}")
            p.trail.append("final quit")
            self.act_quit_and_restart(random.Random(self.rng.getrandbits(64)))

    # ----- the verdict -----

    def sanitizer_reports(self):
        """Every report file, as Report, in the order they were written."""
        reports = []
        for name in sorted(os.listdir(self.sanitizer_dir), key=lambda n: os.path.getmtime(os.path.join(self.sanitizer_dir, n))):
            suffix = name.rsplit(".", 1)[-1]
            pid = int(suffix) if suffix.isdigit() else None
            with open(os.path.join(self.sanitizer_dir, name), errors="replace") as f:
                text = f.read()
            if "ERROR:" in text or "runtime error" in text:
                reports.append(Report(self.pid_owner.get(pid, f"pid {pid}"), text, os.path.join(self.sanitizer_dir, name)))
        return reports

    def verdict(self):
        reports = self.sanitizer_reports()
        print("\n========== monkey verdict ==========")
        length = f"--seconds {self.args.seconds:g}" if self.args.seconds is not None else f"--minutes {self.args.minutes:g}"
        print(f"seed {self.args.seed}; replay: {sys.argv[0]} --binary {self.args.binary} {length} --seed {self.args.seed}"
              + (" --smoke" if self.args.smoke else ""))
        print(f"runs of the program: {len(self.runs)}; actions: {sum(self.counts.values())} ("
              + ", ".join(f"{k} {v}" for k, v in sorted(self.counts.items())) + ")")
        failing = [r for r in reports if r.attributable]
        # One entry per distinct fault, with the runs that showed it.
        distinct = collections.OrderedDict()
        for report in reports:
            distinct.setdefault(report.signature, []).append(report)
        print(f"sanitizer reports: {len(failing)}, {len({r.signature for r in failing})} distinct"
              + (f" (and {len(reports) - len(failing)} not attributable)" if len(failing) < len(reports) else ""))
        for same in distinct.values():
            first = same[0]
            tag = "" if first.attributable else " [not attributable: only frames of a library unloaded before exit]"
            print(f"\n--- {first.kind}{tag}, {len(same)}x, in " + ", ".join(r.owner for r in same))
            print(first.summary + f"\n(whole report: {first.path})")
            # Template-heavy frames run to thousands of characters.
            print("\n".join(line if len(line) < 240 else line[:200] + " …" + line[-40:]
                            for line in first.text.strip().splitlines()[:80]))
        print(f"runs that ended while an operation waited: {self.ends_while_waiting}")
        print(f"\ncrashes and hangs: {len(self.findings)}")
        for kind, text in self.findings:
            print(f"\n--- {kind}: {text}")
        if self.warnings:
            print(f"\nwarnings in the program's output (runs that printed each):")
            for line, runs in self.warnings.most_common():
                print(f"  {runs}x {line}")
        if self.notes:
            print(f"\nnotes: {len(self.notes)}")
            for text in self.notes:
                print("--- " + text)
        print("\nprogram state:")
        last = self.runs[-1] if self.runs else None
        if last:
            print(f"  last {last.describe()}")
            if self.final_state:
                print(f"  at the end of the actions: {self.final_state}")
            print(f"  then: {'ended with ' + self.exit_text(last.process.returncode) if not last.running() else 'still running (stopped by the monkey)'}"
                  + f"; last stage {last.stage()}")
        prefs = os.path.join(self.home, "config", "Tovra", "preferences.ini")
        if os.path.exists(prefs):
            with open(prefs, errors="replace") as f:
                values = [line.strip() for line in f if "=" in line]
                print("  preferences: " + " ".join(v if len(v) < 60 else v[:40] + "…" for v in values))
        links = os.path.join(self.home, "opened-links.txt")
        if os.path.exists(links):
            with open(links) as f:
                print(f"  links opened: {sum(1 for _ in f)}")
        failed = bool(failing or self.findings)
        print(f"\nverdict: {'FAIL' if failed else 'PASS'} (work folder {self.work})")
        return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True, help="the tovra program (sanitizer build)")
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--seconds", type=float, help="instead of --minutes")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--smoke", action="store_true", help="keep away from the known faults (KNOWN_FAULTS)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder even when the run passes")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    for tool in ("Xvfb", "trayer", "xdotool"):
        if not shutil.which(tool):
            print(f"monkey: {tool} is not installed (Debian packages xvfb, trayer, xdotool); skipped")
            return SKIPPED
    monkey = Monkey(args)
    code = 1

    def stop(signum, frame):
        raise KeyboardInterrupt(signal.Signals(signum).name)
    # A monkey told to stop still stops what it started and gives its verdict.
    signal.signal(signal.SIGTERM, stop)
    try:
        monkey.run()
    except KeyboardInterrupt as why:
        monkey.note(f"the monkey was stopped ({why or 'SIGINT'})")
    except Exception as error:  # the verdict still comes, with what broke the monkey itself
        monkey.findings.append(("monkey", f"the monkey stopped: {error!r}"))
        traceback.print_exc()
    finally:
        if monkey.program is not None and monkey.program.running():
            monkey.program.quit_asked = monkey.program.quit_asked or "the monkey's end"
        # The display connection goes before Xvfb does (Xlib ends a process
        # whose server went away).
        if monkey.desktop.x11:
            monkey.desktop.x11.close()
        monkey.processes.stop_all()
        code = monkey.verdict()
        if code == 0 and not args.keep:
            shutil.rmtree(monkey.work, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())

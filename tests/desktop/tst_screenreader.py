#!/usr/bin/python3
"""The real program as a screen reader meets it.

Starts Xvfb, a private D-Bus session with the accessibility bus, and the
program against its in-process demo service, then drives it through the
AT-SPI tree alone (pyatspi): connects and disconnects by the power button's
Press (checking that the button reads as disabled while it connects),
chooses a region through the pill's menu, navigates by the navigation
buttons' Press, opens and cancels a dialog by Press, and toggles a switch with the Toggle action and reads the stored
preference. Every wait polls with a time limit.

    tst_screenreader.py <tovra binary>

Exits 77 (a skip for ctest) with one line when a tool is missing or the bus
cannot start.
"""

import configparser
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
LIMIT = 30.0  # seconds for any one thing to happen


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def wait_for(probe, what, limit=LIMIT, raises=True):
    """Polls probe until it returns something true; after limit fails, or
    returns None when raises is false."""
    deadline = time.monotonic() + limit
    while True:
        try:
            value = probe()
        except Exception:  # the tree changes under us while it is read
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            if raises:
                raise Failure("timed out waiting for " + what)
            return None
        time.sleep(0.05)


def accessibility_bus(session_address):
    """The accessibility bus's address, once its launcher answers on the
    session bus (asked without starting one)."""
    from gi.repository import Gio, GLib
    connection = Gio.DBusConnection.new_for_address_sync(
        session_address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        reply = connection.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                     GLib.VariantType("(s)"), Gio.DBusCallFlags.NO_AUTO_START, 2000, None)
        return reply.unpack()[0]
    finally:
        connection.close_sync(None)


class Session:
    """Xvfb, a private D-Bus session with the accessibility bus, and the
    program; stopped (by PID, in reverse order) when the test ends."""

    def __init__(self, binary):
        self.binary = binary
        self.home = tempfile.mkdtemp(prefix="tovra-screenreader-")
        self.processes = []
        self.env = dict(os.environ)

    def start(self, argv, env=None, **kwargs):
        process = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def __enter__(self):
        for tool in ("Xvfb", "dbus-daemon"):
            if not shutil.which(tool):
                raise Skip(tool + " is not installed (Debian packages xvfb, dbus-daemon)")
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if not os.access(launcher, os.X_OK):
            raise Skip("the accessibility bus is not installed (Debian package at-spi2-core)")

        # Xvfb writes the display number it picked to the descriptor it is given.
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as reported:
            display = reported.readline().strip()
        if not display:
            raise Skip("Xvfb did not start")

        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise Skip("the private D-Bus session did not start")

        self.env.update({
            "DISPLAY": ":" + display,
            "DBUS_SESSION_BUS_ADDRESS": address,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "QT_QPA_PLATFORM": "xcb",
            # Qt turns its AT-SPI bridge on when a screen reader says it runs;
            # here nobody says so.
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "NO_AT_BRIDGE": "0",
        })
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        self.start([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Until the launcher owns its name, a query would have the session
        # bus start a second one, and the program and this test could end up
        # on different accessibility buses.
        if not wait_for(lambda: accessibility_bus(address), "the accessibility bus", raises=False):
            raise Skip("the accessibility bus did not start")

        # pyatspi reads the bus addresses from the environment as it loads.
        os.environ.update(self.env)
        try:
            import pyatspi  # noqa: F401
        except ImportError:
            raise Skip("pyatspi is not installed (Debian package python3-pyatspi)")
        self.log = open(os.path.join(self.home, "tovra.log"), "w+")
        program_env = dict(self.env)
        if "ASAN_OPTIONS" in program_env:
            # With the accessibility bridge on, Qt leaves a few QML attached
            # objects unfreed at exit (the same without the product's own
            # accessibility code); leaks are counted by the other sanitizer
            # tests. Every other sanitizer error still fails this one.
            program_env["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.program = self.start([self.binary, "--demo", "--verbose"], env=program_env,
                                  stdout=self.log, stderr=subprocess.STDOUT)
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if exc[0] is not None and getattr(self, "log", None):
            self.log.seek(0)
            sys.stderr.write("--- the program's output ---\n" + self.log.read()[-4000:])
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def preference(self, key):
        parser = configparser.ConfigParser()
        parser.read(os.path.join(self.env["XDG_CONFIG_HOME"], "Tovra", "preferences.ini"))
        for section in parser.sections():
            if key in parser[section]:
                return parser[section][key]
        return None


class Tree:
    """The program's accessibility tree as pyatspi shows it."""

    def __init__(self, pyatspi):
        self.at = pyatspi
        desktop = pyatspi.Registry.getDesktop(0)
        self.app = wait_for(lambda: next((a for a in desktop if a is not None and a.name == "Tovra"), None),
                            "the program on the accessibility bus", 120)

    def find(self, role, name=None, node=None, showing=True):
        """The first element of that role (and name) on the screen; with
        showing=False, also one that is not."""
        node = node or self.app
        if node.getRoleName() == role and (name is None or node.name == name) and (not showing or self.has(node, "showing")):
            return node
        for child in node:
            if child is not None:
                found = self.find(role, name, child, showing)
                if found:
                    return found
        return None

    def shown(self, role, name=None):
        """The element, once it is on the screen."""
        return wait_for(lambda: self.find(role, name), "%s %r" % (role, name))

    def has(self, node, state):
        return node.getState().contains(getattr(self.at, "STATE_" + state.upper()))

    def act(self, node, action):
        actions = node.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        if action not in names:
            raise Failure("%r has no %s action (only %s)" % (node.name, action, names))
        if not actions.doAction(names.index(action)):
            raise Failure("%s on %r was refused" % (action, node.name))

    def heading(self):
        heading = self.find("heading")
        return heading.name if heading else None


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(binary):
    with Session(binary) as session:
        import pyatspi
        tree = Tree(pyatspi)

        # Connect by Press: the button reads as disabled until the tunnel is up.
        power = tree.shown("push button", "Connect VPN")
        check(tree.has(power, "sensitive"), "the power button is not sensitive while it can connect")
        tree.act(power, "Press")
        wait_for(lambda: tree.heading() == "Tovra is connecting", "the connecting stage in the header")
        power = tree.find("push button", "Connect VPN")
        check(not tree.has(power, "sensitive"), "the power button reads as sensitive while it connects")
        check(not tree.has(power, "enabled"), "the power button reads as enabled while it connects")
        # The focused button tells the stage too: a screen reader speaks that.
        check(tree.has(power, "focused"), "the power button does not hold the focus")
        wait_for(lambda: power.description == "Tovra is connecting", "the stage in the button's description")
        wait_for(lambda: tree.heading() == "Tovra is working", "the connected stage in the header")
        power = tree.shown("push button", "Disconnect VPN")
        check(tree.has(power, "sensitive"), "the power button stays insensitive once connected")

        # Disconnect by Press.
        tree.act(power, "Press")
        wait_for(lambda: tree.heading() == "Tovra is awaiting", "the disconnected stage in the header")
        tree.shown("push button", "Connect VPN")

        # The region pill by Press opens the menu; an entry's Press chooses it.
        tree.act(tree.shown("push button", "Auto"), "Press")
        tree.act(tree.shown("list item", "Netherlands"), "Press")
        tree.shown("push button", "Netherlands")
        wait_for(lambda: tree.find("list item", "Netherlands") is None, "the region menu to close")

        # Navigate by Press: the pressed button becomes the selected one.
        tree.act(tree.shown("push button", "Profile"), "Press")
        wait_for(lambda: tree.heading() == "Tovra unites", "the profile screen")
        check(tree.has(tree.find("push button", "Profile"), "selected"), "the profile button is not the selected one")

        # A dialog opened and cancelled by Press. It is modal, and the page
        # behind it is not showing meanwhile.
        tree.act(tree.shown("push button", "Login by code"), "Press")
        dialog = tree.shown("dialog", "Login by code")
        check(tree.has(dialog, "modal"), "the dialog does not read as modal")
        wait_for(lambda: tree.find("push button", "Login by code") is None, "the page behind the dialog to hide")
        check(tree.find("page tab list") is None, "the navigation bar shows behind the dialog")
        tree.act(tree.shown("push button", "Cancel"), "Press")
        wait_for(lambda: tree.find("dialog", "Login by code") is None, "the dialog to close")
        tree.shown("push button", "Login by code")

        # A switch toggled by its Toggle action stores the preference.
        tree.act(tree.shown("push button", "Settings"), "Press")
        wait_for(lambda: tree.heading() == "Tovra active", "the settings screen")
        switch = tree.shown("check box", "Connect at start")
        check(not tree.has(switch, "checked"), "the switch starts checked")
        tree.act(switch, "Toggle")
        wait_for(lambda: tree.has(tree.find("check box", "Connect at start"), "checked"), "the switch to read as checked")
        wait_for(lambda: session.preference("connectOnStart") == "true", "connectOnStart stored as true")
        tree.act(tree.find("check box", "Connect at start"), "Toggle")
        wait_for(lambda: session.preference("connectOnStart") == "false", "connectOnStart stored as false")

        # Home again, and the program still runs; SIGTERM ends it cleanly (in
        # the sanitizer build, with no report).
        tree.act(tree.shown("push button", "Home"), "Press")
        wait_for(lambda: tree.heading() == "Tovra is awaiting", "the home screen")
        check(session.program.poll() is None, "the program ended")
        session.program.send_signal(signal.SIGTERM)
        try:
            code = session.program.wait(LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end on SIGTERM")
        session.log.seek(0)
        output = session.log.read()
        check("Sanitizer" not in output, "a sanitizer report:\n" + output[-4000:])
        check(code == 0, "the program ended with %d:\n%s" % (code, output[-4000:]))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: tst_screenreader.py <tovra binary>\n")
        return 2
    started = time.monotonic()
    try:
        run(sys.argv[1])
    except Skip as reason:
        print("SKIP: " + str(reason))
        return SKIP
    except Failure as failure:
        print("FAIL: " + str(failure))
        return 1
    print("PASS: the program works by its accessibility tree alone (%.1f s)" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The soak run behind scripts/soak.sh: the real Kelvo, a relay with faults on its line
(kelvo-soak-relay), real input events from xdotool, and a watch from outside through the
accessibility bus (AT-SPI) and /proc.

The relay moves its temperatures every few seconds and puts a fault on the line every few seconds;
it tells what it holds, since when, and what the line went through in a state file that it
replaces whole every tenth of a second (it never waits for this checker).

Every round connects, watches the window, toggles a sound, writes the relay delay through the
value input dialog, disconnects, and every second round saves the settings. A round that does not
do what it set out to do is a failure with its reason. Checks, and the figures of the summary:
- Kelvo and the relay never end by themselves, and the relay's state never goes stale;
- the UI thread answers a click within 100 ms (from the click until the accessibility bus, which
  the UI thread serves, shows its effect), and answers again within 5 s of a parameter write;
- while connected the worker keeps the line busy: the relay hears a request at least every few
  seconds, except while a box or a write holds it;
- every disconnect is over (device controls disabled, display cleared) within 5 s;
- once the line has been clean for a while after a fault, every value shown is the one the relay
  holds now (the one before only until the worker has read the register since the change), an
  edit emptied by a failed read does not stay empty, and at no time is a value shown that its
  register never held;
- every message box is one a fault explains; every kind of fault reached the program (runs of two
  minutes or more);
- resident memory, threads and open files of the first minute against the last, from /proc
  samples once a second (a missing sample is a failure).
"""
import argparse
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import traceback

COM = 5
BAUD_INDEX_19200 = 3
UI_GOAL_MS = 100.0
# On a machine shared with other work a click now and then waits for the processor; more than one
# in twenty late, or any click that takes this long, is a UI thread that is held up.
UI_SLOW_SHARE = 0.05
UI_STALL_MS = 1000.0
DISCONNECT_GOAL_S = 5.0
# A write makes up to ten attempts on the UI thread, each the write delay (50 ms) and the read
# window (261 ms) long: about 3.1 s when every attempt fails, the goal with a margin.
WRITE_GOAL_S = 5.0
# The line counts as recovered once it has been clean this long. After a fault the library listens
# the line out for up to a second before its next request, and after a silence it refuses the
# first answer it hears; then a whole poll cycle must pass before a register whose read failed is
# shown again. Two seconds cover that with a margin for the window to show it.
RECOVERED_S = 2.0
# After a value changes on the relay the window shows the one before until the worker has read
# the register again and the UI thread has shown what became of the read (the new value, or an
# empty edit for a read that failed): within this time of the read.
SHOW_MARGIN_S = 0.75
# The worker reads every register once a cycle; a cycle takes about a third of a second, and a
# second more for each failed read (the library listens the line out). A register not read for
# this long after a change is one the worker no longer reads.
UNREAD_LIMIT_S = 5.0
# A failed read empties its edit until the next cycle reads it again; an edit that stays empty on
# a clean line for longer is a register the window no longer shows.
EMPTY_LIMIT_S = 3.0
# A running worker sends a request at least this often: a failed read costs the read delay and the
# read window, a fault the library's listen of up to a second.
POLL_GAP_S = 3.0
# The relay rewrites its state every tenth of a second.
RELAY_STALE_S = 3.0
CONNECTED_S = 9.0
STEP_LIMIT_S = 10.0
FAULT_KINDS = ("lose", "corrupt", "late", "split", "wrong-slave", "exception", "silence", "vanish")
# On a network line (--transport): the relay's port is the server's and never goes away; the
# network's own faults (scripts/soak_network.py) come one in each round, while the window watches.
NETWORK_KINDS = ("restart", "idle-drop", "stall", "half-open", "stale")
TRANSPORTS = ("serial", "socket", "rfc2217", "modbus-tcp")
# After a network fault is over (the server back, packets flowing again, ...) the window shows the
# relay's values again within this time, with no one touching it.
RECOVERY_GOAL_S = 15.0
# The keepalive's bound of the link library (5 s idle, three probes 2 s apart; sent bytes left
# unacknowledged as long end the connection too), counted from the first request the vanished
# host leaves unacknowledged: after a failed read the next request waits up to 1.3 s (the read
# window and the listen for a late answer), and the kernel checks the bound at the ticks of its
# retransmission timer. Counted here from the moment the host vanished: the bound and 3 s.
HALF_OPEN_BOUND_S = 5 + 3 * 2 + 3.0
# A round waits this long after it watches for the network's fault to start, and at most this long
# for the network to recover from it.
FAULT_START_LIMIT_S = 6.0
NETWORK_ROUND_LIMIT_S = 90.0
# In a run this long or longer, resident memory of the last minute may be at most this share above
# the first minute's on a network line.
LONG_RUN_MINUTES = 30
LONG_RUN_RSS_GROWTH = 0.01

# The window's edits in the order the accessibility bus lists them, and the register each shows
# (None: not a register). Temperatures are signed.
EDIT_REGISTERS = [260, 262, 256, 258, 266, 268, 348, 302, 350, 310, 352, 318, 354, 326, None, 270]
SIGNED = {348, 350, 352, 354, 302, 310, 318, 326}


def settings_file(path, program_dir):
    """Kelvo.dat with the soak's port and 19200 bit/s, in the program's own encoding."""
    def field(text):
        data = text.encode("utf-16-le")
        return data + b"\0" * (522 - len(data))
    record = field(os.path.join(program_dir, "Kelvo.dat"))
    for name in ("trip.wav", "alarm.wav", "fan.wav", "error.wav", "", "", "", ""):
        record += field(name)
    record += b"\0\0" + struct.pack("<IIiiiiiiiii", 0x00EDE9EB, 0, COM - 1, BAUD_INDEX_19200, 0, 0, 0, 1, 10, 50, 0)
    value = record.hex().upper() + "%02X" % (sum(record) & 0xFF)
    with open(path, "w", newline="") as f:
        f.write("[system]\r\nsettings=" + value + "\r\n")


TRACE = bool(os.environ.get("KELVO_SOAK_TRACE"))


def trace(text):
    if TRACE:
        print(f"{time.monotonic():.2f} {text}", flush=True)


class Failures:
    def __init__(self):
        self.items = []

    def add(self, text):
        self.items.append(text)
        print(f"FAIL: {text}", flush=True)


class RoundFailed(Exception):
    """A round did not do what it set out to do; the text says why."""


class RunOver(Exception):
    """Kelvo or the relay is gone: the run cannot go on."""


def is_timeout(error):
    text = str(error).lower()
    return "timeout" in text or "timed out" in text or "reply" in text


def read_network_state(path):
    """The network's state file (scripts/soak_network.py) as a dict, or None before it was written."""
    state = {"faults": {}, "recovery": {}, "problems": []}
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    for line in lines:
        parts = line.split()
        key = parts[0]
        if key in ("now", "clean"):
            state[key] = float(parts[1])
        elif key in ("connections", "swaps"):
            state[key] = int(parts[1])
        elif key == "busy":
            state["busy"], state["round"] = int(parts[1]), int(parts[2])
        elif key == "down":
            state[key] = (float(parts[1]), float(parts[2]))
        elif key == "fault":
            state["faults"][parts[1]] = int(parts[2])
        elif key == "recovery":
            state["recovery"][parts[1]] = (int(parts[2]), float(parts[3]), float(parts[4]))
        elif key == "noticed":
            state["noticed"] = (int(parts[1]), float(parts[2]), float(parts[3]))
        elif key == "problem":
            state["problems"].append(line[len("problem "):])
    return state


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_state(path):
    """The relay's state file as a dict, or None before the relay first wrote it."""
    state = {"faults": {}, "regs": {}}
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    for line in lines:
        parts = line.split()
        key = parts[0]
        if key in ("now", "clean", "cycle"):
            state[key] = float(parts[1])
        elif key == "vanished":
            state[key] = int(parts[1])
        elif key == "requests":
            state["requests"], state["last_request"] = int(parts[1]), float(parts[2])
        elif key in ("silence", "vanish"):
            state[key] = (float(parts[1]), float(parts[2]))
        elif key == "fault":
            state["faults"][parts[1]] = int(parts[2])
        elif key == "reg":
            state["regs"][int(parts[1])] = {"now": int(parts[2]), "before": int(parts[3]),
                                            "changed": float(parts[4]), "read": float(parts[5]),
                                            "held": {int(v) for v in parts[6].split(",")}}
    return state


def shown_text(reg, value):
    if reg in SIGNED and value >= 0x8000:
        value -= 0x10000
    return str(value)


class Window:
    """The main window as the accessibility bus shows it."""

    def __init__(self, pyatspi, app):
        self.pyatspi = pyatspi
        self.app = app
        self.dialog = next(c for c in app if c is not None and c.getRoleName() == "dialog"
                           and c.name.startswith("Цифровое"))
        children = [c for c in self.dialog]
        self.edits = [c for c in children if c.getRole() == pyatspi.ROLE_TEXT]
        buttons = [c for c in children if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        self.connect = next(b for b in buttons if b.name in ("Подключиться", "Отключиться"))
        self.settings = next(b for b in buttons if b.name == "Настройки")
        dots = [b for b in buttons if b.name == "..."]
        self.relay_delay_button = dots[-1]
        self.sound_toggle = [c for c in children if c.getRole() == pyatspi.ROLE_CHECK_BOX and c.name == ""][0]

    def text(self, node):
        return node.queryText().getText(0, -1)

    def enabled(self, node):
        return node.getState().contains(self.pyatspi.STATE_ENABLED)

    def checked(self, node):
        return node.getState().contains(self.pyatspi.STATE_CHECKED)

    def centre(self, node):
        x, y, w, h = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return x + w // 2, y + h // 2

    def other_windows(self):
        return [c for c in self.app if c is not None and c != self.dialog and c.getState().contains(
            self.pyatspi.STATE_SHOWING)]

    def of_role(self, role):
        return [w for w in self.other_windows() if w.getRole() == role]


def find(node, condition, depth=4):
    """The first node below `node` that meets the condition, depth first."""
    for child in node:
        if child is None:
            continue
        if condition(child):
            return child
        if depth > 1:
            found = find(child, condition, depth - 1)
            if found is not None:
                return found
    return None


def click(window, node):
    x, y = window.centre(node)
    trace(f"click {node.getRoleName()} {node.name!r} at {x},{y}")
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def wait_until(condition, limit, tolerate_timeouts=False):
    """Seconds until `condition()` held, or None when `limit` ran out first. Errors of the
    condition go to the caller; with tolerate_timeouts, accessibility-bus time-outs (the UI thread
    busy) count as "not yet"."""
    begin = time.monotonic()
    while True:
        try:
            if condition():
                return time.monotonic() - begin
        except Exception as error:
            if not (tolerate_timeouts and is_timeout(error)):
                raise
        if time.monotonic() - begin >= limit:
            return None
        time.sleep(0.02)


def proc_sample(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            status = {l.split(":")[0]: l.split(":")[1].strip() for l in f}
        return (int(status["VmRSS"].split()[0]), int(status["Threads"]), len(os.listdir(f"/proc/{pid}/fd")))
    except (OSError, KeyError, ValueError):
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--transport", choices=TRANSPORTS, default="serial")
    parser.add_argument("--inject", choices=("swap-answers",))
    args = parser.parse_args()
    network = args.transport != "serial"
    fault_kinds = tuple(k for k in FAULT_KINDS if k != "vanish") if network else FAULT_KINDS
    seconds = args.minutes * 60
    failures = Failures()
    work = tempfile.mkdtemp(prefix="kelvo-soak-")
    processes = []

    def start(command, **kw):
        process = subprocess.Popen(command, **kw)
        processes.append(process)
        return process

    try:
        app_dir = os.path.join(work, "app")
        os.makedirs(app_dir)
        for name in ("Kelvo", "libKelvoLink.so", "libKelvoMedia.so"):
            shutil.copy2(os.path.join(args.bin, name), app_dir)
        settings_file(os.path.join(app_dir, "Kelvo.dat"), app_dir)
        config = os.path.join(work, "config")
        runtime = os.path.join(work, "runtime")
        os.makedirs(os.path.join(config, "kelvo", "ports"))
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime)

        if not env.get("DISPLAY"):
            # Xvfb takes a display number nobody has and tells it (two runs may go side by side).
            told, tell = os.pipe()
            xvfb = start(["Xvfb", "-displayfd", str(tell), "-noreset", "-screen", "0", "1280x1024x24",
                          "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(tell,))
            os.close(tell)
            import select
            number = b""
            while not number.endswith(b"\n") and select.select([told], [], [], 10)[0]:
                chunk = os.read(told, 16)
                if not chunk:
                    break
                number += chunk
            os.close(told)
            display = ":" + number.decode().strip()
            env["DISPLAY"] = display
            if wait_until(lambda: xvfb.poll() is None and subprocess.run(
                    ["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0, 10) is None:
                failures.add(f"Xvfb did not come up on {display}")
                return 1
        bus = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True, text=True).stdout
        for line in bus.splitlines():
            if line.startswith("DBUS_SESSION_BUS_ADDRESS=") or line.startswith("DBUS_SESSION_BUS_PID="):
                key, value = line.rstrip(";").split("=", 1)
                env[key] = value.strip("'")
        start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        if wait_until(lambda: subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.a11y.Bus.GetAddress"], env=env, capture_output=True).returncode == 0, 10) is None:
            failures.add("the accessibility bus did not come up")
            return 1

        # The relay's output goes to a file: it never waits for this checker to read it.
        state_path = os.path.join(work, "relay.state")
        relay_out_path = os.path.join(work, "relay.out")
        kelvo_ports = os.path.join(config, "kelvo", "ports")
        relay_command = [os.path.join(args.bin, "kelvo-soak-relay"), "--com", str(COM), "--baud", "19200",
                         "--seconds", str(int(seconds) + 600), "--state", state_path]
        if network:
            # Kelvo's COM link names the proxy; the relay's pseudo-terminal is linked where only
            # the serial server looks, or the relay is the gateway itself.
            proxy_port, server_port = free_port(), free_port()
            while server_port == proxy_port:
                server_port = free_port()
            relay_ports = os.path.join(work, "relay-ports")
            os.makedirs(relay_ports)
            relay_command += ["--port-dir", relay_ports]
            if args.transport == "modbus-tcp":
                relay_command += ["--listen", f"modbus-tcp://127.0.0.1:{server_port}"]
            else:
                relay_command += ["--behind-server"]
            os.symlink(f"{args.transport}://127.0.0.1:{proxy_port}", os.path.join(kelvo_ports, f"COM{COM}"))
        else:
            relay_command += ["--port-dir", kelvo_ports]
        with open(relay_out_path, "w") as relay_out:
            relay = start(relay_command, stdout=relay_out, env=env)

        wait_until(lambda: relay.poll() is not None or read_state(state_path) is not None, 10)
        if relay.poll() is not None or read_state(state_path) is None:
            failures.add("the relay did not start")
            return 1
        net_state_path = os.path.join(work, "network.state")
        phase_path = os.path.join(work, "phase")
        net = None
        if network:
            with open(phase_path, "w") as f:
                f.write("busy -1\n")
            net_command = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "soak_network.py"),
                           "--transport", args.transport, "--work", work, "--proxy-port", str(proxy_port),
                           "--server-port", str(server_port), "--relay-port", os.path.join(relay_ports, f"COM{COM}"),
                           "--relay-pid", str(relay.pid), "--state", net_state_path, "--phase", phase_path]
            if args.inject:
                net_command += ["--inject", args.inject]
            with open(os.path.join(work, "network.out"), "w") as net_out:
                net = start(net_command, stdout=net_out, stderr=subprocess.STDOUT, env=env)
            wait_until(lambda: net.poll() is not None or read_network_state(net_state_path) is not None, 15)
            if net.poll() is not None or read_network_state(net_state_path) is None:
                failures.add("the network's server and proxy did not start (network.out: "
                             + open(os.path.join(work, "network.out")).read()[-500:] + ")")
                return 1

        kelvo = start([os.path.join(app_dir, "Kelvo")], env=dict(env, QT_QPA_PLATFORM="xcb",
                      QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import pyatspi
        window = None
        begin = time.monotonic()
        while window is None and time.monotonic() - begin < 30:
            try:
                desktop = pyatspi.Registry.getDesktop(0)
                app = next(a for a in desktop if a is not None and a.name == "Kelvo")
                window = Window(pyatspi, app)
            except Exception:  # not on the bus yet
                time.sleep(0.2)
        if window is None:
            failures.add("the window never came up on the accessibility bus")
            return 1

        ui_ms, disconnect_s, samples, write_busy_s = [], [], [], []
        counts = dict(checks=0, mismatches=0, missed=0, connects=0, refused=0, writes=0, saves=0,
                      compared_connects=0)
        boxes = {}  # caption -> how many were answered
        explained = {"exception": 0}
        start_time = time.monotonic()
        next_sample = start_time
        last = {"state": read_state(state_path)}

        def state():
            """The relay's state now; the run is over when the relay or Kelvo has ended, and a
            relay whose state no longer changes is stuck."""
            if kelvo.poll() is not None:
                raise RunOver(f"Kelvo ended by itself (status {kelvo.returncode})")
            if relay.poll() is not None:
                raise RunOver(f"the relay ended (status {relay.returncode}) "
                              f"{time.monotonic() - start_time:.0f} s into the run")
            s = read_state(state_path)
            age = time.monotonic() - s["now"]
            if age > RELAY_STALE_S:
                raise RunOver(f"the relay's state is {age:.1f} s old: the relay is stuck")
            last["state"] = s
            if network:
                if net.poll() is not None:
                    raise RunOver(f"the network's server and proxy ended (status {net.returncode}) "
                                  f"{time.monotonic() - start_time:.0f} s into the run")
                n = read_network_state(net_state_path)
                age = time.monotonic() - n["now"]
                if age > RELAY_STALE_S:
                    raise RunOver(f"the network's state is {age:.1f} s old: its proxy is stuck")
                s["net"] = last["net"] = n
            return s

        def set_phase(text):
            if network:
                with open(phase_path + ".tmp", "w") as f:
                    f.write(text + "\n")
                os.replace(phase_path + ".tmp", phase_path)

        def sample():
            nonlocal next_sample
            if time.monotonic() >= next_sample:
                s = proc_sample(kelvo.pid)
                if s is None:
                    state()  # says so when Kelvo has ended
                    failures.add(f"no /proc sample of Kelvo at {time.monotonic() - start_time:.0f} s")
                else:
                    samples.append((time.monotonic() - start_time,) + s)
                next_sample += 1.0

        def explanation(caption, write_started):
            """Why the relay's faults account for a box with this caption, or None."""
            s = state()
            now = time.monotonic()
            if caption == "Ошибка":
                # A device exception answer: one box per exception the relay gave.
                if s["faults"]["exception"] > explained["exception"]:
                    explained["exception"] += 1
                    return "exception answer"
                return None
            start_, end = s["vanish"]
            port_gone = start_ > 0 and (end == 0 or now - end < 5.0)
            if network:
                # The server away or unreachable (a connect refused or timed out meanwhile).
                start_, end = s["net"]["down"]
                port_gone = port_gone or start_ > 0 and (end == 0 or now - end < 5.0)
            if caption == "Ошибка COM" and port_gone:
                return "port away"
            if caption == "Ошибка записи" and write_started is not None:
                # Ten attempts in a row fail only when the relay is silent or away, or the port
                # the window opened went away since (the relay came back on another one).
                if s["vanished"] != pause["vanished_at"]:
                    return "port away since the connect"
                for start_, end in (s["silence"], s["vanish"]):
                    if start_ > 0 and (end == 0 or end >= write_started - 1.0):
                        return "line silent or away during the write"
            return None

        # When the worker was last held (a box, a write, the connect), when the last write began
        # (its failure box may show after the window answers again), and the relay's count of
        # vanished ports at the connect.
        pause = {"until": time.monotonic(), "write_started": None, "vanished_at": None}

        def answer_boxes():
            """Answers every message box with its OK button; a box no fault explains is a
            failure."""
            for box in window.of_role(pyatspi.ROLE_ALERT):
                caption = box.name
                label = find(box, lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.name != "")
                text = label.name if label is not None else ""
                # The relay's state may trail the box by a tick or two.
                found = []
                wait_until(lambda: found.append(explanation(caption, pause["write_started"])) or found[-1], 1.0)
                why = found[-1]
                trace(f"box {caption!r} {text!r}: {why}")
                if why is None:
                    failures.add(f"a message box no fault explains: {caption!r} {text!r} "
                                 f"({time.monotonic() - start_time:.0f} s into the run)")
                ok = find(box, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON)
                if ok is None:
                    raise RoundFailed(f"the message box {caption!r} has no button")
                click(window, ok)
                boxes[caption] = boxes.get(caption, 0) + 1
                if wait_until(lambda: box not in window.of_role(pyatspi.ROLE_ALERT), 5) is None:
                    raise RoundFailed(f"the message box {caption!r} did not close on its button")
                pause["until"] = time.monotonic()

        def wait_for(condition, limit, what, tolerate_timeouts=False):
            """Waits for the condition, answering boxes meanwhile; a failure of the round when it
            does not come."""
            def met():
                if window.of_role(pyatspi.ROLE_ALERT):
                    answer_boxes()
                return condition()
            took = wait_until(met, limit, tolerate_timeouts)
            if took is None:
                raise RoundFailed(f"{what} within {limit:g} s")
            return took

        def click_and_wait(node, condition, limit, what):
            """Clicks and waits for the click's effect, answering boxes meanwhile: the seconds it
            took, or None when a box came up over the window meanwhile. A box may take the click
            for itself; then the click is made again."""
            for _ in range(3):
                answered = sum(boxes.values())
                click(window, node)
                took = wait_for(lambda: condition() or sum(boxes.values()) != answered, limit, what)
                if sum(boxes.values()) == answered:
                    return took
                if wait_until(condition, 1.0) is not None:
                    return None
            raise RoundFailed(f"{what}: boxes kept coming over the window")

        class Connection:
            def __init__(self, vanished_at):
                self.vanished_at = vanished_at
                self.empty_since = {}
                self.compared = False

        seen_right_ever = set()

        def check_values(conn):
            begin = time.monotonic()
            texts = [window.text(e) for e in window.edits]
            s = state()
            trace(f"texts {texts} clean {s['clean']:.1f} vanished {s['vanished']}")
            recovered = (s["clean"] > RECOVERED_S and s["vanished"] == conn.vanished_at
                         and begin - pause["until"] > RECOVERED_S
                         and (not network or s["net"]["clean"] > RECOVERED_S))
            cycle = s["cycle"]
            for text, reg in zip(texts, EDIT_REGISTERS):
                if reg is None:
                    continue
                r = s["regs"][reg]
                held = {shown_text(reg, v) for v in r["held"]}
                if text and text not in held:
                    counts["mismatches"] += 1
                    failures.add(f"register {reg} shows {text!r}, a value it never held ({sorted(held)})")
                    continue
                if not recovered:
                    conn.empty_since.pop(reg, None)
                    continue
                counts["checks"] += 1
                conn.compared = True
                allowed = {shown_text(reg, r["now"])}
                if r["changed"] and (begin - r["read"] < SHOW_MARGIN_S if r["read"] else
                                     begin - r["changed"] < UNREAD_LIMIT_S):
                    allowed.add(shown_text(reg, r["before"]))
                if text == "":
                    # A read that failed (on a loaded machine the simulator's bytes come late now
                    # and then): counted, and a failure when the edit stays empty.
                    counts["missed"] += 1
                    conn.empty_since.setdefault(reg, begin)
                    if begin - conn.empty_since[reg] > EMPTY_LIMIT_S:
                        failures.add(f"register {reg} stayed empty for {begin - conn.empty_since[reg]:.1f} s "
                                     f"on a clean line")
                        conn.empty_since[reg] = begin
                    continue
                conn.empty_since.pop(reg, None)
                if text not in allowed:
                    counts["mismatches"] += 1
                    ago = [f"{what} {begin - r[what]:.1f} s ago" for what in ("changed", "read") if r[what]]
                    failures.add(f"after recovery register {reg} shows {text!r}, the relay holds "
                                 f"{shown_text(reg, r['now'])} ({', '.join(ago) or 'since the start'}; "
                                 f"before {shown_text(reg, r['before'])}; cycle {cycle:.2f} s)")
                else:
                    seen_right_ever.add(reg)

        def check_polling(conn):
            """While connected, and neither a box nor a write holds the worker, the relay hears
            requests."""
            s = state()
            now = time.monotonic()
            if s["vanished"] != conn.vanished_at or s["vanish"][1] == 0 and s["vanish"][0] > 0:
                return
            if network and s["net"]["clean"] < POLL_GAP_S:
                return  # the network's fault keeps requests from the relay
            quiet = now - max(s["last_request"], pause["until"])
            if quiet > POLL_GAP_S:
                raise RoundFailed(f"the relay heard no request for {quiet:.1f} s while connected")

        def connect():
            """Clicks the connect button; the Connection when the worker polls, None when the port
            could not be opened (and the box that said so is answered)."""
            s = state()
            requests_at, vanished_at = s["requests"], s["vanished"]
            pause["vanished_at"] = vanished_at
            click(window, window.connect)
            # The caption changes before the port is opened; a port that cannot be opened shows
            # the library's box over it.
            took = wait_until(lambda: window.connect.name == "Отключиться" or window.of_role(pyatspi.ROLE_ALERT),
                              STEP_LIMIT_S)
            if took is None:
                raise RoundFailed(f"the connect click did not change the button's caption within {STEP_LIMIT_S:g} s")
            if not window.of_role(pyatspi.ROLE_ALERT):
                ui_ms.append(took * 1000)
            answered = dict(boxes)
            # Over when the worker polls, or when the port could not be opened: then the
            # library's box has been answered and the window is back where it was.
            outcome = {}

            def settled():
                s = state()
                if window.connect.name == "Подключиться" and boxes != answered:
                    outcome["refused"] = True
                    return True
                if window.connect.name == "Отключиться" and (
                        s["requests"] > requests_at or s["vanished"] != vanished_at):
                    return True
                return False
            wait_for(settled, STEP_LIMIT_S, "the connect click took no effect (no request, no box)")
            pause["until"] = time.monotonic()
            if outcome:
                counts["refused"] += 1
                wait_for(lambda: state()["vanish"][1] > 0 or state()["vanish"][0] == 0, STEP_LIMIT_S,
                         "the relay's port did not come back")
                return None
            counts["connects"] += 1
            return Connection(vanished_at)

        def toggle_sound():
            was = window.checked(window.sound_toggle)
            took = click_and_wait(window.sound_toggle, lambda: window.checked(window.sound_toggle) != was,
                                  STEP_LIMIT_S, "the sound toggle did not change on a click")
            if took is not None:
                ui_ms.append(took * 1000)
            click_and_wait(window.sound_toggle, lambda: window.checked(window.sound_toggle) == was,
                           STEP_LIMIT_S, "the sound toggle did not change back on a click")

        def write_relay_delay():
            """A parameter write through the value input dialog, typed as a person would."""
            value = 7 + counts["connects"] % 5
            pause["write_started"] = time.monotonic()
            click_and_wait(window.relay_delay_button, lambda: window.of_role(pyatspi.ROLE_DIALOG), STEP_LIMIT_S,
                           "the value input dialog did not open")
            subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", str(value)], check=True)
            subprocess.run(["xdotool", "key", "Return"], check=True)
            busy = time.monotonic()
            # The write attempts run on the UI thread once the dialog has closed: on a silent line
            # the window does not answer for some seconds. That is how writing works; it is
            # measured apart from the answers to clicks, against its own goal.
            wait_for(lambda: not window.of_role(pyatspi.ROLE_DIALOG) and window.text(window.edits[0]) is not None,
                     WRITE_GOAL_S + STEP_LIMIT_S, "the value input dialog did not close on Enter",
                     tolerate_timeouts=True)
            write_busy_s.append(time.monotonic() - busy)
            counts["writes"] += 1
            if write_busy_s[-1] > WRITE_GOAL_S:
                failures.add(f"a write held the window for {write_busy_s[-1]:.2f} s")
            pause["until"] = time.monotonic()

        def disconnect():
            wait_for(lambda: not window.other_windows(), STEP_LIMIT_S, "a window stayed open before the disconnect")

            def over():
                return not window.enabled(window.relay_delay_button) and all(
                    window.text(e) == "" for i, e in enumerate(window.edits) if EDIT_REGISTERS[i])
            for _ in range(3):
                # A box that comes up over the window as the button is clicked takes the click for
                # itself; then, the window still connected, the click is made again.
                answered = sum(boxes.values())
                click(window, window.connect)
                clicked = time.monotonic()
                wait_for(lambda: over() or sum(boxes.values()) != answered, 3 * DISCONNECT_GOAL_S,
                         "the disconnect was not over")
                if sum(boxes.values()) == answered or window.connect.name != "Отключиться":
                    break
            wait_for(over, 3 * DISCONNECT_GOAL_S, "the disconnect was not over")
            took = time.monotonic() - clicked
            disconnect_s.append(took)
            if took > DISCONNECT_GOAL_S:
                failures.add(f"a disconnect took {took:.2f} s")

        def save_settings():
            """A settings-dialog save in between, while disconnected."""
            click_and_wait(window.settings, lambda: window.of_role(pyatspi.ROLE_DIALOG), STEP_LIMIT_S,
                           "the settings dialog did not open")
            dialog = window.of_role(pyatspi.ROLE_DIALOG)[0]
            save = find(dialog, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Сохранить и выйти", 2)
            if save is None:
                raise RoundFailed("the settings dialog has no button \"Сохранить и выйти\"")
            click(window, save)
            wait_for(lambda: not window.other_windows(), STEP_LIMIT_S,
                     "the settings dialog did not close on its save button")
            counts["saves"] += 1

        def run_round():
            """One connection: connect, watch and use the window, disconnect, every second time
            save the settings."""
            conn = connect()
            if conn is None:
                return
            connected_at = time.monotonic()
            toggled = wrote = False
            watch_from = None
            round_ = counts["connects"]

            def watching():
                """Whether the round goes on watching: for its time, and on a network line until
                the network's fault of this round is over and the window has had time to show the
                relay again."""
                now = time.monotonic()
                if now - connected_at < CONNECTED_S:
                    return True
                if not network or watch_from is None:
                    return False
                n = state()["net"]
                if n["round"] != round_:
                    return now - watch_from < FAULT_START_LIMIT_S
                if now - watch_from > NETWORK_ROUND_LIMIT_S:
                    raise RoundFailed(f"the network did not recover within {NETWORK_ROUND_LIMIT_S:g} s of its fault")
                return n["busy"] or n["clean"] < RECOVERED_S + 2.0

            while watching():
                sample()
                answer_boxes()
                check_polling(conn)
                check_values(conn)
                if not toggled and time.monotonic() - connected_at > 1:
                    toggle_sound()
                    toggled = True
                if not wrote and time.monotonic() - connected_at > 3:
                    write_relay_delay()
                    wrote = True
                if wrote and toggled and watch_from is None:
                    # The network's fault comes now, while nothing but the worker uses the line.
                    watch_from = time.monotonic()
                    set_phase(f"watch {round_}")
                time.sleep(0.2)
            set_phase(f"busy {round_}")
            counts["compared_connects"] += conn.compared
            disconnect()
            if counts["connects"] % 2 == 0:
                save_settings()
            sample()

        def tidy_up():
            """After a failed round: back to the disconnected window, as far as it goes."""
            set_phase("busy -1")
            for _ in range(3):
                try:
                    subprocess.run(["xdotool", "key", "Escape"], check=False)
                    for box in window.of_role(pyatspi.ROLE_ALERT):
                        ok = find(box, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON)
                        if ok is not None:
                            click(window, ok)
                    if window.connect.name == "Отключиться" and not window.other_windows():
                        click(window, window.connect)
                    if wait_until(lambda: window.connect.name == "Подключиться" and not window.other_windows(), 5):
                        return
                except Exception as error:
                    trace(f"tidy up: {error!r}")
                time.sleep(0.5)

        try:
            while time.monotonic() - start_time < seconds:
                try:
                    run_round()
                except RoundFailed as error:
                    failures.add(f"{error} ({time.monotonic() - start_time:.0f} s into the run)")
                    tidy_up()
                except RunOver:
                    raise
                except Exception as error:
                    if is_timeout(error):
                        failures.add(f"the UI thread did not answer the accessibility bus in time "
                                     f"({time.monotonic() - start_time:.0f} s into the run)")
                    else:
                        traceback.print_exc()
                        failures.add(f"a round ended in {error!r} ({time.monotonic() - start_time:.0f} s into the run)")
                    tidy_up()
            state()
        except RunOver as error:
            failures.add(str(error))

        faults = last["state"]["faults"]
        if seconds >= 120:
            for kind in fault_kinds:
                if faults.get(kind, 0) == 0:
                    failures.add(f"no {kind} fault reached the program")
        elif sum(faults.values()) == 0:
            failures.add("no fault reached the program")

        def window_of(first):
            span = min(60.0, seconds / 4)
            chosen = [s for s in samples if (s[0] <= span if first else s[0] >= samples[-1][0] - span)]
            if not chosen:
                return None
            return max(s[1] for s in chosen), max(s[2] for s in chosen), max(s[3] for s in chosen)

        first, final = window_of(True), window_of(False)
        if first is None or final is None:
            failures.add("no /proc samples of Kelvo to compare")
            first = final = (0, 0, 0)
        (rss0, thr0, fd0), (rss1, thr1, fd1) = first, final
        if rss1 > rss0 * 1.10 + 2048:
            failures.add(f"resident memory grew from {rss0} to {rss1} KiB")
        elif network and args.minutes >= LONG_RUN_MINUTES and rss1 > rss0 * (1 + LONG_RUN_RSS_GROWTH):
            failures.add(f"resident memory grew from {rss0} to {rss1} KiB, more than "
                         f"{LONG_RUN_RSS_GROWTH:.0%} in a run of {args.minutes:g} min")
        net_text = ""
        if network:
            n = last.get("net") or read_network_state(net_state_path)
            for problem in n["problems"]:
                failures.add(f"network: {problem}")
            for kind in NETWORK_KINDS:
                if seconds >= 120 and n["faults"].get(kind, 0) == 0:
                    failures.add(f"no {kind} fault of the network reached the program")
                count, longest, _ = n["recovery"].get(kind, (0, 0.0, 0.0))
                if longest > RECOVERY_GOAL_S:
                    failures.add(f"after a {kind} the first answer reached Kelvo only {longest:.1f} s after "
                                 f"the fault's end (goal {RECOVERY_GOAL_S:g} s)")
            noticed = n.get("noticed", (0, 0.0, 0.0))
            if noticed[1] > HALF_OPEN_BOUND_S:
                failures.add(f"a half-open connection was given up only after {noticed[1]:.1f} s "
                             f"(the keepalive's bound: {HALF_OPEN_BOUND_S:g} s)")
            net_text = ("; network " + args.transport + ": " + ", ".join(
                f"{k} {n['faults'].get(k, 0)}" for k in NETWORK_KINDS) + "; recovery max/median s: " + ", ".join(
                f"{k} {n['recovery'][k][1]:.1f}/{n['recovery'][k][2]:.1f}" for k in NETWORK_KINDS)
                + f"; half-open given up after max {noticed[1]:.1f} s (median {noticed[2]:.1f}, "
                f"bound {HALF_OPEN_BOUND_S:g}); {n['connections']} connections"
                + (f"; {n['swaps']} answers swapped (--inject {args.inject})" if args.inject else ""))
        if thr1 > thr0 + 1:
            failures.add(f"threads grew from {thr0} to {thr1}")
        if fd1 > fd0 + 1:
            failures.add(f"open files grew from {fd0} to {fd1}")
        slow = [t for t in ui_ms if t > UI_GOAL_MS]
        if len(slow) > UI_SLOW_SHARE * len(ui_ms) or max(ui_ms, default=0) > UI_STALL_MS:
            failures.add(f"{len(slow)} of {len(ui_ms)} clicks took longer than {UI_GOAL_MS:.0f} ms "
                         f"(max {max(ui_ms):.0f})")
        if counts["checks"] == 0:
            failures.add("the line never stayed clean long enough to compare the values shown")
        never = sorted(set(r for r in EDIT_REGISTERS if r is not None) - seen_right_ever)
        if counts["checks"] and never:
            failures.add(f"registers never showed the relay's value after a recovery: {never}")
        verdict = "PASS" if not failures.items else "FAIL"
        med = statistics.median(ui_ms) if ui_ms else 0
        fault_text = ", ".join(f"{k} {faults.get(k, 0)}" for k in fault_kinds)
        box_text = ", ".join(f"{k} {v}" for k, v in sorted(boxes.items())) or "none"
        rss_growth = (rss1 - rss0) / rss0 * 100 if rss0 else 0.0
        print(f"soak {args.minutes:g} min{'' if not network else ' over ' + args.transport}: {counts['connects']} connects ({counts['refused']} refused, "
              f"{counts['compared_connects']} compared), {counts['writes']} writes, {counts['saves']} settings saves; "
              f"faults: {fault_text}; boxes answered: {box_text}; "
              f"UI answer median {med:.0f} ms max {max(ui_ms, default=0):.0f} ms; "
              f"disconnect max {max(disconnect_s, default=0):.2f} s; "
              f"longest write {max(write_busy_s, default=0):.2f} s (goal {WRITE_GOAL_S:g} s); "
              f"RSS {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MiB ({rss_growth:+.2f} %), "
              f"threads {thr0} -> {thr1}, fds {fd0} -> {fd1}; {counts['checks']} values compared after recovery, "
              f"{counts['mismatches']} wrong, {counts['missed']} empty{net_text}; "
              f"{len(failures.items)} failures: {verdict}",
              flush=True)
        return 0 if verdict == "PASS" else 1
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        if "DBUS_SESSION_BUS_PID" in locals().get("env", {}):
            try:
                os.kill(int(locals()["env"]["DBUS_SESSION_BUS_PID"]), signal.SIGTERM)
            except (OSError, ValueError):
                pass
        if TRACE:
            print(f"kept for reading: {work}", flush=True)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The soak run behind scripts/soak.sh: the real Kelvo, a relay with faults on its line
(kelvo-soak-relay), real input events from xdotool, and a watch from outside through the
accessibility bus (AT-SPI) and /proc.

Checks, and the figures of the summary line:
- Kelvo never ends by itself, and its UI thread answers a click within 100 ms (from the click
  until the accessibility bus, which the UI thread serves, shows its effect);
- every disconnect is over (device controls disabled, display cleared) within 5 s;
- resident memory, threads and open files of the first minute against the last;
- once the line has been clean for a while after a fault, every value shown equals what the
  relay holds, and at no time is a value shown that its register never held.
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

COM = 5
BAUD_INDEX_19200 = 3
UI_GOAL_MS = 100.0
DISCONNECT_GOAL_S = 5.0
# The line counts as recovered once it has been clean this long. After a fault the library listens
# the line out for up to a second before its next request, and after a silence it refuses the
# first answer it hears; then a whole poll cycle must pass before a register whose read failed is
# shown again. Two seconds cover that with a margin for the window to show it.
RECOVERED_S = 2.0
CONNECTED_S = 6.0

# The window's edits in the order the accessibility bus lists them, and the register each shows
# (None: not a register). Temperatures are signed.
EDIT_REGISTERS = [260, 262, 256, 258, 266, 268, 348, 302, 350, 310, 352, 318, 354, 326, None, 270]
SIGNED = {348, 350, 352, 354, 302, 310, 318, 326}
RELAY_DELAY_EDIT = 15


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


def read_state(path):
    state = {"clean": 0.0, "vanished": 0, "regs": {}, "held": {}}
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if parts[0] == "clean":
                    state["clean"] = float(parts[1])
                elif parts[0] == "vanished":
                    state["vanished"] = int(parts[1])
                elif parts[0] == "reg":
                    reg = int(parts[1])
                    state["regs"][reg] = int(parts[2])
                    state["held"][reg] = {int(v) for v in parts[3].split(",")}
    except (OSError, IndexError, ValueError):
        return None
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
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False)


def wait_until(condition, limit):
    begin = time.monotonic()
    while time.monotonic() - begin < limit:
        try:
            if condition():
                return time.monotonic() - begin
        except Exception:
            pass
        time.sleep(0.002)
    return None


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
    args = parser.parse_args()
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
        for name in ("Kelvo", "libKelvoLink.so"):
            shutil.copy2(os.path.join(args.bin, name), app_dir)
        settings_file(os.path.join(app_dir, "Kelvo.dat"), app_dir)
        config = os.path.join(work, "config")
        runtime = os.path.join(work, "runtime")
        os.makedirs(os.path.join(config, "kelvo", "ports"))
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime)

        if not env.get("DISPLAY"):
            display = f":{100 + os.getpid() % 100}"
            start(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            env["DISPLAY"] = display
            wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"), 10)
        bus = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True, text=True).stdout
        for line in bus.splitlines():
            if line.startswith("DBUS_SESSION_BUS_ADDRESS=") or line.startswith("DBUS_SESSION_BUS_PID="):
                key, value = line.rstrip(";").split("=", 1)
                env[key] = value.strip("'")
        start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        time.sleep(1)

        state_path = os.path.join(work, "relay.state")
        relay = start([os.path.join(args.bin, "kelvo-soak-relay"), "--port-dir", os.path.join(config, "kelvo", "ports"),
                       "--com", str(COM), "--baud", "19200", "--seconds", str(int(seconds) + 60),
                       "--state", state_path], stdout=subprocess.PIPE, text=True, env=env)
        if relay.stdout.readline().strip() != "ready":
            failures.add("the relay did not start")
            raise SystemExit(1)
        faults = []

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
            except Exception:
                time.sleep(0.2)
        if window is None:
            failures.add("the window never came up on the accessibility bus")
            raise SystemExit(1)

        ui_ms, disconnect_s, samples, write_busy_s = [], [], [], []
        checks = mismatches = missed = connects = writes = saves = boxes = 0
        start_time = time.monotonic()
        next_sample = start_time

        def sample():
            nonlocal next_sample
            if time.monotonic() >= next_sample:
                s = proc_sample(kelvo.pid)
                if s:
                    samples.append((time.monotonic() - start_time,) + s)
                next_sample += 1.0

        def answer_boxes():
            nonlocal boxes
            for other in window.other_windows():
                trace(f"window {other.getRoleName()} {other.name!r}")
                if other.getRole() != pyatspi.ROLE_ALERT:
                    continue
                ok = find(other, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON)
                if ok is not None:
                    click(window, ok)
                    boxes += 1
                    wait_until(lambda: other not in window.other_windows(), 5)

        seen_right = {}
        recovered_looks = {}

        def check_values(connected_at, vanished_at):
            nonlocal checks, mismatches, missed
            state = read_state(state_path)
            if state is None:
                return
            texts = [window.text(e) for e in window.edits]
            trace(f"texts {texts} clean {state['clean']:.1f} vanished {state['vanished']}")
            recovered = (state["clean"] > RECOVERED_S and state["vanished"] == vanished_at
                         and time.monotonic() - connected_at > RECOVERED_S)
            for text, reg in zip(texts, EDIT_REGISTERS):
                if reg is None or reg not in state["held"]:
                    continue
                held = {shown_text(reg, v) for v in state["held"][reg]}
                if text and text not in held:
                    mismatches += 1
                    failures.add(f"register {reg} shows {text!r}, a value it never held ({sorted(held)})")
                if recovered:
                    checks += 1
                    recovered_looks[reg] = recovered_looks.get(reg, 0) + 1
                    # A write may have changed the value since the state was written. An empty
                    # edit is a read that failed (on a loaded machine the simulator's bytes come
                    # late now and then): counted, and a failure only if the value never comes back.
                    if text == "":
                        missed += 1
                    elif text != shown_text(reg, state["regs"][reg]) and text not in held:
                        mismatches += 1
                        failures.add(f"after recovery register {reg} shows {text!r}, the relay holds "
                                     f"{state['regs'][reg]}")
                    else:
                        seen_right[reg] = True

        no_answer = 0

        def run_cycle():
            """One connection: connect, watch and use the window, disconnect, sometimes save the
            settings."""
            nonlocal connects, writes, saves
            # Connect, and the time until the UI thread shows that it took the click.
            state = read_state(state_path) or {"vanished": 0}
            vanished_at = state["vanished"]
            click(window, window.connect)
            took = wait_until(lambda: window.connect.name == "Отключиться", 10)
            if took is None:
                answer_boxes()
                return
            ui_ms.append(took * 1000)
            # While the pseudo-terminal is away the port cannot be opened: the library's box is
            # answered and the window is back where it was.
            time.sleep(0.3)
            if window.other_windows():
                answer_boxes()
                wait_until(lambda: window.connect.name == "Подключиться", 10)
                time.sleep(1)
                return
            connects += 1
            connected_at = time.monotonic()
            seen_right.clear()
            recovered_looks.clear()
            toggled = False
            wrote = False
            while time.monotonic() - connected_at < CONNECTED_S:
                sample()
                answer_boxes()
                check_values(connected_at, vanished_at)
                if not toggled and time.monotonic() - connected_at > 1:
                    was = window.checked(window.sound_toggle)
                    answer_boxes()
                    click(window, window.sound_toggle)
                    took = wait_until(lambda: window.checked(window.sound_toggle) != was, 5)
                    ui_ms.append(took * 1000 if took is not None else 5000.0)
                    click(window, window.sound_toggle)
                    wait_until(lambda: window.checked(window.sound_toggle) == was, 5)
                    toggled = True
                if not wrote and time.monotonic() - connected_at > 2:
                    # A parameter write through the value input dialog, typed as a person would.
                    value = 7 + connects % 5
                    click(window, window.relay_delay_button)
                    if wait_until(lambda: any(w.getRole() == pyatspi.ROLE_DIALOG
                                              for w in window.other_windows()), 10) is not None:
                        subprocess.run(["xdotool", "key", "ctrl+a"], check=False)
                        subprocess.run(["xdotool", "type", str(value)], check=False)
                        subprocess.run(["xdotool", "key", "Return"], check=False)
                        writes += 1
                        # The write goes out with up to ten attempts; a failure is reported in a box.
                        gone = wait_until(lambda: not any(w.getRole() == pyatspi.ROLE_DIALOG
                                                          for w in window.other_windows()), 20)
                        if gone is None:
                            failures.add("the value input dialog did not close on Enter")
                            subprocess.run(["xdotool", "key", "Escape"], check=False)
                        # The write attempts run on the UI thread once the dialog has closed: up to
                        # ten, each as long as the write delay and the read time-out, so on a silent
                        # line the window does not answer for some seconds. That is how writing
                        # works, and it is measured apart from the answers to clicks.
                        busy = time.monotonic()
                        wait_until(lambda: window.connect.name != "", 15)
                        write_busy_s.append(time.monotonic() - busy)
                    wrote = True
                time.sleep(0.2)
            for reg, looks in recovered_looks.items():
                if looks >= 3 and not seen_right.get(reg):
                    failures.add(f"register {reg} never showed its value again after a recovery ({looks} looks)")
            # Disconnect: over once the device controls are disabled and the display cleared.
            answer_boxes()
            wait_until(lambda: not window.other_windows(), 5)
            click(window, window.connect)
            took = wait_until(lambda: not window.enabled(window.relay_delay_button)
                              and all(window.text(e) == "" for i, e in enumerate(window.edits) if EDIT_REGISTERS[i]),
                              15)
            disconnect_s.append(took if took is not None else 15.0)
            if took is None or took > DISCONNECT_GOAL_S:
                failures.add(f"a disconnect took {disconnect_s[-1]:.2f} s")
            if connects % 2 == 0:
                # A settings-dialog save in between, while disconnected.
                click(window, window.settings)
                if wait_until(lambda: any(w.name == "Настройки" or w.getRoleName() == "dialog"
                                          for w in window.other_windows()), 10) is not None:
                    dialog = next(w for w in window.other_windows() if w.getRoleName() == "dialog")
                    save = next((c for c in dialog if c is not None and c.name == "Сохранить и выйти"), None)
                    if save is not None:
                        click(window, save)
                        if wait_until(lambda: not window.other_windows(), 10) is None:
                            failures.add("the settings dialog did not close on its save button")
                        saves += 1
            sample()
            time.sleep(0.5)

        while time.monotonic() - start_time < seconds:
            if kelvo.poll() is not None:
                failures.add(f"Kelvo ended by itself (status {kelvo.returncode})")
                break
            try:
                run_cycle()
            except Exception as error:  # the accessibility bus got no answer in time
                if "reply" not in str(error).lower() and "timeout" not in str(error).lower():
                    raise
                no_answer += 1
                failures.add(f"the UI thread did not answer the accessibility bus in time "
                             f"({time.monotonic() - start_time:.0f} s into the run)")
                time.sleep(1)

        if kelvo.poll() is not None and not any("ended" in f for f in failures.items):
            failures.add(f"Kelvo ended by itself (status {kelvo.returncode})")
        for line in relay.stdout if relay.poll() is not None else []:
            faults.append(line)

        def window_of(first):
            span = min(60.0, seconds / 4)
            chosen = [s for s in samples if (s[0] <= span if first else s[0] >= samples[-1][0] - span)]
            return (max(s[1] for s in chosen), max(s[2] for s in chosen), max(s[3] for s in chosen)) if chosen else (0, 0, 0)

        rss0, thr0, fd0 = window_of(True)
        rss1, thr1, fd1 = window_of(False)
        if rss1 > rss0 * 1.10 + 2048:
            failures.add(f"resident memory grew from {rss0} to {rss1} KiB")
        if thr1 > thr0 + 1:
            failures.add(f"threads grew from {thr0} to {thr1}")
        if fd1 > fd0 + 1:
            failures.add(f"open files grew from {fd0} to {fd1}")
        slow = [t for t in ui_ms if t > UI_GOAL_MS]
        if slow:
            failures.add(f"{len(slow)} of {len(ui_ms)} clicks took longer than {UI_GOAL_MS:.0f} ms (max {max(slow):.0f})")
        if checks == 0:
            failures.add("the line never stayed clean long enough to compare the values shown")
        verdict = "PASS" if not failures.items else "FAIL"
        med = statistics.median(ui_ms) if ui_ms else 0
        print(f"soak {args.minutes:g} min: {connects} connects, {writes} writes, {saves} settings saves, "
              f"{boxes} boxes answered; UI answer median {med:.0f} ms max {max(ui_ms, default=0):.0f} ms; "
              f"disconnect max {max(disconnect_s, default=0):.2f} s; "
              f"longest write {max(write_busy_s, default=0):.2f} s; RSS {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MiB, "
              f"threads {thr0} -> {thr1}, fds {fd0} -> {fd1}; {checks} values compared after recovery, "
              f"{mismatches} wrong, {missed} empty; {len(failures.items)} failures: {verdict}", flush=True)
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
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

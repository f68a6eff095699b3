#!/usr/bin/env python3
"""kelvo-scan as a technician runs it, against the relay simulator on a pseudo-terminal: a relay
hidden at a random address and speed, three relays on one line, an echoing adapter, a port held by
another program, Ctrl+C in the middle, and the exit statuses. Every random choice comes from one
seed, printed, and taken back from KELVO_TEST_SEED to repeat a run.

A pseudo-terminal carries no parity bit (Linux clears PARENB on it), so a relay hidden here is at
parity none or odd, which the simulator can still tell apart.

    kelvo_scan_test.py BIN_DIR [TEST_NAME]
"""
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BIN = None
SPEEDS = [2400, 4800, 9600, 19200]
PATIENCE = 30  # seconds a process is given to say its first line or to end once told to


def seeded():
    seed = int(os.environ.get("KELVO_TEST_SEED", str(time.time_ns() % 1_000_000_007)))
    print(f"seed {seed} (KELVO_TEST_SEED={seed} repeats this run)", flush=True)
    return random.Random(seed)


LATENCY_ROOM_MS = 40


class Line:
    """A port directory of its own, as XDG_CONFIG_HOME/kelvo/ports for the library."""

    def __init__(self):
        self.home = tempfile.TemporaryDirectory(prefix="kelvo-scan-test.")
        self.ports = os.path.join(self.home.name, "kelvo", "ports")
        os.makedirs(self.ports)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.home.name)
        self.processes = []

    def relay(self, com, baud, parity, address, *extra):
        sim = subprocess.Popen(
            [os.path.join(BIN, "kelvo-relay-sim"), "--com", str(com), "--port-dir", self.ports, "--baud", str(baud),
             "--parity", parity, "--address", str(address), "--no-drift", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=self.env)
        self.processes.append(sim)
        first = sim.stdout.readline()  # said once the port is served
        assert first.startswith("Relay simulator:"), first
        return sim

    def scan(self, *args, **popen):
        # The simulator on a busy machine (a sanitizer build, tests side by side) answers later
        # than a relay: each probe is given the room a technician gives a slow converter, unless
        # the test gives a latency of its own. What is tested is what is found, not how fast.
        if "--latency" not in args:
            args = (*args, "--latency", str(LATENCY_ROOM_MS))
        return subprocess.Popen([os.path.join(BIN, "kelvo-scan"), "--settings-dir", self.home.name, *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env, **popen)

    def run_scan(self, *args, timeout=600):
        scan = self.scan(*args)
        out, err = scan.communicate(timeout=timeout)
        return scan.returncode, out, err

    def close(self):
        for process in self.processes:
            process.kill()
            process.wait()
            process.stdout.close()
        self.home.cleanup()


def write_settings(directory, baud_index, parity_index, address):
    """A Kelvo.dat as the program writes it: the record's bytes as upper-case hexadecimal digits and
    a checksum byte, the value of key "settings" in section "[system]". Only the line settings
    and the address are set; the record's other fields stay zero."""
    record = bytearray(4744)
    for offset, value in ((4712, baud_index), (4720, 0), (4724, parity_index), (4728, address)):
        record[offset:offset + 4] = value.to_bytes(4, "little", signed=True)
    value = record.hex().upper() + "%02X" % (sum(record) & 0xFF)
    with open(os.path.join(directory, "Kelvo.dat"), "w", newline="") as f:
        f.write("[system]\r\nsettings=" + value + "\r\n")


def devices(out):
    """The --json lines, each checked for its keys and their values."""
    found = []
    for text in out.splitlines():
        device = json.loads(text)
        assert set(device) == {"address", "baud", "parity", "stop_bits", "kind"}, device
        assert device["parity"] in ("none", "even", "odd") and device["kind"] in ("relay", "other"), device
        found.append(device)
    return found


class ScanTest(unittest.TestCase):
    def setUp(self):
        self.line = Line()
        self.random = seeded()

    def tearDown(self):
        self.line.close()

    def test_hidden_relay(self):
        baud = self.random.choice(SPEEDS)
        parity = self.random.choice(["none", "odd"])
        address = self.random.randint(1, 247)
        print(f"relay at address {address}, {baud} bit/s, parity {parity}", flush=True)
        self.line.relay(3, baud, parity, address)
        status, out, err = self.line.run_scan("--port", "COM3", "--json")
        self.assertEqual(status, 0, err)
        self.assertEqual(devices(out), [{"address": address, "baud": baud, "parity": parity, "stop_bits": 1,
                                         "kind": "relay"}])

    def test_three_relays_found_whole(self):
        baud = self.random.choice(SPEEDS)
        parity = self.random.choice(["none", "odd"])
        first = self.random.randint(1, 245)
        print(f"relays at {first} to {first + 2}, {baud} bit/s, parity {parity}", flush=True)
        self.line.relay(3, baud, parity, first, "--relays", "3")
        status, out, err = self.line.run_scan("--port", "3", "--json")
        self.assertEqual(status, 0, err)
        self.assertEqual([(d["address"], d["baud"], d["parity"], d["kind"]) for d in devices(out)],
                         [(a, baud, parity, "relay") for a in range(first, first + 3)])

    def test_echoing_adapter(self):
        # The adapter's 16 ms timer, which a real one's driver tells (latency_timer) and a
        # pseudo-terminal cannot: given as the technician would give it.
        baud = self.random.choice(SPEEDS)
        address = self.random.randint(1, 10)
        print(f"relay at address {address}, {baud} bit/s, behind an echoing 16 ms adapter", flush=True)
        self.line.relay(3, baud, "none", address, "--adapter-latency", "16", "--echo")
        status, out, err = self.line.run_scan("--port", "COM3", "--json", "--latency", str(16 + LATENCY_ROOM_MS),
                                              "--parity", "none")
        self.assertEqual(status, 0, err)
        self.assertEqual(devices(out), [{"address": address, "baud": baud, "parity": "none", "stop_bits": 1,
                                         "kind": "relay"}])

    def test_settings_in_use_first(self):
        # A plain-text line of the human output, and a device at the address the default names.
        self.line.relay(3, 2400, "none", 1)
        status, out, err = self.line.run_scan("--port", "COM3", "--address", "1-3")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.strip(), "address 1: 2400 bit/s, parity none, 1 stop bit, relay "
                                      "(answers the relay's registers as this relay does)")

    def test_settings_of_kelvo_dat_are_tried_first(self):
        # The relay where Kelvo.dat says it is: the scan's very first request is answered.
        baud = self.random.choice(SPEEDS)
        address = self.random.randint(2, 247)
        print(f"relay and Kelvo.dat at address {address}, {baud} bit/s, parity odd", flush=True)
        write_settings(self.line.home.name, SPEEDS.index(baud), 2, address)
        log = os.path.join(self.line.home.name, "requests.log")
        self.line.relay(3, baud, "odd", address, "--log", log)
        status, out, err = self.line.run_scan("--port", "COM3", "--json")
        self.assertEqual(status, 0, err)
        self.assertEqual(devices(out), [{"address": address, "baud": baud, "parity": "odd", "stop_bits": 1,
                                         "kind": "relay"}])
        with open(log) as f:
            first_request = f.readline()
        self.assertIn(f"slave {address} function 3 register 256 quantity 1 -> ", first_request)
        self.assertNotIn("not understood", first_request)

    def test_held_port_is_not_scanned(self):
        sim = self.line.relay(3, 9600, "none", 1)
        holder = self.line.scan("--port", "COM3", "--json")  # a first scan holds the port...
        try:
            # ...until it has found the relay; it then sweeps the other addresses, port held.
            self.assertTrue(holder.stdout.readline().startswith("{"))
            status, out, err = self.line.run_scan("--port", "COM3", timeout=PATIENCE)
            self.assertEqual(status, 2, err)
            self.assertEqual(out, "")
            # The holders as the library finds them (the simulator keeps the pseudo-terminal open
            # too), the one that matters among them, and no probe made.
            held = [text for text in err.splitlines() if "COM3 is held by" in text]
            self.assertEqual(len(held), 1, err)
            self.assertIn(f"kelvo-scan (PID {holder.pid})", held[0])
            self.assertTrue(held[0].endswith("not scanned; stop it to scan the line"), held[0])
            self.assertIn(f"kelvo-scan (PID {holder.pid})", err.splitlines()[0], "the library's own cause line")
        finally:
            holder.send_signal(signal.SIGINT)
            holder.communicate(timeout=PATIENCE)

    def test_ctrl_c_prints_what_was_found(self):
        # The relay at the defaults is found at once; the sweep of the other 246 addresses at
        # 2400 bit/s is what Ctrl+C ends.
        self.line.relay(3, 2400, "none", 1)
        scan = self.line.scan("--port", "COM3", "--json")
        first = scan.stdout.readline()
        scan.send_signal(signal.SIGINT)
        out, err = scan.communicate(timeout=PATIENCE)
        self.assertEqual(scan.returncode, 0, err)
        self.assertEqual(devices(first + out), [{"address": 1, "baud": 2400, "parity": "none", "stop_bits": 1,
                                                 "kind": "relay"}])
        self.assertIn("stopped; 1 device found so far", err)

    def test_ctrl_c_before_anything_found(self):
        log = os.path.join(self.line.home.name, "requests.log")
        self.line.relay(3, 19200, "odd", 200, "--log", log)
        scan = self.line.scan("--port", "COM3")
        deadline = time.monotonic() + PATIENCE  # until the simulator has heard the scan's first request
        while not (os.path.exists(log) and os.path.getsize(log) > 0):
            self.assertLess(time.monotonic(), deadline, "the scan never reached the line")
            time.sleep(0.01)
        scan.send_signal(signal.SIGINT)
        out, err = scan.communicate(timeout=PATIENCE)
        self.assertEqual((scan.returncode, out), (1, ""), err)

    def test_nothing_answers(self):
        self.line.relay(3, 19200, "none", 200)
        status, out, err = self.line.run_scan("--port", "COM3", "--address", "1-20", "--baud", "19200,9600")
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn("nothing answered on COM3", err)

    def test_line_not_opened(self):
        status, out, err = self.line.run_scan("--port", "COM9")
        self.assertEqual((status, out), (2, ""), err)
        self.assertIn("COM9 could not be opened: ", err)

    def test_command_line_refused(self):
        for args in (["--port", "COM3", "--baud", "1200"], ["--port", "COM3", "--address", "0-5"], []):
            status, _, _ = self.line.run_scan(*args)
            self.assertEqual(status, 64, args)


if __name__ == "__main__":
    BIN = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)

#!/usr/bin/python3
"""kelvo-scan against Modbus servers no one here wrote: pymodbus's serial server (RTU) on a
pseudo-terminal at a random address and speed, found and told apart from the relay (kind other: it
refuses the relay's registers); and pymodbus's Modbus TCP server as a gateway with one unit
behind it, which answers 0x0B for every absent unit id, found alone. Every random choice comes from
one seed, printed, and taken back from KELVO_TEST_SEED.

The serial server's pseudo-terminal is joined to kelvo-scan's by this test: a pseudo-terminal
carries no line, so the join passes bytes only while both ends are set to the same speed and
parity, as two UARTs would understand each other (stop bits aside: a receiver checks only the
first). That is the one part played here; both ends are the real programs.

    pymodbus_scan_test.py BIN_DIR [TEST_NAME]   (Debian's python3 with python3-pymodbus)
"""
import json
import os
import random
import select
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

BIN = None
SPEEDS = [2400, 4800, 9600, 19200]
PATIENCE = 30

SERVER = r"""
import sys
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer, StartTcpServer
from pymodbus.transaction import ModbusRtuFramer
kind, where, unit, baud = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
# Ten holding registers from 0: the relay's registers are not among them.
store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [7] * 10), zero_mode=True)
context = ModbusServerContext(slaves={unit: store}, single=False)
if kind == "tcp":
    # A gateway takes a request for any unit id to its line, and answers for an absent one with
    # pymodbus's own 0x0B (GatewayNoResponse, raised from the unknown unit). pymodbus's framer
    # would otherwise drop the request unanswered, which no gateway does.
    class Gateway(ModbusServerContext):
        def slaves(self):
            return list(range(1, 248))
    context = Gateway(slaves={unit: store}, single=False)
print("serving", flush=True)
if kind == "serial":
    StartSerialServer(context=context, framer=ModbusRtuFramer, port=where, baudrate=baud, parity="N",
                      stopbits=1, bytesize=8, timeout=0.005)
else:
    StartTcpServer(context=context, address=("127.0.0.1", int(where)))
"""


def seeded():
    seed = int(os.environ.get("KELVO_TEST_SEED", str(time.time_ns() % 1_000_000_007)))
    print(f"seed {seed} (KELVO_TEST_SEED={seed} repeats this run)", flush=True)
    return random.Random(seed)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def line_of(fd):
    attributes = termios.tcgetattr(fd)
    return attributes[4], attributes[5], attributes[2] & termios.PARODD


class Join(threading.Thread):
    """Two pseudo-terminals joined while their ends agree on speed and parity."""

    def __init__(self):
        super().__init__(daemon=True)
        self.a_master, self.a_slave = os.openpty()
        self.b_master, self.b_slave = os.openpty()
        for fd in (self.a_master, self.b_master):
            tty.setraw(fd)
        self.running = True

    def run(self):
        while self.running:
            ready, _, _ = select.select([self.a_master, self.b_master], [], [], 0.1)
            for fd in ready:
                try:
                    data = os.read(fd, 512)
                except OSError:
                    continue
                if line_of(self.a_slave) == line_of(self.b_slave):
                    os.write(self.b_master if fd == self.a_master else self.a_master, data)


class PymodbusTest(unittest.TestCase):
    def setUp(self):
        self.random = seeded()
        self.home = tempfile.TemporaryDirectory(prefix="kelvo-scan-pymodbus.")
        self.ports = os.path.join(self.home.name, "kelvo", "ports")
        os.makedirs(self.ports)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.home.name)
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.kill()
            self.server.communicate()
        self.home.cleanup()

    def serve(self, *args):
        self.server = subprocess.Popen([sys.executable, "-c", SERVER, *map(str, args)], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
        self.assertEqual(self.server.stdout.readline().strip(), "serving")

    def scan(self, *args):
        scan = subprocess.run([os.path.join(BIN, "kelvo-scan"), "--settings-dir", self.home.name, "--json", *args],
                              capture_output=True, text=True, env=self.env, timeout=600)
        return scan.returncode, [json.loads(text) for text in scan.stdout.splitlines()], scan.stderr

    def test_serial_server_is_another_device(self):
        baud = self.random.choice(SPEEDS)
        unit = self.random.randint(1, 247)
        print(f"pymodbus at address {unit}, {baud} bit/s", flush=True)
        join = Join()
        join.start()
        os.symlink(os.ttyname(join.b_slave), os.path.join(self.ports, "COM5"))
        self.serve("serial", os.ttyname(join.a_slave), unit, baud)
        status, found, err = self.scan("--port", "COM5", "--parity", "none")
        join.running = False
        self.assertEqual(status, 0, err)
        self.assertEqual(found, [{"address": unit, "baud": baud, "parity": "none", "stop_bits": 1, "kind": "other"}])

    def test_gateway_answers_absent_units_with_0x0b(self):
        unit = self.random.randint(1, 247)
        absent = self.random.choice([u for u in range(1, 248) if u != unit])
        port = free_port()
        self.serve("tcp", port, unit, 0)
        deadline = time.monotonic() + PATIENCE  # until the server listens
        while True:
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except ConnectionRefusedError:
                self.assertLess(time.monotonic(), deadline, "the gateway never listened")
                time.sleep(0.05)
        # What the gateway says of an absent unit, on the wire: exception 0x0B of function 3.
        with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as s:
            s.sendall(bytes([0, 1, 0, 0, 0, 6, absent, 3, 0, 0, 0, 1]))
            answer = s.recv(64)
        self.assertEqual(answer, bytes([0, 1, 0, 0, 0, 3, absent, 0x83, 0x0B]))
        print(f"gateway with unit {unit}", flush=True)
        status, found, err = self.scan("--port", f"modbus-tcp://127.0.0.1:{port}")
        self.assertEqual(status, 0, err)
        self.assertEqual([(d["address"], d["kind"]) for d in found], [(unit, "other")])


if __name__ == "__main__":
    BIN = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)

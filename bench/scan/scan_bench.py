#!/usr/bin/env python3
"""How long kelvo-scan takes to find a relay, against the relay simulator on a pseudo-terminal, next
to what the line allows: a probe nobody answers costs at least its request (8 characters) and the
relay's end-of-frame silence (3.5 characters) on the wire at its setting. The cases are the bounds
the scan is built to (docs/performance.md): a relay at the defaults; at address 10 at the last
setting tried (the slowest speed, parity odd); at address 247 there, on a direct line and through
an echoing adapter with a 16 ms latency timer; and a line where nothing answers.

    scan_bench.py BIN_DIR       (a benchmark, not a test: it prints, it asserts nothing)
"""
import os
import subprocess
import sys
import tempfile
import time

SPEEDS = [2400, 4800, 9600, 19200]


def character_ms(baud, parity):
    return 1000.0 * (1 + 8 + (0 if parity == "none" else 1) + 1) / baud


def floor_seconds(addresses, parities=("none", "even", "odd")):
    """The wire's own time of every probe up to `addresses` at every setting: request + 3.5 characters."""
    return sum(11.5 * character_ms(b, p) for b in SPEEDS for p in parities) * addresses / 1000.0


def run(bin_dir, relay_args, scan_args, name, floor):
    with tempfile.TemporaryDirectory(prefix="kelvo-scan-bench.") as home:
        ports = os.path.join(home, "kelvo", "ports")
        os.makedirs(ports)
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        keep = None
        if relay_args is None:
            master, slave = os.openpty()  # a line where nothing answers
            os.symlink(os.ttyname(slave), os.path.join(ports, "COM3"))
            keep = (master, slave)
            sim = None
        else:
            sim = subprocess.Popen([os.path.join(bin_dir, "kelvo-relay-sim"), "--com", "3", "--port-dir", ports,
                                    "--no-drift", *relay_args], stdout=subprocess.PIPE, text=True, env=env)
            sim.stdout.readline()
        start = time.monotonic()
        scan = subprocess.Popen([os.path.join(bin_dir, "kelvo-scan"), "--port", "COM3", "--settings-dir", home,
                                 "--json", *scan_args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, env=env)
        first = scan.stdout.readline()
        found = time.monotonic() - start
        scan.communicate()
        ended = time.monotonic() - start
        if sim:
            sim.kill()
            sim.communicate()
        if keep:
            os.close(keep[0])
            os.close(keep[1])
        what = f"found and confirmed after {found:6.1f} s" if first else "nothing found"
        print(f"{name:58s} {what}, ended after {ended:6.1f} s; the wire's floor {floor:5.1f} s", flush=True)


def main():
    bin_dir = sys.argv[1]
    print("kelvo-scan against the relay simulator on a pseudo-terminal")
    # The floor of a find: the probes before it, each its request and the 3.5-character silence.
    run(bin_dir, ["--baud", "2400", "--address", "1"], [], "relay at the defaults (2400 8N1, address 1)",
        11.5 * character_ms(2400, "none") / 1000.0)
    run(bin_dir, ["--baud", "2400", "--parity", "odd", "--address", "10"], [],
        "address 10, 2400 bit/s, parity odd (the last setting tried)", floor_seconds(10))
    run(bin_dir, ["--baud", "2400", "--parity", "odd", "--address", "247"], [],
        "address 247, 2400 bit/s, parity odd: direct", floor_seconds(247))
    run(bin_dir, ["--baud", "2400", "--parity", "odd", "--address", "247", "--adapter-latency", "16", "--echo"],
        ["--latency", "16"], "the same through an echoing adapter, 16 ms latency timer", floor_seconds(247))
    run(bin_dir, None, [], "nothing on the line", floor_seconds(247))


if __name__ == "__main__":
    main()

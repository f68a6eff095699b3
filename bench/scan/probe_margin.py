#!/usr/bin/env python3
"""The margin of a probe's wait, measured: through the real link library (ctypes) against the relay
simulator on a pseudo-terminal, the share of probes answered for each window beyond the request,
at each speed. The scan's window is 4.5 characters (the relay's 3.5-character silence and its
answer's first byte) + the line's latency + a margin; this shows how much of the margin a device
that answers at once uses on this machine as it is loaded.

    probe_margin.py BIN_DIR
"""
import ctypes
import os
import subprocess
import sys
import tempfile

SPEEDS = [2400, 4800, 9600, 19200]
TRIES = 40


def main():
    bin_dir = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="kelvo-probe-margin.") as home:
        ports = os.path.join(home, "kelvo", "ports")
        os.makedirs(ports)
        os.environ["XDG_CONFIG_HOME"] = home
        library = ctypes.CDLL(os.path.join(bin_dir, "libKelvoLink.so"))
        print("window beyond the request, ms: share of probes answered (of %d)" % TRIES)
        for index, baud in enumerate(SPEEDS):
            sim = subprocess.Popen([os.path.join(bin_dir, "kelvo-relay-sim"), "--com", "3", "--port-dir", ports,
                                    "--baud", str(baud), "--no-drift"], stdout=subprocess.PIPE, text=True)
            sim.stdout.readline()
            assert library.fnCOM_Open(3, index, 0, 0, 0) == 0
            character = 10000.0 / baud
            row = []
            for extra in range(0, 9):
                window = int(round(4.5 * character)) + extra
                value = ctypes.c_uint16()
                answered = sum(library.fnProbe03(1, 256, window, ctypes.byref(value)) == 1 for _ in range(TRIES))
                row.append(f"+{extra}: {answered:2d}")
            print(f"{baud:5d} bit/s (4.5 characters = {4.5 * character:4.1f} ms)  " + "  ".join(row), flush=True)
            library.fnCOM_Close()
            sim.kill()
            sim.communicate()


if __name__ == "__main__":
    main()

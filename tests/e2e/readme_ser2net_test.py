#!/usr/bin/env python3
"""The README's ser2net configuration, run by Debian's ser2net as a reader would copy it: each
accepter it gives (raw and RFC 2217) must name one address and listen there alone. Modbus has no
password, so a serial server that listens on every network of its box lets anyone there write a
relay's thresholds.

The example's address (on the monitoring network) becomes the loopback address here, its port a
free one, and its serial device a pseudo-terminal; nothing else of the example changes.

    readme_ser2net_test.py README SER2NET
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

EXAMPLE_ADDRESS = "192.0.2.10"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """(address, port) of every listening TCP socket on `port`, IPv4 and IPv6 alike."""
    found = []
    for table, size in (("/proc/net/tcp", 4), ("/proc/net/tcp6", 16)):
        with open(table) as f:
            next(f)
            for row in f:
                local, state = row.split()[1], row.split()[3]
                address, number = local.split(":")
                if state != "0A" or int(number, 16) != port:  # 0A: LISTEN
                    continue
                raw = bytes.fromhex(address)
                # /proc prints each 32-bit word in the host's order.
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                family = socket.AF_INET if size == 4 else socket.AF_INET6
                found.append(socket.inet_ntop(family, words))
    return found


def main():
    readme, ser2net = sys.argv[1], sys.argv[2]
    text = open(readme, encoding="utf-8").read()
    block = re.search(r"\n    connection: &relays\n((?:      .*\n)+)", text)
    if not block:
        print("FAILED: the README has no ser2net example (connection: &relays)")
        return 1
    example = "connection: &relays\n" + "".join(line[4:] + "\n" for line in block.group(1).splitlines())
    accepters = re.findall(r"accepter: (\S+)", example) + re.findall(r"`accepter: ([^`]+)`", text)
    if len(accepters) < 2:
        print("FAILED: the README gives no raw and RFC 2217 accepters: %s" % accepters)
        return 1
    failures = []
    master, slave = os.openpty()
    device = os.ttyname(slave)
    with tempfile.TemporaryDirectory(prefix="kelvo-readme-ser2net-") as home:
        for accepter in accepters:
            port = free_port()
            if not re.fullmatch(r"(telnet\(rfc2217\),)?tcp,%s,\d+" % re.escape(EXAMPLE_ADDRESS), accepter):
                failures.append("accepter %r does not name the one address %s" % (accepter, EXAMPLE_ADDRESS))
            local = re.sub(r",\d+$", ",%d" % port, accepter.replace(EXAMPLE_ADDRESS, "127.0.0.1"))
            config = os.path.join(home, "ser2net-%d.yaml" % port)
            with open(config, "w") as f:
                f.write(re.sub(r"accepter: \S+", "accepter: " + local,
                               re.sub(r"serialdev,[^,]+,", "serialdev,%s," % device, example)))
            log = open(os.path.join(home, "ser2net-%d.log" % port), "w")
            server = subprocess.Popen([ser2net, "-n", "-u", "-c", config, "-P", os.path.join(home, "pid%d" % port)],
                                      stdout=log, stderr=subprocess.STDOUT)
            try:
                deadline = time.monotonic() + 20
                while not listening(port) and time.monotonic() < deadline and server.poll() is None:
                    time.sleep(0.05)
                where = listening(port)
                if not where:
                    failures.append("ser2net does not listen with accepter %r (config:\n%s)" % (
                        accepter, open(config).read()))
                elif set(where) != {"127.0.0.1"}:
                    failures.append("accepter %r listens on %s, not on its one address" % (accepter, where))
                else:
                    print("accepter %r: listens on %s only" % (accepter, where))
            finally:
                server.terminate()
                server.wait(10)
    os.close(master)
    os.close(slave)
    if failures:
        print("FAILED:\n" + "\n".join(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The network line of the soak run (scripts/soak.sh --transport socket|rfc2217|modbus-tcp): the
server in front of the relay, a proxy in front of the server that Kelvo's COM link points at (it
stands for the network between them), and the network's faults, one in each round of the soak.

    Kelvo --TCP--> proxy (port P) --TCP--> server (port S) --> relay
    server: socket   Debian's ser2net in raw mode on the relay's pseudo-terminal
            rfc2217  Debian's ser2net in RFC 2217 mode on the relay's pseudo-terminal
            modbus-tcp  the relay simulator's own Modbus TCP gateway (kelvo-soak-relay --listen)

The faults, in a fresh random order in each round of five, one each time the soak's round says it
watches (the phase file holds "watch <round>") and Kelvo is connected and polling:
- restart: the server process is ended and started again 3 s later (ser2net), or the gateway is
  taken away and brought back (SIGUSR1 and SIGUSR2 to the relay); while it is away nothing listens
  on the proxy's port either, so a connect is refused as it would be by the server's host;
- idle-drop: the server side closes the connection between two requests, as an idle time-out does;
- stall: the server accepts and does not answer for 5 s (ser2net stopped with SIGSTOP, then
  SIGCONT; for the gateway the proxy holds every byte both ways), then goes on with what waited;
- half-open: the server's host vanishes: every packet to and from the proxy's port is dropped
  (nftables, in the run's own network namespace), and the host's end of the connection is gone
  without a word, until the program has given the connection up (and 2 s more) or 30 s passed;
- stale: the answer to one request is held back and delivered late. Over Modbus TCP right after
  the program's next request went out, under the earlier transaction's identifier. Over a raw or
  RFC 2217 stream, where an answer does not say which request it answers, 0.6 s after the
  request's read window closed: the program's next request to the relay waits until a late answer
  can no longer come (the read window and 1 s), and an answer held longer than that is one the
  library says it cannot tell from the next request's (see docs/soak.md).
A fault "reached the program" when Kelvo's connection was there to meet it (stale: when the held
answer was delivered after a later request; stall: when a request came during it).

Recovery: from the fault's end (the server back, the packets flowing again, the stall over, the
connection closed, the stale answer delivered) until the next answer reaches Kelvo. A half-open
connection is noticed when Kelvo's end of it is gone from the kernel's table (/proc/net/tcp).

--inject swap-answers (a test of the soak's judge): every few seconds a read is answered at once
with a recorded answer to a read of another register, reworded to pass every check of the line
(Modbus TCP: the transaction identifier of the request). The soak must then say FAIL.

The state file, replaced whole every tenth of a second (times: the monotonic clock):
  now <time>
  clean <seconds since the network last recovered; 0 while a fault is on or not yet recovered>
  busy <0|1> <round of the last fault>
  down <start> <end>   the last time the server was away or unreachable (end 0 while it lasts)
  fault <kind> <count> how often each kind reached the program
  recovery <kind> <count> <longest seconds> <median seconds>
  noticed <count> <longest seconds> <median seconds>   half-open connections given up by Kelvo
  connections <count>
  problem <text>       something that went wrong (one line each)
"""
import argparse
import asyncio
import os
import random
import signal
import statistics
import subprocess
import sys
import time

KINDS = ("restart", "idle-drop", "stall", "half-open", "stale")
DOWN_S = 3.0
STALL_S = 5.0
HALF_OPEN_LIMIT_S = 30.0
HALF_OPEN_AFTER_NOTICED_S = 2.0
# A stale answer: the request whose answer is held must be followed by another within this time.
STALE_LIMIT_S = 10.0
# Over a raw stream: how long after the request the held answer is delivered (its read window is
# about 0.27 s; the library listens for a late answer until 1 s after it).
STALE_RAW_DELAY_S = 0.6 + 0.27
# A fault is put in only while Kelvo's connection carries answers: one within this time.
LIVE_S = 1.0
# How long the soak's round may wait for a fault to start; afterwards it goes on without one.
RECOVERY_LIMIT_S = 60.0
SWAP_EVERY_S = 5.0
NFT_TABLE = "kelvo_soak"


def log(text):
    print(f"{time.monotonic():.3f} {text}", flush=True)


class Pair:
    """Kelvo's connection to the proxy and the proxy's to the server."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer
        self.up_reader = self.up_writer = None
        peer = writer.get_extra_info("peername")
        self.client_port = peer[1] if peer else 0
        self.opened = time.monotonic()
        self.last_answer = 0.0
        self.last_request = 0.0
        self.pending_key = None  # swap-answers: the read whose answer is recorded next
        self.closed = False
        self.held_up = bytearray()  # for the server, while a stall holds them
        self.held_down = bytearray()  # for Kelvo, while a stall holds them

    def close(self, abort=False):
        if self.closed:
            return
        self.closed = True
        for writer in (self.writer, self.up_writer):
            if writer is None:
                continue
            if abort and writer is self.writer:
                writer.transport.abort()  # no FIN: as a host that is gone
            else:
                writer.close()


class Network:
    def __init__(self, args):
        self.args = args
        self.transport = args.transport
        self.proxy_port = args.proxy_port
        self.server_port = args.server_port
        self.listener = None
        self.server = None  # the ser2net process
        self.pair = None
        self.connections = 0
        self.hold = None  # an asyncio.Event while the proxy holds every byte (gateway stall)
        self.stale = None  # {"pair", "state": armed|holding, "held"}
        self.counts = {k: 0 for k in KINDS}
        self.recoveries = {k: [] for k in KINDS}
        self.noticed = []
        self.problems = []
        self.busy = False
        self.fault_round = -1
        self.recover = None  # (kind, end time) waiting for the first answer after it
        self.clean_since = time.monotonic()
        self.down = (0.0, 0.0)
        self.swaps = 0
        self.answers = {}  # request without transaction -> answer (swap-answers)
        self.last_swap = 0.0
        self.random = random.Random(args.seed)
        self.order = []

    # ---- the server

    def ser2net_config(self):
        path = os.path.join(self.args.work, "ser2net.yaml")
        mode = "telnet(rfc2217)," if self.transport == "rfc2217" else ""
        with open(path, "w") as f:
            f.write("connection: &relay\n"
                    f"  accepter: {mode}tcp,127.0.0.1,{self.server_port}\n"
                    "  timeout: 0\n"
                    f"  connector: serialdev,{self.args.relay_port},{self.args.baud}n81,local\n"
                    "  options:\n"
                    "    kickolduser: true\n")
        return path

    async def start_server(self):
        if self.transport == "modbus-tcp":
            os.kill(self.args.relay_pid, signal.SIGUSR2)
        else:
            out = open(os.path.join(self.args.work, "ser2net.log"), "a")
            self.server = subprocess.Popen(["ser2net", "-n", "-u", "-c", self.ser2net_config(),
                                            "-P", os.path.join(self.args.work, "ser2net.pid")],
                                           stdout=out, stderr=subprocess.STDOUT)
        begin = time.monotonic()
        while time.monotonic() - begin < 10:
            try:
                _, writer = await asyncio.open_connection("127.0.0.1", self.server_port)
                writer.close()
                return True
            except OSError:
                await asyncio.sleep(0.05)
        self.problem(f"the server did not listen on {self.server_port} within 10 s")
        return False

    def stop_server(self):
        if self.transport == "modbus-tcp":
            os.kill(self.args.relay_pid, signal.SIGUSR1)
        elif self.server is not None:
            self.server.terminate()
            self.server.wait()
            self.server = None

    async def open_listener(self):
        self.listener = await asyncio.start_server(self.accept, "127.0.0.1", self.proxy_port, reuse_address=True)

    def close_listener(self):
        if self.listener is not None:
            self.listener.close()
            self.listener = None

    # ---- the proxy

    async def accept(self, reader, writer):
        pair = Pair(reader, writer)
        self.connections += 1
        if self.pair is not None and not self.pair.closed:
            log(f"connection from {pair.client_port} replaces {self.pair.client_port}")
            self.pair.close(abort=True)
        self.pair = pair
        log(f"connection from {pair.client_port}")
        if self.hold is not None:
            await self.hold.wait()
        try:
            pair.up_reader, pair.up_writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", self.server_port), 3.0)
        except (OSError, asyncio.TimeoutError) as error:
            log(f"the server refused {pair.client_port}: {error!r}")
            pair.close(abort=True)
            return
        if pair.closed:
            pair.up_writer.close()
            return
        await asyncio.gather(self.pumped(pair, self.pump_up), self.pumped(pair, self.pump_down),
                             return_exceptions=True)
        log(f"connection from {pair.client_port} over")

    def request_key(self, data):
        """A read of one holding register, without what changes from one request to the next
        (the transaction identifier); None for anything else."""
        if self.transport == "modbus-tcp":
            if len(data) == 12 and data[7] == 3 and data[10:12] == b"\0\1":
                return bytes(data[2:])
        elif len(data) >= 8 and data[1] == 3 and data[4:6] == b"\0\1":
            return bytes(data[:6])
        return None

    def swap_answer(self, data):
        """swap-answers: a recorded answer to a read of another register, for this request."""
        key = self.request_key(data)
        now = time.monotonic()
        if key is None or now - self.last_swap < SWAP_EVERY_S:
            return None
        others = [answer for other, answer in self.answers.items() if other != key]
        if not others:
            return None
        answer = bytearray(self.random.choice(others))
        if self.transport == "modbus-tcp":
            answer[0:2] = data[0:2]
        self.last_swap = now
        self.swaps += 1
        log(f"swap: answered {bytes(data).hex()} with {bytes(answer).hex()}")
        return bytes(answer)

    async def pumped(self, pair, pump):
        try:
            await pump(pair)
        except (OSError, asyncio.IncompleteReadError) as error:
            log(f"connection from {pair.client_port}: {error!r}")
        except Exception:
            import traceback
            traceback.print_exc()
            raise
        finally:
            pair.close()

    async def pump_up(self, pair):
        """Kelvo's bytes to the server."""
        while True:
            data = await pair.reader.read(4096)
            if not data:
                return
            pair.last_request = time.monotonic()
            if self.args.inject == "swap-answers":
                answer = self.swap_answer(data)
                if answer is not None:
                    pair.writer.write(answer)
                    continue
                pair.pending_key = self.request_key(data)
            stale = self.stale
            if stale is not None and stale["pair"] is pair:
                if stale["state"] == "holding" and self.transport != "modbus-tcp":
                    pass  # delivered at its own time (stale_answer)
                elif stale["state"] == "armed":
                    stale["state"] = "holding"
                    stale["since"] = time.monotonic()
                elif stale["state"] == "holding" and stale["held"]:
                    # The next request went out: the answer to the one before comes now.
                    pair.writer.write(bytes(stale["held"]))
                    log(f"stale: delivered {bytes(stale['held']).hex()} after {bytes(data).hex()}")
                    self.stale = None
                    self.reached("stale")
                    self.ended("stale")
            if self.hold is not None:
                pair.held_up += data
                self.stall_met = True
                continue
            pair.up_writer.write(data)

    async def pump_down(self, pair):
        """The server's bytes to Kelvo."""
        while True:
            data = await pair.up_reader.read(4096)
            if not data:
                return
            stale = self.stale
            if stale is not None and stale["pair"] is pair and stale["state"] == "holding":
                stale["held"] += data
                continue
            if self.hold is not None:
                pair.held_down += data
                continue
            pair.writer.write(data)
            pair.last_answer = time.monotonic()
            key = pair.pending_key
            if key is not None:
                self.answers[key] = bytes(data)
                pair.pending_key = None
            if self.recover is not None and pair.last_answer >= self.recover[1]:
                kind, end = self.recover
                self.recoveries[kind].append(pair.last_answer - end)
                log(f"{kind}: recovered {pair.last_answer - end:.2f} s after its end")
                self.recover = None
                self.busy = False
                self.clean_since = pair.last_answer

    # ---- the faults

    def problem(self, text):
        self.problems.append(text)
        log(f"problem: {text}")

    def reached(self, kind):
        self.counts[kind] += 1

    def ended(self, kind):
        """The fault is over; the network recovers with the next answer to Kelvo."""
        self.recover = (kind, time.monotonic())

    def live(self):
        pair = self.pair
        return (pair is not None and not pair.closed and pair.up_writer is not None
                and time.monotonic() - pair.last_answer < LIVE_S)

    def nft(self, commands):
        subprocess.run(["nft", "-f", "-"], input=commands, text=True, check=True)

    async def restart(self):
        self.close_listener()
        reached = self.live()
        self.down = (time.monotonic(), 0.0)
        self.stop_server()
        if reached:
            self.reached("restart")
        await asyncio.sleep(DOWN_S)
        if await self.start_server():
            await self.open_listener()
        self.down = (self.down[0], time.monotonic())
        self.ended("restart")

    async def idle_drop(self):
        pair = self.pair
        # Between two requests: right after an answer.
        answered = pair.last_answer
        begin = time.monotonic()
        while pair.last_answer == answered and time.monotonic() - begin < 3:
            await asyncio.sleep(0.005)
        if not pair.closed:
            self.reached("idle-drop")
            log(f"idle-drop: closing {pair.client_port}")
            pair.close()
        self.ended("idle-drop")

    async def stall(self):
        self.stall_met = False
        self.down = (time.monotonic(), 0.0)
        if self.transport == "modbus-tcp":
            self.hold = asyncio.Event()
            await asyncio.sleep(STALL_S)
            hold, self.hold = self.hold, None
            pair = self.pair
            if pair is not None and not pair.closed:
                if pair.held_up and pair.up_writer is not None:
                    pair.up_writer.write(bytes(pair.held_up))
                if pair.held_down:
                    pair.writer.write(bytes(pair.held_down))
                pair.held_up.clear()
                pair.held_down.clear()
            hold.set()
        elif self.server is not None:
            pid = self.server.pid
            os.kill(pid, signal.SIGSTOP)
            began = time.monotonic()
            await asyncio.sleep(STALL_S)
            os.kill(pid, signal.SIGCONT)
            self.stall_met = self.pair is not None and self.pair.last_request > began
        self.down = (self.down[0], time.monotonic())
        if self.stall_met:
            self.reached("stall")
        self.ended("stall")

    def kelvo_holds(self, client_port):
        """Whether Kelvo's end of the connection from client_port to the proxy is in the kernel's
        table."""
        wanted_local = f"0100007F:{client_port:04X}"
        wanted_remote = f"0100007F:{self.proxy_port:04X}"
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1] == wanted_local and fields[2] == wanted_remote:
                    return True
        return False

    async def half_open(self):
        pair = self.pair
        self.nft(f"add rule inet {NFT_TABLE} input tcp dport {self.proxy_port} drop\n"
                 f"add rule inet {NFT_TABLE} input tcp sport {self.proxy_port} drop\n")
        begin = time.monotonic()
        self.down = (begin, 0.0)
        log(f"half-open: packets of port {self.proxy_port} dropped; Kelvo's end is {pair.client_port}")
        pair.close(abort=True)  # the host's end is gone, and its reset is dropped too
        self.reached("half-open")
        noticed = None
        while time.monotonic() - begin < HALF_OPEN_LIMIT_S:
            if noticed is None and not self.kelvo_holds(pair.client_port):
                noticed = time.monotonic() - begin
                self.noticed.append(noticed)
                log(f"half-open: Kelvo gave the connection up after {noticed:.2f} s")
            if noticed is not None and time.monotonic() - begin > noticed + HALF_OPEN_AFTER_NOTICED_S:
                break
            await asyncio.sleep(0.05)
        if noticed is None:
            self.problem(f"a half-open connection was not given up within {HALF_OPEN_LIMIT_S:g} s")
        self.nft(f"flush chain inet {NFT_TABLE} input\n")
        self.down = (begin, time.monotonic())
        self.ended("half-open")

    async def stale_answer(self):
        self.stale = {"pair": self.pair, "state": "armed", "held": bytearray(), "since": time.monotonic()}
        begin = time.monotonic()
        while self.stale is not None and time.monotonic() - begin < STALE_LIMIT_S:
            stale = self.stale
            if stale["pair"].closed:
                break
            if (self.transport != "modbus-tcp" and stale["state"] == "holding" and stale["held"]
                    and time.monotonic() - stale["since"] >= STALE_RAW_DELAY_S):
                stale["pair"].writer.write(bytes(stale["held"]))
                log(f"stale: delivered {bytes(stale['held']).hex()} {time.monotonic() - stale['since']:.2f} s "
                    f"after its request")
                self.stale = None
                self.reached("stale")
                self.ended("stale")
                break
            await asyncio.sleep(0.005)
        if self.stale is not None:
            # No later request on that connection: what was held goes nowhere.
            log("stale: no later request came on the connection")
            self.stale = None
            self.ended("stale")

    async def fault(self, kind, round_):
        self.busy = True
        self.fault_round = round_
        self.clean_since = None
        log(f"fault {kind} (round {round_})")
        await {"restart": self.restart, "idle-drop": self.idle_drop, "stall": self.stall,
               "half-open": self.half_open, "stale": self.stale_answer}[kind]()
        end = time.monotonic()
        while self.recover is not None and time.monotonic() - end < RECOVERY_LIMIT_S:
            await asyncio.sleep(0.05)
        if self.recover is not None:
            self.problem(f"no answer reached Kelvo within {RECOVERY_LIMIT_S:g} s after a {kind}")
            self.recover = None
            self.busy = False
            self.clean_since = time.monotonic()

    def phase(self):
        try:
            with open(self.args.phase) as f:
                parts = f.read().split()
            return parts[0], int(parts[1])
        except (OSError, IndexError, ValueError):
            return "busy", -1

    # ---- the state file

    def write_state(self):
        now = time.monotonic()
        lines = [f"now {now:.3f}",
                 f"clean {0.0 if self.clean_since is None or self.busy else now - self.clean_since:.3f}",
                 f"busy {int(self.busy)} {self.fault_round}",
                 f"down {self.down[0]:.3f} {self.down[1]:.3f}",
                 f"connections {self.connections}", f"swaps {self.swaps}"]
        for kind in KINDS:
            times = self.recoveries[kind]
            lines.append(f"fault {kind} {self.counts[kind]}")
            lines.append(f"recovery {kind} {len(times)} {max(times, default=0):.3f} "
                         f"{statistics.median(times) if times else 0:.3f}")
        lines.append(f"noticed {len(self.noticed)} {max(self.noticed, default=0):.3f} "
                     f"{statistics.median(self.noticed) if self.noticed else 0:.3f}")
        lines += [f"problem {p}" for p in self.problems]
        temp = self.args.state + ".tmp"
        with open(temp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(temp, self.args.state)

    async def run(self):
        if self.transport != "modbus-tcp":
            if not await self.start_server():
                self.write_state()
                return 1
        self.nft(f"add table inet {NFT_TABLE}\n"
                 f"add chain inet {NFT_TABLE} input {{ type filter hook input priority 0; }}\n")
        await self.open_listener()
        log(f"ready: proxy {self.proxy_port}, server {self.server_port}")
        task = None
        faulted_round = -1
        while True:
            self.write_state()
            await asyncio.sleep(0.1)
            if task is not None and task.done():
                task.result()
                task = None
            if task is None and not self.args.no_faults:
                phase, round_ = self.phase()
                if phase == "watch" and round_ != faulted_round and self.live():
                    if not self.order:
                        self.order = list(KINDS)
                        self.random.shuffle(self.order)
                    faulted_round = round_
                    task = asyncio.ensure_future(self.fault(self.order.pop(), round_))


def own_network_namespace():
    """Whether this process's network has the loopback alone, as a namespace made for the run has."""
    try:
        with open("/proc/self/net/dev") as f:
            names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    except OSError:
        return False
    return names == ["lo"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--transport", choices=("socket", "rfc2217", "modbus-tcp"), required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--proxy-port", type=int, required=True)
    parser.add_argument("--server-port", type=int, required=True)
    parser.add_argument("--relay-port", help="the relay's pseudo-terminal (ser2net's device)")
    parser.add_argument("--relay-pid", type=int, help="the relay's process (the gateway's restarts)")
    parser.add_argument("--baud", type=int, default=19200)
    parser.add_argument("--state", required=True)
    parser.add_argument("--phase", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--inject", choices=("swap-answers",))
    parser.add_argument("--no-faults", action="store_true")
    args = parser.parse_args()
    # The half-open connection drops packets with nftables: only in a network namespace of the
    # run's own (scripts/soak.sh makes one), never in the machine's.
    if not own_network_namespace():
        print("soak network: not in a network namespace of its own; run it through scripts/soak.sh", file=sys.stderr)
        return 2
    network = Network(args)

    def end(*_):
        if network.server is not None:
            try:
                os.kill(network.server.pid, signal.SIGCONT)
            except OSError:
                pass
            network.server.terminate()
        sys.exit(0)
    signal.signal(signal.SIGTERM, end)
    try:
        return asyncio.run(network.run())
    finally:
        if network.server is not None and network.server.poll() is None:
            os.kill(network.server.pid, signal.SIGCONT)
            network.server.terminate()
            try:
                network.server.wait(5)
            except subprocess.TimeoutExpired:
                network.server.kill()


if __name__ == "__main__":
    sys.exit(main())

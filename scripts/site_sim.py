#!/usr/bin/env python3
"""A site on this machine: LINES relay simulators of RELAYS relays each, one kelvo-log per line,
one Prometheus scraping them all with the shipped rules; measures the CPU and memory of each
kelvo-log and of Prometheus over a few minutes and says what that makes for 1000 relays.

Each line is reached the way kelvo-log reaches it on a site: a COM link in a port directory of
the run's own (XDG_CONFIG_HOME points there) to the simulator's URL (--transport socket or
modbus-tcp), or to its pseudo-terminal (--transport pty). Everything started is ended, by its
own process id, however the run ends."""

import argparse
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RULES = os.path.join(ROOT, "log", "prometheus", "kelvo-rules.yml")
TICKS = os.sysconf("SC_CLK_TCK")
TARGET_RELAYS = 1000


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fetch(url, timeout=2):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read().decode()


def wait_for(what, check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if check():
                return True
        except OSError:
            pass
        time.sleep(0.5)
    print(f"site-sim: {what} not within {seconds} s", file=sys.stderr)
    return False


class Site:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="kelvo-site-")
        self.ports = os.path.join(self.work, "config", "kelvo", "ports")
        os.makedirs(self.ports)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                        XDG_RUNTIME_DIR=os.path.join(self.work, "run"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.processes = []  # (role, Popen)

    def start(self, role, argv, output):
        with open(os.path.join(self.work, output), "w") as sink:
            process = subprocess.Popen(argv, stdout=sink, stderr=subprocess.STDOUT, env=self.env,
                                       stdin=subprocess.DEVNULL)
        self.processes.append((role, process))
        return process

    def stop(self):
        for _, process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for _, process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self.args.keep:
            print(f"site-sim: kept {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def line_url(self, line):
        return f"{self.args.transport}://127.0.0.1:{self.args.first_port + line}"

    def start_simulators(self):
        sim = os.path.join(self.args.bin, "kelvo-relay-sim")
        for line in range(1, self.args.lines + 1):
            argv = [sim, "--relays", str(self.args.relays), "--seed", str(line), "--baud", str(self.args.baud)]
            if self.args.transport == "pty":
                argv += ["--com", str(line), "--port-dir", self.ports]
            else:
                argv += ["--listen", self.line_url(line)]
                os.symlink(self.line_url(line), os.path.join(self.ports, f"COM{line}"))
            self.start("simulator", argv, f"sim-{line}.out")
        return wait_for("every simulator's start line", lambda: all(
            open(os.path.join(self.work, f"sim-{line}.out")).read().startswith("Relay simulator:")
            for line in range(1, self.args.lines + 1)), 30)

    def metrics_port(self, line):
        return self.args.first_metrics_port + line

    def start_loggers(self):
        log = os.path.join(self.args.bin, "kelvo-log")
        addresses = ",".join(str(a) for a in range(1, self.args.relays + 1))
        for line in range(1, self.args.lines + 1):
            self.start("kelvo-log", [log, "--port", f"COM{line}", "--baud", str(self.args.baud),
                                     "--address", addresses, "--csv", os.path.join(self.work, "history", str(line)),
                                     "--listen", f"127.0.0.1:{self.metrics_port(line)}",
                                     "--settings-dir", os.path.join(self.work, "settings")],
                       f"log-{line}.err")

        def every_relay_up():
            for line in range(1, self.args.lines + 1):
                text = fetch(f"http://127.0.0.1:{self.metrics_port(line)}/metrics")
                ups = [l for l in text.splitlines() if l.startswith("kelvo_relay_up{")]
                if len(ups) < self.args.relays or not all(l.endswith(" 1") for l in ups):
                    return False
            return True
        return wait_for("every relay up in every kelvo-log", every_relay_up, 90)

    def start_prometheus(self, role, port, scraping):
        """One Prometheus with the shipped rules; the one not scraping is the baseline that tells
        which part of the cost grows with the relays."""
        config = os.path.join(self.work, f"{role}.yml")
        targets = ", ".join(f"'127.0.0.1:{self.metrics_port(line)}'" for line in range(1, self.args.lines + 1))
        with open(config, "w") as out:
            out.write(f"global:\n  scrape_interval: {self.args.scrape_interval}s\n"
                      f"  evaluation_interval: {self.args.scrape_interval}s\n"
                      f"rule_files:\n  - {RULES}\n")
            if scraping:
                out.write(f"scrape_configs:\n  - job_name: kelvo\n    static_configs:\n      - targets: [{targets}]\n")
        self.start(role, ["prometheus", f"--config.file={config}",
                          f"--storage.tsdb.path={os.path.join(self.work, role + '-tsdb')}",
                          f"--web.listen-address=127.0.0.1:{port}"], f"{role}.out")
        return wait_for(f"{role} ready", lambda: "Ready" in fetch(f"http://127.0.0.1:{port}/-/ready"), 60)

    def prometheus_metric(self, name):
        total = float("nan")
        for line in fetch(f"http://127.0.0.1:{self.args.prometheus_port}/metrics").splitlines():
            if line.startswith(name + " ") or line.startswith(name + "{"):
                total = (0 if math.isnan(total) else total) + float(line.rsplit(" ", 1)[1])
        return total

    def kelvo_log_series(self):
        text = fetch(f"http://127.0.0.1:{self.metrics_port(1)}/metrics")
        return sum(1 for line in text.splitlines() if line and not line.startswith("#"))

    def failed_reads(self):
        """Every kelvo-log's kelvo_failed_reads_total, summed by cause: on a healthy line none."""
        causes = {}
        for line in range(1, self.args.lines + 1):
            for metric in fetch(f"http://127.0.0.1:{self.metrics_port(line)}/metrics").splitlines():
                if metric.startswith("kelvo_failed_reads_total{"):
                    cause = metric.split('cause="', 1)[1].split('"', 1)[0] if 'cause="' in metric else "?"
                    count = float(metric.rsplit(" ", 1)[1])
                    if count:
                        causes[cause] = causes.get(cause, 0) + count
        return causes

    def measure(self):
        watched = [(role, p) for role, p in self.processes]
        start = {p.pid: cpu_seconds(p.pid) for _, p in watched}
        rss = {p.pid: [] for _, p in watched}
        appended = self.prometheus_metric("prometheus_tsdb_head_samples_appended_total")
        began = time.monotonic()
        end = began + self.args.minutes * 60
        while time.monotonic() < end:
            for _, p in watched:
                rss[p.pid].append(rss_kib(p.pid))
            time.sleep(5)
        elapsed = time.monotonic() - began
        self.failures = self.failed_reads()
        self.samples_per_second = (self.prometheus_metric("prometheus_tsdb_head_samples_appended_total") - appended) / elapsed
        rows = []
        for role, p in watched:
            if p.poll() is not None:
                print(f"site-sim: a {role} ended during the measurement", file=sys.stderr)
                return None
            cpu = (cpu_seconds(p.pid) - start[p.pid]) / elapsed * 100
            rows.append((role, p.pid, cpu, sum(rss[p.pid]) / len(rss[p.pid]) / 1024, max(rss[p.pid]) / 1024))
        return elapsed, rows


def report(args, site, elapsed, rows):
    relays = args.lines * args.relays
    print(f"\nSite: {args.lines} lines x {args.relays} relays = {relays} relays, {args.transport} lines at "
          f"{args.baud} bit/s, kelvo-log's default interval, Prometheus scraping every {args.scrape_interval} s "
          f"with {os.path.relpath(RULES, ROOT)}; measured over {elapsed:.0f} s on {os.cpu_count()} cores.\n")
    print("| process | count | CPU % of one core, mean (min..max) | RSS MiB, mean (max) |")
    print("|---|---|---|---|")
    summary = {}
    for role in ("kelvo-log", "prometheus", "prometheus-idle", "simulator"):
        mine = [r for r in rows if r[0] == role]
        cpus = [r[2] for r in mine]
        mem = [r[3] for r in mine]
        summary[role] = (sum(cpus) / len(cpus), sum(mem) / len(mem))
        print(f"| {role} | {len(mine)} | {summary[role][0]:.2f} ({min(cpus):.2f}..{max(cpus):.2f}) | "
              f"{summary[role][1]:.1f} ({max(r[4] for r in mine):.1f}) |")
    series = site.prometheus_metric("prometheus_tsdb_head_series")
    print(f"\n(prometheus-idle: the same Prometheus and rules scraping nothing, the part of the cost that does not "
          f"grow with the relays.) Prometheus holds {series:.0f} series in its head block ({site.kelvo_log_series()} "
          f"lines of metrics from one kelvo-log) and appends {site.samples_per_second:.0f} samples/s. Failed reads in "
          f"all kelvo-log since their start: {sum(site.failures.values()):.0f}"
          f"{' (' + ', '.join(f'{n:.0f} {c}' for c, n in sorted(site.failures.items())) + ')' if site.failures else ''}.")
    lines = math.ceil(TARGET_RELAYS / args.relays)
    log_cpu, log_mem = summary["kelvo-log"][0] * lines, summary["kelvo-log"][1] * lines
    scale = TARGET_RELAYS / relays
    grows_cpu = max(0.0, summary["prometheus"][0] - summary["prometheus-idle"][0])
    grows_mem = max(0.0, summary["prometheus"][1] - summary["prometheus-idle"][1])
    print(f"\nFor {TARGET_RELAYS} relays ({lines} lines of {args.relays}): kelvo-log {log_cpu:.0f} % of one core and "
          f"{log_mem:.0f} MiB in all, {lines} instances spread over the hosts the lines are plugged into "
          f"({summary['kelvo-log'][0]:.2f} % and {summary['kelvo-log'][1]:.1f} MiB each). Prometheus, its part that "
          f"grows taken {scale:.1f} times ({series * scale:.0f} series, {site.samples_per_second * scale:.0f} "
          f"samples/s): about {summary['prometheus-idle'][0] + grows_cpu * scale:.1f} % of one core and "
          f"{summary['prometheus-idle'][1] + grows_mem * scale:.0f} MiB, before its disk (15 days of samples).")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--lines", type=int, default=20)
    parser.add_argument("--relays", type=int, default=3)
    parser.add_argument("--baud", type=int, default=2400)
    parser.add_argument("--minutes", type=float, default=3)
    parser.add_argument("--warm-up", type=float, default=30, help="seconds before measuring")
    parser.add_argument("--transport", choices=["socket", "modbus-tcp", "pty"], default="socket")
    parser.add_argument("--first-port", type=int, default=24100)
    parser.add_argument("--first-metrics-port", type=int, default=24500)
    parser.add_argument("--prometheus-port", type=int, default=24990)
    parser.add_argument("--scrape-interval", type=int, default=15)
    parser.add_argument("--keep", action="store_true", help="keep the run's directory")
    args = parser.parse_args()

    # A SIGTERM (a CI's time limit, a kill by process id) ends the run through the same cleanup as
    # its end or ^C; by default Python would die at once and leave every process it started running.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    site = Site(args)
    status = 1
    try:
        if not site.start_simulators():
            return 1
        if not site.start_loggers():
            print("site-sim: kelvo-log does not reach its lines (see the run's log-N.err with --keep)",
                  file=sys.stderr)
            return 3
        if not (site.start_prometheus("prometheus", args.prometheus_port, True) and
                site.start_prometheus("prometheus-idle", args.prometheus_port + 1, False)):
            return 1
        time.sleep(args.warm_up)
        measured = site.measure()
        if measured:
            report(args, site, *measured)
            status = 0
    finally:
        site.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())

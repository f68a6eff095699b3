#!/usr/bin/env python3
"""A trip on a simulated relay pages a person, and its end is told as well; so does a line that
cannot be opened from the start.

The whole road of an alert, with real servers: kelvo-relay-sim plays a short scenario in which
sensor 3 of relay 3 trips and cools down again (sensor 2 only reaches its alarm threshold);
kelvo-log polls it; a real Prometheus scrapes kelvo-log and evaluates the shipped rules; a real
Alertmanager routes the alerts to a webhook served by this test. The trip alert of relay 3,
sensor 3 must arrive, and then its resolution. Beside it a second kelvo-log watches relays 1 and
2 on a network line whose server is off when it starts: KelvoRelaySilent must arrive for both,
naming the line's cause, and resolve once the server (the simulator behind socket://) is
started. Every server gets a free port and a directory of
its own, so servers that a package started on their default ports do not matter, and every
process is stopped however the test ends.

  alerts_e2e_test.py --log KELVO_LOG --sim KELVO_RELAY_SIM --rules KELVO_RULES
                     [--prometheus PATH] [--alertmanager PATH]
"""
import argparse
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RELAY = "3"
TRIPPED_SENSOR = "3"
COM = 7

# Factory thresholds: alarm from 80 °C, trip from 90 °C, each off again 5 below. The relay
# starts cool, sensor 3 heats past its trip threshold, stays a few seconds and cools down;
# sensor 2 only reaches its alarm.
SCENARIO = """\
0:00 temp 1 25
0:00 temp 2 30
0:00 temp 3 30
0:00 temp 4 25
0:06 ramp 3 95 4
0:06 ramp 2 82 4
0:20 ramp 3 40 4
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_parent():
    # A test runner that kills this script outright must not leave the servers behind.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Processes:
    def __init__(self, directory):
        self.directory = directory
        self.running = []

    def start(self, name, argv, env=None):
        log = open(os.path.join(self.directory, name + ".log"), "wb")
        process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=env,
                                   preexec_fn=die_with_parent)
        self.running.append((name, process))
        return process

    def log(self, name):
        with open(os.path.join(self.directory, name + ".log"), "rb") as f:
            return f.read().decode(errors="replace")

    def stop_all(self):
        for _, process in reversed(self.running):
            if process.poll() is None:
                process.terminate()
        for _, process in self.running:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Webhook:
    """Alertmanager's webhook receiver: keeps every alert of every notification."""

    def __init__(self):
        self.alerts = []
        self.changed = threading.Condition()
        hook = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with hook.changed:
                    hook.alerts.extend(json.loads(body).get("alerts", []))
                    hook.changed.notify_all()
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_for(self, match, deadline):
        with self.changed:
            while True:
                found = [a for a in self.alerts if match(a)]
                if found:
                    return found[0]
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def stop(self):
        self.server.shutdown()


def wait_until(check, deadline, step=0.2):
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(step)
    return check()


def http_ok(url):
    try:
        with urllib.request.urlopen(url, timeout=2) as answer:
            return answer.status == 200
    except OSError:
        return False


def http_text(url):
    try:
        with urllib.request.urlopen(url, timeout=2) as answer:
            return answer.read().decode()
    except OSError:
        return ""


def is_trip(status):
    def match(alert):
        labels = alert.get("labels", {})
        return (alert.get("status") == status and labels.get("alertname") == "KelvoTrip"
                and labels.get("relay") == RELAY and labels.get("sensor") == TRIPPED_SENSOR)
    return match


def is_silent(status, instance, relay):
    def match(alert):
        labels = alert.get("labels", {})
        return (alert.get("status") == status and labels.get("alertname") == "KelvoRelaySilent"
                and labels.get("instance") == instance and labels.get("relay") == relay)
    return match


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--prometheus", default="/usr/bin/prometheus")
    parser.add_argument("--alertmanager", default="/usr/bin/prometheus-alertmanager")
    args = parser.parse_args()

    started = time.monotonic()
    directory = tempfile.mkdtemp(prefix="kelvo-alerts-")
    processes = Processes(directory)
    webhook = Webhook()
    failures = []
    try:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(directory, "config"))
        log_port, prometheus_port, alertmanager_port = free_port(), free_port(), free_port()
        # The line that is dead at the start: a serial server's address nothing listens at yet.
        dead_log_port, dead_server_port = free_port(), free_port()
        dead_url = f"socket://127.0.0.1:{dead_server_port}"
        dead_instance = f"127.0.0.1:{dead_log_port}"

        alertmanager_yml = os.path.join(directory, "alertmanager.yml")
        with open(alertmanager_yml, "w") as f:
            f.write(f"""\
global:
  resolve_timeout: 5s
route:
  receiver: on-call
  group_by: [alertname, instance, relay, sensor]
  group_wait: 1s
  group_interval: 1s
  repeat_interval: 1h
receivers:
  - name: on-call
    webhook_configs:
      - url: http://127.0.0.1:{webhook.port}/
        send_resolved: true
""")
        processes.start("alertmanager", [
            args.alertmanager, "--config.file=" + alertmanager_yml,
            "--storage.path=" + os.path.join(directory, "alertmanager"),
            f"--web.listen-address=127.0.0.1:{alertmanager_port}",
            "--cluster.listen-address="])

        prometheus_yml = os.path.join(directory, "prometheus.yml")
        with open(prometheus_yml, "w") as f:
            f.write(f"""\
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: ['{os.path.abspath(args.rules)}']
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:{alertmanager_port}']
scrape_configs:
  - job_name: kelvo
    static_configs:
      - targets: ['127.0.0.1:{log_port}']
        labels: {{site: test-site, cabinet: T1}}
      - targets: ['{dead_instance}']
""")
        processes.start("prometheus", [
            args.prometheus, "--config.file=" + prometheus_yml,
            "--storage.tsdb.path=" + os.path.join(directory, "tsdb"),
            f"--web.listen-address=127.0.0.1:{prometheus_port}"])

        deadline = time.monotonic() + 60
        for name, port in (("alertmanager", alertmanager_port), ("prometheus", prometheus_port)):
            if not wait_until(lambda: http_ok(f"http://127.0.0.1:{port}/-/ready"), deadline):
                raise AssertionError(f"{name} did not become ready:\n" + processes.log(name))
        # The rules loaded are the shipped ones.
        rules = http_text(f"http://127.0.0.1:{prometheus_port}/api/v1/rules")
        if '"name":"KelvoTrip"' not in rules:
            raise AssertionError("Prometheus did not load the rules:\n" + rules + processes.log("prometheus"))

        scenario = os.path.join(directory, "trip.scenario")
        with open(scenario, "w") as f:
            f.write(SCENARIO)
        os.makedirs(os.path.join(directory, "config", "kelvo", "ports"))
        processes.start("kelvo-relay-sim", [
            args.sim, "--com", str(COM), "--baud", "19200", "--address", RELAY, "--scenario", scenario],
            env=env)
        processes.start("kelvo-log", [
            args.log, "--settings-dir", directory, "--port", f"COM{COM}", "--baud", "19200",
            "--address", RELAY, "--interval", "1", "--csv", os.path.join(directory, "history"),
            "--listen", f"127.0.0.1:{log_port}"], env=env)
        processes.start("kelvo-log-dead-line", [
            args.log, "--settings-dir", directory, "--port", dead_url, "--baud", "19200",
            "--address", "1,2", "--interval", "1", "--csv", os.path.join(directory, "history-dead"),
            "--listen", dead_instance], env=env)
        dead_started = time.monotonic()

        firing = webhook.wait_for(is_trip("firing"), time.monotonic() + 60)
        if firing is None:
            raise AssertionError("no trip alert of relay 3, sensor 3 arrived; alerts: "
                                 + json.dumps(webhook.alerts, indent=1))
        print("trip alert after %.1f s: %s" % (time.monotonic() - started, firing["annotations"]["description"]))
        labels = firing["labels"]
        for key, value in (("severity", "critical"), ("instance", f"127.0.0.1:{log_port}"),
                           ("site", "test-site"), ("cabinet", "T1")):
            if labels.get(key) != value:
                failures.append(f"label {key}: {labels.get(key)!r}, expected {value!r}")
        description = firing["annotations"].get("description", "")
        if "against a trip threshold of 90 °C" not in description or "sensor 3 reads" not in description:
            failures.append("description names no temperature or threshold: " + description)

        resolved = webhook.wait_for(is_trip("resolved"), time.monotonic() + 90)
        if resolved is None:
            raise AssertionError("the trip's resolution did not arrive; alerts: " + json.dumps(webhook.alerts, indent=1))
        print("resolution after %.1f s" % (time.monotonic() - started))

        # No other sensor tripped: sensor 2 only reached its alarm.
        with webhook.changed:
            others = [a["labels"] for a in webhook.alerts if a["labels"].get("alertname") == "KelvoTrip"
                      and (a["labels"].get("relay"), a["labels"].get("sensor")) != (RELAY, TRIPPED_SENSOR)]
        if others:
            failures.append("trip alerts of other sensors: " + json.dumps(others))

        # The line that never opened: each of its relays silent after the rule's minute.
        for relay in ("1", "2"):
            silent = webhook.wait_for(is_silent("firing", dead_instance, relay), dead_started + 150)
            if silent is None:
                raise AssertionError(f"no KelvoRelaySilent for relay {relay} of the dead line arrived; alerts: "
                                     + json.dumps(webhook.alerts, indent=1)
                                     + "\nmetrics:\n" + http_text(f"http://{dead_instance}/metrics"))
            description = silent["annotations"].get("description", "")
            print("relay %s silent after %.1f s: %s" % (relay, time.monotonic() - dead_started, description))
            if f"kelvo-log cannot open its line {dead_url} (connection_refused)" not in description:
                failures.append("the silent relay's description does not name the line and its cause: " + description)
        processes.start("kelvo-relay-sim-network", [
            args.sim, "--listen", dead_url, "--baud", "19200", "--address", "1", "--relays", "2"], env=env)
        server_started = time.monotonic()
        for relay in ("1", "2"):
            if webhook.wait_for(is_silent("resolved", dead_instance, relay), server_started + 60) is None:
                raise AssertionError(f"KelvoRelaySilent of relay {relay} did not resolve once the server ran; "
                                     "alerts: " + json.dumps(webhook.alerts, indent=1))
        print("silent relays resolved %.1f s after the server started" % (time.monotonic() - server_started))
    except AssertionError as error:
        failures.append(str(error))
    finally:
        processes.stop_all()
        webhook.stop()

    if failures:
        for name in ("kelvo-log", "kelvo-relay-sim", "kelvo-log-dead-line"):
            print(f"--- {name}:\n" + processes.log(name)[-3000:])
        print("FAILED:\n" + "\n".join(failures))
        print("files kept in " + directory)
        return 1
    subprocess.run(["rm", "-rf", directory])
    print("passed in %.1f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""kelvo-log on an MQTT broker, met the way a Home Assistant site meets it: Debian's mosquitto
started here on free ports with a password file and a TLS listener (a CA and a server certificate
made by openssl for each run), Debian's python3-paho-mqtt as the subscriber, the value templates
of the discovery rendered by Jinja2 (the engine Home Assistant's templates are written in), the
built kelvo-log polling the relay simulator. Every check waits for a state, never for a time.

    mqtt_test.py KELVO_LOG KELVO_RELAY_SIM [unittest arguments]
"""
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import jinja2
import paho.mqtt.client as mqtt

KELVO_LOG = None
KELVO_SIM = None
MOSQUITTO = "/usr/sbin/mosquitto"
MOSQUITTO_PASSWD = "/usr/bin/mosquitto_passwd"
# How long a state may take to show on a busy machine before the check fails.
LIMIT = 60
# kelvo-log's keepalive: the broker gives its last will at the latest 1.5 keepalives after it
# last heard from a client that vanished without closing its connection.
KEEPALIVE = 30
USER, PASSWORD = "kelvo", "right horse battery"
# COM lines of this test's own (one kelvo-log per line on a machine).
COM_DISCOVERY, COM_RESTART, COM_REFUSED, COM_SILENT = 61, 62, 63, 64

# Relay 3: thresholds, delay and maxima set to values of this test's own, sensor 4 switched off;
# sensor 3 heats past its trip threshold at 0:30, after the values were checked.
SCENARIO = """\
0:00 reg 256 70
0:00 reg 258 4
0:00 reg 260 85
0:00 reg 262 6
0:00 reg 266 50
0:00 reg 268 3
0:00 reg 270 7
0:00 reg 302 40
0:00 reg 310 41
0:00 reg 318 42
0:00 reg 320 0
0:00 temp 1 22
0:00 temp 2 31
0:00 temp 3 33
0:00 temp 4 25
0:30 ramp 3 95 2
"""
RAMP_AT = 30
# What each entity of relay 3 must show before the ramp, by object id.
EXPECTED = {
    "temperature_1": "22", "temperature_2": "31", "temperature_3": "33", "temperature_4": "None",
    "maximum_1": "40", "maximum_2": "41", "maximum_3": "42", "maximum_4": "None",
    "alarmOn": "70", "alarmDiff": "4", "tripOn": "85", "tripDiff": "6", "ventOn": "50", "ventDiff": "3",
    "relayDelay": "7",
}
KINDS = ("trip", "alarm", "ventilation", "failure")
for sensor in (1, 2, 3):
    for kind in KINDS:
        EXPECTED[f"{kind}_{sensor}"] = "OFF"
for kind in KINDS:
    EXPECTED[f"{kind}_4"] = "None"  # the sensor is switched off: unknown, neither on nor off

# Home Assistant's MQTT sensor and binary sensor: what its documentation lists, and the values it
# accepts.
BINARY_CLASSES = {"problem", "heat", "running", "safety", "cold", "moving", "power"}
ID = re.compile(r"^[a-zA-Z0-9_-]+$")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def wait_for(what, condition, limit=LIMIT):
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("never happened: " + (what() if callable(what) else what))
        time.sleep(0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_parent():
    # A test runner that kills this script outright must not leave the servers behind.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def openssl(*arguments):
    result = run(["openssl", *arguments])
    if result.returncode != 0:
        raise RuntimeError("openssl " + " ".join(arguments) + ": " + result.stderr)


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 signed by it."""
    for name in ("ca", "server"):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f"{folder}/{name}.key")
    openssl("req", "-x509", "-new", "-key", f"{folder}/ca.key", "-out", f"{folder}/ca.crt", "-days", "2",
            "-subj", "/CN=kelvo test CA")
    openssl("req", "-new", "-key", f"{folder}/server.key", "-out", f"{folder}/server.csr", "-subj", "/CN=127.0.0.1")
    with open(f"{folder}/server.ext", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{folder}/server.csr", "-CA", f"{folder}/ca.crt", "-CAkey", f"{folder}/ca.key",
            "-CAcreateserial", "-out", f"{folder}/server.crt", "-days", "2", "-extfile", f"{folder}/server.ext")


class Broker:
    """Debian's mosquitto with a password file, a plain and a TLS listener, nothing kept on disk:
    a restart loses every retained message, as a broker without persistence does."""

    def __init__(self, folder):
        self.folder = tempfile.mkdtemp(dir=folder, prefix="broker-")
        self.port, self.tls_port = free_port(), free_port()
        self.log_path = os.path.join(self.folder, "mosquitto.log")
        passwords = os.path.join(self.folder, "passwd")
        subprocess.run([MOSQUITTO_PASSWD, "-b", "-c", passwords, USER, PASSWORD], check=True, capture_output=True)
        self.config = os.path.join(self.folder, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write(f"""per_listener_settings false
allow_anonymous false
password_file {passwords}
persistence false
user root
log_dest file {self.log_path}
log_type error
log_type warning
log_type notice
log_type information
connection_messages true
listener {self.port} 127.0.0.1
listener {self.tls_port} 127.0.0.1
cafile {folder}/ca.crt
certfile {folder}/server.crt
keyfile {folder}/server.key
""")
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)

        def listening():
            for port in (self.port, self.tls_port):
                try:
                    socket.create_connection(("127.0.0.1", port), 1).close()
                except OSError:
                    return False
            return True
        wait_for(lambda: "mosquitto listening:\n" + self.log(), lambda: listening() or self.process.poll() is not None)
        if self.process.poll() is not None:
            raise AssertionError("mosquitto ended:\n" + self.log())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""


class Subscriber:
    """python3-paho-mqtt on everything kelvo-log and Home Assistant's discovery publish."""

    def __init__(self, broker, topics=("kelvo/#", "homeassistant/#")):
        self.lock = threading.Lock()
        self.retained = {}  # topic: payload, as a newcomer sees them (empty: deleted)
        self.messages = []  # (topic, payload), in the order they came
        self.client = mqtt.Client(client_id=f"test-subscriber-{time.monotonic_ns()}", clean_session=True)
        self.client.username_pw_set(USER, PASSWORD)
        self.client.on_connect = lambda client, userdata, flags, rc: client.subscribe([(t, 1) for t in topics])
        self.client.on_message = self.heard
        self.client.connect("127.0.0.1", broker.port, 30)
        self.client.loop_start()

    def heard(self, client, userdata, message):
        payload = message.payload.decode()
        with self.lock:
            self.messages.append((message.topic, payload))
            if payload:
                self.retained[message.topic] = payload
            else:
                self.retained.pop(message.topic, None)

    def get(self, topic):
        with self.lock:
            return self.retained.get(topic)

    def snapshot(self):
        with self.lock:
            return dict(self.retained)

    def all(self):
        with self.lock:
            return list(self.messages)

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish()

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()


class Tool:
    """The built kelvo-log on a COM line of its own, its metrics on a port the system picks."""

    def __init__(self, folder, com, addresses, mqtt_options, sim=None):
        self.folder = tempfile.mkdtemp(dir=folder, prefix="kelvo-log-")
        self.errors_path = os.path.join(self.folder, "errors.txt")
        self.env = dict(os.environ, HOME=self.folder, XDG_CONFIG_HOME=self.folder)
        os.makedirs(os.path.join(self.folder, "kelvo", "ports"))
        self.sim = None
        if sim is not None:
            with open(os.path.join(self.folder, "relay.scenario"), "w") as f:
                f.write(sim["scenario"])
            self.sim_log = open(os.path.join(self.folder, "sim.txt"), "w")
            self.sim = subprocess.Popen([KELVO_SIM, "--com", str(com), "--baud", "19200", "--address", sim["address"],
                                         "--scenario", os.path.join(self.folder, "relay.scenario")],
                                        stdout=self.sim_log, stderr=subprocess.STDOUT, env=self.env,
                                        preexec_fn=die_with_parent)
            self.sim_started = time.time()
            link = os.path.join(self.folder, "kelvo", "ports", f"COM{com}")
            wait_for("the simulator's COM link", lambda: os.path.islink(link))
        self.history = os.path.join(self.folder, "history")
        command = [KELVO_LOG, "--port", f"COM{com}", "--baud", "19200", "--address", addresses, "--interval", "1",
                   "--settings-dir", self.folder, "--csv", self.history, "--listen", "127.0.0.1:0", *mqtt_options]
        with open(self.errors_path, "w") as errors:
            self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors, env=self.env,
                                            preexec_fn=die_with_parent)
        found = wait_for(lambda: "kelvo-log serving or ending:\n" + self.errors(),
                         lambda: re.search(r"\(port (\d+)\)", self.errors()) or self.process.poll() is not None)
        self.port = int(found.group(1)) if found is not True else None

    def errors(self):
        with open(self.errors_path) as f:
            return f.read()

    def metrics(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/metrics", timeout=10) as answer:
            text = answer.read().decode()
        values = {}
        for line in text.splitlines():
            if line and not line.startswith("#"):
                name, _, value = line.rpartition(" ")
                values[name] = float(value)
        return values

    def metric(self, prefix):
        for name, value in self.metrics().items():
            if name.startswith(prefix):
                return value
        return None

    def rows(self, address):
        """The history rows of the relay, as dictionaries of the header's names."""
        rows = []
        if not os.path.isdir(self.history):
            return rows
        for name in sorted(os.listdir(self.history)):
            if f"-relay-{address}-" not in name:
                continue
            with open(os.path.join(self.history, name)) as f:
                lines = f.read().splitlines()
            header = lines[0].split(",")
            rows += [dict(zip(header, line.split(","))) for line in lines[1:]]
        return rows

    def stop(self):
        for process in (self.process, self.sim):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.sim is not None:
            self.sim_log.close()


def render(template, payload):
    return jinja2.Environment().from_string(template).render(value_json=json.loads(payload))


class MqttTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvo-mqtt-")
        os.chmod(cls.folder, 0o755)
        make_certificates(cls.folder)
        cls.credentials = cls.secret_file("credentials", f"{USER}:{PASSWORD}\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def secret_file(cls, name, text, mode=0o600):
        path = os.path.join(cls.folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def setUp(self):
        self.stoppers = []

    def tearDown(self):
        for stop in reversed(self.stoppers):
            stop()

    def broker(self):
        broker = Broker(self.folder)
        self.stoppers.append(broker.stop)
        return broker

    def subscriber(self, broker):
        subscriber = Subscriber(broker)
        self.stoppers.append(subscriber.stop)
        return subscriber

    def tool(self, com, addresses, mqtt_options, sim=None):
        tool = Tool(self.folder, com, addresses, mqtt_options, sim)
        self.stoppers.append(tool.stop)
        self.assertIsNotNone(tool.port, tool.errors())
        return tool

    def check_discovery(self, retained, node, topics):
        """The relay's config messages: complete, with Home Assistant's keys, each reading a value
        from a topic that exists. Returns them by object id."""
        configs = {}
        for topic, payload in retained.items():
            parts = topic.split("/")
            if topic.startswith("homeassistant/") and len(parts) == 5 and parts[2] == node:
                self.assertEqual(parts[4], "config", topic)
                self.assertIn(parts[1], ("sensor", "binary_sensor"), topic)
                self.assertRegex(parts[3], ID, topic)
                configs[parts[3]] = (parts[1], json.loads(payload))
        self.assertEqual(set(configs), set(EXPECTED), "the relay's entities")
        for object_id, (component, config) in configs.items():
            with self.subTest(entity=object_id):
                for key in ("name", "unique_id", "state_topic", "value_template", "availability",
                            "availability_mode", "expire_after", "device"):
                    self.assertIn(key, config)
                self.assertEqual(config["state_topic"], topics["state"])
                self.assertTrue(config["state_topic"] in retained, "no message on " + config["state_topic"])
                self.assertEqual(config["availability_mode"], "all")
                self.assertEqual([a["topic"] for a in config["availability"]], [topics["bridge"], topics["relay"]])
                for availability in config["availability"]:
                    self.assertTrue(availability["topic"] in retained, "no message on " + availability["topic"])
                self.assertEqual(config["expire_after"], 15)  # three rounds of 1 s, at least 15 s
                self.assertEqual(config["device"]["identifiers"], [node])
                self.assertTrue(config["device"]["name"])
                if object_id.startswith(("temperature_", "maximum_")):
                    self.assertEqual((component, config.get("device_class"), config.get("unit_of_measurement"),
                                      config.get("state_class")), ("sensor", "temperature", "°C", "measurement"))
                elif component == "sensor":
                    self.assertEqual(config.get("entity_category"), "diagnostic")
                else:
                    self.assertIn(config.get("device_class"), BINARY_CLASSES)
        return {object_id: config for object_id, (component, config) in configs.items()}

    def test_discovery_state_trip_and_last_will(self):
        broker = self.broker()
        subscriber = self.subscriber(broker)
        # One relay alone, a round every second: a state that waited for the next periodic
        # publication would come rounds after the cycle that read it.
        tool = self.tool(COM_DISCOVERY, "3", ["--mqtt", f"mqtts://127.0.0.1:{broker.tls_port}",
                                                "--mqtt-ca", f"{self.folder}/ca.crt",
                                                "--mqtt-credentials", self.credentials],
                         sim={"address": "3", "scenario": SCENARIO})
        line = f"COM{COM_DISCOVERY}"
        bridge = f"kelvo/{line}/status"
        topics = {3: {"bridge": bridge, "relay": f"kelvo/{line}/3/availability", "state": f"kelvo/{line}/3/state"}}
        why = lambda: tool.errors() + broker.log()
        wait_for(why, lambda: subscriber.get(bridge) == "online" and subscriber.get(topics[3]["relay"]) == "online")

        # The first state read before the ramp: every entity's template gives the relay's value.
        def before_ramp():
            for topic, payload in subscriber.all():
                if topic == topics[3]["state"]:
                    state = json.loads(payload)
                    if state["answered"] and state["lastCycle"]["ms"] < (tool.sim_started + RAMP_AT - 5) * 1000:
                        return payload
            return None
        state = wait_for("a state of relay 3 before its ramp", before_ramp)
        complete = lambda r: sum(1 for t in r if t.startswith("homeassistant/")) >= len(EXPECTED) and all(
            t in r for relay in topics.values() for t in relay.values())
        retained = wait_for("every config and the state of the relay",
                            lambda: (lambda r: r if complete(r) else None)(subscriber.snapshot()))
        configs = self.check_discovery(retained, f"kelvo_{line}_3", topics[3])
        for object_id, config in configs.items():
            with self.subTest(value=object_id):
                self.assertEqual(render(config["value_template"], state), EXPECTED[object_id])
        unique = [c["unique_id"] for c in configs.values()]
        self.assertEqual(len(unique), len(set(unique)), "unique ids repeat")
        self.assertEqual(set(json.loads(state)), {"address", "lastCycle", "lastAnswer", "answered", "settings",
                                                  "sensors"})

        # The trip: the first state that shows it is the cycle in which the history shows it first.
        def first_trip_row():
            rows = [row for row in tool.rows(3) if row.get("trip_3") == "1"]
            return rows[0] if rows else None
        row = wait_for("a trip of sensor 3 in the history", first_trip_row)

        def first_trip_message():
            for topic, payload in subscriber.all():
                if topic == topics[3]["state"] and render(configs["trip_3"]["value_template"], payload) == "ON":
                    return json.loads(payload)
            return None
        message = wait_for("a state with sensor 3 tripped", first_trip_message)
        self.assertEqual(message["lastCycle"]["text"], row["time"])

        # kill -9: the broker gives the last will.
        tool.process.kill()
        wait_for(lambda: "the last will:\n" + broker.log(), lambda: subscriber.get(bridge) == "offline",
                 limit=KEEPALIVE * 1.5)

    def test_broker_restart_and_home_assistant_start_bring_everything_back(self):
        broker = self.broker()
        tool = self.tool(COM_RESTART, "1,2", ["--mqtt", f"mqtt://127.0.0.1:{broker.port}",
                                            "--mqtt-credentials", self.credentials],
                         sim={"address": "1", "scenario": "0:00 temp 1 22\n"})
        subscriber = self.subscriber(broker)
        line = f"COM{COM_RESTART}"
        everything = lambda r: len([t for t in r if t.startswith("homeassistant/")]) == 2 * len(EXPECTED) and all(
            t in r for t in (f"kelvo/{line}/status", f"kelvo/{line}/1/availability", f"kelvo/{line}/1/state",
                             f"kelvo/{line}/2/availability", f"kelvo/{line}/2/state"))
        first = wait_for(lambda: tool.errors() + broker.log(),
                         lambda: (lambda r: r if everything(r) else None)(subscriber.snapshot()))
        # Relay 2 is not on the line: it alone is offline, the bridge and relay 1 online.
        self.assertEqual([first[f"kelvo/{line}/{t}"] for t in ("status", "1/availability", "2/availability")],
                         ["online", "online", "offline"])
        subscriber.stop()
        self.stoppers.remove(subscriber.stop)

        # The broker away: said once, polling and the metrics go on.
        broker.stop()
        wait_for(tool.errors, lambda: "is away" in tool.errors())
        rows = len(tool.rows(1))
        dropped = tool.metric("kelvo_mqtt_messages_dropped_total")
        wait_for("rows and drops while the broker is away",
                 lambda: len(tool.rows(1)) > rows + 3 and tool.metric("kelvo_mqtt_messages_dropped_total") > dropped)
        self.assertEqual(tool.metric("kelvo_mqtt_connected"), 0)
        self.assertEqual(tool.errors().count("is away"), 1, tool.errors())

        # Back, with nothing retained: kelvo-log publishes it all again.
        broker.start()
        subscriber = self.subscriber(broker)
        again = wait_for(lambda: tool.errors() + broker.log(),
                         lambda: (lambda r: r if everything(r) else None)(subscriber.snapshot()))
        self.assertEqual(set(again), set(first))
        self.assertIn("is back", tool.errors())
        self.assertEqual(tool.metric("kelvo_mqtt_connected"), 1)

        # Home Assistant starts: its birth message brings the discovery again.
        config = sorted(t for t in again if t.startswith("homeassistant/"))[0]
        subscriber.publish(config, "", retain=True)
        wait_for("the config deleted", lambda: subscriber.get(config) is None)
        subscriber.publish("homeassistant/status", "online")
        wait_for("the config after the birth message", lambda: subscriber.get(config) == again[config])

    def test_a_refused_password_is_said_once_and_tried_again_while_polling_goes_on(self):
        broker = self.broker()
        wrong = self.secret_file("wrong-credentials", f"{USER}:wrong\n")
        tool = self.tool(COM_REFUSED, "1", ["--mqtt", f"mqtts://127.0.0.1:{broker.tls_port}",
                                            "--mqtt-ca", f"{self.folder}/ca.crt", "--mqtt-credentials", wrong],
                         sim={"address": "1", "scenario": "0:00 temp 1 22\n"})
        wait_for(lambda: "three refusals:\n" + broker.log(),
                 lambda: broker.log().count("disconnected, not authorised") >= 3)
        self.assertEqual(tool.errors().count("refuses the connection"), 1, tool.errors())
        self.assertIn("not authorised", tool.errors())
        rows = len(tool.rows(1))
        wait_for("rows while the broker refuses", lambda: len(tool.rows(1)) > rows + 2)
        self.assertEqual(tool.metric("kelvo_mqtt_connected"), 0)
        self.assertGreater(tool.metric("kelvo_mqtt_messages_dropped_total"), 0)

    def test_a_server_that_never_answers_holds_back_nothing(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self.stoppers.append(silent.close)
        taken = []
        accepting = threading.Thread(target=lambda: [taken.append(silent.accept()) for _ in range(3)], daemon=True)
        accepting.start()
        tool = self.tool(COM_SILENT, "1", ["--mqtt", f"mqtt://127.0.0.1:{silent.getsockname()[1]}"],
                         sim={"address": "1", "scenario": "0:00 temp 1 22\n"})
        wait_for(tool.errors, lambda: "does not answer" in tool.errors())
        rows = len(tool.rows(1))
        dropped = tool.metric("kelvo_mqtt_messages_dropped_total")
        wait_for("rows and drops behind a silent server",
                 lambda: len(tool.rows(1)) > rows + 2 and tool.metric("kelvo_mqtt_messages_dropped_total") > dropped)
        self.assertEqual(tool.metric("kelvo_mqtt_connected"), 0)

    def test_credentials_that_others_may_read_are_refused(self):
        cases = [("readable by anyone", 0o644, "may be read or changed by other users (mode 0644)"),
                 ("writable by the group", 0o660, "(mode 0660)")]
        for name, mode, said in cases:
            with self.subTest(name):
                path = self.secret_file("open-credentials", f"{USER}:{PASSWORD}\n", mode)
                tool = Tool(self.folder, COM_SILENT, "1", ["--mqtt", "mqtt://127.0.0.1:1", "--mqtt-credentials", path])
                self.stoppers.append(tool.stop)
                self.assertEqual(tool.process.wait(LIMIT), 1)
                self.assertIn(said, tool.errors())
                self.assertIn(path, tool.errors())


if __name__ == "__main__":
    KELVO_LOG, KELVO_SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)

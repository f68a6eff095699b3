#!/usr/bin/python3
"""kelvo-log's HTTP endpoint under the exporters' web configuration file, met the way a site meets
it: certificates made by openssl for each run, hashes made by htpasswd, the built tool started as
a child, spoken to by curl, openssl s_client and a real Prometheus; the same files checked by
Prometheus's own `promtool check web-config`. Every check waits for a state, never for a time.

    web_config_test.py KELVO_LOG [unittest arguments]
"""
import base64
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

KELVO_LOG = None
PROMTOOL = "/usr/bin/promtool"
PROMETHEUS = "/usr/bin/prometheus"
# How long a state may take to show on a busy machine before the check fails.
LIMIT = 60
# What Prometheus waits for a scrape: an answer behind idle connections must come within it.
SCRAPE_TIMEOUT = 10
SECURITY_HEADERS = {
    "x-content-type-options": "nosniff",
    "x-frame-options": "DENY",
}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def wait_for(what, condition, limit=LIMIT):
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("never happened: " + what)
        time.sleep(0.1)


def openssl(*arguments):
    result = run(["openssl", *arguments])
    if result.returncode != 0:
        raise RuntimeError("openssl " + " ".join(arguments) + ": " + result.stderr)


def make_certificates(folder):
    """A CA, a server certificate for 127.0.0.1 signed by it, a client certificate signed by it,
    and a client certificate of a stranger's CA."""
    def key(name):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f"{folder}/{name}.key")

    def authority(name):
        key(name)
        openssl("req", "-x509", "-new", "-key", f"{folder}/{name}.key", "-out", f"{folder}/{name}.crt", "-days", "2",
                "-subj", f"/CN={name}")

    def signed(name, ca, extensions):
        key(name)
        openssl("req", "-new", "-key", f"{folder}/{name}.key", "-out", f"{folder}/{name}.csr", "-subj", f"/CN={name}")
        with open(f"{folder}/{name}.ext", "w") as f:
            f.write(extensions)
        openssl("x509", "-req", "-in", f"{folder}/{name}.csr", "-CA", f"{folder}/{ca}.crt", "-CAkey",
                f"{folder}/{ca}.key", "-CAcreateserial", "-out", f"{folder}/{name}.crt", "-days", "2",
                "-extfile", f"{folder}/{name}.ext")

    authority("ca")
    authority("stranger-ca")
    signed("server", "ca", "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n")
    signed("client", "ca", "extendedKeyUsage=clientAuth\n")
    signed("stranger", "stranger-ca", "extendedKeyUsage=clientAuth\n")
    # A key that belongs to no certificate here.
    key("other")


def bcrypt_hash(user, password):
    line = run(["htpasswd", "-nbBC", "10", user, password], check=True).stdout.strip()
    return line.split(":", 1)[1]


class Tool:
    """The built kelvo-log on a port the system picks, polling a line that is not there (the HTTP
    endpoint serves all the same)."""

    def __init__(self, folder, config=None, extra=()):
        self.folder = tempfile.mkdtemp(dir=folder)
        self.errors_path = os.path.join(self.folder, "errors.txt")
        # A line of its own (one kelvo-log per line on a machine), never there: COM5 in this
        # instance's own port directory, a link to a device that does not exist.
        ports = os.path.join(self.folder, "kelvo", "ports")
        os.makedirs(ports)
        os.symlink(os.path.join(self.folder, "no-such-device"), os.path.join(ports, "COM5"))
        command = [KELVO_LOG, "--port", "COM5", "--settings-dir", self.folder, "--csv", self.folder + "/history",
                   "--listen", "127.0.0.1:0", *extra]
        if config is not None:
            command += ["--web.config.file", config]
        env = dict(os.environ, HOME=self.folder, XDG_CONFIG_HOME=self.folder)
        with open(self.errors_path, "w") as errors:
            self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors, env=env)
        self.port = None

    def errors(self):
        with open(self.errors_path) as f:
            return f.read()

    def serving(self):
        found = wait_for("kelvo-log serving or ending:\n" + self.errors(),
                         lambda: re.search(r"\(port (\d+)\)", self.errors()) or self.process.poll() is not None)
        if found is True:
            return False
        self.port = int(found.group(1))
        return True

    def ended(self, limit=LIMIT):
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Answer:
    def __init__(self, result):
        self.exit = result.returncode
        self.status = None
        self.headers = {}
        text = result.stdout
        # The last answer's head: curl prints each one it got.
        heads = re.findall(r"HTTP/1\.[01] (\d{3})[^\n]*\n((?:[^\r\n]+\r?\n)*)", text)
        if heads:
            status, lines = heads[-1]
            self.status = int(status)
            for line in lines.splitlines():
                name, _, value = line.partition(":")
                self.headers[name.strip().lower()] = value.strip()
        self.body = re.split(r"\r?\n\r?\n", text, 1)[-1] if heads else ""


def curl(url, *options):
    return Answer(run(["curl", "--silent", "--show-error", "--include", "--max-time", str(LIMIT), *options, url]))


class WebConfigTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvo-web-config-")
        make_certificates(cls.folder)
        cls.alice = bcrypt_hash("alice", "right horse")
        cls.bob = bcrypt_hash("bob", "battery staple")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.tools = []

    def tearDown(self):
        for tool in self.tools:
            tool.stop()

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)  # as an editor saves: never half a file
        return path

    def start(self, config=None, extra=()):
        tool = Tool(self.folder, config, extra)
        self.tools.append(tool)
        self.assertTrue(tool.serving(), tool.errors())
        return tool

    def tls_config(self, users=True, extra_tls=""):
        text = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n" + extra_tls
        if users:
            text += f"basic_auth_users:\n  alice: '{self.alice}'\n"
        return text

    def https(self, tool, path="/metrics", *options):
        return curl(f"https://127.0.0.1:{tool.port}{path}", "--cacert", f"{self.folder}/ca.crt", *options)

    def test_the_files_promtool_refuses_are_refused_at_start(self):
        hash_ = self.alice
        tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
        # (name, file, refused, what kelvo-log's refusal names)
        cases = [
            ("TLS and a user", tls + f"basic_auth_users:\n  alice: '{hash_}'\n", False, None),
            ("a user without TLS", f"basic_auth_users:\n  alice: '{hash_}'\n", False, None),
            ("nothing in it", "", False, None),
            ("the headers the toolkit allows", "http_server_config:\n  http2: false\n  headers:\n"
             "    Strict-Transport-Security: max-age=31536000\n    X-Frame-Options: sameorigin\n"
             "    Content-Security-Policy: \"default-src 'self'\"\n", False, None),
            ("client certificates", tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
             "  min_version: TLS13\n", False, None),
            ("an absolute certificate path", f"tls_server_config:\n  cert_file: {self.folder}/server.crt\n"
             f"  key_file: {self.folder}/server.key\n", False, None),
            ("an unknown key", tls + "  cert_flie: server.crt\n", True, "cert_flie"),
            ("an unknown section", "rate_limit:\n  burst: 1\n", True, "rate_limit"),
            ("a key of a newer toolkit", tls + "  client_allowed_sans: [a]\n", True, "client_allowed_sans"),
            ("a hash cut short", "basic_auth_users:\n  alice: $2y$10$abc\n", True, "alice"),
            ("a password in the clear", "basic_auth_users:\n  alice: right horse\n", True, "alice"),
            ("a user named twice", f"basic_auth_users:\n  alice: '{hash_}'\n  alice: '{hash_}'\n", True, "alice"),
            ("no such certificate", "tls_server_config:\n  cert_file: nowhere.crt\n  key_file: server.key\n", True,
             "nowhere.crt"),
            ("no such key", "tls_server_config:\n  cert_file: server.crt\n  key_file: nowhere.key\n", True,
             "nowhere.key"),
            ("a key of another certificate", "tls_server_config:\n  cert_file: server.crt\n  key_file: other.key\n",
             True, "other.key"),
            ("a certificate that is not one", "tls_server_config:\n  cert_file: server.csr\n  key_file: server.key\n",
             True, "server.csr"),
            ("a certificate without its key", "tls_server_config:\n  cert_file: server.crt\n", True, "key_file"),
            ("an unknown TLS version", tls + "  min_version: TLS14\n", True, "TLS14"),
            ("an unknown client policy", tls + "  client_auth_type: TrustEveryone\n", True, "TrustEveryone"),
            ("a client CA without a client policy", tls + "  client_ca_file: ca.crt\n", True, "client_ca_file"),
            ("a header the toolkit does not allow", "http_server_config:\n  headers:\n    Server: kelvo\n", True,
             "Server"),
            ("a header value the toolkit does not allow", "http_server_config:\n  headers:\n    X-Frame-Options: DENY\n",
             True, "X-Frame-Options"),
            ("not a mapping", "- alice\n", True, "mapping"),
            ("not YAML", "basic_auth_users: [\n", True, "web-config"),
        ]
        for index, (name, text, refused, named) in enumerate(cases):
            with self.subTest(name):
                path = self.write(f"web-config-{index}.yml", text)
                promtool = run([PROMTOOL, "check", "web-config", path])
                self.assertEqual(promtool.returncode != 0, refused, "promtool: " + promtool.stderr)
                tool = Tool(self.folder, path)
                self.tools.append(tool)
                if refused:
                    self.assertEqual(tool.ended(), 1, tool.errors())
                    self.assertIn(path, tool.errors())
                    self.assertIn(named, tool.errors())
                else:
                    self.assertTrue(tool.serving(), tool.errors())
                tool.stop()

    def test_passwords_over_tls(self):
        tool = self.start(self.write("passwords.yml", self.tls_config()))
        anonymous = self.https(tool)
        self.assertEqual(anonymous.status, 401)
        self.assertTrue(anonymous.headers.get("www-authenticate", "").startswith("Basic"), anonymous.headers)
        self.assertEqual(self.https(tool, "/metrics", "--user", "alice:wrong horse").status, 401)
        self.assertEqual(self.https(tool, "/metrics", "--user", "mallory:right horse").status, 401)
        right = self.https(tool, "/metrics", "--user", "alice:right horse")
        self.assertEqual(right.status, 200, right.body)
        self.assertIn("text/plain", right.headers.get("content-type", ""))
        for path in ("/", "/state.json", "/status.js"):
            self.assertEqual(self.https(tool, path, "--user", "alice:right horse").status, 200, path)
        # Plain HTTP to the TLS port: no answer at all.
        plain = curl(f"http://127.0.0.1:{tool.port}/metrics", "--user", "alice:right horse")
        self.assertIsNone(plain.status)
        self.assertNotEqual(plain.exit, 0)

    def test_tls_1_1_is_refused_and_1_2_served(self):
        tool = self.start(self.write("versions.yml", self.tls_config(users=False, extra_tls="  min_version: TLS10\n")))
        self.assertIn("never served", tool.errors())
        for version, served in (("-tls1", False), ("-tls1_1", False), ("-tls1_2", True), ("-tls1_3", True)):
            with self.subTest(version):
                # The default security level refuses 1.0 and 1.1 on the client's side already; level 0
                # lets the client offer them, so it is the server that must refuse.
                result = run(["openssl", "s_client", "-connect", f"127.0.0.1:{tool.port}", version,
                              "-cipher", "DEFAULT:@SECLEVEL=0", "-CAfile", f"{self.folder}/ca.crt"],
                             input="", timeout=LIMIT)
                handshake_done = result.returncode == 0 and "Verify return code: 0 (ok)" in result.stdout
                self.assertEqual(handshake_done, served, result.stdout + result.stderr)
                if served:
                    self.assertIn("New, TLSv1." + version[-1], result.stdout)

    def test_client_certificates(self):
        tool = self.start(self.write("clients.yml", self.tls_config(
            users=False, extra_tls="  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n")))
        self.assertIsNone(self.https(tool).status, "no client certificate")
        stranger = self.https(tool, "/metrics", "--cert", f"{self.folder}/stranger.crt", "--key",
                              f"{self.folder}/stranger.key")
        self.assertIsNone(stranger.status, "a certificate of another CA")
        known = self.https(tool, "/metrics", "--cert", f"{self.folder}/client.crt", "--key", f"{self.folder}/client.key")
        self.assertEqual(known.status, 200)

    def test_every_answer_carries_the_security_headers(self):
        for name, config, options in (("without a file", None, ()),
                                      ("with a file", "tls", ("--user", "alice:right horse"))):
            with self.subTest(name):
                tool = self.start(self.write("headers.yml", self.tls_config()) if config else None)
                scheme = "https" if config else "http"
                for path, status in (("/", 200), ("/metrics", 200), ("/nowhere", 404)):
                    answer = curl(f"{scheme}://127.0.0.1:{tool.port}{path}", "--cacert", f"{self.folder}/ca.crt",
                                  *options)
                    self.assertEqual(answer.status, status, path)
                    for header, value in SECURITY_HEADERS.items():
                        self.assertEqual(answer.headers.get(header), value, path)
                    self.assertIn("default-src 'self'", answer.headers.get("content-security-policy", ""), path)
                if config:
                    refused = curl(f"https://127.0.0.1:{tool.port}/", "--cacert", f"{self.folder}/ca.crt")
                    self.assertEqual(refused.status, 401)
                    for header, value in SECURITY_HEADERS.items():
                        self.assertEqual(refused.headers.get(header), value, "401")
                tool.stop()

    def test_changes_count_without_restart_and_a_broken_edit_keeps_the_last_good(self):
        path = self.write("changing.yml", self.tls_config())
        tool = self.start(path)
        self.assertEqual(self.https(tool, "/metrics", "--user", "alice:right horse").status, 200)
        # A new password for alice, and bob added.
        new_hash = bcrypt_hash("alice", "new horse")
        self.write("changing.yml", self.tls_config(users=False)
                   + f"basic_auth_users:\n  alice: '{new_hash}'\n  bob: '{self.bob}'\n")
        wait_for("the new password counts",
                 lambda: self.https(tool, "/metrics", "--user", "alice:new horse").status == 200)
        self.assertEqual(self.https(tool, "/metrics", "--user", "alice:right horse").status, 401)
        self.assertEqual(self.https(tool, "/metrics", "--user", "bob:battery staple").status, 200)
        # A broken edit: the last good configuration stays, nobody gets in without a password,
        # and it is said once, however many requests come.
        self.write("changing.yml", self.tls_config(users=False) + "basic_auth_users:\n  alice: oops\n")
        for _ in range(3):
            self.assertEqual(self.https(tool, "/metrics").status, 401)
            self.assertEqual(self.https(tool, "/metrics", "--user", "alice:new horse").status, 200)
        self.assertEqual(tool.errors().count("last good web configuration"), 1, tool.errors())
        self.assertIn("alice", tool.errors())
        # Mended: read again.
        self.write("changing.yml", self.tls_config())
        wait_for("the mended file counts",
                 lambda: self.https(tool, "/metrics", "--user", "alice:right horse").status == 200)

    def test_a_password_without_tls_is_warned_about(self):
        tool = self.start(self.write("clear.yml", f"basic_auth_users:\n  alice: '{self.alice}'\n"))
        self.assertIn("in the clear", tool.errors())
        self.assertEqual(curl(f"http://127.0.0.1:{tool.port}/metrics").status, 401)
        self.assertEqual(curl(f"http://127.0.0.1:{tool.port}/metrics", "--user", "alice:right horse").status, 200)

    def test_idle_connections_and_half_handshakes_hold_back_no_scrape(self):
        tool = self.start(self.write("idle.yml", self.tls_config()))
        idle = []
        try:
            for i in range(200):
                connection = socket.create_connection(("127.0.0.1", tool.port), timeout=LIMIT)
                if i % 2:
                    # The start of a ClientHello, and then nothing.
                    connection.sendall(bytes([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00]))
                idle.append(connection)
            context = ssl.create_default_context(cafile=f"{self.folder}/ca.crt")
            authorization = "Basic " + base64.b64encode(b"alice:right horse").decode()
            for path in ("/metrics", "/state.json"):
                request = urllib.request.Request(f"https://127.0.0.1:{tool.port}{path}",
                                                 headers={"Authorization": authorization})
                with urllib.request.urlopen(request, context=context, timeout=SCRAPE_TIMEOUT) as answer:
                    self.assertEqual(answer.status, 200)
                    body = answer.read()
                    if path == "/state.json":
                        self.assertIn(b'"relays"', body)
        finally:
            for connection in idle:
                connection.close()

    def test_prometheus_scrapes_over_tls_with_a_password(self):
        tool = self.start(self.write("scraped.yml", self.tls_config()))
        folder = tempfile.mkdtemp(dir=self.folder)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            prometheus_port = probe.getsockname()[1]
        jobs = ""
        for job, password in (("kelvo", "right horse"), ("kelvo-wrong-password", "wrong horse")):
            jobs += f"""  - job_name: {job}
    scheme: https
    scrape_interval: 1s
    tls_config:
      ca_file: {self.folder}/ca.crt
    basic_auth:
      username: alice
      password: '{password}'
    static_configs:
      - targets: ['127.0.0.1:{tool.port}']
"""
        with open(f"{folder}/prometheus.yml", "w") as f:
            f.write("global:\n  scrape_interval: 1s\nscrape_configs:\n" + jobs)
        with open(f"{folder}/prometheus.log", "w") as log:
            prometheus = subprocess.Popen([PROMETHEUS, f"--config.file={folder}/prometheus.yml",
                                           f"--storage.tsdb.path={folder}/tsdb",
                                           f"--web.listen-address=127.0.0.1:{prometheus_port}"],
                                          stdout=log, stderr=subprocess.STDOUT)
        try:
            def targets():
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{prometheus_port}/api/v1/targets", timeout=5) as f:
                        active = json.load(f)["data"]["activeTargets"]
                except (OSError, ValueError):
                    return None
                health = {t["labels"]["job"]: (t["health"], t["lastError"]) for t in active}
                if health.get("kelvo", ("unknown",))[0] == "unknown" or \
                        health.get("kelvo-wrong-password", ("unknown",))[0] == "unknown":
                    return None
                return health

            health = wait_for("Prometheus scraping both jobs", targets)
            self.assertEqual(health["kelvo"][0], "up", health)
            self.assertEqual(health["kelvo-wrong-password"][0], "down", health)
            self.assertIn("401", health["kelvo-wrong-password"][1])
        finally:
            prometheus.terminate()
            prometheus.wait(30)


if __name__ == "__main__":
    KELVO_LOG = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)

#!/usr/bin/python3
"""kelvo-log's status page in a real browser: Debian's Chromium, headless, driven through Selenium
and chromedriver, while kelvo-log polls the relay simulator playing a short scenario: a trip, its
end, then a silence. Every check waits for a state of the page, never for a stretch of time.

With --tls the page is served over TLS with a password, under a web configuration file made for
the run (certificates by openssl, the hash by htpasswd); Chromium trusts that one server key and
sends the password with every request, as it does once a person has typed it, and the page is
opened once more with the user and password in its address, as people paste it.

With --network the line is a network line, the simulator serving it as a serial server in raw
mode (socket://127.0.0.1:PORT), and kelvo-log is given the URL: its history files carry the URL
made a file name, and the chart must draw from them all the same.

    status_page_browser_test.py KELVO_LOG KELVO_RELAY_SIM [--tls] [--network] [--com N] [--screenshot FILE]

kelvo-log starts before its relay's line exists (on the device COM<N> stands for when it has no
link, or a URL nothing listens at yet), and one kelvo-log watches a line at a time: runs side by
side take different --com numbers.
"""
import base64
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Long enough that a slow machine, whose reads fail now and then, still sees each phase; every
# wait ends as soon as its state shows.
SCENARIO = """\
0:00 temp 1 40
0:00 temp 2 50
0:00 temp 3 60
0:00 temp 4 70
0:30 temp 1 95    # sensor 1 trips (factory trip threshold 90)
1:00 temp 1 40    # and stops (off at 85)
1:30 silence 40   # the relay answers nothing: seconds a cycle, so a few cycles long
"""
TRIP_AT = 30
PHASE_LIMIT = 60  # seconds a state may take to show before the check fails


class Failure(Exception):
    pass


def start(command, log, env):
    return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env, start_new_session=True)


def stop(process):
    if process is not None and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, limit=PHASE_LIMIT):
    try:
        return WebDriverWait(BROWSER, limit, poll_frequency=0.2).until(lambda _: condition())
    except TimeoutException:
        raise Failure("the page never showed: " + what) from None


def card(relay=1):
    return BROWSER.find_element(By.CSS_SELECTOR, 'section.card[data-relay="%d"]' % relay)


def cell(sensor, kind):
    return card().find_element(By.CSS_SELECTOR, 'tr[data-sensor="%d"] td.%s' % (sensor, kind)).text


def lamp_lit(sensor, kind):
    lamp = card().find_element(By.CSS_SELECTOR, 'tr[data-sensor="%d"] .lamp[data-kind="%s"]' % (sensor, kind))
    return "on" in lamp.get_attribute("class").split()


def temperatures():
    return [cell(sensor, "temperature") for sensor in range(1, 5)]


def chart_points():
    """Points of the first relay's chart: [x, y or None] per sensor."""
    return BROWSER.execute_script(
        "const chart = Chart.getChart(document.querySelector('section.card[data-relay=\"1\"] canvas'));"
        "return chart ? chart.data.datasets.slice(0, 4).map(d => d.data.map(p => [p.x, p.y])) : null;")


def chart_state(relay=1):
    """"drawn" once the relay's chart has drawn its history, "empty" once it says there is nothing to
    draw, None before either."""
    return card(relay).find_element(By.CSS_SELECTOR, "figure.chart").get_attribute("data-chart")


# Widths that show anything running off to the side: the page against its window, and every
# card's chart against its card.
OVERFLOW = """
const page = document.documentElement;
const found = [];
if (page.scrollWidth > page.clientWidth)
  found.push("the page is " + page.scrollWidth + " px wide in a window of " + page.clientWidth + " px");
for (const card of document.querySelectorAll("section.card")) {
  const edge = card.getBoundingClientRect();
  const chart = card.querySelector("figure.chart canvas").getBoundingClientRect();
  if (chart.right > edge.right + 0.5 || chart.left < edge.left - 0.5)
    found.push("relay " + card.dataset.relay + "'s chart spans " + chart.left + ".." + chart.right
               + " px in its card of " + edge.left + ".." + edge.right + " px");
  if (card.scrollWidth > card.clientWidth)
    found.push("relay " + card.dataset.relay + "'s card holds " + card.scrollWidth + " px in " + card.clientWidth + " px");
}
return found;
"""
PHONE_LOADS = 12


def secure(home):
    """A web configuration file with a certificate for 127.0.0.1 and a user; the key's SPKI digest
    for Chromium to trust, and the Authorization header."""
    def openssl(*arguments, **kwargs):
        return subprocess.run(["openssl", *arguments], check=True, capture_output=True, **kwargs).stdout

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
            "-keyout", os.path.join(home, "server.key"), "-out", os.path.join(home, "server.crt"))
    public = openssl("x509", "-in", os.path.join(home, "server.crt"), "-pubkey", "-noout")
    der = openssl("pkey", "-pubin", "-outform", "der", input=public)
    spki = base64.b64encode(openssl("dgst", "-sha256", "-binary", input=der)).decode()
    line = subprocess.run(["htpasswd", "-nbBC", "10", "operator", "plant floor"], check=True, capture_output=True,
                          text=True).stdout.strip()
    config = os.path.join(home, "web-config.yml")
    with open(config, "w") as f:
        f.write("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                "basic_auth_users:\n  operator: '%s'\n" % line.split(":", 1)[1])
    return config, spki, "Basic " + base64.b64encode(b"operator:plant floor").decode()


def check(args, home):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"), TZ=os.environ.get("TZ", "UTC"))
    os.makedirs(os.path.join(home, "config", "kelvo", "ports"))
    scenario = os.path.join(home, "scenario.txt")
    with open(scenario, "w") as f:
        f.write(SCENARIO)

    # kelvo-log first: it tries the missing port again every few seconds, so the page is open
    # before the scenario's clock starts with the simulator.
    log_output = open(os.path.join(home, "kelvo-log.txt"), "w+")
    web_config = ["--web.config.file", args.web_config] if args.tls else []
    line = "socket://127.0.0.1:%d" % free_port() if args.network else "COM%d" % args.com
    tool = start([args.kelvo_log, "--settings-dir", home, "--port", line, "--baud", "19200",
                  "--read-delay", "5", "--interval", "1", "--csv", os.path.join(home, "history"),
                  "--listen", "127.0.0.1:0", *web_config], log_output, env)
    PROCESSES.append(tool)
    port = None
    deadline = time.monotonic() + 20
    while port is None and time.monotonic() < deadline and tool.poll() is None:
        log_output.seek(0)
        found = re.search(r"\(port (\d+)\)", log_output.read())
        port = int(found.group(1)) if found else None
        time.sleep(0.05)
    if port is None:
        log_output.seek(0)
        raise Failure("kelvo-log did not start listening:\n" + log_output.read())

    url = "%s://127.0.0.1:%d/" % ("https" if args.tls else "http", port)
    if args.tls:
        BROWSER.execute_cdp_cmd("Network.enable", {})
        BROWSER.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": args.authorization}})
    BROWSER.get(url)
    # The line cannot be opened yet: the relay is not answering, and there is nothing to show.
    wait_for("a card for relay 1 not answering while its line cannot be opened",
             lambda: card().get_attribute("data-state") == "silent" and temperatures() == ["", "", "", ""])
    # No history yet: the chart says so instead of drawing empty axes.
    wait_for("the chart saying there is nothing to draw yet", lambda: chart_state() == "empty")
    empty_note = card().find_element(By.CSS_SELECTOR, "figure.chart .chart-empty")
    if not empty_note.is_displayed() or "нечего показать" not in empty_note.text.lower():
        raise Failure("a relay without history shows no word that there is nothing to draw: %r" % empty_note.text)
    if card().find_element(By.CSS_SELECTOR, "figure.chart canvas").is_displayed():
        raise Failure("a relay without history still shows chart axes")

    sim_output = open(os.path.join(home, "sim.txt"), "w")
    where = ["--listen", line] if args.network else ["--com", str(args.com)]
    PROCESSES.append(start([args.kelvo_relay_sim, *where, "--baud", "19200", "--scenario", scenario],
                           sim_output, env))
    started = time.monotonic()

    # A read that fails empties its cell or puts out its lamps for a cycle: each of these is
    # waited for, none taken from a single look.
    wait_for("the simulator's temperatures 40, 50, 60, 70", lambda: temperatures() == ["40", "50", "60", "70"])
    wait_for("the relay shown as answering", lambda: card().get_attribute("data-state") == "answering")
    wait_for("sensor 2 at 50 °C with its ventilation lamp lit", lambda: lamp_lit(2, "ventilation"))
    wait_for("the trip threshold 90",
             lambda: card().find_element(By.CSS_SELECTOR, '[data-field="tripOn"]').text == "90")
    if lamp_lit(1, "trip"):
        raise Failure("the trip lamp is lit before the trip")

    wait_for("sensor 1's trip lamp lit during the trip", lambda: lamp_lit(1, "trip") and cell(1, "temperature") == "95")
    lit_after = time.monotonic() - started - TRIP_AT
    if args.screenshot:
        BROWSER.set_window_size(1200, 1150)
        BROWSER.save_screenshot(args.screenshot)
    wait_for("sensor 1's trip lamp out after the trip", lambda: not lamp_lit(1, "trip") and cell(1, "temperature") == "40")

    wait_for("the relay shown as silent, its temperatures empty",
             lambda: card().get_attribute("data-state") == "silent" and temperatures() == ["", "", "", ""])
    if card().find_element(By.CSS_SELECTOR, ".last-answer").text in ("", "нет"):
        raise Failure("a silent relay shows no time of its last answer")
    wait_for("the relay answering again after the silence", lambda: card().get_attribute("data-state") == "answering")

    # The chart: rows of the minutes played, sensor 1 through its trip, with the silence as a gap.
    def chart_ready():
        points = chart_points()
        if not points or len(points[0]) < 10:
            return False
        times = [p[0] for p in points[0]]
        longest_gap = max(b - a for a, b in zip(times, times[1:]))
        return times[-1] - times[0] >= 70000 and longest_gap >= 10000 and {40, 95} <= {p[1] for p in points[0]}
    wait_for("a chart of the minutes played with the silence as a gap", chart_ready, limit=60)

    # A phone's screen: the cards fit its width, nothing runs off to the side.
    BROWSER.set_window_size(390, 844)
    wait_for("the page fitting a phone's width",
             lambda: BROWSER.execute_script("return document.documentElement.scrollWidth <= window.innerWidth"))
    # Loaded afresh at a phone's width, load after load: once the chart has drawn, nothing is wider
    # than its place, in any of them.
    for load in range(1, PHONE_LOADS + 1):
        BROWSER.get(url)
        wait_for("the chart drawn on load %d at a phone's width" % load, lambda: chart_state() == "drawn")
        found = BROWSER.execute_script(OVERFLOW)
        if found:
            raise Failure("at 390 px, load %d of %d: %s" % (load, PHONE_LOADS, "; ".join(found)))
        if chart_state() != "drawn" or "нечего" in card().find_element(By.CSS_SELECTOR, "figure.chart").text.lower():
            raise Failure("a relay with history says there is nothing to draw")
    BROWSER.set_window_size(1200, 1150)

    if args.tls:
        # The address as people paste it, with the user and the password in it: the page's own
        # requests must still reach kelvo-log, and the values show.
        BROWSER.get(url.replace("https://", "https://operator:plant%20floor@"))
        wait_for("the relay's values on a page opened with the password in its address",
                 lambda: card().get_attribute("data-state") == "answering" and temperatures()[1] == "50"
                 and not BROWSER.find_element(By.ID, "offline").is_displayed())

    # kelvo-log itself gone: the page says so and shows no value it can no longer vouch for.
    stop(tool)
    wait_for("the notice that kelvo-log does not answer",
             lambda: BROWSER.find_element(By.ID, "offline").is_displayed()
             and "kelvo-log не отвечает" in BROWSER.find_element(By.ID, "offline").text)
    if temperatures() != ["", "", "", ""]:
        raise Failure("temperatures still shown after kelvo-log stopped answering: %s" % temperatures())
    # The Content-Security-Policy every answer carries lets the page run all of its own files.
    refused = [entry["message"] for entry in BROWSER.get_log("browser") if "Content Security Policy" in entry["message"]]
    if refused:
        raise Failure("the page broke its own Content-Security-Policy: %s" % refused)
    print("trip lamp lit %.1f s after the trip" % lit_after)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kelvo_log")
    parser.add_argument("kelvo_relay_sim")
    parser.add_argument("--screenshot")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--com", type=int, default=8)
    parser.add_argument("--network", action="store_true")
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="kelvo-status-page-")
    args.spki = None
    if args.tls:
        args.web_config, args.spki, args.authorization = secure(home)
    passed = False
    profile = os.path.join(home, "chromium")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--no-sandbox", "--headless", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run", "--window-size=1200,1150",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if args.spki:
        options.add_argument("--ignore-certificate-errors-spki-list=" + args.spki)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    global BROWSER
    BROWSER = None
    try:
        BROWSER = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        check(args, home)
        print("status page: all checks passed")
        passed = True
        return 0
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        history = os.path.join(home, "history")
        rows = [os.path.join(history, name) for name in sorted(os.listdir(history))] if os.path.isdir(history) else []
        for path in [os.path.join(home, "kelvo-log.txt"), os.path.join(home, "sim.txt")] + rows:
            if os.path.exists(path):
                print("--- %s\n%s" % (path, open(path).read()[-3000:]), file=sys.stderr)
        if BROWSER is not None:
            picture = os.path.join(tempfile.gettempdir(), "kelvo-status-page-failure-com%d.png" % args.com)
            BROWSER.save_screenshot(picture)
            print("page as it was: %s" % picture, file=sys.stderr)
        return 1
    finally:
        if BROWSER is not None:
            BROWSER.quit()
        for process in PROCESSES:
            stop(process)
        if passed:
            shutil.rmtree(home, ignore_errors=True)
        else:
            print("kelvo-log's history and output are kept in %s" % home, file=sys.stderr)


PROCESSES = []
BROWSER = None

if __name__ == "__main__":
    sys.exit(main())

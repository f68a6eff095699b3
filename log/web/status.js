// Keeps the page current: the state of every relay every few seconds, the charts' new rows now
// and then. When kelvo-log stops answering, the page says so and shows no value it can no
// longer vouch for.
"use strict";

const STATE_PERIOD_MS = 2000;
const HISTORY_PERIOD_MS = 20000;
const REQUEST_LIMIT_MS = 4000;
const DAY_MS = 24 * 3600 * 1000;
// Alarm kinds in the order of the lamp columns.
const KINDS = ["trip", "alarm", "ventilation", "failure"];
const KIND_CAPTIONS = { trip: "РАСЦЕПЛ.", alarm: "ТРЕВОГА", ventilation: "ВЕНТИЛЯЦ.", failure: "ОТКАЗ" };
// The program's graph: one colour per sensor on black, a green grid.
const SERIES_COLOURS = ["#ff0000", "#00ff00", "#00bfff", "#ffffff"];
const GRID_COLOUR = "#008040";
const CHANNELS = ["канал 1", "канал 2", "канал 3", "канал 4"];
const VENT_CHANNELS = { 1: "канал 1,2,3", 2: "канал 1,2,3,4", 3: "канал 4" };

const cards = new Map(); // relay address -> card
let lastContact = null;
let intervalMs = 5000;

// Requests go to the page's origin and path, never to its address as typed: a page opened as
// https://user:password@host/ has the credentials in its address, and a browser refuses to fetch
// anything resolved against it (the password it sent for the page it sends again by itself).
function pageUrl(path) {
  return new URL(path, location.origin + location.pathname);
}

async function fetchJson(path) {
  const url = pageUrl(path);
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_LIMIT_MS);
  try {
    const answer = await fetch(url, { cache: "no-store", signal: abort.signal });
    if (!answer.ok)
      throw new Error(path + ": " + answer.status);
    return await answer.json();
  } finally {
    clearTimeout(timer);
  }
}

function clockText(ms) {
  return new Date(ms).toLocaleTimeString("ru-RU", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

function dateTimeText(ms) {
  return new Date(ms).toLocaleString("ru-RU");
}

function axisTime(ms, span) {
  const parts = span < 15 * 60 * 1000 ? { hour: "2-digit", minute: "2-digit", second: "2-digit" }
                                      : { hour: "2-digit", minute: "2-digit" };
  return new Date(ms).toLocaleTimeString("ru-RU", parts);
}

function number(value) {
  return value === null || value === undefined ? "" : String(value);
}

function makeCard(address) {
  const node = document.getElementById("card-template").content.firstElementChild.cloneNode(true);
  node.dataset.relay = address;
  node.querySelector(".address").textContent = address;
  const body = node.querySelector("table.sensors tbody");
  for (let sensor = 1; sensor <= 4; ++sensor) {
    const row = body.insertRow();
    row.dataset.sensor = sensor;
    const heading = document.createElement("th");
    heading.textContent = "Датчик " + sensor + ":";
    row.appendChild(heading);
    row.insertCell().className = "temperature";
    row.insertCell().className = "maximum";
    for (const kind of KINDS) {
      const lamp = document.createElement("span");
      lamp.className = "lamp";
      lamp.dataset.kind = kind;
      lamp.setAttribute("role", "img");
      row.insertCell().appendChild(lamp);
    }
  }
  document.getElementById("relays").appendChild(node);
  const card = { address, node, chart: makeChart(node.querySelector("canvas")), points: null, lastPoint: null,
                 thresholds: { tripOn: null, alarmOn: null }, historyBusy: false };
  cards.set(address, card);
  loadHistory(card);
  return card;
}

function makeChart(canvas) {
  const series = CHANNELS.map((label, i) => ({
    label, data: [], borderColor: SERIES_COLOURS[i], backgroundColor: SERIES_COLOURS[i],
    borderWidth: 1.5, pointRadius: 0,
  }));
  const threshold = (label, colour) => ({
    label, data: [], borderColor: colour, backgroundColor: colour, borderWidth: 1, borderDash: [6, 4],
    pointRadius: 0,
  });
  series.push(threshold("Расцепление", "#ff8080"), threshold("Тревога", "#ffd000"));
  return new Chart(canvas, {
    type: "line",
    data: { datasets: series },
    options: {
      animation: false, parsing: false, normalized: true, maintainAspectRatio: false,
      interaction: { mode: "nearest", axis: "x", intersect: false },
      scales: {
        x: { type: "linear", grid: { color: GRID_COLOUR }, ticks: { color: "#ddd", maxTicksLimit: 8,
             callback: function (value) { return axisTime(value, this.max - this.min); } } },
        y: { grid: { color: GRID_COLOUR }, ticks: { color: "#ddd" }, title: { display: true, text: "°C", color: "#ddd" } },
      },
      plugins: {
        legend: { labels: { color: "#eee", boxWidth: 14 } },
        tooltip: { callbacks: { title: (items) => items.length ? dateTimeText(items[0].parsed.x) : "" } },
      },
    },
  });
}

// Rows further apart than this are drawn with a gap between them: the relay was silent, or
// kelvo-log was not polling. A single failed read is bridged, as it leaves a shorter gap.
function gapMs() {
  return 3 * Math.max(intervalMs, 2000);
}

function addPoints(card, history) {
  if (card.points === null)
    card.points = [[], [], [], []];
  for (const row of history.points) {
    const t = history.from + row[0];
    if (card.lastPoint !== null && t <= card.lastPoint)
      continue;
    for (let i = 0; i < 4; ++i) {
      if (row[1 + i] !== null)
        card.points[i].push({ x: t, y: row[1 + i] });
    }
    card.lastPoint = t;
  }
  const oldest = history.to - DAY_MS;
  for (const series of card.points) {
    let drop = 0;
    while (drop < series.length && series[drop].x < oldest)
      ++drop;
    if (drop > 0)
      series.splice(0, drop);
  }
  drawChart(card, history.to);
}

// Until the history has come, the chart shows nothing; a history without a single temperature is
// said in words rather than drawn as empty axes. The figure's data-chart tells which it shows.
function drawChart(card, now) {
  if (card.points === null)
    return;
  const figure = card.node.querySelector("figure.chart");
  const empty = card.points.every((series) => series.length === 0);
  figure.querySelector(".chart-empty").hidden = !empty;
  figure.querySelector("canvas").hidden = empty;
  if (empty) {
    figure.dataset.chart = "empty";
    return;
  }
  const chart = card.chart;
  for (let i = 0; i < 4; ++i) {
    chart.data.datasets[i].data = card.points[i];
    chart.data.datasets[i].spanGaps = gapMs();
  }
  const first = card.points[0].length ? card.points[0][0].x : now - DAY_MS;
  const from = Math.max(first, now - DAY_MS);
  const line = (value) => (value === null ? [] : [{ x: from, y: value }, { x: now, y: value }]);
  chart.data.datasets[4].data = line(card.thresholds.tripOn);
  chart.data.datasets[5].data = line(card.thresholds.alarmOn);
  chart.options.scales.x.min = from;
  chart.options.scales.x.max = now;
  chart.update("none");
  figure.dataset.chart = "drawn";
}

async function loadHistory(card) {
  if (card.historyBusy)
    return;
  card.historyBusy = true;
  try {
    const since = card.lastPoint === null ? "" : "&since=" + card.lastPoint;
    addPoints(card, await fetchJson("history.json?relay=" + card.address + since));
  } catch (error) {
    // The state request says when kelvo-log is gone; the chart tries again on its next turn.
  } finally {
    card.historyBusy = false;
  }
}

function showRelay(card, relay, now) {
  const node = card.node;
  let state = "waiting";
  let text = "Ожидание первого опроса";
  if (relay.lastCycle !== null && !relay.current) {
    state = "stale";
    text = "Нет опроса с " + dateTimeText(relay.lastCycle.ms);
  } else if (relay.current) {
    state = relay.answered ? "answering" : "silent";
    text = relay.answered ? "Реле отвечает" : "Реле не отвечает";
  }
  node.dataset.state = state;
  node.querySelector(".link-text").textContent = text;
  const last = node.querySelector(".last-answer");
  last.textContent = relay.lastAnswer === null ? "нет" : dateTimeText(relay.lastAnswer.ms);
  if (relay.lastAnswer !== null)
    last.dateTime = new Date(relay.lastAnswer.ms).toISOString();

  const sensors = relay.current ? relay.sensors : [null, null, null, null];
  const settings = relay.current ? relay.settings : null;
  node.querySelectorAll("table.sensors tbody tr").forEach((row, i) => {
    const sensor = sensors[i];
    row.classList.toggle("off", sensor !== null && sensor.enabled === false);
    row.querySelector(".temperature").textContent = sensor ? number(sensor.temperature) : "";
    row.querySelector(".maximum").textContent = sensor ? number(sensor.maximum) : "";
    row.querySelectorAll(".lamp").forEach((lamp) => {
      const lit = !!(sensor && sensor.alarms && sensor.alarms[lamp.dataset.kind]);
      lamp.classList.toggle("on", lit);
      lamp.setAttribute("aria-label", KIND_CAPTIONS[lamp.dataset.kind] + (lit ? " горит" : " не горит"));
    });
  });
  node.querySelectorAll("[data-field]").forEach((cell) => {
    const field = cell.dataset.field;
    if (settings === null) {
      cell.textContent = "";
    } else if (field === "ventilation") {
      const vent = settings.ventilation;
      cell.textContent = vent === null ? "" : !vent.on ? "выкл." : "вкл." + (vent.channel ? ", " + VENT_CHANNELS[vent.channel] : "");
    } else {
      cell.textContent = number(settings[field]);
    }
  });
  card.thresholds = { tripOn: settings ? settings.tripOn : null, alarmOn: settings ? settings.alarmOn : null };
  drawChart(card, now);
}

function showOffline() {
  const notice = document.getElementById("offline");
  notice.textContent = "kelvo-log не отвечает" + (lastContact === null ? "" : " с " + clockText(lastContact))
    + ": значения на странице не обновляются и не показаны.";
  notice.hidden = false;
  document.body.dataset.server = "silent";
  const nothing = { current: false, lastCycle: null, lastAnswer: null };
  for (const card of cards.values()) {
    showRelay(card, nothing, Date.now());
    card.node.dataset.state = "unknown";
    card.node.querySelector(".link-text").textContent = "Неизвестно: kelvo-log не отвечает";
  }
}

async function refreshState() {
  try {
    const state = await fetchJson("state.json");
    lastContact = Date.now();
    intervalMs = state.intervalMs;
    document.getElementById("offline").hidden = true;
    document.body.dataset.server = "answering";
    document.getElementById("line").textContent = state.line + " · " + dateTimeText(state.now.ms);
    for (const relay of state.relays) {
      const card = cards.get(relay.address) || makeCard(relay.address);
      showRelay(card, relay, state.now.ms);
    }
  } catch (error) {
    showOffline();
  }
  setTimeout(refreshState, STATE_PERIOD_MS);
}

function refreshHistory() {
  for (const card of cards.values())
    loadHistory(card);
}

refreshState();
setInterval(refreshHistory, HISTORY_PERIOD_MS);

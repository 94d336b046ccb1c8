// The collector's dashboard: reads /api/levels, /api/days, /api/events and /api/ads for the
// chosen range and draws them with Chart.js. The access token, when the collector wants one,
// comes in the address (?token=...) once; it is then kept for the tab and sent as a header.
// After each drawing the page writes what it rendered into #render-report (base64 of JSON) so
// a headless browser can check the charts against the endpoints.
"use strict";

const report = { ready: false, errors: [], charts: {}, tiles: {}, table: [] };
window.addEventListener("error", (e) => report.errors.push(String(e.message || e)));
window.addEventListener("unhandledrejection", (e) => report.errors.push(String(e.reason)));
const consoleError = console.error.bind(console);
console.error = (...args) => {
  report.errors.push(args.map(String).join(" "));
  consoleError(...args);
};

const token = (() => {
  const params = new URLSearchParams(location.search);
  const given = params.get("token");
  if (given !== null) {
    sessionStorage.setItem("qo-read-token", given);
    params.delete("token");
    const rest = params.toString();
    history.replaceState(null, "", location.pathname + (rest ? "?" + rest : "") + location.hash);
  }
  return sessionStorage.getItem("qo-read-token") || "";
})();

const colours = {
  start: "#4c78a8", complete: "#54a24b", fail: "#e45756", reach: "#f58518",
  installs: "#72b7b2", logins: "#4c78a8", bar: "#4c78a8", worst: "#d64545",
  request: "#9ecae9", fill: "#4c78a8", show: "#f58518", reward: "#54a24b",
};
const charts = {};

Chart.defaults.animation = false;
Chart.defaults.maintainAspectRatio = false;
Chart.defaults.font.family = "system-ui, sans-serif";
const counts = () => ({ beginAtZero: true, ticks: { precision: 0 } });

function rangeQuery() {
  const parts = [];
  const from = document.getElementById("from").value;
  const to = document.getElementById("to").value;
  if (from) parts.push("from=" + new Date(from).getTime());
  if (to) parts.push("to=" + new Date(to).getTime());
  return parts.length ? "?" + parts.join("&") : "";
}

async function api(path) {
  const headers = token ? { Authorization: "Bearer " + token } : {};
  const res = await fetch(path + rangeQuery(), { headers });
  if (!res.ok) throw new Error(path + ": " + res.status + " " + (await res.text()).trim());
  return res.json();
}

function percent(share) {
  return share === null || share === undefined ? "–" : (share * 100).toFixed(1) + "%";
}

// Counts the canvas pixels that are not transparent: zero means nothing was drawn.
function paintedPixels(canvas) {
  const ctx = canvas.getContext("2d");
  const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
  let painted = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) painted++;
  return painted;
}

function draw(id, config) {
  if (charts[id]) charts[id].destroy();
  const canvas = document.getElementById("chart-" + id);
  const chart = new Chart(canvas, config);
  charts[id] = chart;
  chart.draw();
  report.charts[id] = {
    labels: chart.data.labels.map(String),
    datasets: chart.data.datasets.map((d, i) => ({
      label: d.label,
      data: d.data.map((v) => (v === null ? null : Number(v))),
      elements: chart.getDatasetMeta(i).data.length,
    })),
    painted: paintedPixels(canvas),
  };
}

function bar(labels, datasets, options = {}) {
  return {
    type: "bar",
    data: { labels, datasets },
    options: Object.assign({ plugins: { legend: { position: "bottom" } } }, options),
  };
}

function render(levels, days, events, ads) {
  const levelLabels = levels.levels.map((l) => "Level " + l.level);
  draw("funnel", bar(levelLabels, [
    { label: "Starts", data: levels.levels.map((l) => l.start), backgroundColor: colours.start, yAxisID: "y" },
    { label: "Wins", data: levels.levels.map((l) => l.complete), backgroundColor: colours.complete, yAxisID: "y" },
    { label: "Fails", data: levels.levels.map((l) => l.fail), backgroundColor: colours.fail, yAxisID: "y" },
    { type: "line", label: "Players reaching (%)", data: levels.levels.map((l) => +(l.reach * 100).toFixed(1)),
      borderColor: colours.reach, backgroundColor: colours.reach, yAxisID: "share" },
  ], { scales: { y: Object.assign({ title: { display: true, text: "events" } }, counts()),
                 share: { position: "right", min: 0, max: 100, grid: { drawOnChartArea: false },
                          title: { display: true, text: "% of players" } } } }));

  draw("failrate", bar(levelLabels, [{
    label: "Fail rate (%)",
    data: levels.levels.map((l) => (l.fail_rate === null ? null : +(l.fail_rate * 100).toFixed(1))),
    backgroundColor: levels.levels.map((l) => (l.worst ? colours.worst : colours.bar)),
  }], { scales: { y: { beginAtZero: true, max: 100 } }, plugins: { legend: { display: false } } }));

  draw("days", bar(days.days.map((d) => d.day), [
    { label: "Installations", data: days.days.map((d) => d.installs), backgroundColor: colours.installs },
    { label: "Logins", data: days.days.map((d) => d.logins), backgroundColor: colours.logins },
  ], { scales: { y: counts() } }));

  draw("events", bar(events.events.map((e) => e.key), [
    { label: "Events", data: events.events.map((e) => e.count), backgroundColor: colours.bar },
  ], { indexAxis: "y", scales: { x: counts() }, plugins: { legend: { display: false } } }));

  const steps = [["request", "Requested"], ["fill", "Loaded"], ["show", "Shown"], ["reward", "Rewarded"]];
  draw("ads", bar(ads.types.map((t) => t.name), steps.map(([key, label]) => ({
    label, data: ads.types.map((t) => t[key]), backgroundColor: colours[key],
  })), { scales: { y: counts() } }));

  const tiles = {
    players: String(levels.players),
    installs: String(days.days.reduce((n, d) => n + d.installs, 0)),
    logins: String(days.days.reduce((n, d) => n + d.logins, 0)),
    worst: (() => {
      const worst = levels.levels.filter((l) => l.worst)
        .sort((a, b) => b.fail_rate - a.fail_rate)[0];
      return worst ? worst.level + " (" + percent(worst.fail_rate) + ")" : "–";
    })(),
    ads: String(ads.total),
  };
  for (const [key, text] of Object.entries(tiles)) document.getElementById("tile-" + key).textContent = text;
  report.tiles = tiles;

  const body = document.querySelector("#level-table tbody");
  body.replaceChildren();
  report.table = [];
  for (const l of levels.levels) {
    const cells = [String(l.level) + (l.worst ? " ▲" : ""), l.start, l.complete, l.fail, l.players,
                   percent(l.reach), percent(l.fail_rate)].map(String);
    const row = document.createElement("tr");
    if (l.worst) row.className = "worst";
    for (const text of cells) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.appendChild(cell);
    }
    body.appendChild(row);
    report.table.push(cells);
  }
}

function publish() {
  const text = JSON.stringify(report);
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  document.getElementById("render-report").textContent = btoa(binary);
}

async function load() {
  const status = document.getElementById("status");
  status.className = "";
  status.textContent = "Loading…";
  report.ready = false;
  try {
    const [levels, days, events, ads] = await Promise.all(
      ["api/levels", "api/days", "api/events", "api/ads"].map(api));
    render(levels, days, events, ads);
    status.textContent = "Updated " + new Date().toLocaleString();
  } catch (e) {
    status.className = "error";
    status.textContent = String(e.message || e);
    report.errors.push(status.textContent);
  }
  report.ready = true;
  publish();
}

document.getElementById("range").addEventListener("submit", (e) => {
  e.preventDefault();
  load();
});
for (const button of document.querySelectorAll(".presets button")) {
  button.addEventListener("click", () => {
    const hours = Number(button.dataset.hours);
    const pad = (n) => String(n).padStart(2, "0");
    const local = (d) => d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) +
      "T" + pad(d.getHours()) + ":" + pad(d.getMinutes());
    document.getElementById("from").value = hours ? local(new Date(Date.now() - hours * 3600000)) : "";
    document.getElementById("to").value = "";
    load();
  });
}
load();

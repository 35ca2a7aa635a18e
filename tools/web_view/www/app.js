// The live view's page: charts of the values that xcp_task streams, and the run's state.
//
// The server sends, per signal, the smallest, largest and last value of each pixel column of
// sample time; a column is drawn as a vertical stroke from its smallest to its largest value
// and then its last, so that a spike within a column stays visible.
'use strict';

const view = {
  signals: [],        // {name, unit, list}
  lists: [],          // {daq, name, event, period_ns}
  columns: [],        // per signal: Map column -> [min, max, last, time of last]
  picked: new Set(),  // signals of the picked group
  charts: [],         // {plot, signals: [index], element}
  windowS: 10,
  colMs: 10,
  paused: false,
  zoomed: false,
  ended: false,
  source: null,
  lastState: null,
  rates: new Map(),   // list -> values per second
  hostRates: new Map(),  // list -> values per second of the run's clock
  marks: [],          // per signal: {values, t (sample time, s), at (page clock, ms)}
  chartsReady: false,
};

const $ = (id) => document.getElementById(id);
const palette = ['#1565c0', '#c62828', '#2e7d32', '#6a1b9a', '#ef6c00', '#00838f', '#4e342e',
                 '#ad1457', '#283593', '#558b2f'];

function text(v) {
  if (v === null || v === undefined) return '-';
  return typeof v === 'number' ? String(v) : v;
}

// lag_ms is the host clock less the list's latest sample time: negative when it runs ahead.
function lagText(ms) { return `${Math.abs(ms).toFixed(1)} ms ${ms < 0 ? 'ahead' : 'behind'}`; }

function label(s) { return s.unit ? `${s.name} [${s.unit}]` : s.name; }

function chartWidth() {
  return Math.max(300, $('charts').clientWidth - 12);
}

function groups() {
  if ($('grouping').value === 'picked') {
    const picked = [...view.picked].sort((a, b) => a - b);
    return picked.length ? [{title: 'picked signals', signals: picked}] : [];
  }
  return view.lists.map((l) => ({
    title: `list ${l.daq} ${l.name} (${l.event})`,
    signals: view.signals.map((s, i) => (s.list === l.daq ? i : -1)).filter((i) => i >= 0),
  })).filter((g) => g.signals.length > 0);
}

function buildCharts() {
  for (const c of view.charts) c.plot.destroy();
  view.charts = [];
  $('charts').textContent = '';
  for (const g of groups()) {
    const element = document.createElement('div');
    element.className = 'chart';
    const title = document.createElement('h3');
    title.textContent = g.title;
    element.appendChild(title);
    $('charts').appendChild(element);
    const units = [...new Set(g.signals.map((i) => view.signals[i].unit))];
    const series = [{label: 'time'}].concat(g.signals.map((i, n) => ({
      label: label(view.signals[i]),
      stroke: palette[n % palette.length],
      width: 1.25,
      spanGaps: true,
      points: {show: false},
    })));
    const opts = {
      width: chartWidth(),
      height: 220,
      series,
      scales: {x: {time: true}},
      axes: [{}, {label: units.length === 1 && units[0] ? units[0] : '', size: 95}],
      cursor: {drag: {x: true, y: false}},
      hooks: {
        setSelect: [(u) => { if (u.select.width > 0) view.zoomed = true; }],
      },
    };
    const plot = new uPlot(opts, [[]].concat(g.signals.map(() => [])), element);
    element.addEventListener('dblclick', () => { view.zoomed = false; render(true); });
    view.charts.push({plot, signals: g.signals, element});
  }
  view.chartsReady = view.charts.length > 0;
  render(true);
}

// The newest sample time among all signals: the right edge of the window.
function newestTime() {
  let t = 0;
  for (const cols of view.columns) {
    for (const v of cols.values()) if (v[3] > t) t = v[3];
  }
  return t;
}

function chartData(chart, from) {
  const colS = view.colMs / 1000;
  const cols = new Set();
  for (const i of chart.signals) {
    for (const c of view.columns[i].keys()) if ((c + 1) * colS >= from) cols.add(c);
  }
  const sorted = [...cols].sort((a, b) => a - b);
  const x = [];
  const ys = chart.signals.map(() => []);
  for (const c of sorted) {
    let lastT = c * colS;
    for (const i of chart.signals) {
      const v = view.columns[i].get(c);
      if (v && v[3] > lastT) lastT = v[3];
    }
    x.push(c * colS, c * colS, lastT);
    chart.signals.forEach((i, n) => {
      const v = view.columns[i].get(c);
      if (v) ys[n].push(v[0], v[1], v[2]); else ys[n].push(null, null, null);
    });
  }
  return [x].concat(ys);
}

function render(force) {
  if ((view.paused || view.zoomed) && !force) return;
  const end = newestTime();
  const from = end - view.windowS;
  for (const cols of view.columns) {
    for (const c of cols.keys()) if ((c + 1) * view.colMs / 1000 < from - view.windowS) cols.delete(c);
  }
  for (const chart of view.charts) {
    chart.plot.setData(chartData(chart, from), !view.zoomed);
    if (!view.zoomed && end > 0) chart.plot.setScale('x', {min: from, max: end});
  }
}

function take(update) {
  view.colMs = update.col_ms;
  for (const [i, cols] of update.s) {
    const map = view.columns[i];
    for (const [c, min, max, last, t] of cols) map.set(c, [min, max, last, t]);
  }
}

function row(table, cells, classes) {
  const tr = table.insertRow();
  cells.forEach((c, n) => {
    const td = tr.insertCell();
    td.textContent = text(c);
    if (classes && classes[n]) td.className = classes[n];
  });
  return tr;
}

function showState(state) {
  const before = view.lastState;
  // The last state, sent as the run ends, spans the stop: the rates stay as they were.
  if (before && !state.ended && state.elapsed_s > before.elapsed_s) {
    const dt = state.elapsed_s - before.elapsed_s;
    // Lists whose values carry no sample time are rated by the run's clock.
    for (const l of state.lists) {
      const old = before.lists.find((o) => o.daq === l.daq);
      if (old) view.hostRates.set(l.daq, (l.values - old.values) / dt);
    }
    view.rates.set('all', (state.values - before.values) / dt);
  }
  view.lastState = state;
  const run = $('run');
  run.textContent = '';
  const mib = (b) => (b / 1048576).toFixed(2) + ' MiB';
  row(run, ['slave', state.slave]);
  row(run, ['measured', state.elapsed_s.toFixed(1) + ' s']);
  row(run, ['datagrams', state.datagrams], [null, 'num']);
  row(run, ['DAQ messages', state.daq_messages], [null, 'num']);
  row(run, ['values', state.values], [null, 'num']);
  const all = view.rates.get('all');
  row(run, ['values per second', all === undefined ? '-' : all.toFixed(0)], [null, 'num']);
  row(run, ['messages lost (CTR)', state.lost_by_ctr],
      [null, state.lost_by_ctr > 0 ? 'num bad' : 'num']);
  row(run, ['frames refused', state.frames_refused],
      [null, state.frames_refused > 0 ? 'num bad' : 'num']);
  row(run, ['queue backlog', `${mib(state.queue_bytes)} of ${mib(state.queue_limit_bytes)}`]);
  row(run, ['clock drift', state.clock_drift_ppm === null ? 'no clock correlation'
                                                           : state.clock_drift_ppm.toFixed(3) + ' ppm']);
  const lists = $('lists');
  lists.textContent = '';
  row(lists, ['list', 'event', 'cycle', 'values/s', 'lag']);
  for (const l of state.lists) {
    const rate = view.rates.has(l.daq) ? view.rates.get(l.daq) : view.hostRates.get(l.daq);
    row(lists, [`${l.daq} ${l.name}`, l.event,
                l.period_ns ? (l.period_ns / 1e6) + ' ms' : '-',
                rate === undefined ? '-' : rate.toFixed(1),
                l.lag_ms === null ? '-' : lagText(l.lag_ms)],
        [null, null, 'num', 'num', 'num']);
  }
  const messages = $('messages');
  messages.textContent = '';
  for (const m of state.messages) {
    const li = document.createElement('li');
    li.textContent = m;
    messages.appendChild(li);
  }
}

// A list's values per second from its signals' counts and sample times: between two polls a
// signal of a periodic event gains n values over n periods of sample time, however the polls
// fall; a span of the page's or the host's clock holds a varying number of events (at 20 values
// a second, 10 in one half second and 12 in the next).
function takeRates(list) {
  const now = performance.now();
  const perList = new Map();
  list.forEach((s, i) => {
    const mark = view.marks[i];
    let rate;
    if (s.time_s === undefined) {
      rate = undefined;
    } else if (!mark || s.values < mark.values) {
      view.marks[i] = {values: s.values, t: s.time_s, at: now, rate: undefined};
    } else if (s.values > mark.values && s.time_s > mark.t) {
      rate = (s.values - mark.values) / (s.time_s - mark.t);
      view.marks[i] = {values: s.values, t: s.time_s, at: now, rate};
    } else {
      // Nothing new since: the last rate, until the signal has been quiet for a while.
      rate = now - mark.at > 5000 ? 0 : mark.rate;
    }
    if (rate !== undefined) perList.set(s.list, (perList.get(s.list) || 0) + rate);
  });
  for (const [daq, rate] of perList) view.rates.set(daq, rate);
}

function showSignals(list) {
  const table = $('signals');
  table.textContent = '';
  row(table, ['pick', 'signal', 'value', 'unit']);
  list.forEach((s, i) => {
    const shown = s.text === undefined ? s.value : s.text.trim();
    const tr = row(table, ['', s.name, shown, s.unit], [null, null, 'num', null]);
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = view.picked.has(i);
    box.addEventListener('change', () => {
      if (box.checked) view.picked.add(i); else view.picked.delete(i);
      if ($('grouping').value === 'picked') buildCharts();
    });
    tr.cells[0].appendChild(box);
  });
}

function setStatus() {
  const s = $('run-status');
  s.className = 'status ' + (view.ended ? 'ended' : view.paused ? 'paused' : 'running');
  s.textContent = view.ended ? 'run ended' : view.paused ? 'paused' : 'live';
}

function connect() {
  if (view.source) view.source.close();
  for (const cols of view.columns) cols.clear();
  view.colMs = Math.max(5, Math.ceil(view.windowS * 1000 / chartWidth()));
  const source = new EventSource(`stream?col_ms=${view.colMs}&window_s=${view.windowS}`);
  view.source = source;
  source.addEventListener('data', (e) => take(JSON.parse(e.data)));
  source.addEventListener('state', (e) => showState(JSON.parse(e.data)));
  source.addEventListener('end', () => {
    source.close();
    view.ended = true;
    setStatus();
    render(true);
    refreshSignals();
  });
}

async function refreshSignals() {
  try {
    const r = await fetch('api/signals');
    const signals = (await r.json()).signals;
    takeRates(signals);
    showSignals(signals);
  } catch (e) {
    // The run has ended and its server with it; the page keeps what it shows.
  }
}

// The last value each chart plots, by signal name: what the browser test compares with the CSV.
view.lastPlotted = () => {
  const out = {};
  for (const chart of view.charts) {
    chart.signals.forEach((i, n) => {
      const ys = chart.plot.data[n + 1];
      for (let k = ys.length - 1; k >= 0; --k) {
        if (ys[k] !== null && ys[k] !== undefined) { out[view.signals[i].name] = ys[k]; break; }
      }
    });
  }
  return out;
};
view.seriesShown = (name) => {
  for (const chart of view.charts) {
    const n = chart.signals.findIndex((i) => view.signals[i].name === name);
    if (n >= 0) return chart.plot.series[n + 1].show;
  }
  return undefined;
};
window.xcpView = view;

async function main() {
  const [signals, state] = await Promise.all([
    fetch('api/signals').then((r) => r.json()),
    fetch('api/state').then((r) => r.json()),
  ]);
  view.signals = signals.signals.map((s) => ({name: s.name, unit: s.unit, list: s.list}));
  view.columns = view.signals.map(() => new Map());
  view.lists = state.lists;
  takeRates(signals.signals);
  showSignals(signals.signals);
  showState(state);
  buildCharts();
  connect();
  setStatus();
  setInterval(() => render(false), 200);
  const poll = setInterval(() => { if (view.ended) clearInterval(poll); else refreshSignals(); },
                           1000);
  $('pause').addEventListener('click', () => {
    view.paused = !view.paused;
    $('pause').textContent = view.paused ? 'resume' : 'pause';
    setStatus();
    render(true);
  });
  $('unzoom').addEventListener('click', () => { view.zoomed = false; render(true); });
  $('window').addEventListener('change', () => {
    const w = Math.round(Number($('window').value));
    if (!(w >= 1 && w <= 60)) { $('window').value = view.windowS; return; }
    view.windowS = w;
    if (!view.ended) connect();
    render(true);
  });
  $('grouping').addEventListener('change', buildCharts);
  window.addEventListener('resize', () => {
    for (const c of view.charts) c.plot.setSize({width: chartWidth(), height: 220});
  });
}

main();

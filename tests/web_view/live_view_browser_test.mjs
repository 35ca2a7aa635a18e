// Browser test of xcp_task's live view: Chromium headless (Debian's, found on PATH), driven by
// playwright-core, opens the page of a running xcp_task against the ECU simulator, waits for
// the charts, toggles a signal off and on, pauses and resumes, and after the run checks that the
// last value each chart plots is the CSV's last value of that signal. The screenshot is kept in
// the output folder.
//
//   node live_view_browser_test.mjs ECU_SIM XCP_TASK NODE_MODULES OUT_DIR
// Exit codes: 0 passed, 1 failed, 77 skipped (no browser or driver can be had here).
import {spawn, execFileSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [ecuSim, xcpTask, nodeModules, outDir] = process.argv.slice(2);
const SKIP = 77;

function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIP);
}

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return null;
}

const chromium = findOnPath(['chromium', 'chromium-browser']);
if (!chromium) skip('no chromium on PATH (scripts/install-deps installs Debian\'s chromium)');
let playwright;
try {
  playwright = createRequire(path.join(nodeModules, 'index.js'))('playwright-core');
} catch {
  skip(`playwright-core is not installed in ${nodeModules} (scripts/install-deps runs npm ci)`);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'xcp_live_view_'));
const children = [];
function start(argv, name) {
  const child = spawn(argv[0], argv.slice(1), {stdio: ['ignore', 'pipe', 'pipe']});
  child.out = '';
  child.err = '';
  child.stdout.on('data', (d) => { child.out += d; });
  child.stderr.on('data', (d) => { child.err += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  child.label = name;
  children.push(child);
  return child;
}
async function until(what, test, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
function check(ok, what) {
  if (!ok) throw new Error(what);
  console.log(`ok: ${what}`);
}

let browser;
let failed = false;
try {
  const sim = start([ecuSim, '--port', '0', '--a2l', path.join(work, 'ecu.a2l'), '--spec',
                     path.join(work, 'ecu.spc'), '--duration', '60'], 'ecu_sim');
  // Its first line, exactly: listening on ADDRESS:PORT.
  await until('the simulator', () => /^listening on \d+(\.\d+){3}:\d+\n/.test(sim.out), 20000);

  const csv = path.join(work, 'values.csv');
  const task = start([xcpTask, path.join(work, 'ecu.spc'), '--task-name', `web${process.pid}`,
                      '--duration', '6', '--display', 'none', '--csv', csv,
                      '--web', '127.0.0.1:0'], 'xcp_task');
  const url = await until('the live view\'s address',
                          () => (task.err.match(/live view is at (http:\S+)/) || [])[1], 20000);
  console.log(`page: ${url}`);

  // A fresh profile; playwright passes --no-sandbox itself, the rest keeps a headless run quiet
  // and local.
  browser = await playwright.chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: chromium,
    headless: true,
    viewport: {width: 1400, height: 900},
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run', '--disable-quic'],
  });
  const page = browser.pages()[0] || await browser.newPage();
  page.on('pageerror', (e) => { console.log(`page error: ${e.message}`); failed = true; });
  await page.goto(url);

  const lists = JSON.parse(execFileSync('curl', ['-s', `${url}api/state`]).toString()).lists;
  await page.waitForFunction((n) => window.xcpView && window.xcpView.chartsReady &&
                             document.querySelectorAll('.chart canvas').length >= n,
                             lists.length, {timeout: 15000});
  check(await page.locator('.chart').count() === lists.length, 'one chart per DAQ list');
  await page.waitForFunction(() => Object.keys(window.xcpView.lastPlotted()).length > 0,
                             null, {timeout: 10000});

  // The legend toggles a signal: off, then on again.
  const legendItem = page.locator('.chart').first().locator('.u-legend .u-series').nth(1);
  const name = await page.evaluate(() => window.xcpView.charts[0].plot.series[1].label);
  const signal = name.split(' ')[0];
  await legendItem.click();
  check(await page.evaluate((s) => window.xcpView.seriesShown(s), signal) === false,
        `${signal} toggled off`);
  await legendItem.click();
  check(await page.evaluate((s) => window.xcpView.seriesShown(s), signal) === true,
        `${signal} toggled on`);

  // Paused, the charts keep what they show while the data goes on arriving.
  await page.click('#pause');
  const frozen = await page.evaluate(() => JSON.stringify(window.xcpView.lastPlotted()));
  await page.waitForTimeout(700);
  check(await page.evaluate(() => JSON.stringify(window.xcpView.lastPlotted())) === frozen,
        'paused charts stand still');
  await page.click('#pause');
  await page.waitForFunction((f) => JSON.stringify(window.xcpView.lastPlotted()) !== f, frozen,
                             {timeout: 5000});
  check(true, 'resumed charts move on');

  // Each list's values per second, as its table shows them: its signals times its event's rate.
  const counted = JSON.parse(execFileSync('curl', ['-s', `${url}api/signals`]).toString()).signals;
  const expected = lists.map((l) => [`${l.daq} ${l.name}`,
                                     counted.filter((s) => s.list === l.daq).length * 1e9 /
                                         l.period_ns]);
  const shownRates = () => [...document.querySelectorAll('#lists tr')].slice(1)
      .map((tr) => [tr.cells[0].textContent, Number(tr.cells[3].textContent)]);
  try {
    await page.waitForFunction((want) => {
      const shown = new Map([...document.querySelectorAll('#lists tr')].slice(1)
          .map((tr) => [tr.cells[0].textContent, Number(tr.cells[3].textContent)]));
      return want.every(([list, rate]) => Math.abs(shown.get(list) - rate) <= rate * 0.002);
    }, expected, {timeout: 5000});
  } catch (e) {
    // Told below with what the table shows.
  }
  const shown = new Map(await page.evaluate(shownRates));
  for (const [list, rate] of expected) {
    check(Math.abs(shown.get(list) - rate) <= rate * 0.002,
          `list ${list}: ${shown.get(list)} values per second, its event gives ${rate}`);
  }

  const code = await Promise.race([task.exited,
                                   new Promise((r) => setTimeout(() => r('timeout'), 30000))]);
  check(code === 0, `xcp_task ended with code 0 (got ${code})`);
  await page.waitForFunction(() => window.xcpView.ended, null, {timeout: 10000});
  await page.waitForTimeout(400);

  // The CSV's last value of every signal is what its chart plots last.
  const last = new Map();
  const lines = fs.readFileSync(csv, 'utf8').trim().split('\n').slice(1);
  for (const line of lines) {
    const [, , signalName, value] = line.split(',');
    last.set(signalName, Number(value));
  }
  const plotted = await page.evaluate(() => window.xcpView.lastPlotted());
  check(last.size > 0 && Object.keys(plotted).length === last.size,
        `every signal of the CSV is plotted (${last.size})`);
  for (const [signalName, value] of last) {
    check(plotted[signalName] === value,
          `last plotted ${signalName} = ${plotted[signalName]}, CSV ${value}`);
  }
  fs.mkdirSync(outDir, {recursive: true});
  await page.screenshot({path: path.join(outDir, 'live_view.png'), fullPage: true});
  console.log(`screenshot: ${path.join(outDir, 'live_view.png')}`);
} catch (e) {
  failed = true;
  console.log(`FAILED: ${e.message}`);
  for (const c of children) console.log(`--- ${c.label} stderr ---\n${c.err}`);
} finally {
  if (browser) await browser.close();
  for (const c of children) if (c.exitCode === null) c.kill('SIGTERM');
  await Promise.all(children.map((c) => c.exited));
  if (!failed) fs.rmSync(work, {recursive: true, force: true});
}
process.exit(failed ? 1 : 0);

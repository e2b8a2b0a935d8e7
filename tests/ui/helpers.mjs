// Shared pieces of the UI tests: Debian's Chromium driven by playwright-core,
// a loopback server for web/dist, and a scripted stand-in for the bridge that
// the desktop shell injects into the pages.
//
//   const browser = await launchBrowser();
//   const server = await startServer();
//   const page = await openPage(browser, server, { hash: '#settings', answers: { get_settings: { value: s } } });
//   await stubCalls(page);                     // [{ cmd, args, json }], json = the arguments as sent
//   await emit(page, 'switch-tab', 'sync');    // the program sends an event
//   await load(page, { hash: '', answers });   // the same page again, a fresh document and stub
//   const h = await openHarness(browser, server); // a blank page; window.harness = tests/ui/harness.js
//
// The stub answers a command from its table: { value } resolves with the value,
// { error } rejects with the error (a raw string, as the real bridge does).
// { queue: [a1, a2, …] } answers successive calls in turn ('default' for the
// stub's own answer). Commands missing from the table answer null, except the
// event plug-in's listen and unlisten, which the stub serves like the program:
// it keeps the subscriptions and emit() delivers to them. A held command waits
// until the test releases it, which lets a test order answers or freeze time
// in between; releaseNewest answers the latest held call before the earlier
// ones, as a large answer that is fetched separately settles after a later
// small one.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const uiDir = fileURLToPath(new URL('.', import.meta.url));
export const repoDir = join(uiDir, '..', '..');
export const webDir = join(repoDir, 'web');
export const distDir = join(webDir, 'dist');

const requireFromWeb = createRequire(join(webDir, 'package.json'));
const { chromium } = requireFromWeb('playwright-core');

export const CHROMIUM = process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium';

// ---------------------------------------------------------------- browser

export async function launchBrowser() {
  // launch() starts every browser with a fresh, empty --user-data-dir of its own.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
    ],
  });
}

// ---------------------------------------------------------------- server

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// The harness page loads the style sheet and nothing else; tests import
// /harness.js into it to reach the page modules one by one.
const HARNESS_HTML = `<!doctype html>
<html lang="zh-CN"><head><meta charset="UTF-8"><link rel="stylesheet" href="/assets/index.css"></head>
<body><div id="app"></div></body></html>`;

async function bundleHarness() {
  const esbuild = requireFromWeb('esbuild');
  const { bundleOptions, readAppVersion } = await import(join(webDir, 'esbuild.config.mjs'));
  const out = await esbuild.build({
    ...bundleOptions(readAppVersion()),
    entryPoints: [join(uiDir, 'harness.js')],
    nodePaths: [join(webDir, 'node_modules')],
    write: false,
  });
  return out.outputFiles[0].text;
}

// Reads web/dist into memory once, so that a rebuild running beside the tests
// (the program's build also runs `npm run build`) cannot pull files from under
// a test.
function snapshotDist() {
  if (!existsSync(join(distDir, 'index.html'))) {
    throw new Error('web/dist is missing: run `npm run build` in web/ first');
  }
  const files = new Map();
  const walk = (dir, prefix) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(dir, entry.name), `${prefix}${entry.name}/`);
      else files.set(`${prefix}${entry.name}`, readFileSync(join(dir, entry.name)));
    }
  };
  walk(distDir, '/');
  return files;
}

// Serves web/dist on 127.0.0.1 (an unknown path gets index.html, as the
// program's file service does), plus /harness.html and /harness.js.
export async function startServer() {
  const files = snapshotDist();
  let harness = null;
  const server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      if (path === '/harness.html') return send(res, 200, TYPES['.html'], HARNESS_HTML);
      if (path === '/harness.js') {
        harness ??= bundleHarness();
        return send(res, 200, TYPES['.js'], await harness);
      }
      const name = files.has(path) ? path : '/index.html';
      send(res, 200, TYPES[extname(name)] ?? 'application/octet-stream', files.get(name));
    } catch (e) {
      send(res, 500, 'text/plain', String(e));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function send(res, status, type, body) {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
  res.end(body);
}

// ---------------------------------------------------------------- bridge stub

// Runs in the page before any of its scripts. Defines window.__QUORVEL__ as the
// shell would, and window.__stub for the test to steer it.
function installBridgeStub(config) {
  if (config.noBridge) return;
  const answers = new Map(Object.entries(config.answers || {}));
  const holding = new Set(config.hold || []);
  const held = [];
  const calls = [];
  const callbacks = new Map();
  const subscriptions = [];
  let nextCallback = 1;
  let nextEventId = 1;

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function answer(cmd, args) {
    let a = answers.get(cmd);
    if (a && Array.isArray(a.queue)) a = a.queue.shift();
    if (a && a !== 'default') return a;
    if (cmd === 'plugin:event|listen') {
      const eventId = nextEventId++;
      subscriptions.push({ event: args.event, handler: args.handler, eventId });
      return { value: eventId };
    }
    if (cmd === 'plugin:event|unlisten') {
      const i = subscriptions.findIndex((s) => s.event === args.event && s.eventId === args.eventId);
      if (i >= 0) subscriptions.splice(i, 1);
      return { value: null };
    }
    return { value: null };
  }

  function settle(entry) {
    const a = answer(entry.cmd, entry.args);
    if (a && 'error' in a) entry.reject(clone(a.error));
    else entry.resolve(clone(a ? a.value : null));
  }

  const bridge = {
    invoke(cmd, args) {
      // What travels is JSON, so record the arguments as the program would see them.
      const wire = args === undefined ? undefined : clone(args);
      calls.push({ cmd, args: wire, json: JSON.stringify(args) });
      return new Promise((resolve, reject) => {
        const entry = { cmd, args: wire, resolve, reject };
        if (holding.has(cmd)) held.push(entry);
        else settle(entry);
      });
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    deliver(id, record) {
      const fn = callbacks.get(id);
      if (fn) fn(record);
    },
  };
  Object.defineProperty(window, '__QUORVEL__', { value: Object.freeze(bridge) });

  window.__stub = {
    calls,
    subscriptions,
    callbackCount: () => callbacks.size,
    setAnswer(cmd, a) {
      if (a === undefined) answers.delete(cmd);
      else answers.set(cmd, a);
    },
    hold(cmd) {
      holding.add(cmd);
    },
    // Answers the held calls of `cmd` (all of them, oldest first) with the
    // current table and stops holding it.
    release(cmd) {
      holding.delete(cmd);
      for (let i = 0; i < held.length; ) {
        if (held[i].cmd === cmd) settle(held.splice(i, 1)[0]);
        else i++;
      }
    },
    // Answers only the newest held call of `cmd` and keeps holding the rest,
    // so that a later call can be answered before an earlier one.
    releaseNewest(cmd) {
      for (let i = held.length - 1; i >= 0; i--) {
        if (held[i].cmd === cmd) {
          settle(held.splice(i, 1)[0]);
          return;
        }
      }
    },
    heldCount: (cmd) => held.filter((e) => e.cmd === cmd).length,
    emit(event, payload) {
      for (const s of subscriptions.filter((x) => x.event === event)) {
        bridge.deliver(s.handler, { event, id: s.eventId, payload: payload === undefined ? null : payload });
      }
    },
  };
}

// Keeps every notice the page shows in window.__toasts ("text" or
// "err: text"), so that a test can see notices that the clock has already
// taken away again.
function recordToasts() {
  window.__toasts = [];
  let last = null;
  new MutationObserver(() => {
    const el = document.querySelector('.toast-wrap > .toast');
    const now = el ? `${el.classList.contains('err') ? 'err: ' : ''}${el.textContent}` : null;
    if (now !== null && now !== last) window.__toasts.push(now);
    last = now;
  }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
}

// The notices shown since the last call (see recordToasts).
export const toasts = (page) => page.evaluate(() => window.__toasts.splice(0));

// Opens a page with the stub in place and loads it (see load). Extra options:
// clock (install the fake clock before loading, at this time), recordToasts
// (keep every notice each document shows, for toasts) and viewport.
export async function openPage(browser, server, opts = {}) {
  const context = await browser.newContext({ viewport: opts.viewport ?? { width: 760, height: 520 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  page.server = server;
  // The stub's table travels in the address's query, which the pages ignore,
  // so one page can be loaded again and again with different tables.
  await page.addInitScript({
    content: `(${installBridgeStub})(JSON.parse(new URLSearchParams(location.search).get('stub') || '{}'));`,
  });
  if (opts.recordToasts) await page.addInitScript({ content: `(${recordToasts})();` });
  if (opts.clock !== undefined) await page.clock.install({ time: opts.clock });
  await load(page, opts);
  return page;
}

let loads = 0;

// Loads the page afresh (a new document, a new stub). Options: path ('/' or
// '/harness.html'), hash, answers, hold (command names), colorScheme, and
// noBridge (load without any bridge object).
export async function load(page, opts = {}) {
  await page.emulateMedia({ colorScheme: opts.colorScheme ?? 'dark' });
  const config = { answers: opts.answers ?? {}, hold: opts.hold ?? [], noBridge: Boolean(opts.noBridge) };
  const stub = encodeURIComponent(JSON.stringify(config));
  const response = await page.goto(`${page.server.origin}${opts.path ?? '/'}?n=${++loads}&stub=${stub}${opts.hash ?? ''}`);
  if (!response || response.status() !== 200) {
    throw new Error(`loading the page failed: ${response ? `${response.status()} ${await response.text()}` : 'no response'}`);
  }
}

export async function closePage(page) {
  await page.context().close();
}

// Loads the harness page and its module; returns the page. In page.evaluate the
// module is reachable as `window.harness`.
export async function openHarness(browser, server, opts = {}) {
  const page = await openPage(browser, server, { ...opts, path: '/harness.html' });
  await importHarness(page);
  return page;
}

export async function loadHarness(page, opts = {}) {
  await load(page, { ...opts, path: '/harness.html' });
  await importHarness(page);
}

function importHarness(page) {
  return page.evaluate(async () => {
    window.harness = await import('/harness.js');
  });
}

export const stubCalls = (page) => page.evaluate(() => window.__stub.calls.map(({ cmd, args, json }) => ({ cmd, args, json })));
export const commandsCalled = async (page) => (await stubCalls(page)).map((c) => c.cmd);
export const subscriptions = (page) => page.evaluate(() => window.__stub.subscriptions.map((s) => ({ ...s })));
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__stub.emit(e, p), [event, payload]);
export const setAnswer = (page, cmd, a) => page.evaluate(([c, x]) => window.__stub.setAnswer(c, x), [cmd, a]);
export const hold = (page, cmd) => page.evaluate((c) => window.__stub.hold(c), cmd);
export const release = (page, cmd) => page.evaluate((c) => window.__stub.release(c), cmd);
export const releaseNewest = (page, cmd) => page.evaluate((c) => window.__stub.releaseNewest(c), cmd);

// Waits until `fn` (run in the page) returns something truthy; returns it. On
// a time-out the error tells what the page looked like.
export async function until(page, fn, arg) {
  try {
    const handle = await page.waitForFunction(fn, arg, { timeout: 10_000, polling: 20 });
    return await handle.jsonValue();
  } catch (e) {
    const state = await page
      .evaluate(() => ({
        url: location.href.replace(/stub=[^#]*/, 'stub=…'),
        bridge: typeof window.__QUORVEL__,
        calls: window.__stub?.calls.map((c) => c.cmd),
        theme: document.documentElement.getAttribute('data-theme'),
        app: document.getElementById('app')?.innerHTML.slice(0, 300) ?? null,
        html: document.documentElement.outerHTML.slice(0, 600),
      }))
      .catch((x) => String(x));
    e.message += `\npage: ${JSON.stringify(state)}\npage errors: ${JSON.stringify(page.errors ?? [])}`;
    throw e;
  }
}

// Waits until the stub has seen at least `n` calls of `cmd`.
export function untilCalled(page, cmd, n = 1) {
  return until(page, ([c, k]) => window.__stub.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
}

// ---------------------------------------------------------------- files

// Where screenshots go; QUORVEL_UI_SHOTS overrides.
export function shotsDir() {
  return process.env.QUORVEL_UI_SHOTS || join(tmpdir(), 'quorvel-ui-shots');
}

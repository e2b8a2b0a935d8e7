// Shared pieces of the panel tests: a realistic stubbed history, a panel page
// opened in a fixed time zone with the fake clock paused at a known instant,
// and readers that turn the panel on screen into plain values.
import { deflateSync } from 'node:zlib';
import { emit, load, openPage, setAnswer, until, untilCalled } from './helpers.mjs';

export { toasts } from './helpers.mjs';

// Every panel test runs in this zone, with "now" at NOW.
export const TZ = 'Asia/Shanghai';
export const NOW = Date.parse('2026-03-12T10:30:00+08:00');
export const MIN = 60_000;
export const HOUR = 3_600_000;
export const PANEL_EVENTS = ['panel-shown', 'panel-hidden', 'clip-added', 'settings-changed', 'sync-clip'];

// ---------------------------------------------------------------- records

let nextId = 100;

export function clip(fields = {}) {
  const id = fields.id ?? nextId++;
  const kind = fields.kind ?? 'text';
  const text = fields.text ?? '';
  return {
    id,
    kind,
    preview: fields.preview ?? text.replace(/\s+/g, ' '),
    text,
    html: '',
    files: [],
    imageUrl: '',
    thumbUrl: '',
    width: 0,
    height: 0,
    bytes: text.length,
    pinned: false,
    createdAt: NOW - 5 * MIN,
    deviceName: '本机',
    encrypted: false,
    isImage: kind === 'image',
    ...fields,
  };
}

export function snippet(fields = {}) {
  return { id: fields.id ?? nextId++, abbr: 'x', title: '', content: '', usedCount: 0, updatedAt: NOW - HOUR, ...fields };
}

export const settings = ({ theme = 'dark', pasteOnEnter = true, snippetsOn = true } = {}) => ({
  general: { hotkey: 'Ctrl+Shift+V', autoStart: true, maxItems: 200, theme, pasteOnEnter, hideOnBlur: true, ignoreSensitive: true },
  sync: { enabled: false, port: 47421, token: '', deviceName: '本机', peers: [], syncImages: true, maxImageKb: 8192 },
  vault: { salt: '', verifier: '' },
  snippets: { enabled: snippetsOn },
});

export const syncStatus = (fields = {}) => ({ deviceName: '本机', enabled: false, listening: false, ...fields });

// Serves a picture for the screenshots under the page's own origin (which
// its policy admits for images) and returns its address.
export async function servePicture(page, name, w, h) {
  const png = gradientPng(w, h);
  await page.route(`**/pictures/${name}`, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: png }));
  return `${page.server.origin}/pictures/${name}`;
}

// A PNG of a soft two-colour gradient.
export function gradientPng(w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = y * (w * 3 + 1) + 1 + x * 3;
      const t = x / w;
      const u = y / h;
      raw[o] = Math.round(40 + 180 * t);
      raw[o + 1] = Math.round(90 + 100 * u);
      raw[o + 2] = Math.round(200 - 120 * t * u);
    }
  }
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return png;
}

// A history as a user would have it: pinned items first, then the recent ones
// newest first, as list_clips answers.
export function realisticHistory({ imageUrl = '', thumbUrl = '' } = {}) {
  const H = 'a'.repeat(64);
  return [
    clip({
      id: 1,
      text: '会议纪要：周三下午三点在三楼会议室讨论第二季度规划，请各组提前准备好进度汇报。',
      pinned: true,
      createdAt: NOW - 16 * HOUR,
    }),
    clip({ id: 2, text: 'ssh deploy@10.0.8.21 -p 2222', pinned: true, createdAt: NOW - 3 * 24 * HOUR }),
    clip({ id: 3, text: 'git pull --rebase origin main && npm run build', createdAt: NOW - 30_000 }),
    clip({
      id: 4,
      kind: 'image',
      preview: '图片',
      imageUrl: imageUrl || `quorvel://localhost/${H}.png`,
      thumbUrl: thumbUrl || `quorvel://localhost/t_${H}.png`,
      width: 1920,
      height: 1080,
      bytes: 245_760,
      createdAt: NOW - 4 * MIN,
    }),
    clip({
      id: 5,
      kind: 'files',
      preview: '季度报告.xlsx、logo.svg',
      text: '季度报告.xlsx\nlogo.svg',
      files: ['C:\\Users\\lin\\Documents\\季度报告.xlsx', 'C:\\Users\\lin\\Pictures\\logo.svg'],
      createdAt: NOW - 25 * MIN,
    }),
    clip({ id: 6, preview: '加密片段', text: 'AAECAwQFBgcICQoLDA0ODw==', encrypted: true, createdAt: NOW - 2 * HOUR }),
    clip({
      id: 7,
      text: 'The quick brown fox & the lazy dog',
      html: '<style>p{color:red}</style><p>The quick brown fox &amp; the <b>lazy</b> dog</p>',
      createdAt: NOW - 5 * HOUR,
      deviceName: '书房电脑',
    }),
    clip({
      id: 8,
      text: 'Please review the attached proposal before Friday.\nThanks!',
      createdAt: NOW - 26 * HOUR,
      deviceName: 'MacBook-Air',
    }),
  ];
}

export const realisticSnippets = () => [
  snippet({ id: 1, abbr: 'addr', title: '公司地址', content: '上海市浦东新区世纪大道 100 号 20 楼', usedCount: 12 }),
  snippet({ id: 2, abbr: 'sig', title: '', content: 'Best regards,\nLin Wei', usedCount: 3 }),
];

// ---------------------------------------------------------------- page

// The table a panel is loaded with; any entry can be replaced through opts.
export function panelAnswers(opts = {}) {
  return {
    get_settings: { value: opts.settings ?? settings() },
    sync_status: { value: opts.sync ?? syncStatus() },
    vault_status: { value: opts.vault ?? { configured: true, unlocked: false } },
    list_clips: { value: opts.clips ?? [] },
    list_snippets: { value: opts.snippets ?? [] },
    ...opts.answers,
  };
}

// Opens the panel in the fixed zone, waits until it has subscribed and added
// its key handler, then pauses the fake clock at NOW and draws once more so
// that every relative time is counted from NOW.
export async function openPanel(browser, server, opts = {}) {
  const zoned = { newContext: (o) => browser.newContext({ ...o, timezoneId: TZ }) };
  const page = await openPage(zoned, server, {
    recordToasts: true,
    clock: NOW - MIN,
    viewport: opts.viewport ?? { width: 760, height: 520 },
    colorScheme: opts.colorScheme,
    answers: panelAnswers(opts),
  });
  await panelReady(page);
  await page.clock.pauseAt(NOW);
  await redraw(page);
  return page;
}

// Loads the panel again in the same page with another table.
export async function reloadPanel(page, opts = {}) {
  await page.clock.resume();
  await load(page, { answers: panelAnswers(opts), colorScheme: opts.colorScheme });
  await panelReady(page);
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await redraw(page);
}

export function panelReady(page) {
  // The key handler goes in within the same turn as the last subscription.
  return until(page, (n) => window.__stub.subscriptions.length === n && document.querySelector('.panel .list'), PANEL_EVENTS.length);
}

// Makes the panel reload its list and waits until it has drawn the answer.
export async function redraw(page) {
  const n = await listCalls(page);
  await emit(page, 'clip-added', 1);
  await untilCalled(page, 'list_clips', n + 1);
  await settle(page);
}

// Lets the answers already given reach the screen (microtasks and one render).
export const settle = (page) => page.evaluate(() => new Promise((resolve) => queueMicrotask(() => Promise.resolve().then(resolve))));

export const listCalls = (page) => page.evaluate(() => window.__stub.calls.filter((c) => c.cmd === 'list_clips').length);

// Commands called after the first `from` calls, without the event plug-in's.
export async function callsSince(page, from) {
  const calls = await page.evaluate(() => window.__stub.calls.map(({ cmd, args }) => ({ cmd, args })));
  return calls.slice(from).filter((c) => !c.cmd.startsWith('plugin:event|'));
}

export const callCount = (page) => page.evaluate(() => window.__stub.calls.length);

export const answer = setAnswer;

// ---------------------------------------------------------------- readers

// The list as shown: group labels and rows in screen order.
export function readList(page) {
  return page.evaluate(() => {
    const list = document.querySelector('.list');
    const out = { empty: null, items: [] };
    const empty = list.querySelector('.empty');
    if (empty) out.empty = [empty.firstChild.textContent, empty.querySelector('span').textContent];
    for (const el of list.children) {
      if (el.classList.contains('group-label')) {
        out.items.push(`# ${el.firstChild.textContent} ${el.lastChild.textContent}`);
      } else if (el.classList.contains('row')) {
        out.items.push(`${el.classList.contains('sel') ? '>' : ' '} ${el.querySelector('.row-title').textContent}`);
      }
    }
    return out;
  });
}

export const selectedTitle = (page) =>
  page.evaluate(() => document.querySelector('.list .row.sel .row-title')?.textContent ?? null);

export function readToast(page) {
  return page.evaluate(() => {
    const el = document.querySelector('.toast-wrap > .toast');
    return el ? { text: el.textContent, err: el.classList.contains('err') } : null;
  });
}

export function readPreview(page) {
  return page.evaluate(() => {
    const pane = document.querySelector('.preview');
    const body = pane.querySelector('.preview-body');
    const text = body.querySelector('.preview-text');
    return {
      pill: pane.querySelector('.preview-head .pill')?.textContent ?? null,
      pillWarn: pane.querySelector('.preview-head .pill')?.classList.contains('warn') ?? false,
      text: text ? text.textContent : null,
      mono: text ? text.classList.contains('mono') : null,
      empty: body.querySelector('.preview-empty')?.textContent ?? null,
      buttons: [...pane.querySelectorAll('.preview-foot button')].map((b) => `${b.textContent}${b.disabled ? ' (disabled)' : ''}`),
    };
  });
}

// Presses a key (Playwright's names: 'Control+1', 'Shift+Enter').
export async function press(page, key) {
  await page.keyboard.press(key);
  await settle(page);
}

// Sends a keydown from script, with fields a real keyboard cannot be asked
// for (isComposing, keyCode 229); returns whether the page prevented it.
export function dispatchKey(page, init) {
  return page.evaluate((i) => {
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...i });
    if (i.keyCode !== undefined) Object.defineProperty(e, 'keyCode', { get: () => i.keyCode });
    const target = document.activeElement ?? document.body;
    return !target.dispatchEvent(e);
  }, init);
}

// Every row in screen order with what it shows.
export function readRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.list .row')].map((r) => {
      const thumb = r.querySelector('.thumb');
      const img = thumb.querySelector('img');
      const buttons = [...r.querySelectorAll('.row-actions button')];
      return {
        title: r.querySelector('.row-title').textContent,
        sel: r.classList.contains('sel'),
        icon: img ? `img ${img.getAttribute('src')}` : thumb.querySelector('svg')?.dataset.icon,
        meta: [...r.querySelector('.row-meta').children].map((c) =>
          c.classList.contains('dot') ? '·' : `${c.className ? `[${c.className}] ` : ''}${c.textContent}`,
        ),
        buttons: buttons.map((b) => `${b.className} ${b.title} ${b.querySelector('svg').dataset.icon}`),
      };
    }),
  );
}

// Selects the row whose title is `title` by a click.
export async function clickRow(page, title) {
  await page.locator('.list .row', { has: page.locator('.row-title', { hasText: title }) }).first().click();
  await settle(page);
}

// Types into the search field and lets the search timer run out.
export async function search(page, text) {
  await page.locator('.search-box input').fill(text);
  await page.clock.runFor(110);
  await settle(page);
}

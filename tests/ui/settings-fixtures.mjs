// Realistic answers of the program for the settings view, and small helpers
// that the settings tests share: opening the view with its first load done,
// reading the notice, and the calls made since a mark.
import { openPage, stubCalls, until } from './helpers.mjs';

export const T0 = Date.parse('2026-03-02T09:30:00Z');

export const SETTINGS = {
  general: {
    hotkey: 'Ctrl+Shift+V',
    autoStart: true,
    maxItems: 200,
    theme: 'dark',
    pasteOnEnter: true,
    hideOnBlur: true,
    ignoreSensitive: true,
  },
  sync: {
    enabled: true,
    port: 47421,
    token: 'q3Zk9_xYb2LmNp0a',
    deviceName: '工作站-A',
    peers: [
      { id: '192.168.1.20:47421', name: '书房电脑', host: '192.168.1.20', port: 47421, enabled: true, lastOkMs: T0 - 8000 },
      { id: '192.168.1.31:47421', name: '会议室笔记本', host: '192.168.1.31', port: 47421, enabled: false, lastOkMs: 0 },
    ],
    syncImages: true,
    maxImageKb: 8192,
  },
  vault: { salt: 'c2FsdHNhbHRzYWx0c2FsdA==', verifier: 'dmVyaWZpZXI=' },
  snippets: { enabled: true },
};

export const STATUS = {
  deviceName: '工作站-A',
  enabled: true,
  lastInMs: T0 - 60000,
  listening: true,
  pairing: [
    { ip: '10.0.0.7', text: 'quorvel://10.0.0.7:47421/q3Zk9_xYb2LmNp0a' },
    { ip: '192.168.1.5', text: 'quorvel://192.168.1.5:47421/q3Zk9_xYb2LmNp0a' },
  ],
  peers: [
    { enabled: true, host: '192.168.1.20', id: '192.168.1.20:47421', lastOkMs: T0 - 8000, name: '书房电脑', online: true, port: 47421 },
    { enabled: false, host: '192.168.1.31', id: '192.168.1.31:47421', lastOkMs: 0, name: '会议室笔记本', online: false, port: 47421 },
  ],
  port: 47421,
  tokenSet: true,
};

export const VAULT = {
  none: { configured: false, unlocked: false },
  locked: { configured: true, unlocked: false },
  unlocked: { configured: true, unlocked: true },
};

export const APP_INFO = {
  dataDir: 'C:\\Users\\lin\\AppData\\Roaming\\com.ravisk.quorvel\\store',
  portable: false,
  version: '1.0.14',
};

export const STATS = { imageBytes: 1572864, maxItems: 200, pinned: 3, total: 128 };

export const SNIPPETS = [
  { id: 7, abbr: 'addr', title: '公司地址', content: '上海市浦东新区张江路 88 号 6 楼 601 室，邮编 201203', usedCount: 12, updatedAt: T0 - 86400000 },
  { id: 3, abbr: 'gh', title: 'Git 提交', content: 'git commit -m "feat: xxx" && git push origin main', usedCount: 5, updatedAt: T0 - 3600000 },
  { id: 9, abbr: 'sig', title: '', content: '此致\n敬礼\n—— 林', usedCount: 0, updatedAt: T0 - 60000 },
];

export const LIBRARY = {
  items: [
    { abbr: 'vpn', content: '请先连接公司 VPN 后再访问内网系统。', title: 'VPN 提示' },
    { abbr: 'ticket', content: '您好，您的工单已受理，我们将在 2 小时内回复。', title: '工单回复' },
  ],
  updatedAt: T0 - 2 * 86400000,
  version: '2.1',
};

// The seven loads of the view, in their order.
export const LOADS = ['get_settings', 'sync_status', 'vault_status', 'get_app_info', 'get_stats', 'list_snippets', 'get_enterprise_lib'];

export function answersFor(over = {}) {
  return {
    get_settings: { value: SETTINGS },
    sync_status: { value: STATUS },
    vault_status: { value: VAULT.locked },
    get_app_info: { value: APP_INFO },
    get_stats: { value: STATS },
    list_snippets: { value: SNIPPETS },
    get_enterprise_lib: { value: LIBRARY },
    ...over,
  };
}

// The view has finished its first load once it has subscribed to switch-tab.
export const ready = (page) => until(page, () => window.__stub.subscriptions.some((s) => s.event === 'switch-tab'));

// Opens the settings window's page on `tab` with the answers above (changed
// by `answers`), under the fake clock, and waits for the first load.
export async function openSettings(browser, server, { tab = '', answers = {}, ...opts } = {}) {
  const page = await openPage(browser, server, {
    hash: tab ? `#settings/${tab}` : '#settings',
    answers: answersFor(answers),
    clock: T0,
    viewport: { width: 900, height: 640 },
    ...opts,
  });
  await ready(page);
  return page;
}

export async function toast(page) {
  return page.evaluate(() => {
    const el = document.querySelector('.toast-wrap > .toast');
    return el ? { text: el.textContent, err: el.classList.contains('err') } : null;
  });
}

// Waits for a notice with this text (and style) and returns it.
export function untilToast(page, text, err = false) {
  return until(
    page,
    ([t, e]) => {
      const el = document.querySelector('.toast-wrap > .toast');
      return el && el.textContent === t && el.classList.contains('err') === e && { text: t, err: e };
    },
    [text, err],
  );
}

// Hides the shown notice by letting its time pass on the fake clock.
export const clearToast = (page) => page.clock.runFor(2200);

export const mark = async (page) => (await stubCalls(page)).length;
export const callsSince = async (page, n) => (await stubCalls(page)).slice(n).map(({ cmd, args }) => ({ cmd, args }));
export const commandsSince = async (page, n) => (await callsSince(page, n)).map((c) => c.cmd);

// Lets everything that the last user action started with immediate answers
// finish: the stub answers at once, so the action's awaits all run as
// microtasks before the next task of the page.
export const settle = (page) => page.evaluate(() => new Promise((r) => queueMicrotask(r)));

// Answers the next confirmation prompts: 'Ok' or 'Cancel'.
export const confirmAnswer = (answer) => ({ 'plugin:dialog|message': { value: answer } });

// The page shell as the windows load it: which view an address shows, what a
// hash change mounts and releases, the theme each view applies, the notices
// and the window-drag region.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  closePage,
  commandsCalled,
  emit,
  launchBrowser,
  load,
  openPage,
  release,
  setAnswer,
  startServer,
  stubCalls,
  subscriptions,
  until,
  untilCalled,
} from './helpers.mjs';

let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  server = await startServer();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const PANEL_EVENTS = ['panel-shown', 'panel-hidden', 'clip-added', 'settings-changed', 'sync-clip'];
const settingsWithTheme = (theme) => ({ general: { theme }, sync: {}, vault: {}, snippets: { enabled: true } });

// Sets the hash and returns once the page has handled the change and rendered.
function changeHash(page, hash) {
  return page.evaluate(
    (h) =>
      new Promise((resolve) => {
        addEventListener('hashchange', () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve))), {
          once: true,
        });
        location.hash = h;
      }),
    hash,
  );
}

// Which view is mounted, and once its subscriptions are in place.
async function viewReady(page) {
  return until(page, () => {
    const subs = window.__stub.subscriptions.length;
    if (document.querySelector('.panel') && subs === 5) return 'panel' // the panel's five events;
    if (document.querySelector('.settings') && subs === 1) return 'settings';
    return false;
  });
}

describe('view choice', () => {
  const cases = [
    { hash: '', view: 'panel' },
    { hash: '#', view: 'panel' },
    { hash: '#panel', view: 'panel' },
    { hash: '#Settings', view: 'panel' },
    { hash: '#/settings', view: 'panel' },
    { hash: '#settings', view: 'settings', tab: '通用' },
    { hash: '#settingsX', view: 'settings', tab: '通用' },
    { hash: '#settings/', view: 'settings', tab: '通用' },
    { hash: '#settings/vault', view: 'settings', tab: '片段加密' },
    { hash: '#settings/about', view: 'settings', tab: '关于' },
    // enterprise is a tab, but not one to open the view on
    { hash: '#settings/enterprise', view: 'settings', tab: '通用' },
    { hash: '#settings/nope', view: 'settings', tab: '通用' },
  ];

  test('the address fragment picks the view and the initial tab', async () => {
    const page = await openPage(browser, server);
    try {
      for (const c of cases) {
        await load(page, { hash: c.hash });
        assert.equal(await viewReady(page), c.view, `hash ${JSON.stringify(c.hash)}`);
        assert.equal(await page.locator('#app > *').count(), 1, 'exactly one view');
        if (c.tab) assert.equal(await page.locator('.nav-item.on').textContent(), c.tab, `hash ${c.hash}`);
      }
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });

  test('hash changes swap the views, releasing what the old view held', async () => {
    const page = await openPage(browser, server);
    try {
      assert.equal(await viewReady(page), 'panel');
      const panelSubs = await subscriptions(page);
      assert.deepEqual(panelSubs.map((s) => s.event).sort(), [...PANEL_EVENTS].sort());

      // Panel -> settings: the four panel subscriptions are released, a fresh
      // settings view loads and subscribes to switch-tab.
      const before = (await stubCalls(page)).length;
      await page.evaluate(() => (location.hash = '#settings'));
      assert.equal(await viewReady(page), 'settings');
      const calls = (await stubCalls(page)).slice(before);
      const unlistens = calls.filter((c) => c.cmd === 'plugin:event|unlisten').map((c) => c.args);
      assert.deepEqual(
        unlistens.sort((a, b) => a.eventId - b.eventId),
        panelSubs.map((s) => ({ event: s.event, eventId: s.eventId })).sort((a, b) => a.eventId - b.eventId),
      );
      // The settings view's first load ends with its one subscription.
      const settingsCalls = calls.filter((c) => c.cmd !== 'plugin:event|unlisten').map((c) => c.cmd);
      assert.deepEqual(settingsCalls.slice(-1), ['plugin:event|listen']);
      assert.equal(settingsCalls.filter((c) => c === 'plugin:event|listen').length, 1);
      assert.deepEqual((await subscriptions(page)).map((s) => s.event), ['switch-tab']);

      // Another #settings address keeps the same view instance.
      await page.evaluate(() => (document.querySelector('.settings').dataset.probe = 'same'));
      const quiet = (await stubCalls(page)).length;
      for (const hash of ['#settings/sync', '#settingsfoo']) await changeHash(page, hash);
      assert.equal(await page.locator('.settings[data-probe="same"]').count(), 1);

      // Back to the panel: only switch-tab is released, and one fresh panel
      // loads and subscribes (a remount above would show up here too).
      await page.evaluate(() => (location.hash = ''));
      assert.equal(await viewReady(page), 'panel');
      const back = (await stubCalls(page)).slice(quiet).map((c) => `${c.cmd} ${c.args.event ?? ''}`.trim());
      assert.deepEqual(back.slice(0, 1), ['plugin:event|unlisten switch-tab']);
      assert.deepEqual(
        back.filter((c) => c.startsWith('plugin:event|listen')).sort(),
        PANEL_EVENTS.map((e) => `plugin:event|listen ${e}`).sort(),
      );
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });

  test('switch-tab moves the settings view to a named tab and ignores anything else', async () => {
    const page = await openPage(browser, server, { hash: '#settings' });
    try {
      await viewReady(page);
      const steps = [
        ['enterprise', '企业片段库'],
        ['sync', '跨设备同步'],
        ['', '跨设备同步'],
        ['nonsense', '跨设备同步'],
        [null, '跨设备同步'],
        [{ tab: 'about' }, '跨设备同步'],
        ['about', '关于'],
      ];
      for (const [payload, label] of steps) {
        await emit(page, 'switch-tab', payload);
        assert.equal(await page.locator('.nav-item.on').textContent(), label, `payload ${JSON.stringify(payload)}`);
      }
      assert.equal(await page.locator('.main-head h2').textContent(), '关于 Quorvel');
    } finally {
      await closePage(page);
    }
  });

  test('"关闭" in the settings window closes the window', async () => {
    const page = await openPage(browser, server, { hash: '#settings' });
    try {
      await viewReady(page);
      await page.getByRole('button', { name: '关闭' }).click();
      await untilCalled(page, 'close_settings');
      assert.deepEqual((await stubCalls(page)).at(-1), { cmd: 'close_settings', args: {}, json: '{}' });
    } finally {
      await closePage(page);
    }
  });
});

describe('theme', () => {
  // theme in the settings (undefined = get_settings answers null), the system
  // preference, and the attribute both views must set.
  const cases = [
    { theme: undefined, scheme: 'light', want: 'dark' },
    { theme: null, scheme: 'light', want: 'dark' },
    { theme: 'auto', scheme: 'light', want: 'light' },
    { theme: 'auto', scheme: 'dark', want: 'dark' },
    { theme: 'light', scheme: 'dark', want: 'light' },
    { theme: 'light', scheme: 'light', want: 'light' },
    { theme: 'dark', scheme: 'light', want: 'dark' },
    { theme: 'Light', scheme: 'light', want: 'dark' },
    { theme: 'solarized', scheme: 'light', want: 'dark' },
  ];

  for (const hash of ['', '#settings']) {
    test(`the ${hash ? 'settings view' : 'panel'} applies the theme of its settings on load`, async () => {
      const page = await openPage(browser, server, { hash });
      try {
        for (const c of cases) {
          const answers = { get_settings: { value: c.theme === undefined ? null : settingsWithTheme(c.theme) } };
          await load(page, { hash, answers, colorScheme: c.scheme });
          const got = await until(page, () => document.documentElement.getAttribute('data-theme'));
          assert.equal(got, c.want, `${JSON.stringify(c.theme)} under a ${c.scheme} system`);
        }
      } finally {
        await closePage(page);
      }
    });
  }

  test('the panel reads the system preference again on every reload, not in between', async () => {
    const page = await openPage(browser, server, {
      answers: { get_settings: { value: settingsWithTheme('auto') } },
      colorScheme: 'dark',
    });
    try {
      await viewReady(page);
      const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
      assert.equal(await theme(), 'dark');
      await page.emulateMedia({ colorScheme: 'light' });
      assert.equal(await theme(), 'dark', 'a system change alone restyles nothing');
      for (const [event, scheme, want] of [
        ['panel-shown', 'light', 'light'],
        ['settings-changed', 'dark', 'dark'],
      ]) {
        await page.emulateMedia({ colorScheme: scheme });
        await emit(page, event, null);
        assert.equal(await until(page, (w) => document.documentElement.getAttribute('data-theme') === w && w, want), want);
      }
    } finally {
      await closePage(page);
    }
  });
});

describe('notices', () => {
  const T0 = Date.parse('2026-03-01T09:00:00Z');

  async function toast(page) {
    return page.evaluate(() => {
      const el = document.querySelector('.toast-wrap > .toast');
      return el && { text: el.textContent, err: el.classList.contains('err'), wraps: document.querySelectorAll('.toast-wrap').length };
    });
  }

  // Loads a view whose first get_settings is held, freezes the clock, then lets
  // get_settings fail: the error notice appears at a known instant.
  async function openWithFailingLoad(hash, error) {
    const page = await openPage(browser, server, {
      hash,
      clock: T0,
      hold: ['get_settings'],
      answers: { get_settings: { error } },
    });
    await untilCalled(page, 'get_settings');
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await release(page, 'get_settings');
    return page;
  }

  for (const { hash, ms } of [
    { hash: '', ms: 1900 },
    { hash: '#settings', ms: 2200 },
  ]) {
    test(`an error notice in the ${hash ? 'settings view' : 'panel'} shows the raw text for ${ms} ms`, async () => {
      const text = '读取设置失败: disk I/O error <b>not markup</b>';
      const page = await openWithFailingLoad(hash, text);
      try {
        assert.deepEqual(await toast(page), { text, err: true, wraps: 1 });
        assert.equal(await page.locator('.toast b').count(), 0, 'the text is not parsed as HTML');
        await page.clock.runFor(ms - 1);
        assert.deepEqual(await toast(page), { text, err: true, wraps: 1 });
        await page.clock.runFor(1);
        assert.equal(await toast(page), null);
        assert.equal(await page.locator('.toast-wrap').count(), 0);
      } finally {
        await closePage(page);
      }
    });
  }

  test('a second notice replaces the first at once and gets its full time', async () => {
    const page = await openWithFailingLoad('', 'boom');
    try {
      await until(page, () => window.__stub.subscriptions.length === 5) // the panel's five events;
      assert.deepEqual(await toast(page), { text: 'boom', err: true, wraps: 1 });
      await page.clock.runFor(1000);
      await emit(page, 'sync-clip', { deviceName: '书房电脑', kind: 'text', preview: 'x' });
      assert.deepEqual(await toast(page), { text: '收到来自「书房电脑」的新片段', err: false, wraps: 1 });
      await page.clock.runFor(1899);
      assert.equal((await toast(page))?.text, '收到来自「书房电脑」的新片段', 'the first timer no longer hides it');
      await page.clock.runFor(1);
      assert.equal(await toast(page), null);

      // A sender without a name is named as the sync domain; a failed reload is
      // an error notice again, replacing a normal one.
      await emit(page, 'sync-clip', { kind: 'text', preview: 'x' });
      assert.deepEqual(await toast(page), { text: '收到来自「同步域」的新片段', err: false, wraps: 1 });
      await setAnswer(page, 'get_settings', { error: '同步失败' });
      await emit(page, 'settings-changed', null);
      await until(page, () => document.querySelector('.toast.err'));
      assert.deepEqual(await toast(page), { text: '同步失败', err: true, wraps: 1 });
      await page.clock.runFor(1900);
      assert.equal(await toast(page), null);
    } finally {
      await closePage(page);
    }
  });
});

describe('window-drag region', () => {
  test('only a left press on the panel head itself moves or maximises the window', async () => {
    const page = await openPage(browser, server);
    try {
      await viewReady(page);
      const head = await page.locator('.panel-head').boundingBox();
      // A point inside the head's own padding, not on one of its children.
      const x = head.x + head.width - 4;
      const y = head.y + 4;
      assert.ok(await page.evaluate(([px, py]) => document.elementFromPoint(px, py).classList.contains('panel-head'), [x, y]));
      const windowCalls = async () => (await commandsCalled(page)).filter((c) => c.startsWith('plugin:window|'));

      await page.locator('.search-box input').click();
      await page.locator('.brand img').click();
      await page.mouse.click(x, y, { button: 'right' });
      assert.deepEqual(await windowCalls(), []);

      await page.mouse.click(x, y);
      await page.mouse.dblclick(x, y);
      await untilCalled(page, 'plugin:window|internal_toggle_maximize');
      assert.deepEqual(await windowCalls(), [
        'plugin:window|start_dragging',
        'plugin:window|start_dragging',
        'plugin:window|internal_toggle_maximize',
      ]);
      const calls = (await stubCalls(page)).filter((c) => c.cmd.startsWith('plugin:window|'));
      assert.ok(calls.every((c) => c.json === '{}'));
    } finally {
      await closePage(page);
    }
  });

  test('the settings heading strip is not a drag region', async () => {
    const page = await openPage(browser, server, { hash: '#settings' });
    try {
      await viewReady(page);
      const box = await page.locator('.main-head').boundingBox();
      await page.mouse.dblclick(box.x + box.width / 2, box.y + 3);
      assert.deepEqual((await commandsCalled(page)).filter((c) => c.startsWith('plugin:window|')), []);
    } finally {
      await closePage(page);
    }
  });
});

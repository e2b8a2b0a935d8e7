// The settings view's frame (first load, tabs, "switch-tab", closing), the
// general tab (hotkey recorder, the history limit, saving, clearing) and the
// about tab's update check.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { readAppVersion } from '../../web/esbuild.config.mjs';
import { imageMegabytes, recordHotkey } from '../../web/src/views/settings/format.js';
import {
  closePage,
  emit,
  launchBrowser,
  load,
  openHarness,
  openPage,
  release,
  setAnswer,
  startServer,
  stubCalls,
  subscriptions,
  toasts,
  until,
  untilCalled,
} from './helpers.mjs';
import {
  APP_INFO,
  LOADS,
  SETTINGS,
  STATS,
  answersFor,
  callsSince,
  clearToast,
  commandsSince,
  confirmAnswer,
  mark,
  openSettings,
  ready,
  settle,
  toast,
  untilToast,
} from './settings-fixtures.mjs';
import { dispatchKey } from './panel-fixtures.mjs';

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

const activeTab = (page) => page.locator('.nav-item.on').textContent();
const heading = (page) => page.locator('.main-head').evaluate((el) => [el.querySelector('h2').textContent, el.querySelector('.sub').textContent]);

describe('first load', () => {
  test('seven loads one after the other, then the switch-tab subscription', async () => {
    const page = await openSettings(browser, server);
    try {
      const calls = await callsSince(page, 0);
      assert.deepEqual(
        calls.map((c) => c.cmd),
        [...LOADS, 'plugin:event|listen'],
      );
      assert.deepEqual(calls[5].args, { query: '' });
      assert.equal(calls[7].args.event, 'switch-tab');
      // What was loaded shows: the version of get_app_info, the statistics.
      await until(page, () => document.querySelector('.side .s').textContent === 'Quorvel · v1.0.14');
      assert.equal(await page.locator('.section-title .sub').textContent(), '已存 128 条 · 置顶 3 条 · 图片 1.5 MB');
      assert.equal(await page.locator('.mono-block').textContent(), APP_INFO.dataDir);
      assert.equal(await toast(page), null);
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });

  test('each request waits for the answer before it', async () => {
    const page = await openPage(browser, server, { hash: '#settings', answers: answersFor(), hold: ['get_app_info'] });
    try {
      await untilCalled(page, 'get_app_info');
      await settle(page);
      assert.deepEqual((await stubCalls(page)).map((c) => c.cmd), LOADS.slice(0, 4));
      await release(page, 'get_app_info');
      await ready(page);
      assert.deepEqual((await stubCalls(page)).map((c) => c.cmd), [...LOADS, 'plugin:event|listen']);
    } finally {
      await closePage(page);
    }
  });

  test('the first failure ends the chain and shows its text; the library may fail silently', async () => {
    const page = await openSettings(browser, server, { recordToasts: true });
    try {
      for (let i = 0; i < LOADS.length; i++) {
        const failing = LOADS[i];
        const text = `${failing} 失败: database is locked`;
        await load(page, { hash: '#settings', answers: answersFor({ [failing]: { error: text } }) });
        await ready(page);
        const cmds = (await stubCalls(page)).map((c) => c.cmd);
        assert.deepEqual(cmds, [...LOADS.slice(0, i + 1), 'plugin:event|listen'], `failing ${failing}`);
        // Every notice the load showed, also one whose time ran out already.
        assert.deepEqual(await toasts(page), failing === 'get_enterprise_lib' ? [] : [`err: ${text}`], `failing ${failing}`);
        if (failing === 'get_enterprise_lib') assert.match(await page.locator('.side .s').textContent(), /v1\.0\.14$/);
        // What loaded before the failure is shown; the rest keeps its start value.
        const general = await page.locator('.main-body').innerText();
        if (i === 0) assert.equal(general.trim(), '', 'no settings: the general tab is empty');
        else assert.match(general, /呼出快捷键/);
        if (i >= 1 && i <= 4) assert.match(general, /已存 0 条 · 置顶 0 条 · 图片 0 MB/, `failing ${failing}`);
      }
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });

  test('"switch-tab" is subscribed only after loading; an event before that is lost', async () => {
    const page = await openSettings(browser, server);
    try {
      await load(page, { hash: '#settings', answers: answersFor(), hold: ['get_enterprise_lib'] });
      await untilCalled(page, 'get_enterprise_lib');
      assert.deepEqual(await subscriptions(page), []);
      await emit(page, 'switch-tab', 'sync');
      assert.equal(await activeTab(page), '通用');
      await release(page, 'get_enterprise_lib');
      await ready(page);
      assert.equal(await activeTab(page), '通用', 'the early event is not replayed');
      await emit(page, 'switch-tab', 'enterprise');
      assert.equal(await activeTab(page), '企业片段库');
      assert.deepEqual(await heading(page), ['企业片段库', '统一下发公司话术/命令库']);
    } finally {
      await closePage(page);
    }
  });

  test('a failed first load still subscribes', async () => {
    const page = await openSettings(browser, server, { answers: { get_settings: { error: '读取设置失败' } } });
    try {
      assert.deepEqual((await subscriptions(page)).map((s) => s.event), ['switch-tab']);
      await emit(page, 'switch-tab', 'about');
      assert.equal(await activeTab(page), '关于');
    } finally {
      await closePage(page);
    }
  });
});

describe('frame', () => {
  test('navigation shows each tab with its heading; fields keep their content across switches', async () => {
    const page = await openSettings(browser, server);
    try {
      const tabs = [
        ['通用', '通用设置', '热键、启动、历史容量'],
        ['跨设备同步', '跨设备同步', 'KTZ / 局域网内直连，数据不出网'],
        ['片段加密', '片段加密', 'AES-256-GCM · 主密码只在本机'],
        ['快捷短语', '快捷短语', '输入缩写即可展开长文本'],
        ['企业片段库', '企业片段库', '统一下发公司话术/命令库'],
        ['关于', '关于 Quorvel', '版本、数据位置与隐私'],
      ];
      assert.deepEqual(await page.locator('.nav-item').allTextContents(), tabs.map((t) => t[0]));
      for (const [label, h2, sub] of tabs) {
        await page.locator('.nav-item', { hasText: label }).click();
        assert.equal(await activeTab(page), label);
        assert.deepEqual(await heading(page), [h2, sub]);
      }
      // Typed text survives a trip through other tabs; nothing is reloaded.
      const before = await mark(page);
      await page.locator('.nav-item', { hasText: '快捷短语' }).click();
      await page.getByPlaceholder('如 addr、gh、签名').fill('mail');
      await page.locator('.nav-item', { hasText: '片段加密' }).click();
      await page.getByPlaceholder('输入主密码').fill('half-typed');
      await page.locator('.nav-item', { hasText: '跨设备同步' }).click();
      await page.locator('.field', { hasText: '本机设备名' }).locator('input').fill('新名字');
      await page.locator('.nav-item', { hasText: '通用' }).click();
      await page.locator('.nav-item', { hasText: '快捷短语' }).click();
      assert.equal(await page.getByPlaceholder('如 addr、gh、签名').inputValue(), 'mail');
      await page.locator('.nav-item', { hasText: '片段加密' }).click();
      assert.equal(await page.getByPlaceholder('输入主密码').inputValue(), 'half-typed');
      await page.locator('.nav-item', { hasText: '跨设备同步' }).click();
      assert.equal(await page.locator('.field', { hasText: '本机设备名' }).locator('input').inputValue(), '新名字');
      assert.deepEqual(await commandsSince(page, before), []);
    } finally {
      await closePage(page);
    }
  });

  test('each tab opens at its top, whatever the tab before was scrolled to', async () => {
    // A short window: every tab's cards need scrolling.
    const page = await openSettings(browser, server, { viewport: { width: 900, height: 200 } });
    try {
      const body = page.locator('.main-body');
      const scrollToEnd = () =>
        body.evaluate((el) => {
          el.scrollTop = el.scrollHeight;
          return el.scrollTop;
        });
      const scrollTop = () => body.evaluate((el) => el.scrollTop);
      for (const label of ['跨设备同步', '片段加密', '快捷短语', '企业片段库', '关于', '通用']) {
        assert.ok((await scrollToEnd()) > 0, `the tab before ${label} scrolls`);
        await page.locator('.nav-item', { hasText: label }).click();
        assert.equal(await activeTab(page), label);
        assert.equal(await scrollTop(), 0, label);
      }
      // The program's "switch-tab" too.
      assert.ok((await scrollToEnd()) > 0);
      await emit(page, 'switch-tab', 'sync');
      await until(page, () => document.querySelector('.nav-item.on').textContent === '跨设备同步');
      assert.equal(await scrollTop(), 0);
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });

  test('initial tabs: five keys are accepted, anything else starts on general; "关闭" emits close only', async () => {
    const page = await openHarness(browser, server, { answers: answersFor(), clock: Date.parse('2026-03-02T09:30:00Z') });
    try {
      const cases = [
        ['general', '通用'],
        ['sync', '跨设备同步'],
        ['vault', '片段加密'],
        ['snippets', '快捷短语'],
        ['about', '关于'],
        ['enterprise', '通用'],
        ['', '通用'],
        ['Sync', '通用'],
        [undefined, '通用'],
        [null, '通用'],
      ];
      for (const [initialTab, label] of cases) {
        await page.evaluate((t) => {
          const { h, render, SettingsView } = window.harness;
          const app = document.getElementById('app');
          render(null, app);
          window.closes = 0;
          render(h(SettingsView, { initialTab: t === null ? undefined : t, onClose: () => window.closes++ }), app);
        }, initialTab === undefined ? null : initialTab);
        assert.equal(await activeTab(page), label, `initialTab ${JSON.stringify(initialTab)}`);
      }
      await until(page, () => window.__stub.subscriptions.length === 1);
      const before = await mark(page);
      await page.getByRole('button', { name: '关闭' }).click();
      assert.equal(await page.evaluate(() => window.closes), 1);
      assert.deepEqual(await commandsSince(page, before), [], 'the embedded view does not close any window');
      // Unmounting releases the subscription and the notice timer.
      await page.evaluate(() => window.harness.render(null, document.getElementById('app')));
      await until(page, () => window.__stub.subscriptions.length === 0);
    } finally {
      await closePage(page);
    }
  });

  test('every tab stays usable when the loads answer next to nothing', async () => {
    // Only a partial settings object; every other load answers null.
    const page = await openPage(browser, server, { hash: '#settings', answers: { get_settings: { value: { general: { theme: 'dark' } } } } });
    try {
      await ready(page);
      for (const label of ['通用', '跨设备同步', '片段加密', '快捷短语', '企业片段库', '关于']) {
        await page.locator('.nav-item', { hasText: label }).click();
        assert.equal(await activeTab(page), label);
      }
      await page.locator('.nav-item', { hasText: '通用' }).click();
      assert.equal(await page.locator('.section-title .sub').textContent(), '已存 0 条 · 置顶 0 条 · 图片 0 MB');
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });

  test('in the settings window "关闭" closes the window', async () => {
    const page = await openSettings(browser, server);
    try {
      await page.getByRole('button', { name: '关闭' }).click();
      await untilCalled(page, 'close_settings');
    } finally {
      await closePage(page);
    }
  });

  test('the version line falls back to the build constant until get_app_info answers', async () => {
    const page = await openSettings(browser, server, { answers: { get_app_info: { value: { ...APP_INFO, version: '9.9.9' } } } });
    try {
      assert.equal(await page.locator('.side .s').textContent(), 'Quorvel · v9.9.9');
      await load(page, { hash: '#settings/about', answers: answersFor({ get_app_info: { error: 'x' } }) });
      await ready(page);
      assert.equal(await page.locator('.side .s').textContent(), `Quorvel · v${readAppVersion()}`);
      assert.match(await page.locator('.main-body').innerText(), new RegExp(`版本 ${readAppVersion().replace(/\./g, '\\.')} · 安装版`));
    } finally {
      await closePage(page);
    }
  });
});

describe('hotkey recorder', () => {
  test('what a key press records, from the physical key', async () => {
    // [keys as Playwright presses them, hotkey afterwards (null = unchanged), notice?]
    const cases = [
      ['Control+Shift+KeyK', 'Ctrl+Shift+K', false],
      ['Control+Shift+Digit1', 'Ctrl+Shift+1', false], // the key name is "!"
      ['Shift+Alt+Digit0', 'Shift+Alt+0', false],
      ['Control+Alt+Shift+KeyV', 'Ctrl+Shift+Alt+V', false], // fixed order
      ['Meta+Shift+KeyK', 'Shift+K', false], // the Windows key is no modifier
      ['Control+Space', 'Ctrl+Space', false],
      ['Alt+ArrowUp', 'Alt+ArrowUp', false],
      ['Control+F5', 'Ctrl+F5', false],
      ['F12', 'F12', false],
      ['F5', 'F5', false],
      ['Control', null, false], // a modifier going down alone
      ['Shift', null, false],
      ['Meta', null, false],
      ['Tab', null, true],
      ['Enter', null, true],
      ['Escape', null, true],
      ['Backspace', null, true],
      ['KeyF', null, true],
      ['Meta+KeyV', null, true],
    ];
    // How WebKitGTK and older engines name the Windows key going down alone;
    // Chromium here calls it "Meta".
    const bareWindowsKeys = [
      { key: 'Super', code: 'MetaLeft', metaKey: true },
      { key: 'OS', code: 'OSLeft', metaKey: true },
      { key: 'Hyper', code: 'MetaRight' },
    ];
    const page = await openSettings(browser, server, { recordToasts: true });
    try {
      const field = page.getByPlaceholder('点击后按下组合键');
      assert.equal(await field.inputValue(), 'Ctrl+Shift+V');
      assert.equal(await field.getAttribute('readonly'), '');
      await field.click();
      let expected = 'Ctrl+Shift+V';
      for (const [keys, hotkey, notice] of cases) {
        await page.keyboard.press(keys);
        await settle(page);
        if (hotkey !== null) expected = hotkey;
        assert.equal(await field.inputValue(), expected, keys);
        assert.deepEqual(await toasts(page), notice ? ['err: 快捷键至少需要一个修饰键（Ctrl/Shift/Alt）'] : [], keys);
        assert.ok(await field.evaluate((el) => document.activeElement === el), `${keys}: focus stays in the field`);
        await clearToast(page);
      }
      for (const init of bareWindowsKeys) {
        assert.equal(await dispatchKey(page, init), true, `${init.key}: its default is suppressed`);
        await settle(page);
        assert.equal(await field.inputValue(), expected, init.key);
        assert.deepEqual(await toasts(page), [], `${init.key}: no notice`);
      }
      // What was recorded is what a save sends.
      await page.getByRole('button', { name: '保存设置' }).click();
      await untilCalled(page, 'save_settings');
      assert.equal((await stubCalls(page)).at(-1).args.settings.general.hotkey, expected);
    } finally {
      await closePage(page);
    }
  });

  test('the recorder as a function: names that the page receives', () => {
    const ev = (key, code, mods = {}) => ({ key, code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
    // A non-Latin layout reports its own character; the physical key wins.
    assert.deepEqual(recordHotkey(ev('ф', 'KeyA', { ctrlKey: true })), { hotkey: 'Ctrl+A' });
    assert.deepEqual(recordHotkey(ev('a', 'KeyA', { ctrlKey: true })), { hotkey: 'Ctrl+A' });
    assert.deepEqual(recordHotkey(ev('1', 'Numpad1', { altKey: true })), { hotkey: 'Alt+1' });
    assert.deepEqual(recordHotkey(ev('F24', 'F24')), { hotkey: 'F24' });
    assert.ok('error' in recordHotkey(ev('F123', 'F123')));
    assert.equal(recordHotkey(ev('Alt', 'AltLeft', { altKey: true })), null);
    assert.equal(recordHotkey(ev('Super', 'MetaLeft', { metaKey: true })), null);
  });
});

describe('general tab', () => {
  test('the controls edit the copy only; a save sends the whole copy and shows what the program stored', async () => {
    const page = await openSettings(browser, server);
    try {
      const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
      assert.equal(await theme(), 'dark');
      const before = await mark(page);
      await page.getByRole('switch', { name: '开机自启' }).click();
      await page.getByRole('switch', { name: '面板失焦隐藏' }).click();
      await page.locator('.field', { hasText: '界面主题' }).locator('select').selectOption('light');
      await page.locator('.field', { hasText: '历史条数' }).locator('input').fill('5');
      // An edit in the sync tab that was not saved there goes along.
      await page.locator('.nav-item', { hasText: '跨设备同步' }).click();
      await page.locator('.field', { hasText: '本机设备名' }).locator('input').fill('  ');
      await page.locator('.nav-item', { hasText: '通用' }).click();
      assert.equal(await theme(), 'dark', 'the theme waits for the save');
      assert.deepEqual(await commandsSince(page, before), [], 'nothing is sent before the save');

      const sent = structuredClone(SETTINGS);
      Object.assign(sent.general, { autoStart: false, hideOnBlur: false, theme: 'light', maxItems: 5 });
      sent.sync.deviceName = '  ';
      const stored = structuredClone(sent);
      stored.general.maxItems = 20;
      stored.sync.deviceName = 'LIN-PC';
      await setAnswer(page, 'save_settings', { value: stored });
      await page.getByRole('button', { name: '保存设置' }).click();
      await untilToast(page, '设置已保存');
      assert.deepEqual(await callsSince(page, before), [{ cmd: 'save_settings', args: { settings: sent } }]);
      assert.equal(await theme(), 'light');
      assert.equal(await page.locator('.field', { hasText: '历史条数' }).locator('input').inputValue(), '20');
      assert.equal(await page.getByRole('switch', { name: '开机自启' }).getAttribute('aria-checked'), 'false');
      await page.locator('.nav-item', { hasText: '跨设备同步' }).click();
      assert.equal(await page.locator('.field', { hasText: '本机设备名' }).locator('input').inputValue(), 'LIN-PC');
    } finally {
      await closePage(page);
    }
  });

  test('the history limit is sent as a number when it reads as one, else as the text; a refusal keeps the entry', async () => {
    const page = await openSettings(browser, server);
    try {
      const field = page.locator('.field', { hasText: '历史条数' }).locator('input');
      assert.deepEqual(await field.evaluate((el) => [el.type, el.min, el.max, el.style.width]), ['number', '20', '2000', '140px']);
      const cases = [
        ['1e3', 1000],
        ['25.5', 25.5],
        ['2001', 2001],
        ['', ''],
        ['0020', 20],
      ];
      for (const [i, [entry, value]] of cases.entries()) {
        // The program refuses a text; otherwise it answers the copy as sent,
        // so that the field shows what the user typed either way.
        const refusal = typeof value === 'string' ? 'invalid type: string "", expected i64' : null;
        const echo = structuredClone(SETTINGS);
        echo.general.maxItems = value;
        await setAnswer(page, 'save_settings', refusal ? { error: refusal } : { value: echo });
        await field.fill(entry);
        const before = await mark(page);
        await page.getByRole('button', { name: '保存设置' }).click();
        await untilCalled(page, 'save_settings', i + 1);
        const [call] = await callsSince(page, before);
        assert.deepEqual(call.args.settings.general.maxItems, value, `entry ${JSON.stringify(entry)}`);
        await untilToast(page, refusal ?? '设置已保存', Boolean(refusal));
        assert.equal(await field.inputValue(), entry, 'the field is not rewritten under the user');
        await clearToast(page);
      }
    } finally {
      await closePage(page);
    }
  });

  test('a refused save shows the program text and keeps every edit', async () => {
    const page = await openSettings(browser, server, { answers: { save_settings: { error: '快捷键格式无效，例如 Ctrl+Shift+V' } } });
    try {
      const field = page.getByPlaceholder('点击后按下组合键');
      await field.click();
      await page.keyboard.press('Control+Alt+Space');
      await page.getByRole('button', { name: '保存设置' }).click();
      await untilToast(page, '快捷键格式无效，例如 Ctrl+Shift+V', true);
      assert.equal(await field.inputValue(), 'Ctrl+Alt+Space');
      await setAnswer(page, 'save_settings', undefined);
      await page.getByRole('button', { name: '保存设置' }).click();
      await untilCalled(page, 'save_settings', 2);
      const calls = (await stubCalls(page)).filter((c) => c.cmd === 'save_settings');
      assert.equal(calls[1].args.settings.general.hotkey, 'Ctrl+Alt+Space', 'the second save sends the same edits');
    } finally {
      await closePage(page);
    }
  });

  test('the storage line rounds the image size half up to one decimal', async () => {
    const MiB = 1048576;
    const cases = [
      [0, '0'],
      [1572864, '1.5'],
      [2 * MiB, '2'],
      [MiB / 4, '0.3'], // 0.25: half up, not to even
      [1.25 * MiB, '1.3'],
      [1.75 * MiB, '1.8'],
      [52428, '0'], // just under 0.05
      [52429, '0.1'], // just over
      [1024 * MiB, '1024'],
    ];
    for (const [bytes, shown] of cases) assert.equal(String(imageMegabytes(bytes)), shown, `${bytes} bytes`);

    const page = await openSettings(browser, server, { answers: { get_stats: { value: { ...STATS, imageBytes: 1.25 * MiB, total: 4000, pinned: 0 } } } });
    try {
      assert.equal(await page.locator('.card .section-title').nth(0).textContent(), '存储 已存 4000 条 · 置顶 0 条 · 图片 1.3 MB');
    } finally {
      await closePage(page);
    }
  });

  test('clearing asks first with its own text and goes on only on OK', async () => {
    const cases = [
      ['清空历史（保留置顶）', '确定清空全部历史（保留置顶片段）吗？', true],
      ['清空全部', '确定清空全部片段（含置顶）吗？此操作不可恢复。', false],
    ];
    const page = await openSettings(browser, server);
    try {
      for (const [button, prompt, keepPinned] of cases) {
        await setAnswer(page, 'plugin:dialog|message', { value: 'Cancel' });
        let before = await mark(page);
        await page.getByRole('button', { name: button, exact: true }).click();
        await untilCalled(page, 'plugin:dialog|message');
        await settle(page);
        assert.deepEqual(await callsSince(page, before), [{ cmd: 'plugin:dialog|message', args: { message: prompt, buttons: 'OkCancel' } }]);

        await setAnswer(page, 'plugin:dialog|message', { value: 'Ok' });
        await setAnswer(page, 'get_stats', { value: { ...STATS, total: keepPinned ? 3 : 0, pinned: keepPinned ? 3 : 0, imageBytes: 0 } });
        before = await mark(page);
        await page.getByRole('button', { name: button, exact: true }).click();
        await untilToast(page, '已清空');
        assert.deepEqual(await callsSince(page, before), [
          { cmd: 'plugin:dialog|message', args: { message: prompt, buttons: 'OkCancel' } },
          { cmd: 'clear_history', args: { keepPinned } },
          { cmd: 'get_stats', args: {} },
        ]);
        assert.match(await page.locator('.main-body').innerText(), new RegExp(`已存 ${keepPinned ? 3 : 0} 条 · 置顶 ${keepPinned ? 3 : 0} 条 · 图片 0 MB`));
        await clearToast(page);
      }
      // A failure of the clear is an error notice; the statistics are not reloaded.
      await setAnswer(page, 'clear_history', { error: 'database is locked' });
      const before = await mark(page);
      await page.getByRole('button', { name: '清空全部' }).click();
      await untilToast(page, 'database is locked', true);
      assert.deepEqual(await commandsSince(page, before), ['plugin:dialog|message', 'clear_history']);
    } finally {
      await closePage(page);
    }
  });

  test('"打开数据目录" asks the program and reports only a failure', async () => {
    const page = await openSettings(browser, server, { answers: { reveal_data_dir: { error: '打开目录失败: explorer not found' } } });
    try {
      await page.getByRole('button', { name: '打开数据目录' }).click();
      await untilToast(page, '打开目录失败: explorer not found', true);
      assert.deepEqual((await stubCalls(page)).at(-1), { cmd: 'reveal_data_dir', args: {}, json: '{}' });
    } finally {
      await closePage(page);
    }
  });
});

describe('about tab', () => {
  test('identity, data location, and the update check refused by the bridge', async () => {
    const refusal = 'Command plugin:updater|check not allowed by ACL';
    const page = await openSettings(browser, server, {
      tab: 'about',
      answers: { get_app_info: { value: { ...APP_INFO, portable: true } }, 'plugin:updater|check': { error: refusal } },
      hold: ['plugin:updater|check'],
    });
    try {
      const body = page.locator('.main-body');
      assert.match(await body.innerText(), /拾墨台 Quorvel\n版本 1\.0\.14 · 绿色版\n复制过的东西都能找回，多台电脑粘贴板实时互通。/);
      assert.match(await body.innerText(), /全部数据保存在本机；同步仅在你配置的 KTZ\/局域网设备之间加密直连，不经过任何服务器。/);
      assert.equal(await body.locator('.mono-block').textContent(), APP_INFO.dataDir);

      await page.getByRole('button', { name: '检查更新' }).click();
      await untilCalled(page, 'plugin:updater|check');
      const checking = page.getByRole('button', { name: '检查中…' });
      assert.ok(await checking.isDisabled());
      await release(page, 'plugin:updater|check');
      await until(page, (t) => document.querySelector('.main-body').innerText.includes(t), `检查失败：${refusal}`);
      assert.ok(await page.getByRole('button', { name: '检查更新' }).isEnabled());
      assert.deepEqual((await stubCalls(page)).find((c) => c.cmd === 'plugin:updater|check').args, {});
      assert.equal(await toast(page), null, 'the failure shows in the tab, not as a notice');
      // The line stays across tab switches until the next check.
      await page.locator('.nav-item', { hasText: '通用' }).click();
      await page.locator('.nav-item', { hasText: '关于' }).click();
      assert.match(await body.innerText(), /检查失败：Command plugin:updater\|check not allowed by ACL/);

      // An offer (from an update service that the program may provide one day),
      // and no update: the old line goes when the next check starts.
      await setAnswer(page, 'plugin:updater|check', { value: { version: '1.1.0', body: '' } });
      await page.getByRole('button', { name: '检查更新' }).click();
      await until(page, () => document.querySelector('.main-body').innerText.includes('发现新版本 v1.1.0：有新版本可用'));
      assert.doesNotMatch(await body.innerText(), /检查失败/);
      await setAnswer(page, 'plugin:updater|check', { value: null });
      await page.getByRole('button', { name: '检查更新' }).click();
      await untilToast(page, '已是最新版本');
      assert.doesNotMatch(await body.innerText(), /发现新版本/);

      await page.getByRole('button', { name: '打开目录' }).click();
      await untilCalled(page, 'reveal_data_dir');
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });
});

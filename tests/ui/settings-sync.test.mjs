// The settings view's sync tab: what it shows of the status, and each action
// with its commands in order, its reloads and its notice; the peer test's
// message line.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, hold, launchBrowser, release, setAnswer, startServer, stubCalls, until, untilCalled } from './helpers.mjs';
import {
  SETTINGS,
  STATUS,
  callsSince,
  clearToast,
  commandsSince,
  confirmAnswer,
  mark,
  openSettings,
  settle,
  toast,
  untilToast,
} from './settings-fixtures.mjs';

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

const openSync = (answers = {}, opts = {}) => openSettings(browser, server, { tab: 'sync', answers, ...opts });
const field = (page, label) => page.locator('.field', { hasText: label });
const peerRow = (page, name) => page.locator('.table tbody tr', { hasText: name });
const message = (page) => page.locator('.card', { hasText: '添加设备' }).locator('.note').textContent();
const RELOAD_BOTH = [
  { cmd: 'sync_status', args: {} },
  { cmd: 'get_settings', args: {} },
];

describe('sync tab: what it shows', () => {
  test('status, pairing texts and peers, every outside text as text', async () => {
    const hostile = '<img src=x onerror="window.pwned=1">';
    const status = structuredClone(STATUS);
    status.peers[1].name = hostile;
    const page = await openSync({ sync_status: { value: status } });
    try {
      assert.equal(await field(page, '启用同步').getByRole('switch').getAttribute('aria-checked'), 'true');
      assert.equal(await field(page, '启用同步').locator('.tag.ok').textContent(), '监听中 · 47421');
      assert.equal(await field(page, '本机设备名').locator('input').inputValue(), '工作站-A');
      assert.equal(await field(page, '监听端口').locator('input').inputValue(), '47421');
      assert.deepEqual(await page.locator('.chip').allTextContents(), STATUS.pairing.map((p) => p.text));
      assert.equal(await page.locator('.section-title', { hasText: '已添加设备' }).textContent(), '已添加设备 2 台');
      assert.deepEqual(await page.locator('.table thead th').allTextContents(), ['设备', '地址', '状态', '操作']);
      assert.deepEqual(
        await page.locator('.table tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.innerText.trim().replace(/\s+/g, ' ')))),
        [
          ['书房电脑', '192.168.1.20:47421', '在线', '测试 停用 移除'],
          [hostile, '192.168.1.31:47421', '离线', '测试 启用 移除'],
        ],
      );
      assert.equal(await page.locator('.table img').count(), 0);
      assert.equal(await page.evaluate(() => window.pwned), undefined);
      assert.equal(
        await page.getByRole('button', { name: '添加' }).locator('xpath=preceding-sibling::input').getAttribute('placeholder'),
        'quorvel://192.168.1.5:47421/令牌  或  192.168.1.5:47421',
      );
    } finally {
      await closePage(page);
    }
  });

  test('without a status or settings: switch off, "未监听", the empty notes; the switch does nothing', async () => {
    const page = await openSync({ get_settings: { error: '读取设置失败' } });
    try {
      const body = await page.locator('.main-body').innerText();
      assert.equal(await field(page, '启用同步').getByRole('switch').getAttribute('aria-checked'), 'false');
      assert.equal(await field(page, '启用同步').locator('.tag.off').textContent(), '未监听');
      assert.match(body, /未获取到本机局域网 IP，请检查网络适配器。/);
      assert.equal(await page.locator('.section-title', { hasText: '已添加设备' }).textContent(), '已添加设备 0 台');
      assert.match(body, /还没有添加设备。两台电脑都打开同步后，把 A 机的配对信息粘到 B 机即可。/);
      for (const label of ['本机设备名', '监听端口', '同步图片']) assert.equal(await field(page, label).count(), 0, label);
      await clearToast(page);
      const before = await mark(page);
      await field(page, '启用同步').getByRole('switch').click();
      await page.getByRole('button', { name: '保存同步设置' }).click();
      await settle(page);
      assert.deepEqual(await commandsSince(page, before), []);
      // Adding still works and loads the status afterwards.
      await setAnswer(page, 'get_settings', { value: SETTINGS });
      await page.getByPlaceholder(/令牌/).fill('192.168.1.40:47421');
      await page.getByRole('button', { name: '添加' }).click();
      await untilToast(page, '设备已添加');
      assert.deepEqual(await commandsSince(page, before), ['add_peer', 'sync_status', 'get_settings']);
      assert.equal(await page.locator('.table tbody tr').count(), 2);
      assert.equal(await field(page, '本机设备名').count(), 1);
    } finally {
      await closePage(page);
    }
  });
});

describe('sync tab: actions', () => {
  test('the switch: set_sync_enabled, then the status, then the settings, then its notice', async () => {
    const page = await openSync();
    try {
      // The typed name is lost: the settings copy is reloaded after the switch.
      await field(page, '本机设备名').locator('input').fill('未保存的名字');
      const off = { ...STATUS, enabled: false, listening: false };
      await setAnswer(page, 'sync_status', { value: off });
      let before = await mark(page);
      await field(page, '启用同步').getByRole('switch').click();
      await untilToast(page, '同步已关闭');
      assert.deepEqual(await callsSince(page, before), [{ cmd: 'set_sync_enabled', args: { enabled: false } }, ...RELOAD_BOTH]);
      assert.equal(await field(page, '启用同步').locator('.tag').textContent(), '未监听');
      assert.equal(await field(page, '本机设备名').locator('input').inputValue(), '工作站-A');

      await setAnswer(page, 'sync_status', { value: STATUS });
      before = await mark(page);
      await field(page, '启用同步').getByRole('switch').click();
      await untilToast(page, '同步已开启');
      assert.deepEqual(await callsSince(page, before), [{ cmd: 'set_sync_enabled', args: { enabled: true } }, ...RELOAD_BOTH]);

      // A failed reload is an error notice; what was replaced before it stays.
      await clearToast(page);
      await setAnswer(page, 'sync_status', { value: off });
      await setAnswer(page, 'get_settings', { error: '读取设置失败: busy' });
      await field(page, '启用同步').getByRole('switch').click();
      await untilToast(page, '读取设置失败: busy', true);
      assert.equal(await field(page, '启用同步').getByRole('switch').getAttribute('aria-checked'), 'false');

      await setAnswer(page, 'set_sync_enabled', { error: '写入设置失败: Access is denied.' });
      before = await mark(page);
      await field(page, '启用同步').getByRole('switch').click();
      await untilToast(page, '写入设置失败: Access is denied.', true);
      assert.deepEqual(await commandsSince(page, before), ['set_sync_enabled']);
    } finally {
      await closePage(page);
    }
  });

  test('saving sends the whole copy with the port as a number, reloads the status, and leaves the theme alone', async () => {
    const page = await openSync();
    try {
      await field(page, '本机设备名').locator('input').fill('书房-新');
      await field(page, '监听端口').locator('input').fill('47500');
      await field(page, '同步图片').getByRole('switch').click();
      const sent = structuredClone(SETTINGS);
      Object.assign(sent.sync, { deviceName: '书房-新', port: 47500, syncImages: false });
      const stored = structuredClone(sent);
      stored.general.theme = 'light';
      await setAnswer(page, 'save_settings', { value: stored });
      const before = await mark(page);
      await page.getByRole('button', { name: '保存同步设置' }).click();
      await untilToast(page, '同步设置已保存');
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'save_settings', args: { settings: sent } },
        { cmd: 'sync_status', args: {} },
      ]);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');

      // An empty port goes as text and the program's refusal is shown; the edits stay.
      await clearToast(page);
      await setAnswer(page, 'save_settings', { error: 'invalid type: string "", expected u16' });
      await field(page, '监听端口').locator('input').fill('');
      await page.getByRole('button', { name: '保存同步设置' }).click();
      await untilToast(page, 'invalid type: string "", expected u16', true);
      assert.equal((await stubCalls(page)).at(-1).args.settings.sync.port, '');
      assert.equal(await field(page, '本机设备名').locator('input').inputValue(), '书房-新');
    } finally {
      await closePage(page);
    }
  });

  test('copying a pairing text', async () => {
    const page = await openSync();
    try {
      await page.getByRole('button', { name: '复制', exact: true }).nth(1).click();
      await untilToast(page, '配对信息已复制');
      assert.deepEqual((await stubCalls(page)).at(-1).args, { text: STATUS.pairing[1].text });
      await setAnswer(page, 'copy_text', { error: '打开剪贴板失败（被其他程序占用）' });
      await page.getByRole('button', { name: '复制', exact: true }).first().click();
      await untilToast(page, '打开剪贴板失败（被其他程序占用）', true);
    } finally {
      await closePage(page);
    }
  });

  test('adding a device: trimmed text, no name, reloads, the field emptied; blank adds nothing', async () => {
    const page = await openSync();
    try {
      const input = page.getByPlaceholder(/令牌/);
      const add = page.getByRole('button', { name: '添加' });
      let before = await mark(page);
      await input.fill('   \n ');
      await input.press('Enter');
      await add.click();
      await settle(page);
      assert.deepEqual(await commandsSince(page, before), []);

      const text = '  quorvel://192.168.1.40:47421/Zx8_Qm2LpT0aV9c-  ';
      await hold(page, 'add_peer');
      await input.fill(text);
      await input.press('Enter');
      await untilCalled(page, 'add_peer');
      assert.ok(await add.isDisabled(), '"添加" is disabled while the add runs');
      await release(page, 'add_peer');
      await untilToast(page, '设备已添加');
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'add_peer', args: { text: text.trim(), name: null } },
        ...RELOAD_BOTH,
      ]);
      assert.equal(await input.inputValue(), '');
      assert.ok(await add.isEnabled());

      // A refusal keeps the text; the message line was emptied by the start.
      await page.locator('.table tbody tr').first().getByRole('button', { name: '测试' }).click();
      await until(page, () => document.body.innerText.includes('连接成功'));
      await setAnswer(page, 'add_peer', { error: '配对信息不完整' });
      before = await mark(page);
      await input.fill('quorvel://192.168.1.40:47421/short');
      await add.click();
      await untilToast(page, '配对信息不完整', true);
      assert.deepEqual(await commandsSince(page, before), ['add_peer']);
      assert.equal(await input.inputValue(), 'quorvel://192.168.1.40:47421/short');
      assert.equal(await page.locator('.card', { hasText: '添加设备' }).locator('.note').count(), 0);
    } finally {
      await closePage(page);
    }
  });

  test('the peer test writes its progress and outcome in place, never as a notice', async () => {
    // [answer of test_peer, answer of the reload after it, the line]
    const cases = [
      [{ value: '书房电脑-新名' }, { value: STATUS }, '连接成功：书房电脑-新名'],
      [{ value: '' }, { value: STATUS }, '连接成功：对端设备'],
      [{ value: null }, { value: STATUS }, '连接成功：对端设备'],
      [{ error: '连接失败: connection refused (os error 111)' }, { value: STATUS }, '连接失败：连接失败: connection refused (os error 111)'],
      [{ error: '请先设置同步密钥' }, { value: STATUS }, '连接失败：请先设置同步密钥'],
      [{ value: '书房电脑' }, { error: 'status unavailable' }, '连接失败：status unavailable'],
    ];
    const page = await openSync();
    try {
      for (const [i, [answer, reload, line]] of cases.entries()) {
        await setAnswer(page, 'test_peer', answer);
        await setAnswer(page, 'sync_status', reload);
        await hold(page, 'test_peer');
        const before = await mark(page);
        await peerRow(page, '会议室笔记本').getByRole('button', { name: '测试' }).click();
        await untilCalled(page, 'test_peer', i + 1);
        assert.equal(await message(page), '正在测试连接…');
        await release(page, 'test_peer');
        await until(page, (t) => document.querySelector('.main-body').innerText.includes(t), line);
        assert.equal(await message(page), line);
        const expected = [{ cmd: 'test_peer', args: { id: '192.168.1.31:47421' } }];
        if ('value' in answer) expected.push({ cmd: 'sync_status', args: {} });
        assert.deepEqual(await callsSince(page, before), expected, line);
        assert.equal(await toast(page), null, line);
      }
    } finally {
      await closePage(page);
    }
  });

  test('enabling, disabling and removing a peer reload status and settings without a notice', async () => {
    const page = await openSync();
    try {
      let before = await mark(page);
      await peerRow(page, '书房电脑').getByRole('button', { name: '停用' }).click();
      await untilCalled(page, 'get_settings', 2);
      await peerRow(page, '会议室笔记本').getByRole('button', { name: '启用' }).click();
      await untilCalled(page, 'get_settings', 3);
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'set_peer_enabled', args: { id: '192.168.1.20:47421', enabled: false } },
        ...RELOAD_BOTH,
        { cmd: 'set_peer_enabled', args: { id: '192.168.1.31:47421', enabled: true } },
        ...RELOAD_BOTH,
      ]);

      await setAnswer(page, 'plugin:dialog|message', { value: 'Cancel' });
      before = await mark(page);
      await peerRow(page, '会议室笔记本').getByRole('button', { name: '移除' }).click();
      await untilCalled(page, 'plugin:dialog|message');
      await settle(page);
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'plugin:dialog|message', args: { message: '确定移除该同步设备吗？', buttons: 'OkCancel' } },
      ]);

      await setAnswer(page, 'plugin:dialog|message', { value: 'Ok' });
      await setAnswer(page, 'sync_status', { value: { ...STATUS, peers: STATUS.peers.slice(0, 1) } });
      before = await mark(page);
      await peerRow(page, '会议室笔记本').getByRole('button', { name: '移除' }).click();
      await until(page, () => document.querySelectorAll('.table tbody tr').length === 1);
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'plugin:dialog|message', args: { message: '确定移除该同步设备吗？', buttons: 'OkCancel' } },
        { cmd: 'remove_peer', args: { id: '192.168.1.31:47421' } },
        ...RELOAD_BOTH,
      ]);
      assert.equal(await toast(page), null);

      // A failure of these is reported (the program's text) and nothing is reloaded.
      await setAnswer(page, 'set_peer_enabled', { error: '保存设置失败: Access is denied.' });
      before = await mark(page);
      await peerRow(page, '书房电脑').getByRole('button', { name: '停用' }).click();
      await untilToast(page, '保存设置失败: Access is denied.', true);
      assert.deepEqual(await commandsSince(page, before), ['set_peer_enabled']);
    } finally {
      await closePage(page);
    }
  });

  test('a new token: confirm, regenerate, reload both, then copy the new pairing text', async () => {
    const TOKEN = 'Nw5-pQ8_rT2xYb7K';
    const fresh = {
      ...STATUS,
      port: 47500,
      pairing: STATUS.pairing.map((p) => ({ ip: p.ip, text: `quorvel://${p.ip}:47500/${TOKEN}` })),
    };
    const page = await openSync({ regenerate_token: { value: TOKEN }, ...confirmAnswer('Cancel') });
    try {
      const button = page.getByRole('button', { name: '重新生成同步密钥' });
      let before = await mark(page);
      await button.click();
      await untilCalled(page, 'plugin:dialog|message');
      await settle(page);
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'plugin:dialog|message', args: { message: '重新生成后，其他设备必须用新的配对信息重新配对。继续？', buttons: 'OkCancel' } },
      ]);

      await setAnswer(page, 'plugin:dialog|message', { value: 'Ok' });
      await setAnswer(page, 'sync_status', { value: fresh });
      before = await mark(page);
      await button.click();
      await untilToast(page, '新配对信息已复制');
      assert.deepEqual((await callsSince(page, before)).slice(1), [
        { cmd: 'regenerate_token', args: {} },
        ...RELOAD_BOTH,
        { cmd: 'copy_text', args: { text: `quorvel://10.0.0.7:47500/${TOKEN}` } },
      ]);
      assert.deepEqual(await page.locator('.chip').allTextContents(), fresh.pairing.map((p) => p.text));

      // Without any local address no pairing text can be built: nothing is
      // copied and the notice says so; the token is new all the same.
      await clearToast(page);
      await setAnswer(page, 'sync_status', { value: { ...fresh, pairing: [] } });
      before = await mark(page);
      await button.click();
      await untilToast(page, '同步密钥已重新生成，但未获取到本机局域网 IP，配对信息未复制', true);
      assert.deepEqual(await commandsSince(page, before), ['plugin:dialog|message', 'regenerate_token', 'sync_status', 'get_settings']);

      // A refused regeneration: its text, and nothing after it.
      await setAnswer(page, 'regenerate_token', { error: '写入设置失败: disk full' });
      before = await mark(page);
      await button.click();
      await untilToast(page, '写入设置失败: disk full', true);
      assert.deepEqual(await commandsSince(page, before), ['plugin:dialog|message', 'regenerate_token']);
    } finally {
      await closePage(page);
    }
  });
});

// Screenshots of every settings tab with realistic data, in the dark and the
// light theme, for a person to look at (written to $QUORVEL_UI_SHOTS, by
// default a folder in the temp dir). The test itself checks only that each
// tab rendered without a page error and without horizontal overflow.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { closePage, launchBrowser, load, shotsDir, startServer, until } from './helpers.mjs';
import { SETTINGS, VAULT, answersFor, openSettings, ready } from './settings-fixtures.mjs';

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

const withTheme = (theme) => ({ ...SETTINGS, general: { ...SETTINGS.general, theme } });

// [file name, navigation label, answers changed for it, what to do before the picture]
const SHOTS = [
  ['general', '通用', {}, async () => {}],
  [
    'sync',
    '跨设备同步',
    {},
    async (page) => {
      await page.locator('.table tbody tr').first().getByRole('button', { name: '测试' }).click();
      await until(page, () => document.body.innerText.includes('连接成功'));
    },
  ],
  [
    'vault',
    '片段加密',
    {},
    async (page) => {
      await page.getByPlaceholder('输入主密码').fill('secret');
      await page.getByRole('button', { name: '解锁', exact: true }).click();
      await until(page, () => document.querySelector('.note.warn'));
    },
  ],
  [
    'vault-setup',
    '片段加密',
    { vault_status: { value: VAULT.none } },
    async (page) => {
      await page.getByPlaceholder('至少 6 位').fill('12345');
      await page.getByRole('button', { name: '设置并解锁' }).click();
      await until(page, () => document.querySelector('.note.warn'));
    },
  ],
  ['snippets', '快捷短语', {}, async (page) => page.locator('.table tbody tr').nth(1).getByRole('button', { name: '编辑' }).click()],
  ['enterprise', '企业片段库', {}, async () => {}],
  ['enterprise-empty', '企业片段库', { get_enterprise_lib: { value: null } }, async () => {}],
  [
    'about',
    '关于',
    {},
    async (page) => {
      await page.getByRole('button', { name: '检查更新' }).click();
      await until(page, () => document.body.innerText.includes('检查失败'));
    },
  ],
];

test('each settings tab in the dark and the light theme', async () => {
  const dir = shotsDir();
  mkdirSync(dir, { recursive: true });
  const page = await openSettings(browser, server, { viewport: { width: 900, height: 1000 } });
  try {
    for (const theme of ['dark', 'light']) {
      for (const [name, label, over, stage] of SHOTS) {
        const answers = answersFor({
          get_settings: { value: withTheme(theme) },
          test_peer: { value: '书房电脑' },
          vault_unlock: { value: false },
          'plugin:updater|check': { error: 'Command plugin:updater|check not allowed by ACL' },
          ...over,
        });
        await load(page, { hash: '#settings', answers });
        await ready(page);
        await page.locator('.nav-item', { hasText: label }).click();
        await stage(page);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
        const overflow = await page.locator('.main-body').evaluate((el) => el.scrollWidth - el.clientWidth);
        assert.ok(overflow <= 0, `${name}: the tab is ${overflow}px too wide`);
        await page.screenshot({ path: join(dir, `settings-${name}-${theme}.png`) });
      }
    }
    // The smallest window the settings view lives in.
    await page.setViewportSize({ width: 760, height: 520 });
    for (const tab of ['sync', 'snippets']) {
      await load(page, { hash: `#settings/${tab}`, answers: answersFor() });
      await ready(page);
      const overflow = await page.locator('.main-body').evaluate((el) => el.scrollWidth - el.clientWidth);
      assert.ok(overflow <= 0, `${tab} at 760 px: ${overflow}px too wide`);
      await page.screenshot({ path: join(dir, `settings-${tab}-small.png`) });
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await closePage(page);
  }
});

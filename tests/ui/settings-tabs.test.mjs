// The settings view's vault, snippets and enterprise tabs: the vault's checks
// and notices, the snippet editor, and the company library's import checks,
// notice and export.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { exportFileName } from '../../web/src/views/settings/format.js';
import { closePage, launchBrowser, setAnswer, startServer, stubCalls, until, untilCalled } from './helpers.mjs';
import {
  LIBRARY,
  SNIPPETS,
  VAULT,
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

const stateTag = (page) => page.locator('.section-title', { hasText: '当前状态' }).locator('.tag').evaluate((el) => [el.textContent, el.className]);
const warning = (page) => page.locator('.note.warn').allTextContents();

describe('vault tab', () => {
  test('set-up: the length and the repetition are checked on the page; a set-up unlocks', async () => {
    const page = await openSettings(browser, server, { tab: 'vault', answers: { vault_status: { value: VAULT.none } } });
    try {
      assert.deepEqual(await stateTag(page), ['未设置主密码', 'tag off']);
      const pw = page.getByPlaceholder('至少 6 位');
      const again = page.getByPlaceholder('再输入一次');
      const submit = page.getByRole('button', { name: '设置并解锁' });
      const before = await mark(page);
      // [password, repetition, warning]
      for (const [a, b, line] of [
        ['12345', '12345', '主密码至少 6 位'],
        ['', '', '主密码至少 6 位'],
        ['123456', '123457', '两次输入不一致'],
      ]) {
        await pw.fill(a);
        await again.fill(b);
        await submit.click();
        await settle(page);
        assert.deepEqual(await warning(page), [line]);
      }
      assert.deepEqual(await commandsSince(page, before), [], 'nothing is sent');

      // The program's refusal is a notice; the fields and the warning stay.
      await setAnswer(page, 'vault_setup', { error: '主密码至少 6 位' });
      const astral = '𝒜𝒝𝒞'; // three characters, six UTF-16 units: passes the page
      await pw.fill(astral);
      await again.fill(astral);
      await submit.click();
      await untilToast(page, '主密码至少 6 位', true);
      assert.equal(await pw.inputValue(), astral);

      await clearToast(page);
      await setAnswer(page, 'vault_setup', undefined);
      await setAnswer(page, 'vault_status', { value: VAULT.unlocked });
      const secret = '  correct horse  ';
      await pw.fill(secret);
      await again.fill(secret);
      const start = await mark(page);
      await submit.click();
      await untilToast(page, '主密码已设置，已自动解锁');
      assert.deepEqual(await callsSince(page, start), [
        { cmd: 'vault_setup', args: { password: secret } },
        { cmd: 'vault_status', args: {} },
      ]);
      assert.deepEqual(await stateTag(page), ['已解锁', 'tag ok']);
      assert.match(await page.locator('.main-body').innerText(), /立即锁定/);
      assert.deepEqual(await warning(page), []);
    } finally {
      await closePage(page);
    }
  });

  test('unlock: a wrong password is a line under the field, a right one a notice; lock', async () => {
    const page = await openSettings(browser, server, { tab: 'vault', answers: { vault_unlock: { value: false } } });
    try {
      assert.deepEqual(await stateTag(page), ['已锁定', 'tag off']);
      const pw = page.getByPlaceholder('输入主密码');
      let before = await mark(page);
      await page.getByRole('button', { name: '解锁', exact: true }).click();
      await until(page, () => document.querySelector('.note.warn'));
      assert.deepEqual(await warning(page), ['主密码不正确']);
      await pw.fill('wrong one');
      await pw.press('Enter');
      await untilCalled(page, 'vault_unlock', 2);
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'vault_unlock', args: { password: '' } },
        { cmd: 'vault_unlock', args: { password: 'wrong one' } },
      ]);
      assert.equal(await pw.inputValue(), 'wrong one');
      assert.equal(await toast(page), null);

      await setAnswer(page, 'vault_unlock', { error: '主密码盐值损坏' });
      await pw.press('Enter');
      await untilToast(page, '主密码盐值损坏', true);

      await clearToast(page);
      await setAnswer(page, 'vault_unlock', { value: true });
      await setAnswer(page, 'vault_status', { value: VAULT.unlocked });
      before = await mark(page);
      await pw.press('Enter');
      await untilToast(page, '已解锁');
      assert.deepEqual(await commandsSince(page, before), ['vault_unlock', 'vault_status']);
      assert.deepEqual(await stateTag(page), ['已解锁', 'tag ok']);

      await setAnswer(page, 'vault_status', { value: VAULT.locked });
      before = await mark(page);
      await page.getByRole('button', { name: '立即锁定' }).click();
      await untilToast(page, '已锁定');
      assert.deepEqual(await commandsSince(page, before), ['vault_lock', 'vault_status']);
      assert.deepEqual(await stateTag(page), ['已锁定', 'tag off']);
      assert.equal(await pw.inputValue(), '', 'a successful unlock emptied the field');
      assert.deepEqual(await warning(page), []);
    } finally {
      await closePage(page);
    }
  });
});

describe('snippets tab', () => {
  const openSnippets = (answers = {}) => openSettings(browser, server, { tab: 'snippets', answers });
  const editorTitle = (page) => page.locator('.card').first().locator('.section-title').textContent();
  const fields = (page) =>
    Promise.all([
      page.getByPlaceholder('如 addr、gh、签名').inputValue(),
      page.getByPlaceholder('便于识别的标题（可选）').inputValue(),
      page.getByPlaceholder('展开后的完整内容').inputValue(),
    ]);
  const row = (page, abbr) => page.locator('.table tbody tr', { has: page.locator('.abbr', { hasText: new RegExp(`^${abbr}$`) }) });

  test('the list shows every snippet as text', async () => {
    const hostile = [{ id: 1, abbr: '<b>x</b>', title: '<i>t</i>', content: '<script>window.pwned=1</script>', usedCount: 0, updatedAt: 0 }];
    const page = await openSnippets({ list_snippets: { value: [...SNIPPETS, ...hostile] } });
    try {
      assert.equal(await page.locator('.section-title', { hasText: '短语库' }).textContent(), '短语库 4 条');
      assert.deepEqual(await page.locator('.table .abbr').allTextContents(), ['addr', 'gh', 'sig', '<b>x</b>']);
      assert.equal(await page.locator('.table b, .table i, .table script').count(), 0);
      assert.match(await row(page, '<b>x</b>').innerText(), /<i>t<\/i>\s+<script>window.pwned=1<\/script>/);
      assert.deepEqual(await page.locator('.table thead th').allTextContents(), ['缩写', '内容', '操作']);
    } finally {
      await closePage(page);
    }
    const empty = await openSnippets({ list_snippets: { value: [] } });
    try {
      assert.match(await empty.locator('.main-body').innerText(), /短语库\s*0 条[\s\S]*还没有快捷短语。[\s\S]*面板中直接输入缩写，短语会排在结果最前面，回车即粘贴。/);
    } finally {
      await closePage(empty);
    }
  });

  test('the editor: add, edit, cancel, and a refused save that keeps the fields', async () => {
    const page = await openSnippets();
    try {
      assert.equal(await editorTitle(page), '新建短语');
      await page.getByPlaceholder('如 addr、gh、签名').fill('  mail ');
      await page.getByPlaceholder('便于识别的标题（可选）').fill(' 邮箱 ');
      await page.getByPlaceholder('展开后的完整内容').fill('  lin@example.com\n');
      const updated = [...SNIPPETS, { id: 12, abbr: 'mail', title: '邮箱', content: '  lin@example.com\n', usedCount: 0, updatedAt: 0 }];
      await setAnswer(page, 'list_snippets', { value: updated });
      let before = await mark(page);
      await page.getByRole('button', { name: '添加短语' }).click();
      await untilToast(page, '短语已保存');
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'save_snippet', args: { id: null, abbr: 'mail', title: '邮箱', content: '  lin@example.com\n' } },
        { cmd: 'list_snippets', args: { query: '' } },
      ]);
      assert.deepEqual(await fields(page), ['', '', '']);
      assert.equal(await page.locator('.table tbody tr').count(), 4);

      await row(page, 'gh').getByRole('button', { name: '编辑' }).click();
      assert.equal(await editorTitle(page), '编辑短语');
      assert.deepEqual(await fields(page), ['gh', 'Git 提交', SNIPPETS[1].content]);
      await page.getByRole('button', { name: '取消' }).click();
      assert.equal(await editorTitle(page), '新建短语');
      assert.deepEqual(await fields(page), ['', '', '']);

      await row(page, 'addr').getByRole('button', { name: '编辑' }).click();
      await page.getByPlaceholder('如 addr、gh、签名').fill('gh');
      await setAnswer(page, 'save_snippet', { error: 'UNIQUE constraint failed: snippets.abbr' });
      before = await mark(page);
      await page.getByRole('button', { name: '保存修改' }).click();
      await untilToast(page, 'UNIQUE constraint failed: snippets.abbr', true);
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'save_snippet', args: { id: 7, abbr: 'gh', title: '公司地址', content: SNIPPETS[0].content } },
      ]);
      assert.equal(await editorTitle(page), '编辑短语');
      assert.deepEqual(await fields(page), ['gh', '公司地址', SNIPPETS[0].content]);

      // The page makes no test of its own: blank fields go to the program.
      await page.getByRole('button', { name: '取消' }).click();
      await setAnswer(page, 'save_snippet', { error: '缩写和内容不能为空' });
      await page.getByPlaceholder('如 addr、gh、签名').fill('   ');
      before = await mark(page);
      await page.getByRole('button', { name: '添加短语' }).click();
      await untilToast(page, '缩写和内容不能为空', true);
      assert.deepEqual(await callsSince(page, before), [{ cmd: 'save_snippet', args: { id: null, abbr: '', title: '', content: '' } }]);
    } finally {
      await closePage(page);
    }
  });

  test('deleting asks first; deleting the snippet in the editor leaves edit mode', async () => {
    const page = await openSnippets(confirmAnswer('Cancel'));
    try {
      let before = await mark(page);
      await row(page, 'gh').getByRole('button', { name: '删除' }).click();
      await untilCalled(page, 'plugin:dialog|message');
      await settle(page);
      assert.deepEqual(await callsSince(page, before), [{ cmd: 'plugin:dialog|message', args: { message: '删除该快捷短语？', buttons: 'OkCancel' } }]);

      await setAnswer(page, 'plugin:dialog|message', { value: 'Ok' });
      // Deleting another snippet leaves the editor as it is.
      await row(page, 'addr').getByRole('button', { name: '编辑' }).click();
      await setAnswer(page, 'list_snippets', { value: SNIPPETS.filter((s) => s.id !== 3) });
      before = await mark(page);
      await row(page, 'gh').getByRole('button', { name: '删除' }).click();
      await until(page, () => document.querySelectorAll('.table tbody tr').length === 2);
      assert.deepEqual((await callsSince(page, before)).slice(1), [
        { cmd: 'delete_snippet', args: { id: 3 } },
        { cmd: 'list_snippets', args: { query: '' } },
      ]);
      assert.equal(await editorTitle(page), '编辑短语');
      assert.equal(await toast(page), null);

      // Deleting the one in the editor: back to a new snippet, so a save
      // cannot report success for a row that no longer exists.
      await setAnswer(page, 'list_snippets', { value: SNIPPETS.filter((s) => s.id === 9) });
      await row(page, 'addr').getByRole('button', { name: '删除' }).click();
      await until(page, () => document.querySelectorAll('.table tbody tr').length === 1);
      assert.equal(await editorTitle(page), '新建短语');
      assert.deepEqual(await fields(page), ['', '', '']);
      await page.getByPlaceholder('如 addr、gh、签名').fill('addr');
      await page.getByPlaceholder('展开后的完整内容').fill('新地址');
      before = await mark(page);
      await page.getByRole('button', { name: '添加短语' }).click();
      await untilToast(page, '短语已保存');
      assert.equal((await callsSince(page, before))[0].args.id, null);
    } finally {
      await closePage(page);
    }
  });
});

describe('enterprise tab', () => {
  // "enterprise" is no tab to open the view on; the navigation leads there.
  const openEnterprise = async (answers = {}) => {
    const page = await openSettings(browser, server, { answers });
    await page.locator('.nav-item', { hasText: '企业片段库' }).click();
    return page;
  };
  const choose = (page, name, text) =>
    page.locator('input[type=file]').setInputFiles({ name, mimeType: 'application/json', buffer: Buffer.from(text, 'utf8') });

  test('import: the file is checked, sent compact, the library and snippets reloaded, the count shown', async () => {
    const page = await openEnterprise({ get_enterprise_lib: { value: null } });
    try {
      const body = page.locator('.main-body');
      assert.match(
        await body.innerText(),
        /尚未导入企业片段库。JSON 格式：\{"version":"1.0","items":\[\{"abbr":"gh","title":"Git 提交","content":"feat: xxx"\}\]\}/,
      );
      assert.doesNotMatch(await body.innerText(), /最近更新/);
      assert.equal(await page.locator('input[type=file]').getAttribute('accept'), '.json');

      // [file text, error notice] for files refused by the page
      const refused = [
        ['{"version":"1.0","items":[', /^SyntaxError: /],
        ['{"version":"","items":[]}', /^Error: 格式无效$/],
        ['{"version":0,"items":[]}', /^Error: 格式无效$/],
        ['{"version":"1.0","items":{}}', /^Error: 格式无效$/],
        ['{"version":"1.0"}', /^Error: 格式无效$/],
        ['null', /^Error: 格式无效$/],
        ['[1,2]', /^Error: 格式无效$/],
      ];
      for (const [text, notice] of refused) {
        const before = await mark(page);
        await choose(page, 'lib.json', text);
        await until(page, () => document.querySelector('.toast.err'));
        assert.match((await toast(page)).text, notice, text);
        assert.deepEqual(await commandsSince(page, before), [], text);
        assert.equal(await page.locator('input[type=file]').inputValue(), '', 'the field is cleared');
        await clearToast(page);
      }

      const file = {
        version: 2,
        items: [
          { abbr: 'vpn', title: 'VPN 提示', content: '请先连接公司 VPN。' },
          { abbr: 'ticket', content: '工单已受理。' },
          { title: '缺缩写', content: 'x' },
        ],
        extra: { keep: true },
      };
      const stored = { items: file.items.slice(0, 2).map((i) => ({ abbr: i.abbr, content: i.content, title: i.title ?? '' })), updatedAt: Date.parse('2026-03-02T09:31:00Z'), version: '2' };
      await setAnswer(page, 'get_enterprise_lib', { value: stored });
      const before = await mark(page);
      await choose(page, 'company.json', `\uFEFF${JSON.stringify(file, null, 4)}`);
      await untilToast(page, '已导入 3 条企业片段');
      assert.deepEqual(await callsSince(page, before), [
        { cmd: 'import_enterprise_lib', args: { json: JSON.stringify(file) } },
        { cmd: 'get_enterprise_lib', args: {} },
        { cmd: 'list_snippets', args: { query: '' } },
      ]);
      const shown = await body.innerText();
      assert.match(shown, /版本 2 · 2 条片段/);
      const when = await page.evaluate((ms) => new Date(ms).toLocaleString(), stored.updatedAt);
      assert.ok(shown.includes(`最近更新：${when}`), shown);

      // The same file again starts a new import; the program's refusal is a notice.
      await clearToast(page);
      await setAnswer(page, 'import_enterprise_lib', { error: '数据库写入失败: disk I/O error' });
      await choose(page, 'company.json', JSON.stringify(file));
      await untilToast(page, '数据库写入失败: disk I/O error', true);
      assert.equal(await page.locator('input[type=file]').inputValue(), '');
      assert.equal((await stubCalls(page)).filter((c) => c.cmd === 'import_enterprise_lib').length, 2);
    } finally {
      await closePage(page);
    }
  });

  test('export: the stored library as indented JSON under a safe file name; nothing without a library', async () => {
    const cases = [
      [LIBRARY, 'quorvel-enterprise-v2.1.json'],
      [{ ...LIBRARY, version: '../..\\C:/Windows/system32 <x>' }, 'quorvel-enterprise-vC_Windows_system32_x.json'],
    ];
    for (const [lib, name] of cases) {
      const page = await openEnterprise({ get_enterprise_lib: { value: lib } });
      try {
        assert.match(await page.locator('.main-body').innerText(), new RegExp(`版本 ${lib.version.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} · 2 条片段`));
        const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出当前企业库' }).click()]);
        assert.equal(download.suggestedFilename(), name);
        assert.equal(await readFile(await download.path(), 'utf8'), JSON.stringify(lib, null, 2));
        await untilToast(page, '已导出企业片段库');
        assert.equal(await page.locator('a[download]').count(), 0, 'the temporary link is gone');
      } finally {
        await closePage(page);
      }
    }

    for (const answer of [{ value: null }, { error: 'EOF while parsing a value' }]) {
      const page = await openEnterprise({ get_enterprise_lib: answer });
      try {
        assert.equal(await toast(page), null);
        let downloads = 0;
        page.on('download', () => downloads++);
        await page.getByRole('button', { name: '导出当前企业库' }).click();
        await settle(page);
        assert.equal(downloads, 0);
        assert.equal(await toast(page), null);
        assert.match(await page.locator('.main-body').innerText(), /尚未导入企业片段库/);
      } finally {
        await closePage(page);
      }
    }
  });

  test('the export name keeps letters, digits, ".", "-" and "_" only', () => {
    const cases = [
      ['1.0', 'quorvel-enterprise-v1.0.json'],
      ['2026-Q1_销售', 'quorvel-enterprise-v2026-Q1_销售.json'],
      ['', 'quorvel-enterprise-v.json'],
      ['a/b\\c:d*e?f"g<h>i|j', 'quorvel-enterprise-va_b_c_d_e_f_g_h_i_j.json'],
      ['..', 'quorvel-enterprise-v.json'],
      ['1.0.', 'quorvel-enterprise-v1.0.json'],
      ['x\u202Egnp.exe', 'quorvel-enterprise-vx_gnp.exe.json'],
      ['9'.repeat(100), `quorvel-enterprise-v${'9'.repeat(64)}.json`],
      [3, 'quorvel-enterprise-v3.json'],
    ];
    for (const [version, name] of cases) assert.equal(exportFileName(version), name, JSON.stringify(version));
  });
});

describe('input method composition in the settings fields', () => {
  const cases = [
    { tab: 'vault', answers: {}, field: (p) => p.getByPlaceholder('输入主密码'), text: '密码', command: 'vault_unlock' },
    { tab: 'sync', answers: {}, field: (p) => p.getByPlaceholder(/令牌/), text: '192.168.1.5:47421', command: 'add_peer' },
  ];
  for (const c of cases) {
    test(`${c.tab}: a composing Enter runs nothing, a plain one runs ${c.command}`, async () => {
      const page = await openSettings(browser, server, { tab: c.tab, answers: c.answers });
      try {
        const input = c.field(page);
        await input.fill(c.text);
        const before = await mark(page);
        await input.focus();
        for (const init of [{ key: 'Enter', isComposing: true }, { key: 'Enter', keyCode: 229 }]) {
          await dispatchKey(page, init);
        }
        await input.press('Enter');
        await untilCalled(page, c.command);
        await settle(page);
        // Only the plain Enter ran the action.
        assert.deepEqual((await commandsSince(page, before)).filter((cmd) => cmd === c.command), [c.command]);
      } finally {
        await closePage(page);
      }
    });
  }
});

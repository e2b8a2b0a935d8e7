// The preview pane of each kind, the actions with their commands and notices,
// the unlock dialog with the repeat of an interrupted paste or seal, the
// revealed text of sealed clips, and the program's events.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, emit, hold, launchBrowser, openHarness, release, startServer, until, untilCalled } from './helpers.mjs';
import {
  answer,
  callCount,
  callsSince,
  clickRow,
  clip,
  openPanel,
  press,
  readList,
  readPreview,
  readRows,
  readToast,
  realisticHistory,
  redraw,
  realisticSnippets,
  search,
  selectedTitle,
  settings,
  settle,
  snippet,
  toasts,
} from './panel-fixtures.mjs';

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

const cmds = async (page, from) => (await callsSince(page, from)).map((c) => `${c.cmd} ${JSON.stringify(c.args)}`);
const withoutLoads = (list) => list.filter((c) => !/^(list_clips|list_snippets|get_settings|sync_status|vault_status) /.test(c));

describe('preview', () => {
  test('each kind of entry', async () => {
    const H = 'b'.repeat(64);
    const clips = [
      clip({ id: 1, text: '  two lines\n  keep   their spaces  ', preview: 'plain' }),
      clip({
        id: 2,
        text: ' \n ',
        html: '<style>\np { color: red }\n</STYLE><p>Bold&nbsp;&amp;lt; <b>move</b> &amp;amp; &quot;</p><SCRIPT>x()</script>',
        preview: 'rich',
      }),
      clip({ id: 3, text: '', html: '', preview: 'blank' }),
      clip({ id: 4, kind: 'image', preview: 'picture', imageUrl: `quorvel://localhost/${H}.png`, width: 640, height: 480, bytes: 300 }),
      clip({ id: 5, kind: 'files', preview: 'files', files: ['C:\\docs\\报告.docx', '/home/lin/notes.md', 'C:\\temp\\'] }),
      clip({ id: 6, preview: 'sealed', encrypted: true, text: 'c2VhbGVk' }),
    ];
    const page = await openPanel(browser, server, { clips, snippets: [snippet({ id: 7, title: 'snip', abbr: 'sn', content: 'Dear customer,\n  thanks' })] });
    try {
      const all = ['粘贴', '复制', '加密', '置顶'];
      const noSeal = ['粘贴', '复制', '置顶'];
      const cases = [
        ['plain', { pill: '文本', text: '  two lines\n  keep   their spaces  ', mono: false, empty: null, buttons: all }],
        ['rich', { pill: '富文本', text: 'Bold < move &amp; &quot;', mono: false, empty: null, buttons: all }],
        ['blank', { pill: '文本', text: '（空）', mono: false, empty: null, buttons: all }],
        ['picture', { pill: '图片', text: null, mono: null, empty: null, buttons: noSeal }],
        ['files', { pill: '文件', text: null, mono: null, empty: null, buttons: noSeal }],
        ['sealed', { pill: '已加密', text: null, mono: null, empty: '此片段已加密解锁查看', buttons: noSeal }],
      ];
      for (const [title, want] of cases) {
        await clickRow(page, title);
        const got = await readPreview(page);
        assert.deepEqual({ ...got, pillWarn: undefined }, { ...want, pillWarn: undefined }, title);
        assert.equal(got.pillWarn, title === 'sealed', title);
      }

      await clickRow(page, 'picture');
      assert.deepEqual(
        await page.evaluate(() => {
          const img = document.querySelector('.preview-body img');
          return [img.className, img.getAttribute('src'), img.alt, document.querySelector('.preview-body .note').textContent];
        }),
        ['preview-img', `quorvel://localhost/${H}.png`, '', '640 × 480 · 1 KB'],
      );

      await clickRow(page, 'files');
      assert.deepEqual(
        await page.evaluate(() =>
          [...document.querySelectorAll('.file-item')].map((f) => [f.querySelector('svg').dataset.icon, f.querySelector('.path').previousSibling.textContent, f.querySelector('.path').textContent]),
        ),
        [
          ['file', '报告.docx', 'C:\\docs\\报告.docx'],
          ['file', 'notes.md', '/home/lin/notes.md'],
          ['file', 'C:\\temp\\', 'C:\\temp\\'],
        ],
      );

      // A snippet shows its content in monospace; there is nothing to pin.
      await search(page, 's');
      assert.deepEqual(await readPreview(page), {
        pill: '快捷短语',
        pillWarn: false,
        text: 'Dear customer,\n  thanks',
        mono: true,
        empty: null,
        buttons: ['粘贴', '复制'],
      });

      // Nothing selected.
      await answer(page, 'list_clips', { value: [] });
      await answer(page, 'list_snippets', { value: [] });
      await search(page, 'nothing');
      assert.deepEqual(await readPreview(page), {
        pill: null,
        pillWarn: false,
        text: null,
        mono: null,
        empty: '选择左侧片段查看预览',
        buttons: ['粘贴 (disabled)', '复制 (disabled)'],
      });
    } finally {
      await closePage(page);
    }
  });

  test('the image size in KB and the monospace rule', async () => {
    const sizes = [
      [0, '1 KB'],
      [300, '1 KB'],
      [1535, '1 KB'],
      [1536, '2 KB'],
      [245_760, '240 KB'],
    ];
    const mono = [
      ['sudo apt update', true],
      ['$ ls -la', true],
      ['git status', true],
      ['npm i', true],
      ['docker ps', true],
      ['curl -I x', true],
      ['Get-ChildItem', true],
      ['cd /tmp', true],
      ['./run.sh', true],
      [' git status', false],
      ['Git status', false],
      ['get-item', false],
      ['cdrom', false],
      ['.\\run.bat', false],
      ['会议纪要', false],
    ];
    const clips = [
      ...sizes.map(([bytes], i) => clip({ kind: 'image', preview: `img${i}`, width: 1, height: 2, bytes })),
      ...mono.map(([text], i) => clip({ text, preview: `txt${i}` })),
    ];
    const page = await openPanel(browser, server, { clips });
    try {
      for (const [i, [, kb]] of sizes.entries()) {
        await clickRow(page, `img${i}`);
        assert.equal(await page.locator('.preview-body .note').textContent(), `1 × 2 · ${kb}`);
      }
      for (const [i, [text, isMono]] of mono.entries()) {
        await clickRow(page, `txt${i}`);
        assert.deepEqual([(await readPreview(page)).text, (await readPreview(page)).mono], [text, isMono]);
      }
    } finally {
      await closePage(page);
    }
  });

  // However long an item, the page draws only its start (with a visible
  // note that the rest is left off), while the item itself stays whole for
  // paste and copy.
  test('a long text shows its start and a note; the item stays whole', async () => {
    const MAX = 4000;
    const NOTE = '内容较长，仅显示开头部分；粘贴和复制仍为完整内容';
    const big = `git log\n${'会议纪要 line of a long text\n'.repeat(40_000)}`; // about a million characters
    const cases = [
      // [title, text, html, shown text, note]
      ['exact', 'x'.repeat(MAX), '', 'x'.repeat(MAX), false],
      ['over', 'y'.repeat(MAX + 1), '', `${'y'.repeat(MAX)}…`, true],
      ['pair', `${'z'.repeat(MAX - 1)}😀tail`, '', `${'z'.repeat(MAX - 1)}…`, true],
      ['big', big, '', `${big.slice(0, MAX)}…`, true],
      ['html', ' ', `<p>${'word '.repeat(2000)}</p>`, `${'word '.repeat(2000).trim().slice(0, MAX)}…`, true],
    ];
    const clips = cases.map(([title, text, html], i) => clip({ id: i + 1, text, html, preview: title }));
    const content = 'snippet body '.repeat(1000);
    // Too long for the page's address: answered once the panel is open.
    const page = await openPanel(browser, server);
    try {
      await answer(page, 'list_clips', { value: clips });
      await answer(page, 'list_snippets', { value: [snippet({ id: 50, title: '', abbr: 'sb', content })] });
      await redraw(page);
      for (const [title, , , shown, note] of cases) {
        await clickRow(page, title);
        const got = await readPreview(page);
        assert.equal(got.text, shown, title);
        assert.equal(await page.locator('.preview-body .note').count(), note ? 1 : 0, title);
        if (note) assert.equal(await page.locator('.preview-body .note').textContent(), NOTE);
      }
      // The big item: its start decides the monospace face, and the whole
      // page holds no more than a bounded part of it.
      await clickRow(page, 'big');
      assert.equal((await readPreview(page)).mono, true);
      assert.ok((await page.evaluate(() => document.body.textContent.length)) < 3 * MAX);
      let from = await callCount(page);
      await page.getByRole('button', { name: '复制', exact: true }).click();
      assert.deepEqual(withoutLoads(await cmds(page, from)), ['copy_clip {"id":4}']);

      // A snippet's content: cut in its row and in the preview, copied whole.
      await search(page, 'sb');
      assert.equal((await readRows(page))[0].title, `${content.slice(0, MAX)}…`);
      assert.equal((await readPreview(page)).text, `${content.slice(0, MAX)}…`);
      from = await callCount(page);
      await page.getByRole('button', { name: '复制', exact: true }).click();
      assert.deepEqual(withoutLoads(await cmds(page, from)), [`copy_text ${JSON.stringify({ text: content })}`]);
    } finally {
      await closePage(page);
    }
  });

  test('item texts are text, never markup', async () => {
    const bad = '<img src=x onerror="window.__owned=1"><b>bold</b>';
    const clips = [
      clip({ text: bad, preview: bad, deviceName: bad }),
      clip({ text: '', html: `<p>${bad.replace(/</g, '&lt;')}</p>`, preview: 'escaped' }),
      clip({ kind: 'files', preview: bad, files: [`C:\\${bad}`] }),
    ];
    const page = await openPanel(browser, server, {
      clips,
      snippets: [snippet({ title: bad, abbr: bad, content: bad })],
    });
    try {
      await search(page, 'x');
      for (const title of [bad, 'escaped']) {
        await clickRow(page, title);
      }
      await clickRow(page, bad);
      await press(page, 'ArrowDown');
      await emit(page, 'sync-clip', { deviceName: bad });
      await settle(page);
      assert.equal(await page.locator('.panel b, .panel .list img, .preview-body img').count(), 0);
      assert.equal(await page.evaluate(() => window.__owned), undefined);
      assert.equal((await readToast(page)).text, `收到来自「${bad}」的新片段`);
      // The escaped HTML decodes to the markup as text.
      await clickRow(page, 'escaped');
      assert.equal((await readPreview(page)).text, bad);
      assert.equal(await page.locator('.preview-body img').count(), 0);
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });
});

describe('actions', () => {
  test('each action sends its command and shows its notice', async () => {
    const pinned = clip({ id: 21, text: 'pinned one', pinned: true });
    const plain = clip({ id: 22, text: 'plain one' });
    const snip = snippet({ id: 23, title: 'snip', abbr: 'sn', content: 'snippet text' });
    const page = await openPanel(browser, server, { clips: [pinned, plain], snippets: [snip] });
    const clickButton = (name) => page.locator('.preview-foot button', { hasText: new RegExp(`^${name}$`) }).click();
    try {
      // [select, do, commands (loads left out), notice]
      const cases = [
        ['plain one', () => clickButton('粘贴'), ['paste_clip {"id":22}'], null],
        ['plain one', () => clickButton('复制'), ['copy_clip {"id":22}'], '已复制到剪贴板'],
        ['plain one', () => clickButton('置顶'), ['toggle_pin {"id":22,"pinned":true}'], '已置顶'],
        ['pinned one', () => clickButton('取消置顶'), ['toggle_pin {"id":21,"pinned":false}'], '已取消置顶'],
        ['plain one', () => clickButton('加密'), ['encrypt_clip {"id":22}'], '已加密，需要主密码才能查看'],
        ['plain one', () => press(page, 'Delete'), ['delete_clip {"id":22}'], '已删除该片段'],
      ];
      for (const [title, act, want, notice] of cases) {
        await clickRow(page, title);
        await page.clock.runFor(1900);
        await toasts(page);
        const from = await callCount(page);
        await act();
        if (notice) await until(page, () => window.__toasts.length > 0);
        await settle(page);
        assert.deepEqual(withoutLoads(await cmds(page, from)), want, want[0]);
        assert.deepEqual(await toasts(page), notice ? [notice] : [], want[0]);
      }

      // What follows each: a pin reloads keeping the selection, a seal
      // reloads the state and then the list, a delete selects the first entry.
      await clickRow(page, 'plain one');
      let from = await callCount(page);
      await clickButton('加密');
      await untilCalled(page, 'encrypt_clip', 2);
      await settle(page);
      assert.deepEqual(
        (await cmds(page, from)).map((c) => c.split(' ')[0]),
        ['encrypt_clip', 'get_settings', 'sync_status', 'vault_status', 'list_clips', 'list_snippets'],
      );
      from = await callCount(page);
      await press(page, 'Delete');
      assert.deepEqual((await cmds(page, from)).map((c) => c.split(' ')[0]), ['delete_clip', 'list_clips', 'list_snippets']);
      assert.equal(await selectedTitle(page), 'pinned one');

      // Snippets: copy puts the content on the clipboard, paste goes by id.
      await search(page, 'sn');
      await page.clock.runFor(1900);
      await toasts(page);
      for (const [button, want, notice] of [
        ['复制', ['copy_text {"text":"snippet text"}'], ['已复制到剪贴板']],
        ['粘贴', ['paste_snippet {"id":23}'], []],
      ]) {
        from = await callCount(page);
        await clickButton(button);
        await settle(page);
        assert.deepEqual(await cmds(page, from), want);
        assert.deepEqual(await toasts(page), notice);
      }
    } finally {
      await closePage(page);
    }
  });

  test('a failing action shows the error text and reloads nothing', async () => {
    const page = await openPanel(browser, server, { clips: [clip({ id: 31, text: 'one' }), clip({ id: 32, kind: 'image', preview: 'pic' })] });
    const clickButton = (name) => page.locator('.preview-foot button', { hasText: new RegExp(`^${name}$`) }).click();
    try {
      const cases = [
        ['copy_clip', 'pic', () => clickButton('复制'), '图片文件已被清理，无法粘贴'],
        ['paste_clip', 'pic', () => clickButton('粘贴'), '打开剪贴板失败（被其他程序占用）'],
        ['toggle_pin', 'one', () => press(page, 'Control+p'), 'database is locked'],
        ['delete_clip', 'one', () => press(page, 'Delete'), 'disk I/O error'],
        ['encrypt_clip', 'one', () => clickButton('加密'), '仅文本片段支持加密'],
      ];
      for (const [cmd, title, act, error] of cases) {
        await answer(page, cmd, { error });
        await clickRow(page, title);
        await toasts(page);
        const from = await callCount(page);
        await act();
        await settle(page);
        assert.deepEqual((await callsSince(page, from)).map((c) => c.cmd), [cmd]);
        assert.deepEqual(await toasts(page), [`err: ${error}`]);
        assert.equal(await page.locator('.overlay').count(), 0);
      }
    } finally {
      await closePage(page);
    }
  });

  test('sealing the selected text clip', async () => {
    const text = clip({ id: 41, text: 'my secret' });
    const page = await openPanel(browser, server, { clips: [text], vault: { configured: true, unlocked: true } });
    try {
      await answer(page, 'list_clips', { value: [{ ...text, encrypted: true, preview: '加密片段', text: 'c2VhbGVk' }] });
      await page.locator('.preview-foot button', { hasText: '加密' }).click();
      await until(page, () => document.querySelector('.row .pill.warn'));
      await settle(page);
      assert.deepEqual(await toasts(page), ['已加密，需要主密码才能查看']);
      const [row] = await readRows(page);
      assert.deepEqual([row.icon, row.meta.slice(1)], ['lock', ['[pill warn] 已加密']]);
      // The text stays hidden until asked for, although the vault is open.
      assert.deepEqual(await readPreview(page), {
        pill: '已加密',
        pillWarn: true,
        text: null,
        mono: null,
        empty: '此片段已加密解锁查看',
        buttons: ['粘贴', '复制', '置顶'],
      });
      const calls = await page.evaluate(() => window.__stub.calls.map((c) => c.cmd));
      assert.ok(!calls.includes('decrypt_clip'));

      await answer(page, 'decrypt_clip', { value: 'my secret' });
      await page.getByRole('button', { name: '解锁查看' }).click();
      await until(page, () => document.querySelector('.preview-text'));
      assert.equal((await readPreview(page)).text, 'my secret');
    } finally {
      await closePage(page);
    }
  });
});

describe('the unlock dialog', () => {
  const sealed = clip({ id: 51, text: 'c2VhbGVk', preview: 'sealed', encrypted: true });
  const other = clip({ id: 52, text: 'other' });
  const plain = clip({ id: 53, text: 'plain' });

  async function dialog(page) {
    return page.evaluate(() => {
      const m = document.querySelector('.overlay .modal');
      if (!m) return null;
      const input = m.querySelector('input');
      return {
        heading: m.querySelector('h3').textContent,
        text: m.querySelector('p').textContent,
        input: [input.className, input.type, input.placeholder, input.value, document.activeElement === input],
        error: m.querySelector('.note.warn')?.textContent ?? null,
        buttons: [...m.querySelectorAll('.actions button')].map((b) => `${b.className} ${b.textContent}`),
      };
    });
  }

  async function unlockWith(page, password, result) {
    await answer(page, 'vault_unlock', result);
    await page.locator('.modal input').fill(password);
    await page.locator('.modal input').press('Enter');
    await settle(page);
  }

  test('a locked paste: wrong password, then the right one pastes the entry it started on', async () => {
    const page = await openPanel(browser, server, { clips: [other, sealed] });
    try {
      await answer(page, 'paste_clip', { queue: [{ error: 'VAULT_LOCKED' }, 'default'] });
      await clickRow(page, 'sealed');
      await press(page, 'Enter');
      await until(page, () => document.querySelector('.modal'));
      assert.deepEqual(await dialog(page), {
        heading: '解锁加密片段',
        text: '请输入主密码。主密码仅用于本机解密，忘记后无法找回。',
        input: ['input', 'password', '主密码', '', true],
        error: null,
        buttons: ['btn 取消', 'btn primary 解锁'],
      });
      assert.deepEqual(await toasts(page), [], 'no notice for VAULT_LOCKED');

      await unlockWith(page, 'wrong', { value: false });
      const wrong = await dialog(page);
      assert.equal(wrong.error, '主密码不正确');
      assert.equal(wrong.input[3], 'wrong', 'the field keeps its text');

      // The selection moves meanwhile (a new showing selects the first entry).
      await emit(page, 'panel-shown', null);
      await settle(page);
      assert.equal(await selectedTitle(page), 'other');
      assert.ok(await dialog(page), 'the dialog stays');

      const from = await callCount(page);
      await unlockWith(page, 'right', { value: true });
      assert.equal(await dialog(page), null);
      assert.deepEqual(withoutLoads(await cmds(page, from)), ['vault_unlock {"password":"right"}', 'paste_clip {"id":51}']);

      // Another opening starts empty.
      await answer(page, 'paste_clip', { error: 'VAULT_LOCKED' });
      await press(page, 'Enter');
      await until(page, () => document.querySelector('.modal'));
      assert.deepEqual((await dialog(page)).input.slice(3), ['', true]);
    } finally {
      await closePage(page);
    }
  });

  test('a locked seal is repeated on its clip; a locked copy or reveal is not', async () => {
    const page = await openPanel(browser, server, { clips: [plain, sealed, other], vault: { configured: true, unlocked: true } });
    try {
      // Seal: the repeat goes to the clip it started on.
      await answer(page, 'encrypt_clip', { queue: [{ error: 'VAULT_LOCKED' }, 'default'] });
      await clickRow(page, 'plain');
      await page.locator('.preview-foot button', { hasText: '加密' }).click();
      await until(page, () => document.querySelector('.modal'));
      await emit(page, 'panel-shown', null);
      let from = await callCount(page);
      await unlockWith(page, 'pw', { value: true });
      await untilCalled(page, 'encrypt_clip', 2);
      await settle(page);
      assert.deepEqual(withoutLoads(await cmds(page, from)), ['vault_unlock {"password":"pw"}', 'encrypt_clip {"id":53}']);

      // Copy: the dialog, and after the unlock nothing is copied.
      for (const [what, act, cmd] of [
        ['copy', () => page.locator('.preview-foot button', { hasText: '复制' }).click(), 'copy_clip'],
        ['reveal', () => page.getByRole('button', { name: '解锁查看' }).click(), 'decrypt_clip'],
      ]) {
        await answer(page, 'decrypt_clip', { error: 'VAULT_LOCKED' });
        await answer(page, cmd, { error: 'VAULT_LOCKED' });
        await clickRow(page, 'sealed');
        await act();
        await until(page, () => document.querySelector('.modal'));
        from = await callCount(page);
        await answer(page, cmd, undefined);
        await unlockWith(page, 'pw', { value: true });
        await page.clock.runFor(100);
        assert.deepEqual(withoutLoads(await cmds(page, from)), ['vault_unlock {"password":"pw"}'], what);
        assert.equal(await dialog(page), null);
      }
    } finally {
      await closePage(page);
    }
  });

  test('reveal while the panel knows the vault is locked asks first, then shows the text', async () => {
    const page = await openPanel(browser, server, { clips: [sealed] });
    try {
      assert.equal((await readPreview(page)).empty, '此片段已加密解锁查看');
      await answer(page, 'decrypt_clip', { value: 'sudo reboot' });
      let from = await callCount(page);
      await page.getByRole('button', { name: '解锁查看' }).click();
      await until(page, () => document.querySelector('.modal'));
      assert.deepEqual(await cmds(page, from), [], 'nothing is asked before the unlock');
      await unlockWith(page, 'pw', { value: true });
      await until(page, () => document.querySelector('.preview-text'));
      assert.deepEqual(await readPreview(page), {
        pill: '已加密',
        pillWarn: true,
        text: 'sudo reboot',
        mono: true,
        empty: null,
        buttons: ['粘贴', '复制', '置顶'],
      });
      assert.deepEqual(withoutLoads(await cmds(page, from)), ['vault_unlock {"password":"pw"}', 'decrypt_clip {"id":51}']);
    } finally {
      await closePage(page);
    }
  });

  test('an unlock failure shows in place; closing forgets the action', async () => {
    const page = await openPanel(browser, server, { clips: [sealed, other] });
    try {
      // "加密" before any master password: the program answers VAULT_LOCKED,
      // and the unlock says why it cannot work.
      await answer(page, 'encrypt_clip', { error: 'VAULT_LOCKED' });
      await clickRow(page, 'other');
      await page.locator('.preview-foot button', { hasText: '加密' }).click();
      await until(page, () => document.querySelector('.modal'));
      await unlockWith(page, 'whatever', { error: '尚未设置主密码' });
      assert.equal((await dialog(page)).error, '尚未设置主密码');

      // Three ways to close: 取消, a click beside the box, Escape.
      const closers = [
        () => page.getByRole('button', { name: '取消' }).click(),
        () => page.mouse.click(5, 5),
        () => press(page, 'Escape'),
      ];
      await answer(page, 'paste_clip', { error: 'VAULT_LOCKED' });
      for (const close of closers) {
        if (!(await dialog(page))) {
          await press(page, 'Enter');
          await until(page, () => document.querySelector('.modal'));
        }
        await close();
        await settle(page);
        assert.equal(await dialog(page), null);
      }
      assert.equal(await page.locator('.modal').count(), 0);

      // A later opening for a reveal runs only the reveal.
      await answer(page, 'paste_clip', undefined);
      await clickRow(page, 'sealed');
      await page.getByRole('button', { name: '解锁查看' }).click();
      await until(page, () => document.querySelector('.modal'));
      // A click inside the box does not close it.
      await page.locator('.modal p').click();
      assert.ok(await dialog(page));
      const from = await callCount(page);
      await page.locator('.modal input').fill('pw');
      await answer(page, 'vault_unlock', { value: true });
      await page.getByRole('button', { name: '解锁', exact: true }).click();
      await settle(page);
      assert.deepEqual(withoutLoads(await cmds(page, from)), ['vault_unlock {"password":"pw"}', 'decrypt_clip {"id":51}']);
    } finally {
      await closePage(page);
    }
  });

  test('an unlock answered after its dialog was closed runs nothing', async () => {
    const page = await openPanel(browser, server, { clips: [sealed], answers: { paste_clip: { queue: [{ error: 'VAULT_LOCKED' }] } } });
    try {
      await press(page, 'Enter');
      await until(page, () => document.querySelector('.modal'));
      await answer(page, 'vault_unlock', { value: true });
      await hold(page, 'vault_unlock');
      await page.locator('.modal input').fill('pw');
      await page.locator('.modal input').press('Enter');
      await press(page, 'Escape');
      const from = await callCount(page);
      await release(page, 'vault_unlock');
      await settle(page);
      assert.deepEqual(withoutLoads(await cmds(page, from)), []);
      assert.equal(await page.locator('.modal').count(), 0);
    } finally {
      await closePage(page);
    }
  });
});

describe('revealed text of sealed clips', () => {
  const A = clip({ id: 61, text: 'c2VhbA==', preview: 'sealed A', encrypted: true });
  const B = clip({ id: 62, text: 'c2VhbA==', preview: 'sealed B', encrypted: true });
  const T = clip({ id: 63, text: 'text T' });

  test('selecting a sealed clip with the vault open shows its own text; a late answer is dropped', async () => {
    const page = await openPanel(browser, server, { clips: [T, A, B], vault: { configured: true, unlocked: true } });
    try {
      // A's answer arrives while B is selected, and B's own fetch fails: B
      // keeps its placeholder.
      await hold(page, 'decrypt_clip');
      await answer(page, 'decrypt_clip', { queue: [{ value: 'text of A' }, { error: 'x' }] });
      await press(page, 'ArrowDown');
      await press(page, 'ArrowDown');
      assert.equal(await selectedTitle(page), 'sealed B');
      await release(page, 'decrypt_clip');
      await settle(page);
      assert.equal((await readPreview(page)).empty, '此片段已加密解锁查看');
      const asked = (await callsSince(page, 0)).filter((c) => c.cmd === 'decrypt_clip').map((c) => c.args.id);
      assert.deepEqual(asked, [61, 62]);
      await answer(page, 'decrypt_clip', { value: 'text of B' });
      await press(page, 'ArrowUp');
      await press(page, 'ArrowDown');
      assert.equal((await readPreview(page)).text, 'text of B');

      // Delete B while its text shows: A, now first among the sealed ones
      // and selected, shows its own text, never B's.
      await answer(page, 'list_clips', { value: [A, T] });
      await hold(page, 'decrypt_clip');
      await answer(page, 'decrypt_clip', { value: 'text of A' });
      await press(page, 'Delete');
      assert.equal(await selectedTitle(page), 'sealed A');
      assert.equal((await readPreview(page)).empty, '此片段已加密解锁查看');
      await release(page, 'decrypt_clip');
      await settle(page);
      assert.equal((await readPreview(page)).text, 'text of A');

      // A failure of this fetch is silent.
      await answer(page, 'decrypt_clip', { error: '解密失败：主密码不正确或数据已损坏' });
      await press(page, 'ArrowDown');
      await press(page, 'ArrowUp');
      await settle(page);
      assert.equal((await readPreview(page)).empty, '此片段已加密解锁查看');
      assert.ok(!(await toasts(page)).some((t) => t.startsWith('err: ')));
      assert.equal(await page.locator('.modal').count(), 0);
    } finally {
      await closePage(page);
    }
  });

  test('the text goes when the panel hides, when it shows again, and when the vault reads locked', async () => {
    const page = await openPanel(browser, server, {
      clips: [A, T],
      vault: { configured: true, unlocked: true },
      answers: { decrypt_clip: { value: 'text of A' } },
    });
    const shown = async () => (await readPreview(page)).text;
    try {
      await until(page, () => document.querySelector('.preview-text'));
      assert.equal(await shown(), 'text of A');

      // Hidden: gone, and nothing fetched while hidden.
      await emit(page, 'panel-hidden', null);
      await settle(page);
      assert.equal(await shown(), null);
      let from = await callCount(page);
      await emit(page, 'clip-added', 1);
      await settle(page);
      assert.ok(!(await callsSince(page, from)).some((c) => c.cmd === 'decrypt_clip'));

      // Shown again: the vault is still open, so the first entry shows anew.
      from = await callCount(page);
      await emit(page, 'panel-shown', null);
      await until(page, () => document.querySelector('.preview-text'));
      assert.equal(await shown(), 'text of A');

      // The vault was locked elsewhere: the next state load empties it.
      await answer(page, 'vault_status', { value: { configured: true, unlocked: false } });
      await emit(page, 'settings-changed', null);
      await until(page, () => !document.querySelector('.preview-text'));
      assert.equal((await readPreview(page)).empty, '此片段已加密解锁查看');
    } finally {
      await closePage(page);
    }
  });
});

describe('events', () => {
  test('"sync-clip" names the sender and reloads keeping the selection', async () => {
    const clips = realisticHistory();
    const page = await openPanel(browser, server, { clips });
    try {
      await clickRow(page, '季度报告');
      await answer(page, 'list_clips', { value: [clip({ text: 'from afar', deviceName: '书房电脑' }), ...clips] });
      for (const [payload, name] of [
        [{ deviceName: '书房电脑', kind: 'text', preview: 'from afar' }, '书房电脑'],
        [{ deviceName: '', kind: 'text', preview: 'x' }, '同步域'],
        [{ kind: 'text', preview: 'x' }, '同步域'],
        [null, '同步域'],
      ]) {
        await emit(page, 'sync-clip', payload);
        await settle(page);
        assert.deepEqual(await toasts(page), [`收到来自「${name}」的新片段`]);
        await page.clock.runFor(1900);
        assert.equal(await selectedTitle(page), '季度报告.xlsx、logo.svg');
      }
      assert.equal((await readList(page)).items[4], '  from afar');
    } finally {
      await closePage(page);
    }
  });

  test('"panel-shown" resets the search, the kind and the selection and reloads everything', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory(), snippets: realisticSnippets() });
    try {
      // Without a search to undo: one reload, no second one.
      await clickRow(page, '季度报告');
      await page.locator('.list').click({ position: { x: 2, y: 2 } });
      let from = await callCount(page);
      await emit(page, 'panel-shown', null);
      await settle(page);
      assert.deepEqual(
        (await cmds(page, from)).map((c) => c.split(' ')[0]),
        ['get_settings', 'list_clips', 'list_snippets', 'sync_status', 'vault_status'],
      );
      assert.equal(await selectedTitle(page), '会议纪要：周三下午三点在三楼会议室讨论第二季度规划，请各组提前准备好进度汇报。');
      assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('.search-box input')), true);
      await page.clock.runFor(500);
      assert.equal((await cmds(page, from)).length, 5);

      // With a search and a kind filter: both undone, and one more reload
      // when the search pause runs out.
      await search(page, 'addr');
      await page.getByRole('button', { name: '图片', exact: true }).click();
      await page.clock.runFor(110);
      await press(page, 'ArrowDown');
      from = await callCount(page);
      await emit(page, 'panel-shown', null);
      await settle(page);
      assert.equal(await page.locator('.search-box input').inputValue(), '');
      assert.equal(await page.locator('.seg button.on').textContent(), '全部');
      assert.equal((await readList(page)).items[0], '# 置顶 2');
      await page.clock.runFor(110);
      await settle(page);
      const lists = (await callsSince(page, from)).filter((c) => c.cmd === 'list_clips').map((c) => c.args);
      assert.deepEqual(lists, [
        { query: '', kind: 'all', limit: 200 },
        { query: '', kind: 'all', limit: 200 },
      ]);
    } finally {
      await closePage(page);
    }
  });

  test('"settings-changed" reloads the state and applies it', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory() });
    try {
      const from = await callCount(page);
      await answer(page, 'get_settings', { value: settings({ theme: 'light', pasteOnEnter: false }) });
      await emit(page, 'settings-changed', null);
      await until(page, () => document.documentElement.dataset.theme === 'light');
      await settle(page);
      assert.deepEqual((await cmds(page, from)).map((c) => c.split(' ')[0]), ['get_settings', 'sync_status', 'vault_status']);
      const before = await callCount(page);
      await press(page, 'Enter');
      assert.deepEqual(await cmds(page, before), [], 'paste on Enter is off now');
    } finally {
      await closePage(page);
    }
  });

  test('the subscriptions end with the view', async () => {
    const page = await openPanel(browser, server);
    try {
      // Unmounting waits for the next frame.
      await page.clock.resume();
      await page.evaluate(() => (location.hash = '#settings'));
      await until(page, () => document.querySelector('#app > .settings'));
      await until(page, () => window.__stub.subscriptions.every((s) => s.event === 'switch-tab'));
      const from = await callCount(page);
      await emit(page, 'clip-added', 1);
      await press(page, 'Enter');
      assert.deepEqual((await callsSince(page, from)).filter((c) => /list_clips|paste/.test(c.cmd)), []);
    } finally {
      await closePage(page);
    }
  });
});

describe('the settings view in place', () => {
  test('opens over the list and closes back to the same search, kind and selection', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory(), snippets: realisticSnippets() });
    try {
      await search(page, 'a');
      await page.getByRole('button', { name: '文本', exact: true }).click();
      await page.clock.runFor(110);
      await press(page, 'ArrowDown');
      const selected = await selectedTitle(page);
      const list = await readList(page);
      await page.getByRole('button', { name: '设置' }).click();
      await until(page, () => document.querySelector('.panel > .settings'));
      assert.equal(await page.locator('.panel-head, .panel-toolbar, .list, .preview, .panel-foot').count(), 0);
      assert.equal(await page.locator('.nav-item.on').textContent(), '通用');

      const from = await callCount(page);
      await page.getByRole('button', { name: '关闭' }).click();
      await until(page, () => document.querySelector('.panel .list'));
      await settle(page);
      assert.equal(await page.locator('.search-box input').inputValue(), 'a');
      assert.equal(await page.locator('.seg button.on').textContent(), '文本');
      assert.equal(await selectedTitle(page), selected);
      assert.deepEqual(await readList(page), list);
      assert.deepEqual((await callsSince(page, from)).filter((c) => c.cmd === 'list_clips'), [], 'no reload');
      assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('.search-box input')), false);
    } finally {
      await closePage(page);
    }
  });

  test('locking the vault there leaves the sealed clip locked on return, all else kept', async () => {
    const A = clip({ id: 71, text: 'c2VhbA==', preview: 'sealed note', encrypted: true });
    const T = clip({ id: 72, text: 'some note' });
    const page = await openPanel(browser, server, {
      clips: [T, A],
      vault: { configured: true, unlocked: true },
      answers: { decrypt_clip: { value: 'the secret of A' } },
    });
    try {
      await search(page, 'note');
      await page.getByRole('button', { name: '文本', exact: true }).click();
      await page.clock.runFor(110);
      await settle(page);
      await clickRow(page, 'sealed note');
      await until(page, () => document.querySelector('.preview-text'));
      assert.equal((await readPreview(page)).text, 'the secret of A');
      const list = await readList(page);

      await page.getByRole('button', { name: '设置' }).click();
      await until(page, () => document.querySelector('.panel > .settings'));
      await page.locator('.nav-item', { hasText: '片段加密' }).click();
      await answer(page, 'vault_status', { value: { configured: true, unlocked: false } });
      await page.getByRole('button', { name: '立即锁定' }).click();
      await until(page, () => document.querySelector('.tag')?.textContent === '已锁定');
      const from = await callCount(page);
      await page.getByRole('button', { name: '关闭' }).click();
      await until(page, () => document.querySelector('.panel .list'));
      await settle(page);

      assert.equal((await readPreview(page)).empty, '此片段已加密解锁查看');
      assert.ok(!(await page.evaluate(() => document.body.textContent.includes('the secret of A'))));
      assert.equal(await page.locator('.search-box input').inputValue(), 'note');
      assert.equal(await page.locator('.seg button.on').textContent(), '文本');
      assert.equal(await selectedTitle(page), 'sealed note');
      assert.deepEqual(await readList(page), list);
      assert.deepEqual((await callsSince(page, from)).map((c) => c.cmd), ['vault_status'], 'no reload, no decrypt');

      // "解锁查看" asks for the password again.
      await page.getByRole('button', { name: '解锁查看' }).click();
      assert.equal(await page.locator('.modal').count(), 1);
    } finally {
      await closePage(page);
    }
  });
});

// The model itself, driven as the component drives it: what it holds, not
// only what is drawn.
describe('the panel model across the settings view', () => {
  const A = clip({ id: 81, text: 'c2VhbA==', preview: 'sealed', encrypted: true });
  const T = clip({ id: 82, text: 'plain' });

  // Runs in the harness page: a model with the list loaded and the sealed
  // clip's text revealed, then the settings opened, `during` (an api call by
  // name, or none) and the settings closed; the model's state at each step.
  const across = (page, vaultAfter, during) =>
    page.evaluate(
      async ([after, call]) => {
        const { PanelModel, api } = window.harness;
        window.__stub.setAnswer('vault_status', { value: { configured: true, unlocked: true } });
        const model = new PanelModel({ showToast() {}, requestRender() {} });
        const until = async (ok) => {
          for (let i = 0; i < 500 && !ok(); i++) await new Promise((r) => setTimeout(r, 2));
        };
        const pick = ({ searchText, kindFilter, selectedIndex, panelView, revealedText, vaultUnlocked }) => ({
          searchText,
          kindFilter,
          selectedIndex,
          panelView,
          revealedText,
          vaultUnlocked,
        });
        await model.loadPanelState();
        model.s.searchText = ' ';
        model.s.kindFilter = 'text';
        await model.refreshList(false);
        model.moveSelection(1);
        await until(() => model.s.revealedText !== '');
        const shown = pick(model.s);
        model.openSettingsView();
        const open = pick(model.s);
        if (call) await api[call]();
        window.__stub.setAnswer('vault_status', { value: { configured: true, unlocked: after } });
        const before = window.__stub.calls.length;
        model.closeSettingsView();
        await until(() => window.__stub.calls.length > before && model.s.vaultUnlocked === after);
        await until(() => !after || model.s.revealedText !== '');
        const closed = pick(model.s);
        model.dispose();
        return { shown, open, closed };
      },
      [vaultAfter, during],
    );

  test('a lock made in the settings leaves no plain text in the model; an open vault shows it again', async () => {
    const page = await openHarness(browser, server, {
      answers: {
        vault_status: { value: { configured: true, unlocked: true } },
        list_clips: { value: [T, A] },
        decrypt_clip: { value: 'the secret' },
      },
    });
    try {
      const kept = { searchText: ' ', kindFilter: 'text', selectedIndex: 1 };
      for (const [name, vaultAfter, call, closedText] of [
        ['locked there', false, 'vaultLock', ''],
        ['left open', true, null, 'the secret'],
      ]) {
        const { shown, open, closed } = await across(page, vaultAfter, call);
        assert.deepEqual(shown, { ...kept, panelView: 'panel', revealedText: 'the secret', vaultUnlocked: true }, name);
        assert.deepEqual(open, { ...kept, panelView: 'settings', revealedText: '', vaultUnlocked: true }, name);
        assert.deepEqual(closed, { ...kept, panelView: 'panel', revealedText: closedText, vaultUnlocked: vaultAfter }, name);
      }
    } finally {
      await closePage(page);
    }
  });
});

// The panel's window keys: each rule in its order, with and without a
// selection, with Shift or Alt held, during an input method's composition,
// while the unlock dialog or the embedded settings view is open; Ctrl+1..9;
// the mouse.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, launchBrowser, startServer, until } from './helpers.mjs';
import {
  callCount,
  callsSince,
  clickRow,
  clip,
  dispatchKey,
  openPanel,
  press,
  readList,
  realisticSnippets,
  reloadPanel,
  search,
  selectedTitle,
  settings,
  settle,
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

// Records, after the panel's own handler, whether each keydown was prevented.
async function watchKeys(page) {
  await page.evaluate(() => {
    window.__prevented = [];
    addEventListener('keydown', (e) => window.__prevented.push(e.defaultPrevented));
  });
}
const lastPrevented = (page) => page.evaluate(() => window.__prevented.at(-1));

// Presses `key` and returns [commands called (with their arguments), prevented].
async function pressAndSee(page, key) {
  const from = await callCount(page);
  await press(page, key);
  const calls = (await callsSince(page, from)).map((c) => `${c.cmd} ${JSON.stringify(c.args)}`);
  return [calls, await lastPrevented(page)];
}

const FOUR = [
  clip({ id: 11, text: 'first', pinned: true }),
  clip({ id: 12, text: 'second' }),
  clip({ id: 13, text: 'third' }),
  clip({ id: 14, text: 'fourth' }),
];

describe('key rules with a clip selected', () => {
  // key, what the page calls, prevented. 'second' (id 12, unpinned) is selected.
  const cases = [
    ['Enter', ['paste_clip {"id":12}'], true],
    ['Shift+Enter', ['paste_clip {"id":12}'], true],
    ['Control+Enter', ['paste_clip {"id":12}'], true],
    ['Delete', ['delete_clip {"id":12}'], true],
    ['Shift+Delete', ['delete_clip {"id":12}'], true],
    ['Control+Backspace', ['delete_clip {"id":12}'], true],
    ['Backspace', [], false],
    ['Control+p', ['toggle_pin {"id":12,"pinned":true}'], true],
    ['Control+P', ['toggle_pin {"id":12,"pinned":true}'], true],
    ['Control+Shift+P', [], false],
    ['Control+Alt+p', [], false],
    ['Control+c', ['copy_clip {"id":12}'], true],
    ['Control+Alt+c', [], false],
    ['Control+Shift+C', [], false],
    ['Control+4', ['paste_clip {"id":14}'], true],
    ['Control+5', [], false],
    ['Control+Shift+1', [], false],
    ['Alt+1', [], false],
    ['Control+0', [], false],
    ['a', [], false],
  ];

  test('each rule acts on the selected clip and prevents only what it handles', async () => {
    const page = await openPanel(browser, server, { clips: FOUR });
    try {
      await watchKeys(page);
      for (const [key, calls, prevented] of cases) {
        await clickRow(page, 'second');
        await page.locator('.search-box input').focus();
        const [got, was] = await pressAndSee(page, key);
        // A pin or a delete reloads the list afterwards.
        assert.deepEqual(got.filter((c) => !c.startsWith('list_')), calls, key);
        assert.equal(was, prevented, `${key} prevented`);
      }
    } finally {
      await closePage(page);
    }
  });
});

describe('key rules without a clip selected', () => {
  test('on an empty list keys do nothing, but the rules that always prevent still do', async () => {
    const cases = [
      ['ArrowDown', true],
      ['ArrowUp', true],
      ['Enter', true],
      ['Delete', false],
      ['Control+Backspace', false],
      ['Control+p', true],
      ['Control+c', true],
      ['Control+1', false],
    ];
    const page = await openPanel(browser, server);
    try {
      await watchKeys(page);
      for (const [key, prevented] of cases) {
        const [got, was] = await pressAndSee(page, key);
        assert.deepEqual(got, [], key);
        assert.equal(was, prevented, `${key} prevented`);
      }
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });

  test('with a snippet selected: Enter and Ctrl+C use the snippet, Delete and Ctrl+P leave it', async () => {
    const snips = realisticSnippets();
    const page = await openPanel(browser, server, { clips: FOUR, snippets: snips });
    try {
      await watchKeys(page);
      await search(page, 'a');
      assert.equal(await selectedTitle(page), '公司地址');
      const cases = [
        ['Enter', ['paste_snippet {"id":1}'], true],
        ['Control+c', [`copy_text ${JSON.stringify({ text: snips[0].content })}`], true],
        ['Delete', [], false],
        ['Control+Backspace', [], false],
        ['Control+p', [], true],
        ['Control+2', ['paste_snippet {"id":2}'], true],
        ['Control+3', ['paste_clip {"id":11}'], true],
      ];
      for (const [key, calls, prevented] of cases) {
        await clickRow(page, '公司地址');
        const [got, was] = await pressAndSee(page, key);
        assert.deepEqual(got, calls, key);
        assert.equal(was, prevented, `${key} prevented`);
      }
    } finally {
      await closePage(page);
    }
  });
});

describe('arrows and Ctrl+1..9', () => {
  test('the arrows wrap around; snippets come first', async () => {
    const page = await openPanel(browser, server, { clips: FOUR, snippets: realisticSnippets() });
    try {
      const walk = [];
      for (const key of ['ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowDown']) {
        await press(page, key);
        walk.push(await selectedTitle(page));
      }
      assert.deepEqual(walk, ['fourth', 'first', 'second', 'third']);

      // With a search, the snippets lead: ArrowDown from the last snippet
      // reaches the first clip, and Ctrl+1 pastes the first snippet.
      await search(page, 'a');
      await press(page, 'ArrowDown');
      assert.equal(await selectedTitle(page), 'Best regards,\nLin Wei');
      await press(page, 'ArrowDown');
      assert.equal(await selectedTitle(page), 'first');
      const from = await callCount(page);
      await press(page, 'Control+1');
      assert.equal(await selectedTitle(page), '公司地址');
      assert.deepEqual(await callsSince(page, from), [{ cmd: 'paste_snippet', args: { id: 1 } }]);
    } finally {
      await closePage(page);
    }
  });

  test('ArrowDown keeps the selected row in sight; a click or Ctrl+n does not scroll', async () => {
    const many = Array.from({ length: 30 }, (_, i) => clip({ id: 200 + i, text: `item ${i}` }));
    const page = await openPanel(browser, server, { clips: many });
    try {
      const scroll = () => page.evaluate(() => document.querySelector('.list').scrollTop);
      const inSight = () =>
        page.evaluate(() => {
          const list = document.querySelector('.list').getBoundingClientRect();
          const row = document.querySelector('.row.sel').getBoundingClientRect();
          return row.top >= list.top && row.bottom <= list.bottom;
        });
      await press(page, 'ArrowUp');
      assert.equal(await selectedTitle(page), 'item 29');
      assert.ok((await scroll()) > 0 && (await inSight()));
      await press(page, 'ArrowDown');
      assert.equal(await selectedTitle(page), 'item 0');
      assert.ok(await inSight());

      await page.evaluate(() => (document.querySelector('.list').scrollTop = 0));
      await press(page, 'Control+9');
      assert.equal(await selectedTitle(page), 'item 8');
      assert.equal(await scroll(), 0, 'Ctrl+9 does not scroll');
      await page.evaluate(() => (document.querySelector('.list').scrollTop = 400));
      await clickRow(page, 'item 12');
      assert.equal(await scroll(), 400, 'a click does not scroll');
    } finally {
      await closePage(page);
    }
  });
});

describe('Escape', () => {
  test('clears the search first (one reload after the pause), then hides the panel', async () => {
    const page = await openPanel(browser, server, { clips: FOUR });
    try {
      await watchKeys(page);
      await search(page, 'sec');
      await clickRow(page, 'third');
      const from = await callCount(page);
      await press(page, 'Escape');
      assert.equal(await lastPrevented(page), true);
      assert.equal(await page.locator('.search-box input').inputValue(), '');
      assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('.search-box input')), true);
      assert.deepEqual(await callsSince(page, from), []);
      await page.clock.runFor(110);
      await settle(page);
      assert.deepEqual(await callsSince(page, from), [
        { cmd: 'list_clips', args: { query: '', kind: 'all', limit: 200 } },
        { cmd: 'list_snippets', args: { query: '' } },
      ]);
      assert.equal(await selectedTitle(page), 'first');

      await press(page, 'Escape');
      assert.equal(await lastPrevented(page), true);
      assert.deepEqual((await callsSince(page, from)).slice(2), [{ cmd: 'hide_panel', args: {} }]);
    } finally {
      await closePage(page);
    }
  });
});

describe('Enter with paste on Enter turned off', () => {
  test('does nothing and keeps its default action', async () => {
    const page = await openPanel(browser, server, { clips: FOUR, settings: settings({ pasteOnEnter: false }) });
    try {
      await watchKeys(page);
      assert.deepEqual(await pressAndSee(page, 'Enter'), [[], false]);
      // Absent, the field counts as on.
      const s = settings();
      delete s.general.pasteOnEnter;
      await reloadPanel(page, { clips: FOUR, settings: s });
      await watchKeys(page);
      assert.deepEqual(await pressAndSee(page, 'Enter'), [['paste_clip {"id":11}'], true]);
    } finally {
      await closePage(page);
    }
  });
});

describe('Ctrl+C and selected text', () => {
  test('selected text in the search field or the page is copied the ordinary way', async () => {
    const page = await openPanel(browser, server, { clips: FOUR });
    try {
      await watchKeys(page);
      const input = page.locator('.search-box input');
      await input.fill('sec');
      await input.selectText();
      assert.deepEqual(await pressAndSee(page, 'Control+c'), [[], false], 'selection in the search field');

      // A caret without a selection does not count.
      await input.press('End');
      assert.deepEqual((await pressAndSee(page, 'Control+c'))[1], true);

      // Text selected in the preview. (Escape empties the field: Delete, with
      // which a test tool might clear it, belongs to the list.)
      await press(page, 'Escape');
      await page.clock.runFor(110);
      await page.locator('.preview-text').selectText();
      assert.deepEqual(await pressAndSee(page, 'Control+c'), [[], false], 'selection in the preview');

      await page.evaluate(() => getSelection().removeAllRanges());
      await page.locator('.search-box input').focus();
      const [calls, prevented] = await pressAndSee(page, 'Control+c');
      assert.deepEqual([calls, prevented], [['copy_clip {"id":11}'], true]);
    } finally {
      await closePage(page);
    }
  });
});

describe('input method composition', () => {
  test('keys that belong to a composition are left alone', async () => {
    const page = await openPanel(browser, server, { clips: FOUR });
    try {
      await page.locator('.search-box input').fill('x');
      await page.clock.runFor(110);
      const cases = [
        { key: 'Enter', isComposing: true },
        { key: 'Enter', keyCode: 229 },
        { key: 'Escape', isComposing: true },
        { key: 'Delete', keyCode: 229 },
        { key: 'ArrowDown', isComposing: true },
        { key: '1', ctrlKey: true, isComposing: true },
      ];
      const from = await callCount(page);
      for (const init of cases) {
        assert.equal(await dispatchKey(page, init), false, JSON.stringify(init));
      }
      assert.deepEqual(await callsSince(page, from), []);
      assert.equal(await page.locator('.search-box input').inputValue(), 'x');
      // The same Enter outside a composition pastes.
      assert.equal(await dispatchKey(page, { key: 'Enter', keyCode: 13 }), true);
      assert.deepEqual(await callsSince(page, from), [{ cmd: 'paste_clip', args: { id: 11 } }]);
    } finally {
      await closePage(page);
    }
  });

  test('the search waits for the composed text', async () => {
    const page = await openPanel(browser, server, { clips: FOUR });
    try {
      const cdp = await page.context().newCDPSession(page);
      await page.locator('.search-box input').focus();
      const from = await callCount(page);
      await cdp.send('Input.imeSetComposition', { text: 'zhong', selectionStart: 5, selectionEnd: 5 });
      await page.clock.runFor(500);
      assert.equal(await page.locator('.search-box input').inputValue(), 'zhong');
      assert.deepEqual(await callsSince(page, from), [], 'no search for unfinished text');
      // A reload meanwhile leaves the unfinished text in the field.
      await page.evaluate(() => window.__stub.emit('clip-added', 1));
      await settle(page);
      assert.equal(await page.locator('.search-box input').inputValue(), 'zhong');

      await cdp.send('Input.insertText', { text: '中' });
      await page.clock.runFor(110);
      await settle(page);
      assert.equal(await page.locator('.search-box input').inputValue(), '中');
      const searches = (await callsSince(page, from)).filter((c) => c.cmd === 'list_clips').map((c) => c.args.query);
      assert.deepEqual(searches, ['', '中']);
    } finally {
      await closePage(page);
    }
  });
});

describe('keys while something else has them', () => {
  test('the unlock dialog: arrows, Delete and Ctrl+1..9 do nothing; Escape closes it', async () => {
    const page = await openPanel(browser, server, { clips: FOUR, answers: { paste_clip: { error: 'VAULT_LOCKED' } } });
    try {
      await watchKeys(page);
      await press(page, 'Enter');
      await until(page, () => document.querySelector('.overlay .modal'));
      const from = await callCount(page);
      for (const key of ['ArrowDown', 'ArrowUp', 'Delete', 'Control+1', 'Control+p', 'Control+c']) {
        await page.keyboard.press(key);
      }
      assert.deepEqual(await callsSince(page, from), []);
      assert.equal(await selectedTitle(page), 'first');
      await press(page, 'Escape');
      assert.equal(await lastPrevented(page), false);
      assert.equal(await page.locator('.overlay').count(), 0);
      assert.deepEqual(await callsSince(page, from), [], 'Escape only closed the dialog');
    } finally {
      await closePage(page);
    }
  });

  test('the embedded settings view: no key acts on the hidden list', async () => {
    const page = await openPanel(browser, server, { clips: FOUR });
    try {
      await watchKeys(page);
      await page.getByRole('button', { name: '设置' }).click();
      await until(page, () => document.querySelector('.panel > .settings'));
      const from = await callCount(page);
      for (const key of ['Enter', 'Control+1', 'Control+p', 'Delete', 'ArrowDown', 'Escape', 'Control+c']) {
        await page.keyboard.press(key);
        assert.equal(await lastPrevented(page), false, key);
      }
      const calls = (await callsSince(page, from)).map((c) => c.cmd);
      assert.deepEqual(
        calls.filter((c) => /paste|pin|delete|hide|copy/.test(c)),
        [],
      );
    } finally {
      await closePage(page);
    }
  });
});

describe('mouse', () => {
  test('a click selects, a double click pastes, the row buttons only do their own job', async () => {
    const page = await openPanel(browser, server, { clips: FOUR });
    try {
      await clickRow(page, 'third');
      assert.equal(await selectedTitle(page), 'third');
      const from = await callCount(page);
      await page.locator('.row', { hasText: 'fourth' }).dblclick();
      await settle(page);
      assert.equal(await selectedTitle(page), 'fourth');
      assert.deepEqual(await callsSince(page, from), [{ cmd: 'paste_clip', args: { id: 14 } }]);

      // The buttons of another row (shown on hover) leave the selection alone.
      const from2 = await callCount(page);
      const row = page.locator('.row', { hasText: 'second' });
      await row.hover();
      await row.locator('button[title="置顶"]').dblclick();
      await settle(page);
      assert.equal(await selectedTitle(page), 'fourth');
      const cmds = (await callsSince(page, from2)).map((c) => `${c.cmd} ${JSON.stringify(c.args)}`);
      assert.deepEqual(
        cmds.filter((c) => !c.startsWith('list_')),
        ['toggle_pin {"id":12,"pinned":true}', 'toggle_pin {"id":12,"pinned":true}'],
      );
      await row.hover();
      await row.locator('button[title="删除"]').click();
      await settle(page);
      const last = (await callsSince(page, from2)).map((c) => c.cmd);
      assert.ok(last.includes('delete_clip'));
      assert.ok(!last.some((c) => c.startsWith('plugin:dialog')), 'no confirmation');
      assert.deepEqual((await readList(page)).items.filter((i) => i.startsWith('>')), ['> first']);
    } finally {
      await closePage(page);
    }
  });
});

// The panel's list: groups and counts, rows, empty states, the search with its
// pause, the selection across reloads, the sync indicator and relative times.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, emit, hold, launchBrowser, release, releaseNewest, startServer, until } from './helpers.mjs';
import {
  HOUR,
  MIN,
  NOW,
  answer,
  callCount,
  callsSince,
  clickRow,
  clip,
  listCalls,
  openPanel,
  press,
  readList,
  readRows,
  readToast,
  realisticHistory,
  realisticSnippets,
  redraw,
  reloadPanel,
  search,
  selectedTitle,
  settings,
  settle,
  snippet,
  syncStatus,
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

describe('groups and rows', () => {
  test('pinned and recent groups with their counts, and what each row shows', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory(), snippets: realisticSnippets() });
    try {
      const H = 'a'.repeat(64);
      assert.deepEqual(await readList(page), {
        empty: null,
        items: [
          '# 置顶 2',
          '> 会议纪要：周三下午三点在三楼会议室讨论第二季度规划，请各组提前准备好进度汇报。',
          '  ssh deploy@10.0.8.21 -p 2222',
          '# 最近 6',
          '  git pull --rebase origin main && npm run build',
          '  图片',
          '  季度报告.xlsx、logo.svg',
          '  加密片段',
          '  The quick brown fox & the lazy dog',
          '  Please review the attached proposal before Friday. Thanks!',
        ],
      });
      // Snippets are not counted, and are not listed without a search.
      assert.equal(await page.locator('.count').textContent(), '共 8 条 · 置顶 2');

      const rows = await readRows(page);
      const pinBtn = 'mini-btn pinned 取消置顶 pin-filled';
      const unpinned = 'mini-btn 置顶 pin';
      const bin = 'mini-btn danger 删除 bin';
      assert.deepEqual(
        rows.map((r) => [r.icon, r.meta, r.buttons]),
        [
          ['text', ['昨天 18:30'], [pinBtn, bin]],
          ['text', ['03-09 10:30'], [pinBtn, bin]],
          ['text', ['刚刚'], [unpinned, bin]],
          [`img quorvel://localhost/t_${H}.png`, ['4 分钟前', '[pill] 图片 1920×1080'], [unpinned, bin]],
          ['folder', ['25 分钟前'], [unpinned, bin]],
          ['lock', ['08:30', '[pill warn] 已加密'], [unpinned, bin]],
          // Items from other devices name them; this computer's do not.
          ['text', ['05:30', '[pill] 书房电脑'], [unpinned, bin]],
          ['text', ['昨天 08:30', '[pill] MacBook-Air'], [unpinned, bin]],
        ],
      );
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });

  test('thumbnails, icons and pills follow the item, not its position', async () => {
    const cases = [
      [clip({ kind: 'image', preview: '图片', thumbUrl: '', width: 3, height: 4 }), 'text', ['[pill] 图片 3×4']],
      [clip({ kind: 'image', preview: '图片', thumbUrl: 'quorvel://localhost/t.png', encrypted: true }), 'img quorvel://localhost/t.png', ['[pill] 图片 0×0', '[pill warn] 已加密']],
      [clip({ kind: 'files', encrypted: true, preview: 'a' }), 'lock', ['[pill warn] 已加密']],
      [clip({ kind: 'files', preview: 'a', deviceName: '' }), 'folder', []],
    ];
    const page = await openPanel(browser, server, { clips: cases.map((c) => c[0]) });
    try {
      const rows = await readRows(page);
      assert.deepEqual(
        rows.map((r) => [r.icon, r.meta.slice(1)]),
        cases.map((c) => [c[1], c[2]]),
      );
    } finally {
      await closePage(page);
    }
  });

  test('a device name is this computer only while it equals the sync status name', async () => {
    const clips = [clip({ text: 'old name', deviceName: 'DESKTOP-OLD' }), clip({ text: 'new name', deviceName: '书房' })];
    const page = await openPanel(browser, server, { clips, sync: syncStatus({ deviceName: '书房' }) });
    try {
      const pills = async () => (await readRows(page)).map((r) => r.meta.slice(1));
      assert.deepEqual(await pills(), [['[pill] DESKTOP-OLD'], []]);
      // After a rename this computer's older items name their old device.
      await answer(page, 'sync_status', { value: syncStatus({ deviceName: 'NEW' }) });
      await emit(page, 'settings-changed', null);
      await until(page, () => document.querySelectorAll('.row-meta .pill').length === 2);
      assert.deepEqual(await pills(), [['[pill] DESKTOP-OLD'], ['[pill] 书房']]);
    } finally {
      await closePage(page);
    }
  });

  test('snippet rows show the title (or the content), the abbreviation and the use count', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory(), snippets: realisticSnippets() });
    try {
      await search(page, 'a');
      const rows = await readRows(page);
      assert.deepEqual(rows.slice(0, 2), [
        { title: '公司地址', sel: true, icon: 'snippet', meta: ['[abbr] addr', '·', '已用 12 次'], buttons: [] },
        { title: 'Best regards,\nLin Wei', sel: false, icon: 'snippet', meta: ['[abbr] sig', '·', '已用 3 次'], buttons: [] },
      ]);
      const list = await readList(page);
      assert.deepEqual(list.items.slice(0, 4), ['# 快捷短语 2', '> 公司地址', '  Best regards,\nLin Wei', '# 置顶 2']);
      assert.equal(await page.locator('.count').textContent(), '共 8 条 · 置顶 2');
    } finally {
      await closePage(page);
    }
  });

  test('the sync indicator reads the sync status', async () => {
    const cases = [
      [null, '未同步', false, '同步未开启'],
      [syncStatus({ enabled: false, listening: true }), '未同步', false, '同步未开启'],
      [syncStatus({ enabled: true, listening: false }), '同步待连', false, '同步已开启'],
      [syncStatus({ enabled: true, listening: true }), '同步中', true, '同步已开启'],
    ];
    const page = await openPanel(browser, server);
    try {
      for (const [status, text, on, tip] of cases) {
        await answer(page, 'sync_status', { value: status });
        await emit(page, 'settings-changed', null);
        await until(page, (t) => document.querySelector('.sync-dot').textContent === t, text);
        const got = await page.evaluate(() => {
          const el = document.querySelector('.sync-dot');
          return [el.textContent, el.classList.contains('on'), el.title, el.firstElementChild.className];
        });
        assert.deepEqual(got, [text, on, tip, 'dot'], JSON.stringify(status));
      }
    } finally {
      await closePage(page);
    }
  });
});

describe('empty states', () => {
  test('no history, a blank search and a search without matches', async () => {
    const page = await openPanel(browser, server, { snippets: realisticSnippets() });
    try {
      assert.deepEqual(await readList(page), {
        empty: ['还没有剪贴记录', '复制任何文本、图片或文件后会自动出现在这里'],
        items: [],
      });
      assert.equal(await page.locator('.count').textContent(), '共 0 条 · 置顶 0');
      assert.deepEqual(
        await page.evaluate(() => getComputedStyle(document.querySelector('.empty span')).fontSize),
        '11px',
      );

      // Spaces only: the query is trimmed (and snippets stay hidden, though
      // list_snippets answers some), but the text counts as a search.
      const from = await callCount(page);
      await search(page, '   ');
      assert.deepEqual(await callsSince(page, from), [
        { cmd: 'list_clips', args: { query: '', kind: 'all', limit: 200 } },
        { cmd: 'list_snippets', args: { query: '' } },
      ]);
      assert.deepEqual((await readList(page)).empty, ['没有匹配的片段', '换个关键词试试']);

      await search(page, 'zzz');
      assert.deepEqual((await readList(page)).items, ['# 快捷短语 2', '> 公司地址', '  Best regards,\nLin Wei']);
      await answer(page, 'list_snippets', { value: [] });
      await search(page, 'zzzz');
      assert.deepEqual(await readList(page), { empty: ['没有匹配的片段', '换个关键词试试'], items: [] });
    } finally {
      await closePage(page);
    }
  });
});

describe('search', () => {
  test('one reload 110 ms after the last keystroke, with the first entry selected', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory(), snippets: realisticSnippets() });
    try {
      await clickRow(page, 'git pull');
      const from = await callCount(page);
      const input = page.locator('.search-box input');
      await input.focus();
      await page.keyboard.type('a');
      await page.clock.runFor(100);
      await page.keyboard.type('d');
      await page.clock.runFor(109);
      assert.deepEqual(await callsSince(page, from), [], 'nothing before the pause is over');
      await page.clock.runFor(1);
      await settle(page);
      assert.deepEqual(await callsSince(page, from), [
        { cmd: 'list_clips', args: { query: 'ad', kind: 'all', limit: 200 } },
        { cmd: 'list_snippets', args: { query: 'ad' } },
      ]);
      assert.equal(await selectedTitle(page), '公司地址');
      await page.clock.runFor(1000);
      assert.equal((await callsSince(page, from)).length, 2, 'no second reload');

      // The query is trimmed, the field keeps what was typed.
      await search(page, '  ad  ');
      assert.equal(await input.inputValue(), '  ad  ');
      assert.deepEqual((await callsSince(page, from)).at(-2), { cmd: 'list_clips', args: { query: 'ad', kind: 'all', limit: 200 } });
    } finally {
      await closePage(page);
    }
  });

  test('the kind segments filter the list after the same pause', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory() });
    try {
      const seg = () => page.evaluate(() => [...document.querySelectorAll('.seg button')].map((b) => `${b.textContent}${b.className === 'on' ? '*' : ''}`));
      assert.deepEqual(await seg(), ['全部*', '文本', '图片', '文件']);
      const from = await callCount(page);
      await page.getByRole('button', { name: '图片', exact: true }).click();
      await page.getByRole('button', { name: '文件', exact: true }).click();
      assert.deepEqual(await seg(), ['全部', '文本', '图片', '文件*']);
      await page.clock.runFor(109);
      assert.deepEqual(await callsSince(page, from), []);
      await page.clock.runFor(1);
      await settle(page);
      assert.deepEqual(await callsSince(page, from), [
        { cmd: 'list_clips', args: { query: '', kind: 'files', limit: 200 } },
        { cmd: 'list_snippets', args: { query: '' } },
      ]);
      // Choosing the current kind again changes nothing.
      await page.getByRole('button', { name: '文件', exact: true }).click();
      await page.clock.runFor(200);
      assert.equal((await callsSince(page, from)).length, 2);
    } finally {
      await closePage(page);
    }
  });

  test('with snippets turned off none are asked for or shown', async () => {
    const page = await openPanel(browser, server, {
      clips: realisticHistory(),
      snippets: realisticSnippets(),
      settings: settings({ snippetsOn: false }),
    });
    try {
      await search(page, 'addr');
      assert.equal((await readList(page)).items[0], '# 置顶 2');
      assert.deepEqual(
        (await page.evaluate(() => window.__stub.calls.map((c) => c.cmd))).filter((c) => c === 'list_snippets'),
        [],
      );
    } finally {
      await closePage(page);
    }
  });
});

describe('selection across reloads', () => {
  test('a reload keeps the selected entry by type and id; a delete selects the first', async () => {
    const snips = [snippet({ id: 3, abbr: 's3', title: 'snippet 3' })];
    const clips = [clip({ id: 3, text: 'clip 3' }), clip({ id: 4, text: 'clip 4' })];
    const page = await openPanel(browser, server, { clips, snippets: snips });
    try {
      await search(page, 's');
      await clickRow(page, 'clip 3');
      assert.equal(await selectedTitle(page), 'clip 3');

      // A new snippet and a new clip arrive ahead of it: snippet 3 now stands
      // where clip 3 stood, and clip 3 moved on; the clip stays selected.
      await answer(page, 'list_snippets', { value: [snippet({ id: 9, title: 'snippet 9' }), ...snips] });
      await answer(page, 'list_clips', { value: [clip({ id: 10, text: 'clip 10' }), ...clips] });
      await emit(page, 'clip-added', 10);
      await until(page, () => document.querySelectorAll('.row').length === 5);
      assert.deepEqual((await readList(page)).items.filter((i) => !i.startsWith('#')), [
        '  snippet 9',
        '  snippet 3',
        '  clip 10',
        '> clip 3',
        '  clip 4',
      ]);

      // The selected clip is gone: the first entry is selected.
      await answer(page, 'list_clips', { value: [clips[1]] });
      await emit(page, 'clip-added', 0);
      await until(page, () => document.querySelectorAll('.row').length === 3);
      assert.equal(await selectedTitle(page), 'snippet 9');

      // The last entry selected and the list shrinks: the last one left.
      await press(page, 'ArrowUp');
      assert.equal(await selectedTitle(page), 'clip 4');
      await answer(page, 'list_clips', { value: [] });
      await emit(page, 'clip-added', 0);
      await until(page, () => document.querySelectorAll('.row').length === 2);
      assert.equal(await selectedTitle(page), 'snippet 9');
    } finally {
      await closePage(page);
    }
  });

  test('a failing reload shows its text and leaves the list as it was', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory() });
    try {
      await clickRow(page, '季度报告');
      const before = await readList(page);
      for (const failing of ['list_clips', 'list_snippets']) {
        await answer(page, failing, { error: `database is locked (${failing})` });
        await emit(page, 'clip-added', 1);
        await until(page, (f) => document.querySelector('.toast.err')?.textContent.includes(f), failing);
        assert.deepEqual(await readToast(page), { text: `database is locked (${failing})`, err: true });
        assert.deepEqual(await readList(page), before);
        await answer(page, failing, { value: failing === 'list_clips' ? realisticHistory() : [] });
      }
    } finally {
      await closePage(page);
    }
  });
});

describe('merged reloads', () => {
  const listArgs = async (page) =>
    page.evaluate(() => window.__stub.calls.filter((c) => c.cmd === 'list_clips').map((c) => c.args));
  const heldLists = (page) => page.evaluate(() => window.__stub.heldCount('list_clips'));

  // New items arriving while a list is under way: the list the page ends
  // with, and its selection, are those of one reload per item, and the
  // program answers one more list instead of one per item.
  test('items arriving during a reload bring exactly one more reload after it', async () => {
    const first = [clip({ id: 1, text: 'one' }), clip({ id: 2, text: 'two' })];
    const page = await openPanel(browser, server, { clips: first });
    try {
      await clickRow(page, 'two');
      const calls = (await listArgs(page)).length;
      const partial = [clip({ id: 3, text: 'three' }), ...first];
      const latest = [clip({ id: 5, text: 'five' }), clip({ id: 4, text: 'four' }), ...partial];
      await answer(page, 'list_clips', { queue: [{ value: partial }, { value: latest }] });
      await hold(page, 'list_clips');
      for (const id of [3, 4, 5]) await emit(page, 'clip-added', id);
      await emit(page, 'sync-clip', { deviceName: '书房' });
      await settle(page);
      assert.equal(await heldLists(page), 1, 'one list under way');
      assert.equal((await listArgs(page)).length, calls + 1);

      await release(page, 'list_clips');
      await until(page, () => document.querySelectorAll('.row').length === 5);
      await settle(page);
      assert.equal((await listArgs(page)).length, calls + 2, 'exactly one more list');
      assert.deepEqual((await readList(page)).items, ['# 最近 5', '  five', '  four', '  three', '  one', '> two']);
      assert.equal(await page.locator('.count').textContent(), '共 5 条 · 置顶 0');

      // With nothing under way an arrival reloads at once, as before.
      await answer(page, 'list_clips', { value: [clip({ id: 6, text: 'six' }), ...latest] });
      await emit(page, 'clip-added', 6);
      await until(page, () => document.querySelectorAll('.row').length === 6);
      assert.equal((await listArgs(page)).length, calls + 3);
      assert.equal(await selectedTitle(page), 'two');
    } finally {
      await closePage(page);
    }
  });

  // A showing of the window while a list is under way: it waits like a new
  // item, and the page ends as after one reload per request, the showing's
  // reset of search and selection included.
  test('a showing during a reload is served by the one reload after it, with the first entry selected', async () => {
    const first = [clip({ id: 1, text: 'one' }), clip({ id: 2, text: 'two' })];
    const page = await openPanel(browser, server, { clips: first, snippets: realisticSnippets() });
    try {
      await search(page, 'o');
      await clickRow(page, 'two');
      const calls = (await listArgs(page)).length;
      const latest = [clip({ id: 4, text: 'four' }), clip({ id: 3, text: 'three' }), ...first];
      await answer(page, 'list_clips', { queue: [{ value: first }, { value: latest }] });
      await hold(page, 'list_clips');
      await emit(page, 'clip-added', 3);
      await emit(page, 'panel-shown', null);
      await emit(page, 'clip-added', 4);
      await settle(page);
      assert.equal(await heldLists(page), 1, 'one list under way');
      assert.equal((await listArgs(page)).length, calls + 1);
      assert.equal(await page.locator('.search-box input').inputValue(), '');

      await release(page, 'list_clips');
      await until(page, () => document.querySelectorAll('.row').length === 4);
      await settle(page);
      const args = await listArgs(page);
      assert.equal(args.length, calls + 2, 'exactly one more list');
      assert.deepEqual(args.at(-1), { query: '', kind: 'all', limit: 200 });
      assert.deepEqual((await readList(page)).items, ['# 最近 4', '> four', '  three', '  one', '  two']);
      assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('.search-box input')), true);
    } finally {
      await closePage(page);
    }
  });

  test('arrivals during a search reload once more with the search, after it', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory() });
    try {
      await hold(page, 'list_clips');
      await search(page, 'git');
      await emit(page, 'clip-added', 1);
      await emit(page, 'clip-added', 2);
      await settle(page);
      await answer(page, 'list_clips', { value: [clip({ id: 7, text: 'git status' })] });
      const calls = (await listArgs(page)).length;
      await release(page, 'list_clips');
      await until(page, () => document.querySelectorAll('.row').length === 1);
      await settle(page);
      const args = await listArgs(page);
      assert.equal(args.length, calls + 1);
      assert.deepEqual(args.slice(-2), [
        { query: 'git', kind: 'all', limit: 200 },
        { query: 'git', kind: 'all', limit: 200 },
      ]);
      assert.deepEqual((await readList(page)).items, ['# 最近 1', '> git status']);
    } finally {
      await closePage(page);
    }
  });
});

// A large answer settles only after a fetch of its own, so the answer to an
// earlier reload can settle after the answer to a later one. Whatever the
// order, the page ends with the newest reload's list and selection, and an
// older reload neither replaces it nor shows its failure over it.
describe('reloads answered out of order', () => {
  const large = (fields) => clip({ ...fields, preview: fields.text, text: `${fields.text} ${'x'.repeat(256 * 1024)}` });
  const one = clip({ id: 31, text: 'one' });
  const two = clip({ id: 32, text: 'two' });
  const abOne = clip({ id: 41, text: 'ab one' });
  const abTwo = clip({ id: 42, text: 'ab two' });
  const stale = large({ id: 51, text: 'a stale' });

  // earlier: starts the reload that is answered last; later: starts the one
  // answered first. newer and older are the answers of the two.
  const thenSearchAb = {
    later: (page) => search(page, 'ab'),
    newer: { value: [abOne, abTwo] },
    rows: ['# 最近 2', '> ab one', '  ab two'],
    pastes: abOne.id,
    notices: [],
  };
  const cases = [
    {
      name: 'a search answered after the next search',
      earlier: (page) => search(page, 'a'),
      older: { value: [stale, abOne, abTwo, one] },
      ...thenSearchAb,
    },
    {
      name: 'a search failing after the next search',
      earlier: (page) => search(page, 'a'),
      older: { error: 'database is locked' },
      ...thenSearchAb,
    },
    {
      name: 'a new item answered after a search',
      earlier: (page) => emit(page, 'clip-added', stale.id),
      older: { value: [stale, one, two] },
      ...thenSearchAb,
    },
    {
      name: 'a showing of the window answered after a search',
      earlier: (page) => emit(page, 'panel-shown', null),
      older: { value: [stale, one, two] },
      ...thenSearchAb,
    },
    {
      name: 'a search answered after a delete',
      earlier: (page) => search(page, 't'),
      later: (page) => press(page, 'Delete'),
      newer: { value: [two] },
      older: { value: [large({ ...one }), two] },
      rows: ['# 最近 1', '> two'],
      pastes: two.id,
      notices: ['已删除该片段'],
    },
    {
      name: 'a search answered after a pin',
      earlier: async (page) => {
        await search(page, 't');
        await clickRow(page, 'two');
      },
      later: (page) => press(page, 'Control+p'),
      newer: { value: [{ ...two, pinned: true }, one] },
      older: { value: [large({ ...one }), two] },
      rows: ['# 置顶 1', '> two', '# 最近 1', '  one'],
      pastes: two.id,
      notices: ['已置顶'],
    },
  ];

  for (const c of cases) {
    test(`${c.name}: the newest reload's list stays and Enter pastes from it`, async () => {
      const page = await openPanel(browser, server, { clips: [one, two] });
      try {
        await toasts(page);
        const calls = await listCalls(page);
        await hold(page, 'list_clips');
        await c.earlier(page);
        await c.later(page);
        await settle(page);
        assert.equal(await page.evaluate(() => window.__stub.heldCount('list_clips')), 2);
        assert.equal(await listCalls(page), calls + 2);

        await answer(page, 'list_clips', c.newer);
        await releaseNewest(page, 'list_clips');
        await settle(page);
        const newest = await readList(page);
        assert.deepEqual(newest.items, c.rows);

        await answer(page, 'list_clips', c.older);
        await release(page, 'list_clips');
        await settle(page);
        assert.deepEqual(await readList(page), newest, 'the older answer changes nothing');
        assert.equal(await listCalls(page), calls + 2, 'no further list');
        assert.deepEqual(await toasts(page), c.notices);

        await press(page, 'Enter');
        const pastes = await page.evaluate(() => window.__stub.calls.filter((x) => x.cmd === 'paste_clip').map((x) => x.args.id));
        assert.deepEqual(pastes, [c.pastes]);
        assert.deepEqual(page.errors, []);
      } finally {
        await closePage(page);
      }
    });
  }
});

describe('relative times', () => {
  // In Asia/Shanghai, with now at 2026-03-12 10:30.
  const at = (iso) => Date.parse(iso);
  const cases = [
    [NOW + 5 * MIN, '刚刚'],
    [NOW, '刚刚'],
    [NOW - 30_000, '刚刚'],
    [NOW - 59_999, '刚刚'],
    [NOW - 60_000, '1 分钟前'],
    [NOW - 90_000, '1 分钟前'],
    [NOW - HOUR + 1, '59 分钟前'],
    [NOW - HOUR, '09:30'],
    [at('2026-03-12T00:00:00+08:00'), '00:00'],
    // 16:30 UTC of the 11th is already the 12th in this zone.
    [at('2026-03-11T16:30:00Z'), '00:30'],
    [at('2026-03-11T23:59:59+08:00'), '昨天 23:59'],
    [at('2026-03-11T00:00:00+08:00'), '昨天 00:00'],
    [at('2026-03-10T23:59:00+08:00'), '03-10 23:59'],
    [at('2025-12-31T08:05:00+08:00'), '12-31 08:05'],
  ];

  test('the row times in a fixed time zone', async () => {
    const page = await openPanel(browser, server, {
      clips: cases.map(([createdAt], i) => clip({ text: `t${i}`, createdAt })),
    });
    try {
      const times = (await readRows(page)).map((r) => r.meta[0]);
      assert.deepEqual(times, cases.map((c) => c[1]));
      // The times are those of the last drawing, counted from the clock then.
      await page.clock.runFor(2 * MIN);
      await redraw(page);
      assert.equal((await readRows(page))[2].meta[0], '2 分钟前');
    } finally {
      await closePage(page);
    }
  });
});

describe('first load', () => {
  test('state, then list, then focus, then the events; a failing state load is one notice', async () => {
    const page = await openPanel(browser, server, { clips: realisticHistory() });
    try {
      const calls = await page.evaluate(() => window.__stub.calls.map((c) => (c.cmd === 'plugin:event|listen' ? `listen ${c.args.event}` : c.cmd)));
      assert.deepEqual(calls.slice(0, 5), ['get_settings', 'sync_status', 'vault_status', 'list_clips', 'list_snippets']);
      assert.deepEqual(calls.slice(5, 10).sort(), [
        'listen clip-added',
        'listen panel-hidden',
        'listen panel-shown',
        'listen settings-changed',
        'listen sync-clip',
      ]);
      assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('.search-box input')), true);
      const field = await page.evaluate(() => {
        const i = document.querySelector('.search-box input');
        return [i.placeholder, i.getAttribute('spellcheck'), i.getAttribute('autocomplete')];
      });
      assert.deepEqual(field, ['搜索历史内容，或输入短语缩写…', 'false', 'off']);

      await reloadPanel(page, { answers: { sync_status: { error: '同步状态读取失败' } }, clips: realisticHistory() });
      const after = await page.evaluate(() => window.__stub.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:')));
      assert.deepEqual(after.slice(0, 4), ['get_settings', 'sync_status', 'list_clips', 'list_snippets']);
      assert.deepEqual(await toasts(page), ['err: 同步状态读取失败']);
      assert.equal((await readList(page)).items.length, 10, 'the list loads all the same');
      assert.equal(await listCalls(page), 2);
    } finally {
      await closePage(page);
    }
  });
});

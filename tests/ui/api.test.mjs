// The command client, event subscriptions and plug-in commands, driven one
// module at a time in the harness page against the scripted bridge.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  emit,
  hold,
  launchBrowser,
  loadHarness,
  openHarness,
  release,
  setAnswer,
  startServer,
  stubCalls,
  subscriptions,
} from './helpers.mjs';

let browser;
let server;
let page;
before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  page = await openHarness(browser, server);
});
after(async () => {
  await browser?.close();
  await server?.close();
});
beforeEach(async () => {
  await loadHarness(page);
});

// Calls api[method](...args) in the page; returns how it settled.
function callApi(method, args) {
  return page.evaluate(
    async ([m, a]) => {
      try {
        return { ok: true, value: await window.harness.api[m](...a) };
      } catch (e) {
        return { ok: false, type: typeof e, text: window.harness.errorText(e) };
      }
    },
    [method, args],
  );
}

describe('command client', () => {
  const S = { general: { theme: 'auto' }, sync: { port: 47421 }, vault: {}, snippets: {} };
  // method, arguments given, command, arguments sent (as JSON text: key order counts)
  const table = [
    ['listClips', ['abc', 'text', 50], 'list_clips', '{"query":"abc","kind":"text","limit":50}'],
    ['listClips', ['abc', 'text'], 'list_clips', '{"query":"abc","kind":"text","limit":200}'],
    ['listClips', ['abc', 'text', null], 'list_clips', '{"query":"abc","kind":"text","limit":null}'],
    ['listClips', ['  a b  ', 'all', 9999], 'list_clips', '{"query":"  a b  ","kind":"all","limit":9999}'],
    ['getClip', [3], 'get_clip', '{"id":3}'],
    ['togglePin', [3, true], 'toggle_pin', '{"id":3,"pinned":true}'],
    ['movePin', [3, -1], 'move_pin', '{"id":3,"dir":-1}'],
    ['deleteClip', [7], 'delete_clip', '{"id":7}'],
    ['clearHistory', [false], 'clear_history', '{"keepPinned":false}'],
    ['stats', [], 'get_stats', '{}'],
    ['copyClip', [7], 'copy_clip', '{"id":7}'],
    ['pasteClip', [7], 'paste_clip', '{"id":7}'],
    ['copyText', [' x\n'], 'copy_text', '{"text":" x\\n"}'],
    ['pasteText', ['y'], 'paste_text', '{"text":"y"}'],
    ['getSettings', [], 'get_settings', '{}'],
    ['saveSettings', [S], 'save_settings', JSON.stringify({ settings: S })],
    ['appInfo', [], 'get_app_info', '{}'],
    ['vaultStatus', [], 'vault_status', '{}'],
    ['vaultSetup', ['secret1'], 'vault_setup', '{"password":"secret1"}'],
    ['vaultUnlock', ['secret1'], 'vault_unlock', '{"password":"secret1"}'],
    ['vaultLock', [], 'vault_lock', '{}'],
    ['encryptClip', [4], 'encrypt_clip', '{"id":4}'],
    ['decryptClip', [4], 'decrypt_clip', '{"id":4}'],
    ['listSnippets', [''], 'list_snippets', '{"query":""}'],
    ['getEnterpriseLib', [], 'get_enterprise_lib', '{}'],
    ['importEnterpriseLib', ['{"items":[]}'], 'import_enterprise_lib', '{"json":"{\\"items\\":[]}"}'],
    ['saveSnippet', [null, 'addr', '', 'Road 1'], 'save_snippet', '{"id":null,"abbr":"addr","title":"","content":"Road 1"}'],
    ['saveSnippet', [5, ' a ', 't', 'c'], 'save_snippet', '{"id":5,"abbr":" a ","title":"t","content":"c"}'],
    ['deleteSnippet', [5], 'delete_snippet', '{"id":5}'],
    ['pasteSnippet', [5], 'paste_snippet', '{"id":5}'],
    ['syncStatus', [], 'sync_status', '{}'],
    ['setSyncEnabled', [true], 'set_sync_enabled', '{"enabled":true}'],
    ['regenerateToken', [], 'regenerate_token', '{}'],
    ['addPeer', ['quorvel://10.0.0.2:47421/tok'], 'add_peer', '{"text":"quorvel://10.0.0.2:47421/tok","name":null}'],
    ['addPeer', ['10.0.0.2', null], 'add_peer', '{"text":"10.0.0.2","name":null}'],
    ['addPeer', ['10.0.0.2', ''], 'add_peer', '{"text":"10.0.0.2","name":""}'],
    ['addPeer', ['10.0.0.2', '书房'], 'add_peer', '{"text":"10.0.0.2","name":"书房"}'],
    ['removePeer', ['10.0.0.2:47421'], 'remove_peer', '{"id":"10.0.0.2:47421"}'],
    ['setPeerEnabled', ['10.0.0.2:47421', false], 'set_peer_enabled', '{"id":"10.0.0.2:47421","enabled":false}'],
    ['testPeer', ['10.0.0.2:47421'], 'test_peer', '{"id":"10.0.0.2:47421"}'],
    ['hidePanel', [], 'hide_panel', '{}'],
    ['togglePanel', [], 'toggle_panel', '{}'],
    ['openSettings', [], 'open_settings', '{"tab":null}'],
    ['openSettings', [null], 'open_settings', '{"tab":null}'],
    ['openSettings', ['sync'], 'open_settings', '{"tab":"sync"}'],
    ['revealSettings', [], 'reveal_settings_window', '{}'],
    ['closeSettings', [], 'close_settings', '{}'],
    ['revealDataDir', [], 'reveal_data_dir', '{}'],
    ['quit', [], 'quit_app', '{}'],
  ];

  test('each method makes one bridge call with its arguments, in order, and nothing more', async () => {
    for (const [method, args, cmd, json] of table) {
      await callApi(method, args);
    }
    const calls = await stubCalls(page);
    assert.equal(calls.length, table.length, 'one bridge call per method call');
    table.forEach(([method, args, cmd, json], i) => {
      assert.equal(calls[i].cmd, cmd, `${method}(${JSON.stringify(args).slice(1, -1)})`);
      assert.equal(calls[i].json, json, `${method}(${JSON.stringify(args).slice(1, -1)})`);
    });
    // Every method of the client is in the table, and is_portable has none.
    const methods = await page.evaluate(() => Object.keys(window.harness.api).sort());
    assert.deepEqual(methods, [...new Set(table.map((r) => r[0]))].sort());
  });

  test('answers arrive as page values and failures as the raw error text', async () => {
    const clip = { id: 1, kind: 'text', preview: 'a', text: 'a', pinned: false, files: [] };
    await setAnswer(page, 'list_clips', { value: [clip] });
    await setAnswer(page, 'vault_unlock', { value: false });
    await setAnswer(page, 'paste_clip', { error: 'VAULT_LOCKED' });
    await setAnswer(page, 'delete_clip', { error: '删除失败: database is locked' });
    await setAnswer(page, 'decrypt_clip', { error: '解密失败：主密码不正确或数据已损坏' });

    assert.deepEqual(await callApi('listClips', ['', 'all']), { ok: true, value: [clip] });
    assert.deepEqual(await callApi('vaultUnlock', ['x']), { ok: true, value: false });
    assert.deepEqual(await callApi('hidePanel', []), { ok: true, value: null });
    for (const [method, text] of [
      ['pasteClip', 'VAULT_LOCKED'],
      ['deleteClip', '删除失败: database is locked'],
      ['decryptClip', '解密失败：主密码不正确或数据已损坏'],
    ]) {
      assert.deepEqual(await callApi(method, [1]), { ok: false, type: 'string', text });
    }
  });

  test('calls outstanding together are each answered by their own reply, whatever the order', async () => {
    await hold(page, 'list_clips');
    await hold(page, 'list_snippets');
    await setAnswer(page, 'list_clips', { value: ['clips'] });
    await setAnswer(page, 'list_snippets', { error: 'snippets failed' });
    await page.evaluate(() => {
      const { api } = window.harness;
      const settle = (p) => p.then((v) => ({ v }), (e) => ({ e }));
      window.results = Promise.all([settle(api.listClips('q', 'all')), settle(api.listSnippets('q'))]);
    });
    await release(page, 'list_snippets');
    await release(page, 'list_clips');
    assert.deepEqual(await page.evaluate(() => window.results), [{ v: ['clips'] }, { e: 'snippets failed' }]);
  });

  test("without the bridge a call fails as the page's own error", async () => {
    await loadHarness(page, { noBridge: true });
    const got = await callApi('getSettings', []);
    assert.deepEqual(got, { ok: false, type: 'object', text: 'Error: the Quorvel bridge is not available in this page' });
  });
});

describe('event subscription', () => {
  // Subscribes in the page; deliveries are collected in window.got[name].
  async function listen(name, tag = name) {
    await page.evaluate(
      async ([n, t]) => {
        window.got ??= {};
        window.releases ??= {};
        window.got[t] = [];
        window.releases[t] = await window.harness.listenEvent(n, (record) => window.got[t].push(record));
      },
      [name, tag],
    );
  }
  const got = (tag) => page.evaluate((t) => window.got[t], tag);
  const releaseSub = (tag) => page.evaluate((t) => void window.releases[t](), tag);

  test('listen registers a callback, asks the program, and hands every delivery to the handler', async () => {
    await listen('clip-added');
    const [call] = await stubCalls(page);
    assert.equal(call.cmd, 'plugin:event|listen');
    const { handler } = call.args;
    assert.ok(Number.isInteger(handler) && handler > 0, 'the handler is a callback id');
    assert.equal(call.json, JSON.stringify({ event: 'clip-added', target: { kind: 'Any' }, handler }));

    const [sub] = await subscriptions(page);
    await emit(page, 'clip-added', 42);
    await emit(page, 'clip-added', null);
    await emit(page, 'clip-added', { deviceName: '书房', kind: 'text' });
    await emit(page, 'panel-shown', null);
    assert.deepEqual(
      (await got('clip-added')).map((r) => r.payload),
      [42, null, { deviceName: '书房', kind: 'text' }],
    );
    assert.ok((await got('clip-added')).every((r) => r.event === 'clip-added' && r.id === sub.eventId));

    // A delivery without a payload field reads as null.
    await page.evaluate((h) => window.__QUORVEL__.deliver(h, { event: 'clip-added', id: 1 }), handler);
    assert.equal((await got('clip-added')).at(-1).payload, null);
  });

  test('release silences the handler at once, then asks the program to unlisten', async () => {
    await listen('sync-clip', 'a');
    await listen('sync-clip', 'b');
    const [subA, subB] = await subscriptions(page);

    await hold(page, 'plugin:event|unlisten');
    await releaseSub('a');
    const unlisten = (await stubCalls(page)).at(-1);
    assert.equal(unlisten.cmd, 'plugin:event|unlisten');
    assert.equal(unlisten.json, JSON.stringify({ event: 'sync-clip', eventId: subA.eventId }));

    // The program has not answered, so it still delivers to both subscriptions.
    assert.equal((await subscriptions(page)).length, 2);
    await emit(page, 'sync-clip', { deviceName: 'x' });
    assert.equal((await got('a')).length, 0, 'a released handler is never called again');
    assert.equal((await got('b')).length, 1, 'the other subscription is untouched');

    // Releasing twice sends nothing more; the answer, when it comes, changes nothing.
    await releaseSub('a');
    await release(page, 'plugin:event|unlisten');
    const unlistens = (await stubCalls(page)).filter((c) => c.cmd === 'plugin:event|unlisten');
    assert.equal(unlistens.length, 1);
    assert.deepEqual((await subscriptions(page)).map((s) => s.eventId), [subB.eventId]);
  });

  test('a refused subscription fails with the raw text and leaves no callback behind', async () => {
    await setAnswer(page, 'plugin:event|listen', { error: 'Command plugin:event|listen not allowed by ACL' });
    const got = await page.evaluate(async () => {
      try {
        await window.harness.listenEvent('clip-added', () => {});
        return 'subscribed';
      } catch (e) {
        return { e, callbacks: window.__stub.callbackCount() };
      }
    });
    assert.deepEqual(got, { e: 'Command plugin:event|listen not allowed by ACL', callbacks: 0 });
  });

  test('listenEvents subscribes together and takes back the rest when one fails', async () => {
    await hold(page, 'plugin:event|listen');
    await page.evaluate(() => {
      window.together = window.harness
        .listenEvents([['panel-shown', () => {}], ['clip-added', () => {}]])
        .then(() => 'ok', (e) => e);
    });
    // Both requests are out before either is answered.
    assert.equal((await stubCalls(page)).filter((c) => c.cmd === 'plugin:event|listen').length, 2);
    await release(page, 'plugin:event|listen');
    assert.equal(await page.evaluate(() => window.together), 'ok');

    // The second request is refused: the first subscription is taken back.
    await loadHarness(page, { answers: { 'plugin:event|listen': { queue: ['default', { error: 'refused' }] } } });
    const failed = await page.evaluate(() =>
      window.harness.listenEvents([['panel-shown', () => {}], ['clip-added', () => {}]]).then(() => 'ok', (e) => e),
    );
    assert.equal(failed, 'refused');
    const calls = await stubCalls(page);
    assert.deepEqual(calls.at(-1), { cmd: 'plugin:event|unlisten', args: { event: 'panel-shown', eventId: 1 }, json: '{"event":"panel-shown","eventId":1}' });
    assert.deepEqual(await subscriptions(page), []);
  });
});

describe('plug-in commands', () => {
  test('the confirm prompt asks with OK/Cancel and goes on only on "Ok"', async () => {
    const cases = [
      [{ value: 'Ok' }, true],
      [{ value: 'Cancel' }, false],
      [{ value: 'ok' }, false],
      [{ value: null }, false],
      [{ error: 'no dialog' }, false],
    ];
    for (const [answer, want] of cases) {
      await setAnswer(page, 'plugin:dialog|message', answer);
      const yes = await page.evaluate(() => window.harness.confirmDialog('确定移除该同步设备吗？'));
      assert.equal(yes, want, JSON.stringify(answer));
    }
    const calls = await stubCalls(page);
    assert.ok(calls.every((c) => c.cmd === 'plugin:dialog|message'));
    assert.equal(calls[0].json, '{"message":"确定移除该同步设备吗？","buttons":"OkCancel"}');
  });

  test('the update check asks the updater and passes its refusal on as text', async () => {
    const refusal = 'Command plugin:updater|check not allowed by ACL';
    await setAnswer(page, 'plugin:updater|check', { error: refusal });
    const got = await page.evaluate(() => window.harness.checkForUpdate().then((v) => ({ v }), (e) => ({ e })));
    assert.deepEqual(got, { e: refusal });
    assert.deepEqual(await stubCalls(page), [{ cmd: 'plugin:updater|check', args: {}, json: '{}' }]);
  });
});

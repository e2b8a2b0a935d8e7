// Screenshots of the panel with a realistic history, in both themes, for a
// person to look at (written to $QUORVEL_UI_SHOTS, by default a folder in the
// temp dir). The assertions only make sure each picture shows what its name says.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { closePage, launchBrowser, shotsDir, startServer, until } from './helpers.mjs';
import {
  answer,
  openPanel,
  redraw,
  servePicture,
  press,
  readPreview,
  realisticHistory,
  realisticSnippets,
  settings,
  syncStatus,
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

describe('panel screenshots', () => {
  for (const theme of ['dark', 'light']) {
    test(`the panel with a realistic history, ${theme}`, async () => {
      const dir = shotsDir();
      mkdirSync(dir, { recursive: true });
      const page = await openPanel(browser, server, {
        settings: settings({ theme }),
        sync: syncStatus({ enabled: true, listening: true }),
        clips: realisticHistory(),
        snippets: realisticSnippets(),
      });
      const imageUrl = await servePicture(page, 'image.png', 480, 270);
      const thumbUrl = await servePicture(page, 'thumb.png', 96, 54);
      await answer(page, 'list_clips', { value: realisticHistory({ imageUrl, thumbUrl }) });
      await redraw(page);
      const shot = (name) => page.screenshot({ path: join(dir, `panel-${name}-${theme}.png`) });
      try {
        await until(page, (t) => document.documentElement.dataset.theme === t, theme);
        await shot('list');

        // The image, the files, the sealed item and the rich text in turn.
        for (const [name, downs] of [
          ['image', 3],
          ['files', 1],
          ['sealed', 1],
          ['rich', 1],
        ]) {
          for (let i = 0; i < downs; i++) await press(page, 'ArrowDown');
          await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
          await shot(name);
        }
        assert.equal((await readPreview(page)).pill, '富文本');

        // A search that also lists the snippets.
        await page.keyboard.type('a');
        await page.clock.runFor(110);
        await until(page, () => document.querySelector('.group-label')?.textContent.startsWith('快捷短语'));
        // A reload keeps the list where it was scrolled; show its top.
        await page.evaluate(() => (document.querySelector('.list').scrollTop = 0));
        await shot('search');

        // The unlock dialog with its error line.
        await page.keyboard.press('Escape');
        await page.clock.runFor(110);
        await until(page, () => !document.querySelector('.group-label')?.textContent.startsWith('快捷短语'));
        for (let i = 0; i < 5; i++) await press(page, 'ArrowDown');
        await page.getByRole('button', { name: '解锁查看' }).click();
        await page.locator('.modal input').fill('wrong');
        await page.evaluate(() => window.__stub.setAnswer('vault_unlock', { value: false }));
        await page.locator('.modal input').press('Enter');
        await until(page, () => document.querySelector('.modal .note.warn'));
        await shot('unlock');
      } finally {
        await closePage(page);
      }
    });
  }
});

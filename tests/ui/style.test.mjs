// The style sheet: the theme switch on the root attribute, the state rules that
// views rely on, and a screenshot of each view in both themes for a person to
// look at (written to $QUORVEL_UI_SHOTS, by default a folder in the temp dir).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { readAppVersion } from '../../web/esbuild.config.mjs';
import { closePage, launchBrowser, load, openHarness, openPage, shotsDir, startServer, until } from './helpers.mjs';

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

// A fixed sample of the class vocabulary, written as markup by the test itself.
const FIXTURE = `
<div class="panel">
  <div class="list">
    <div class="row" id="plain"><div class="row-main"><div class="row-title">a</div></div>
      <div class="row-actions"><button class="mini-btn">p</button></div></div>
    <div class="row sel" id="selected"><div class="row-main"><div class="row-title">b</div></div>
      <div class="row-actions"><button class="mini-btn">p</button></div></div>
  </div>
  <div class="preview" id="preview"></div>
  <div class="panel-foot" id="foot"></div>
</div>
<button class="btn primary" id="primary">ok</button>
<button class="btn primary" id="primary-off" disabled>off</button>
<button class="btn danger" id="danger">del</button>
<div class="card"><div class="field" id="f1"></div><div class="field" id="f2"></div></div>
<div style="width:120px"><div class="mono-block" id="mono">C:/Users/someone/AppData/Roaming/com.ravisk.quorvel/store/images/0123456789abcdef0123456789abcdef.png</div></div>
<div class="overlay" id="overlay"></div>
<div class="toast-wrap" id="wrap"><div class="toast err" id="toast">x</div></div>
`;

async function styles(page, theme) {
  return page.evaluate(
    ([html, t]) => {
      document.getElementById('app').innerHTML = html;
      if (t === undefined) document.documentElement.removeAttribute('data-theme');
      else document.documentElement.setAttribute('data-theme', t);
      const cs = (id) => getComputedStyle(document.getElementById(id));
      const mono = document.getElementById('mono');
      return {
        bg: getComputedStyle(document.querySelector('.panel')).backgroundColor,
        scheme: getComputedStyle(document.documentElement).colorScheme,
        accent: cs('primary').backgroundColor,
        preview: cs('preview').backgroundColor,
        foot: cs('foot').backgroundColor,
        toast: cs('toast').backgroundColor,
        toastText: cs('toast').color,
        actionsPlain: getComputedStyle(document.querySelector('#plain .row-actions')).display,
        actionsSelected: getComputedStyle(document.querySelector('#selected .row-actions')).display,
        disabled: [cs('primary-off').opacity, cs('primary-off').cursor, cs('primary-off').backgroundColor],
        danger: cs('danger').color,
        fieldBorders: [cs('f1').borderBottomStyle, cs('f2').borderBottomStyle],
        monoFits: mono.scrollWidth <= mono.clientWidth,
        layers: [Number(cs('overlay').zIndex), Number(cs('wrap').zIndex), cs('wrap').pointerEvents],
        errBorder: cs('toast').borderTopColor,
      };
    },
    [FIXTURE, theme],
  );
}

const DARK = {
  bg: 'rgb(27, 29, 33)',
  scheme: 'dark',
  preview: 'rgba(0, 0, 0, 0.08)',
  foot: 'rgba(0, 0, 0, 0.1)',
  toast: 'rgba(24, 28, 34, 0.96)',
};
const LIGHT = {
  bg: 'rgb(246, 247, 249)',
  scheme: 'light',
  preview: 'rgba(15, 23, 42, 0.02)',
  foot: 'rgba(15, 23, 42, 0.02)',
  toast: 'rgb(16, 24, 38)',
};
// What both themes share.
const COMMON = {
  accent: 'rgb(47, 140, 255)',
  toastText: 'rgb(255, 255, 255)',
  actionsPlain: 'none',
  actionsSelected: 'flex',
  disabled: ['0.45', 'not-allowed', 'rgb(47, 140, 255)'],
  danger: 'rgb(255, 107, 107)',
  fieldBorders: ['solid', 'none'],
  monoFits: true,
  layers: [60, 80, 'none'],
  errBorder: 'rgba(255, 107, 107, 0.5)',
};

describe('style sheet', () => {
  test('the root attribute selects the palette: "light" is light, anything else the dark base', async () => {
    const page = await openHarness(browser, server);
    try {
      for (const [theme, palette] of [
        [undefined, DARK],
        ['dark', DARK],
        ['auto', DARK],
        ['', DARK],
        ['LIGHT', DARK],
        ['light', LIGHT],
      ]) {
        assert.deepEqual(await styles(page, theme), { ...palette, ...COMMON }, `data-theme ${JSON.stringify(theme)}`);
      }
    } finally {
      await closePage(page);
    }
  });

  test('the built page loads its script and style sheet under its own policy', async () => {
    const page = await openPage(browser, server);
    try {
      await until(page, () => document.querySelector('.panel'));
      const head = await page.evaluate(() => ({
        script: document.querySelector('script[type="module"]').crossOrigin,
        csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
        bg: getComputedStyle(document.querySelector('.panel')).backgroundColor,
        ver: document.querySelector('.brand .ver').textContent,
      }));
      assert.equal(head.script, 'anonymous');
      assert.match(head.csp, /^default-src 'self'; script-src 'self';/);
      assert.equal(head.bg, DARK.bg);
      assert.equal(head.ver, `v${readAppVersion()}`, 'the version of the project, put in at build time');
      assert.deepEqual(page.errors, []);
    } finally {
      await closePage(page);
    }
  });
});

describe('screenshots', () => {
  test('each view in the dark and the light theme', async () => {
    const dir = shotsDir();
    mkdirSync(dir, { recursive: true });
    const page = await openPage(browser, server);
    try {
      for (const [name, hash] of [
        ['panel', ''],
        ['settings', '#settings/sync'],
      ]) {
        for (const [theme, palette] of [
          ['dark', DARK],
          ['light', LIGHT],
        ]) {
          await load(page, { hash, answers: { get_settings: { value: { general: { theme } } } } });
          await until(page, (t) => document.documentElement.dataset.theme === t, theme);
          const root = name === 'panel' ? '.panel' : '.settings';
          assert.equal(await page.locator(root).evaluate((el) => getComputedStyle(el).backgroundColor), palette.bg);
          await page.screenshot({ path: join(dir, `${name}-${theme}.png`) });
        }
      }
    } finally {
      await closePage(page);
    }
  });
});

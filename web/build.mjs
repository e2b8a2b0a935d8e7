// Builds dist/: index.html, icon.svg, assets/index.js (one ES module) and
// assets/index.css (one style sheet). The program embeds exactly these four
// files, so dist/ is emptied first to keep stale files out.
import * as esbuild from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { bundleOptions, readAppVersion, webDir } from './esbuild.config.mjs';

const dist = join(webDir, 'dist');
const version = readAppVersion();

rmSync(dist, { recursive: true, force: true });
mkdirSync(join(dist, 'assets'), { recursive: true });

await esbuild.build({
  ...bundleOptions(version),
  entryPoints: [join(webDir, 'src', 'main.jsx')],
  outfile: join(dist, 'assets', 'index.js'),
  minify: true,
  legalComments: 'none',
});

copyFileSync(join(webDir, 'index.html'), join(dist, 'index.html'));
copyFileSync(join(webDir, 'icon.svg'), join(dist, 'icon.svg'));

// The content security policy forbids eval; fail the build rather than ship a
// script that would stop at run time.
const script = readFileSync(join(dist, 'assets', 'index.js'), 'utf8');
if (/\beval\s*\(|\bnew\s+Function\s*\(/.test(script)) {
  console.error('build: the bundle uses eval or new Function, which the page policy blocks');
  process.exit(1);
}
console.log(`build: dist/ for version ${version} (index.js ${script.length} bytes)`);

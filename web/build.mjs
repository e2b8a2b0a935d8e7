// Builds dist/: index.html, icon.svg, assets/index.js (one ES module) and
// assets/index.css (one style sheet). The program embeds exactly these four
// files. The build is made in a folder of its own and swapped in whole, so
// that a reader of dist/ (the program's build, the UI tests) never sees it
// half written or holding stale files.
import * as esbuild from 'esbuild';
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { bundleOptions, readAppVersion, webDir } from './esbuild.config.mjs';

const dist = join(webDir, 'dist');
const work = join(webDir, `dist.tmp-${process.pid}`);
const old = join(webDir, `dist.old-${process.pid}`);
const version = readAppVersion();

rmSync(work, { recursive: true, force: true });
mkdirSync(join(work, 'assets'), { recursive: true });
try {
  await esbuild.build({
    ...bundleOptions(version),
    entryPoints: [join(webDir, 'src', 'main.jsx')],
    outfile: join(work, 'assets', 'index.js'),
    minify: true,
    legalComments: 'none',
  });
  copyFileSync(join(webDir, 'index.html'), join(work, 'index.html'));
  copyFileSync(join(webDir, 'icon.svg'), join(work, 'icon.svg'));

  // The content security policy forbids eval; fail the build rather than ship
  // a script that would stop at run time.
  const script = readFileSync(join(work, 'assets', 'index.js'), 'utf8');
  if (/\beval\s*\(|\bnew\s+Function\s*\(/.test(script)) {
    throw new Error('the bundle uses eval or new Function, which the page policy blocks');
  }

  if (existsSync(dist)) renameSync(dist, old);
  renameSync(work, dist);
  rmSync(old, { recursive: true, force: true });
  console.log(`build: dist/ for version ${version} (index.js ${script.length} bytes)`);
} catch (e) {
  rmSync(work, { recursive: true, force: true });
  console.error(`build: ${e.message}`);
  process.exit(1);
}

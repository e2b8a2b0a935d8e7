// Shared esbuild settings for the page bundle. The UI tests bundle their
// harness with the same settings, so what they exercise compiles exactly as the
// shipped script does.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const webDir = dirname(fileURLToPath(import.meta.url));
export const repoDir = join(webDir, '..');

// The version has one home: the project() line of the top-level CMakeLists.txt,
// which also feeds the program's configuration. CMake may pass it down as
// QUORVEL_VERSION when it drives this build itself.
export function readAppVersion(env = process.env) {
  const fromEnv = (env.QUORVEL_VERSION ?? '').trim();
  if (fromEnv) return fromEnv;
  const cmake = readFileSync(join(repoDir, 'CMakeLists.txt'), 'utf8');
  const m = /project\s*\(\s*quorvel\b[^)]*\bVERSION\s+([0-9]+(?:\.[0-9]+)*)/i.exec(cmake);
  if (!m) throw new Error('no "project(quorvel VERSION x.y.z)" line in CMakeLists.txt and QUORVEL_VERSION is not set');
  return m[1];
}

// WebKitGTK 2.50 runs what Safari 17 runs; the tests use Chromium 120 or later.
export const browserTargets = ['chrome120', 'safari17'];

export function bundleOptions(version) {
  return {
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: browserTargets,
    jsx: 'automatic',
    jsxImportSource: 'preact',
    define: { __APP_VERSION__: JSON.stringify(version) },
    charset: 'utf8',
    logLevel: 'warning',
  };
}

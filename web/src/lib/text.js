// Text helpers of the panel. They work on strings only: item HTML is never
// handed to the document's parser, so nothing in a copied fragment can load,
// run or restyle anything in the page.

// The last piece of a path split at "/" and "\"; a path that ends in a
// separator is its own name.
export function fileBaseName(path) {
  const s = String(path);
  const last = s.split(/[/\\]/).pop();
  return last !== '' ? last : s;
}

// A rough plain-text reading of captured HTML, good enough for a preview:
// style and script bodies go, every tag becomes a blank, the four entities
// that clipboard HTML uses most are decoded (no others), and white space is
// folded. "&amp;" is decoded before "&lt;"/"&gt;", so "&amp;lt;" reads "<".
export function htmlToPlainText(html) {
  return String(html)
    .replace(/<style[\s\S]*?<\/style>/gi, '')
    .replace(/<script[\s\S]*?<\/script>/gi, '')
    .replace(/<[^>]+>/g, ' ')
    .replaceAll('&nbsp;', ' ')
    .replaceAll('&amp;', '&')
    .replaceAll('&lt;', '<')
    .replaceAll('&gt;', '>')
    .replace(/\s+/g, ' ')
    .trim();
}

// Texts that look like a shell command read better in a monospace face. The
// test is deliberately plain: the very first characters, case-sensitive.
const COMMAND_PREFIXES = ['sudo', '$', 'git', 'npm', 'docker', 'curl', 'Get-', 'cd ', './'];

export function looksLikeCommand(text) {
  return COMMAND_PREFIXES.some((p) => text.startsWith(p));
}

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

// The most of one text that the page draws: far more than the preview pane
// shows without scrolling, and a bounded cost however long the item is. A
// history item may hold a hundred megabytes; laid out whole it would cost the
// web process a gigabyte. The item keeps its full text for paste and copy.
export const SHOWN_TEXT_MAX = 4000;

// The start of `text` that the page draws, and whether anything was left off.
// A cut text ends in "…" and never in half a surrogate pair. It is joined
// with the "…" rather than kept as a bare slice, which an engine may let share
// the memory of the whole text for as long as the page shows it.
export function shownText(text, max = SHOWN_TEXT_MAX) {
  const s = String(text);
  if (s.length <= max) return { text: s, cut: false };
  let end = max;
  const last = s.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return { text: `${s.slice(0, end)}…`, cut: true };
}

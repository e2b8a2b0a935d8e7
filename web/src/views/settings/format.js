// Pure helpers of the settings view: how a key press becomes a hotkey text,
// how the storage line and the export's file name are written, how a number
// field's entry is read, and what a company library file must hold.

export const HOTKEY_NEEDS_MODIFIER = '快捷键至少需要一个修饰键（Ctrl/Shift/Alt）';

// A modifier going down on its own records nothing: the user is still
// building the combination. The Windows key is "Meta" on Windows but "Super"
// in WebKitGTK ("OS" in older engines), and Hyper is a modifier of X11
// keyboards too.
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'Super', 'OS', 'Hyper']);

// Letters and digits come from the physical key, so that the held modifiers do
// not change them (Shift+1 reports "!" as its key name, and the program's
// shortcut parser knows no "!") and a non-Latin layout still records the
// letter that the program can register.
export function hotkeyKeyText(key, code) {
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code ?? '');
  if (m) return m[1] ?? m[2];
  if (key === ' ') return 'Space';
  return key.length === 1 ? key.toUpperCase() : key;
}

// What one key press in the hotkey field does: null (nothing), { hotkey } (the
// new text) or { error } (the notice to show; the hotkey stays).
export function recordHotkey(event) {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const parts = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.shiftKey) parts.push('Shift');
  if (event.altKey) parts.push('Alt');
  const key = hotkeyKeyText(event.key, event.code);
  if (parts.length === 0 && !/^F[0-9]{1,2}$/.test(key)) return { error: HOTKEY_NEEDS_MODIFIER };
  parts.push(key);
  return { hotkey: parts.join('+') };
}

// Image bytes in MiB, rounded half up to one decimal. bytes × 10 / 2^20 is
// exact in binary for every size below 2^49 bytes, so the half-way cases
// really are halves and Math.round takes them up.
export function imageMegabytes(bytes) {
  const b = Number(bytes) || 0;
  return Math.round((b * 10) / 1048576) / 10;
}

export function storageLine(stats) {
  const { total = 0, pinned = 0, imageBytes = 0 } = stats ?? {};
  return `已存 ${total} 条 · 置顶 ${pinned} 条 · 图片 ${imageMegabytes(imageBytes)} MB`;
}

// A number field's entry: a number when it reads as one ("1e3" -> 1000,
// "25.5" -> 25.5), otherwise the text as it stands (an empty field stays ""),
// which the program then refuses with its own message.
export function readNumberEntry(text) {
  const n = parseFloat(text);
  return Number.isNaN(n) ? text : n;
}

// The file name of an exported library. The version comes from a file that
// someone else wrote, so it is reduced to letters, digits, ".", "-" and "_"
// (no separators, no characters a file system refuses) and kept short.
export function exportFileName(version) {
  const reduced = String(version ?? '')
    .normalize('NFC')
    .replace(/[^\p{L}\p{N}._-]+/gu, '_')
    .replace(/\.{2,}/g, '.');
  const safe = Array.from(reduced)
    .slice(0, 64)
    .join('')
    .replace(/^[._-]+|[._-]+$/g, '');
  return `quorvel-enterprise-v${safe}.json`;
}

// A company library file must carry a version and a list of items; anything
// else is refused before the program sees it.
export function checkLibraryFile(parsed) {
  if (!parsed || typeof parsed !== 'object' || !parsed.version || !Array.isArray(parsed.items)) {
    throw new Error('格式无效');
  }
  return parsed;
}

export const LIBRARY_EXAMPLE = '{"version":"1.0","items":[{"abbr":"gh","title":"Git 提交","content":"feat: xxx"}]}';

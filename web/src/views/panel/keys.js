// The panel's window key handler. The rules are tried in order and the first
// that matches decides; it reads the model's state as it is at the key press.

import { isComposingKey } from '../../ime.js';

// Text selected anywhere in the page, a focused input's own selection
// included (the document selection does not report that one).
export function pageHasSelectedText(doc = document) {
  const active = doc.activeElement;
  if (active && (active.tagName === 'INPUT' || active.tagName === 'TEXTAREA')) {
    try {
      if (typeof active.selectionStart === 'number' && active.selectionStart !== active.selectionEnd) return true;
    } catch {
      // Inputs without a text selection (numbers, check boxes) throw here.
    }
  }
  const sel = doc.defaultView?.getSelection?.();
  return Boolean(sel && !sel.isCollapsed && sel.toString() !== '');
}

const onlyCtrl = (e) => e.ctrlKey && !e.shiftKey && !e.altKey;

export function onPanelKeydown(model, e) {
  // A key that an input method is using (Enter committing a candidate, say)
  // is the method's, not the panel's.
  if (isComposingKey(e)) return;
  const s = model.s;

  // 1: the embedded settings view handles its own keys.
  if (s.panelView === 'settings') return;

  // 2: the unlock dialog has the keys; its field handles its own Enter.
  if (s.unlockOpen) {
    if (e.key === 'Escape') model.closeUnlock();
    return;
  }

  const key = e.key;

  // 3: Escape clears the search first, and hides the panel after that.
  if (key === 'Escape') {
    e.preventDefault();
    if (s.searchText !== '') {
      model.setSearchText('');
      model.focusSearch();
    } else {
      model.hidePanel();
    }
    return;
  }

  // 4, 5
  if (key === 'ArrowDown' || key === 'ArrowUp') {
    e.preventDefault();
    model.moveSelection(key === 'ArrowDown' ? 1 : -1);
    return;
  }

  // 6: with paste on Enter turned off, Enter keeps its ordinary meaning.
  if (key === 'Enter') {
    if (model.pasteOnEnter) {
      e.preventDefault();
      model.pasteSelected();
    }
    return;
  }

  // 7: Delete and Ctrl+Backspace act on the list, plain Backspace edits the
  // search field.
  if (key === 'Delete' || (key === 'Backspace' && e.ctrlKey)) {
    const clip = model.selectedClip;
    if (clip) {
      e.preventDefault();
      model.removeClip(clip);
    }
    return;
  }

  const lower = typeof key === 'string' ? key.toLowerCase() : '';

  // 8
  if (onlyCtrl(e) && lower === 'p') {
    e.preventDefault();
    const clip = model.selectedClip;
    if (clip) model.togglePinClip(clip);
    return;
  }

  // 9: Ctrl+C copies selected page text the ordinary way, the entry otherwise.
  if (onlyCtrl(e) && lower === 'c' && !pageHasSelectedText()) {
    e.preventDefault();
    model.copySelected();
    return;
  }

  // 10: Ctrl+1..9 pastes the n-th entry when there is one.
  if (onlyCtrl(e) && /^[1-9]$/.test(key)) {
    const n = Number(key);
    if (model.entries.length >= n) {
      e.preventDefault();
      model.set({ selectedIndex: n - 1 });
      model.pasteSelected();
    }
  }
  // 11: anything else keeps its default action.
}

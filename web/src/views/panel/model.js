// The panel's state and everything that changes it. The state lives in one
// plain object that every handler reads at the moment it runs (the window key
// handler, the answers of commands that arrive later, the search timer), so no
// handler ever acts on a copy from an earlier render. Each change asks the
// component to draw again.
import { api } from '../../api.js';
import { errorText } from '../../bridge.js';
import { htmlToPlainText } from '../../lib/text.js';
import { applyTheme } from '../../theme.js';

export const SEARCH_DELAY_MS = 110;
export const LIST_LIMIT = 200;

const asList = (v) => (Array.isArray(v) ? v : []);
export const textOf = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));

// "snippets"."enabled" and "general"."pasteOnEnter" count as on unless the
// settings say false.
const flagOn = (v) => v === undefined || v === null || v === true;

export function syncNotice(payload) {
  const name = payload && typeof payload.deviceName === 'string' && payload.deviceName !== '' ? payload.deviceName : '同步域';
  return `收到来自「${name}」的新片段`;
}

export class PanelModel {
  // showToast(text, isError); requestRender() draws the component again.
  constructor({ showToast, requestRender }) {
    this.showToast = showToast;
    this.requestRender = requestRender;
    this.s = {
      searchText: '',
      kindFilter: 'all',
      clipList: [],
      snippetList: [],
      panelSettings: null,
      syncState: null,
      vaultUnlocked: false,
      selectedIndex: 0,
      panelView: 'panel',
      revealedText: '',
      unlockOpen: false,
      unlockPassword: '',
      unlockError: '',
      pendingAction: null,
    };
    this.alive = true;
    this.searchTimer = null;
    // Which entry the revealed text belongs to: position, type and id. Any
    // change of it empties the text.
    this.selectionKey = this.keyOfSelection();
    // Raised whenever the revealed text is emptied; an answer of decrypt_clip
    // started before that is dropped.
    this.revealGeneration = 0;
    // While the window is hidden nothing is decrypted on its own.
    this.hidden = false;
    // Counts the openings of the unlock dialog, so that an unlock answered
    // after its dialog was closed or opened again runs nothing.
    this.unlockOpening = 0;
    // Work for the component once the view has been updated.
    this.scrollPending = false;
    this.focusPending = false;
    // True while an input method composes in the search field.
    this.composing = false;
    // List reloads under way, and whether another was asked for meanwhile.
    // Items can arrive far faster than a long list is answered; every request
    // during a reload (a new item, a showing of the window) is served by one
    // reload after it, which sees them all. It keeps the selection unless one
    // of the requests it stands for did not.
    this.reloadsInFlight = 0;
    this.reloadAfterwards = false;
    this.keepAfterwards = true;
    // The number of the latest list reload started. A large answer settles
    // only after a fetch of its own, so answers can settle in another order
    // than their requests; only the latest reload's answer, or failure, may
    // reach the screen, so that the list always matches the newest request.
    this.latestReload = 0;
    // The plain reading of the last item HTML previewed, which is worked out
    // once rather than on every drawing.
    this.plainOfHtml = { html: '', text: '' };
  }

  dispose() {
    this.alive = false;
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = null;
  }

  // ------------------------------------------------------------ derived values

  get snippetsOn() {
    return flagOn(this.s.panelSettings?.snippets?.enabled);
  }

  get pasteOnEnter() {
    return flagOn(this.s.panelSettings?.general?.pasteOnEnter);
  }

  get showSnippets() {
    return this.snippetsOn && this.s.searchText.trim() !== '' && this.s.snippetList.length > 0;
  }

  // The keyboard order: the snippets (while shown), then the clips as listed,
  // which puts every pinned clip before every other one.
  get entries() {
    const clips = this.s.clipList.map((item) => ({ type: 'clip', item }));
    if (!this.showSnippets) return clips;
    return [...this.s.snippetList.map((item) => ({ type: 'snippet', item })), ...clips];
  }

  get pinnedClips() {
    return this.s.clipList.filter((c) => c.pinned === true);
  }

  get recentClips() {
    return this.s.clipList.filter((c) => c.pinned !== true);
  }

  get selectedEntry() {
    return this.entries[this.s.selectedIndex] ?? null;
  }

  get selectedClip() {
    const e = this.selectedEntry;
    return e && e.type === 'clip' ? e.item : null;
  }

  get ownDeviceName() {
    return this.s.syncState ? textOf(this.s.syncState.deviceName) : '';
  }

  get previewText() {
    const clip = this.selectedClip;
    if (!clip) return '';
    if (clip.encrypted === true) return this.s.revealedText;
    const text = textOf(clip.text);
    if (text.trim() !== '') return text;
    const html = textOf(clip.html);
    if (html === '') return '';
    if (this.plainOfHtml.html !== html) this.plainOfHtml = { html, text: htmlToPlainText(html) };
    return this.plainOfHtml.text;
  }

  // ------------------------------------------------------------ state changes

  set(patch) {
    Object.assign(this.s, patch);
    this.afterChange();
    this.requestRender();
  }

  keyOfSelection() {
    const e = this.selectedEntry;
    return e ? `${this.s.selectedIndex}|${e.type}|${e.item.id}` : `${this.s.selectedIndex}|`;
  }

  afterChange() {
    const key = this.keyOfSelection();
    if (key === this.selectionKey) return;
    this.selectionKey = key;
    this.onSelectionChanged();
  }

  // The revealed text belongs to one selected clip only. A newly selected
  // sealed clip shows its text at once while the vault is open and the list
  // is on screen; a failure of that fetch only leaves the placeholder.
  onSelectionChanged() {
    this.revealGeneration++;
    this.s.revealedText = '';
    const clip = this.selectedClip;
    if (!clip || clip.encrypted !== true || !this.s.vaultUnlocked || this.hidden) return;
    if (this.s.panelView !== 'panel') return;
    const generation = this.revealGeneration;
    api.decryptClip(clip.id).then(
      (text) => this.applyRevealed(generation, clip.id, text),
      () => {},
    );
  }

  applyRevealed(generation, id, text) {
    if (!this.alive || generation !== this.revealGeneration || this.selectedClip?.id !== id) return;
    this.set({ revealedText: textOf(text) });
  }

  forgetRevealed() {
    this.revealGeneration++;
    if (this.s.revealedText !== '') this.set({ revealedText: '' });
  }

  // The selected entry counts as freshly selected, so a sealed clip is
  // fetched anew while the vault is open.
  revealAnew() {
    this.selectionKey = null;
    this.set({});
  }

  // ------------------------------------------------------------ search

  setSearchText(text) {
    if (text === this.s.searchText) return;
    this.set({ searchText: text });
    this.restartSearchTimer();
  }

  setKindFilter(kind) {
    if (kind === this.s.kindFilter) return;
    this.set({ kindFilter: kind });
    this.restartSearchTimer();
  }

  restartSearchTimer() {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = setTimeout(() => {
      this.searchTimer = null;
      if (!this.alive) return;
      this.set({ selectedIndex: 0 });
      this.refreshList(false);
    }, SEARCH_DELAY_MS);
  }

  // ------------------------------------------------------------ loading

  // Reloads both lists. With keepSelection the entry selected when the reload
  // started stays selected wherever it now stands (matched by type and id).
  // Never rejects: a failure is shown and leaves the lists as they were. A
  // reload overtaken by a later one changes nothing and shows nothing.
  async refreshList(keepSelection = true) {
    this.reloadsInFlight++;
    try {
      return await this.loadLists(keepSelection);
    } finally {
      this.reloadsInFlight--;
      if (this.reloadsInFlight === 0 && this.reloadAfterwards && this.alive) {
        const keep = this.keepAfterwards;
        this.reloadAfterwards = false;
        this.keepAfterwards = true;
        this.refreshList(keep);
      }
    }
  }

  // A reload that may wait for the one under way: a new item (captured here
  // or received from a peer) keeps the selection, a showing of the window
  // does not.
  requestReload(keepSelection) {
    if (this.reloadsInFlight === 0) {
      this.refreshList(keepSelection);
      return;
    }
    this.reloadAfterwards = true;
    this.keepAfterwards = this.keepAfterwards && keepSelection;
  }

  async loadLists(keepSelection) {
    const reload = ++this.latestReload;
    const current = () => this.alive && reload === this.latestReload;
    const before = this.selectedEntry;
    const query = this.s.searchText.trim();
    let clips;
    let snippets;
    try {
      [clips, snippets] = await Promise.all([
        api.listClips(query, this.s.kindFilter, LIST_LIMIT),
        this.snippetsOn ? api.listSnippets(query) : Promise.resolve([]),
      ]);
    } catch (e) {
      if (current()) this.showToast(errorText(e), true);
      return false;
    }
    if (!current()) return false;
    this.s.clipList = asList(clips);
    this.s.snippetList = asList(snippets);
    const entries = this.entries;
    let index = 0;
    if (keepSelection && before) {
      const at = entries.findIndex((e) => e.type === before.type && e.item.id === before.item.id);
      if (at >= 0) index = at;
    }
    if (index >= entries.length) index = Math.max(0, entries.length - 1);
    this.set({ selectedIndex: index });
    return true;
  }

  // Settings (and the theme), sync indicator, vault state, in turn; the first
  // failure ends it and is passed on.
  async loadPanelState() {
    const settings = await api.getSettings();
    if (!this.alive) return;
    this.set({ panelSettings: settings ?? null });
    applyTheme(this.s.panelSettings);
    const sync = await api.syncStatus();
    if (!this.alive) return;
    this.set({ syncState: sync ?? null });
    await this.loadVaultState();
  }

  async loadVaultState() {
    const vault = await api.vaultStatus();
    if (!this.alive) return;
    const unlocked = vault?.unlocked === true;
    this.set({ vaultUnlocked: unlocked });
    // A locked vault leaves no plain text on screen.
    if (!unlocked) this.forgetRevealed();
  }

  loadStateShowingFailure() {
    this.loadPanelState().catch((e) => {
      if (this.alive) this.showToast(errorText(e), true);
    });
  }

  // ------------------------------------------------------------ events

  // A fresh start for each showing: no search, every kind, the first entry,
  // everything reloaded. A search that had to be undone also reloads once more
  // when the search timer runs out.
  onPanelShown() {
    this.hidden = false;
    this.forgetRevealed();
    const searchChanged = this.s.searchText !== '' || this.s.kindFilter !== 'all';
    Object.assign(this.s, { searchText: '', kindFilter: 'all', selectedIndex: 0 });
    if (searchChanged) this.restartSearchTimer();
    this.revealAnew();
    this.loadStateShowingFailure();
    this.requestReload(false);
    this.focusSearch();
  }

  onPanelHidden() {
    this.hidden = true;
    this.forgetRevealed();
  }

  onSyncClip(payload) {
    this.showToast(syncNotice(payload));
    this.requestReload(true);
  }

  // ------------------------------------------------------------ selection

  moveSelection(delta) {
    const count = this.entries.length;
    if (count === 0) return;
    const index = (((this.s.selectedIndex + delta + count) % count) + count) % count;
    this.scrollPending = true;
    this.set({ selectedIndex: index });
  }

  selectEntry(type, id) {
    const at = this.entries.findIndex((e) => e.type === type && e.item.id === id);
    if (at >= 0) this.set({ selectedIndex: at });
  }

  // Not awaited: the window goes away or it does not.
  hidePanel() {
    api.hidePanel().catch((e) => {
      if (this.alive) this.showToast(errorText(e), true);
    });
  }

  focusSearch() {
    this.focusPending = true;
    this.requestRender();
  }

  // ------------------------------------------------------------ actions

  pasteSelected() {
    const entry = this.selectedEntry;
    if (entry) this.pasteEntry(entry);
  }

  // After an unlock the paste is repeated for the entry it was made on, even
  // if something else is selected by then.
  pasteEntry(entry) {
    const call = entry.type === 'snippet' ? api.pasteSnippet(entry.item.id) : api.pasteClip(entry.item.id);
    call.catch((e) => this.handleActionError(e, () => this.pasteEntry(entry)));
  }

  copySelected() {
    const entry = this.selectedEntry;
    if (!entry) return;
    const call = entry.type === 'snippet' ? api.copyText(entry.item.content) : api.copyClip(entry.item.id);
    call.then(
      () => this.alive && this.showToast('已复制到剪贴板'),
      (e) => this.handleActionError(e),
    );
  }

  async togglePinClip(clip) {
    const wasPinned = clip.pinned === true;
    try {
      await api.togglePin(clip.id, !wasPinned);
    } catch (e) {
      this.handleActionError(e);
      return;
    }
    await this.refreshList(true);
    if (this.alive) this.showToast(wasPinned ? '已取消置顶' : '已置顶');
  }

  async removeClip(clip) {
    try {
      await api.deleteClip(clip.id);
    } catch (e) {
      this.handleActionError(e);
      return;
    }
    await this.refreshList(false);
    if (this.alive) this.showToast('已删除该片段');
  }

  encryptSelected() {
    const clip = this.selectedClip;
    if (clip) this.encryptClip(clip);
  }

  async encryptClip(clip) {
    try {
      await api.encryptClip(clip.id);
      await this.loadPanelState();
      await this.refreshList(true);
      if (this.alive) this.showToast('已加密，需要主密码才能查看');
    } catch (e) {
      this.handleActionError(e, () => this.encryptClip(clip));
    }
  }

  revealEncrypted() {
    const clip = this.selectedClip;
    if (clip) this.revealClip(clip);
  }

  revealClip(clip) {
    if (!this.s.vaultUnlocked) {
      this.openUnlock(() => this.revealClip(clip));
      return;
    }
    const generation = this.revealGeneration;
    api.decryptClip(clip.id).then(
      (text) => this.applyRevealed(generation, clip.id, text),
      (e) => this.handleActionError(e),
    );
  }

  handleActionError(error, retry = null) {
    if (!this.alive) return;
    const text = errorText(error);
    if (text.includes('VAULT_LOCKED')) {
      // The vault is locked after all: no plain text stays on screen.
      this.forgetRevealed();
      this.openUnlock(retry);
    } else {
      this.showToast(text, true);
    }
  }

  // ------------------------------------------------------------ unlock dialog

  openUnlock(action) {
    this.unlockOpening++;
    this.set({ pendingAction: action ?? null, unlockError: '', unlockPassword: '', unlockOpen: true });
  }

  closeUnlock() {
    this.set({ unlockOpen: false });
    this.focusSearch();
  }

  setUnlockPassword(text) {
    this.set({ unlockPassword: text });
  }

  async submitUnlock() {
    const opening = this.unlockOpening;
    const stillOpen = () => this.alive && this.s.unlockOpen && opening === this.unlockOpening;
    let answer;
    try {
      answer = await api.vaultUnlock(this.s.unlockPassword);
    } catch (e) {
      if (stillOpen()) this.set({ unlockError: errorText(e) });
      return;
    }
    if (!this.alive) return;
    if (answer !== true) {
      if (stillOpen()) this.set({ unlockError: '主密码不正确' });
      return;
    }
    // The vault is open now, whatever became of the dialog meanwhile.
    const runAction = stillOpen();
    const action = runAction ? this.s.pendingAction : null;
    this.set(
      runAction
        ? { vaultUnlocked: true, unlockOpen: false, unlockPassword: '', unlockError: '', pendingAction: null }
        : { vaultUnlocked: true },
    );
    if (runAction) this.focusSearch();
    if (action) action();
  }

  // ------------------------------------------------------------ settings view

  // The vault can be locked in the settings, here or in their own window,
  // so no plain text of a sealed clip is held while they are shown. Back in
  // the list the vault's state is asked anew, and the selected sealed clip
  // shows its text again only while the vault is still open. Search, kind,
  // lists and selection stay as they were.
  openSettingsView() {
    this.forgetRevealed();
    this.set({ panelView: 'settings' });
  }

  closeSettingsView() {
    this.set({ panelView: 'panel' });
    this.loadVaultState().then(
      () => this.alive && this.revealAnew(),
      () => {},
    );
  }
}

// The panel view: search, kind filter, the list of snippets, pinned and recent
// clips, the preview with its actions, the unlock dialog, notices, and the
// settings view shown in place of all that. The state and every operation live
// in PanelModel; this component draws it and wires the page to it.
import { useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import { errorText, listenEvents } from '../bridge.js';
import { APP_VERSION, ICON_URL } from '../constants.js';
import { DRAG_REGION } from '../plugins.js';
import { PANEL_TOAST_MS, Toast, useToast } from '../toast.jsx';
import { GearIcon, SearchIcon } from './panel/icons.jsx';
import { onPanelKeydown } from './panel/keys.js';
import { ClipList } from './panel/list.jsx';
import { PanelModel } from './panel/model.js';
import { PreviewPane } from './panel/preview.jsx';
import { UnlockDialog } from './panel/unlock.jsx';
import { SettingsView } from './settings.jsx';

const KINDS = [
  ['all', '全部'],
  ['text', '文本'],
  ['image', '图片'],
  ['files', '文件'],
];

function SyncIndicator({ syncState }) {
  const enabled = syncState?.enabled === true;
  const listening = syncState?.listening === true;
  let label = '未同步';
  if (enabled) label = listening ? '同步中' : '同步待连';
  return (
    <span class={enabled && listening ? 'sync-dot on' : 'sync-dot'} title={enabled ? '同步已开启' : '同步未开启'}>
      <span class="dot" />
      {label}
    </span>
  );
}

function Footer() {
  return (
    <div class="panel-foot">
      <span class="hint">
        <span class="kbd">↑</span>
        <span class="kbd">↓</span> 选择
      </span>
      <span class="hint">
        <span class="kbd">Enter</span> 粘贴
      </span>
      <span class="hint">
        <span class="kbd">Ctrl</span>+<span class="kbd">1..9</span> 速贴
      </span>
      <span class="hint">
        <span class="kbd">Ctrl</span>+<span class="kbd">P</span> 置顶
      </span>
      <span class="hint">
        <span class="kbd">Del</span> 删除
      </span>
      <span class="spacer" />
      <span class="hint">双击即可粘贴到当前窗口</span>
    </div>
  );
}

function ListView({ model, searchRef, listRef }) {
  const s = model.s;
  // The search field is left to itself while it is typed in, so that an input
  // method's unfinished text is never overwritten; the model's text is put in
  // only when the model changes it (Escape, a new showing).
  const takeInput = (e) => {
    model.composing = false;
    model.setSearchText(e.currentTarget.value);
  };
  return (
    <>
      <div class="panel-head" {...DRAG_REGION}>
        <div class="brand">
          <img src={ICON_URL} alt="" />
          <span class="name">拾墨台</span>
          <span class="ver">v{APP_VERSION}</span>
        </div>
        <label class="search-box">
          <SearchIcon />
          <input
            ref={searchRef}
            type="text"
            placeholder="搜索历史内容，或输入短语缩写…"
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => {
              if (e.isComposing || model.composing) return;
              takeInput(e);
            }}
            onCompositionStart={() => {
              model.composing = true;
            }}
            onCompositionEnd={takeInput}
          />
          <span class="kbd">Esc</span>
        </label>
        <button type="button" class="icon-btn" title="设置" onClick={() => model.openSettingsView()}>
          <GearIcon />
        </button>
      </div>
      <div class="panel-toolbar">
        <div class="seg">
          {KINDS.map(([kind, label]) => (
            <button key={kind} type="button" class={s.kindFilter === kind ? 'on' : undefined} onClick={() => model.setKindFilter(kind)}>
              {label}
            </button>
          ))}
        </div>
        <span class="count">{`共 ${s.clipList.length} 条 · 置顶 ${model.pinnedClips.length}`}</span>
        <span class="spacer" />
        <SyncIndicator syncState={s.syncState} />
      </div>
      <div class="panel-body">
        <ClipList model={model} listRef={listRef} />
        <PreviewPane model={model} />
      </div>
      <Footer />
    </>
  );
}

export function Panel() {
  const [toast, showToast] = useToast(PANEL_TOAST_MS);
  const [, requestRender] = useReducer((n) => n + 1, 0);
  const modelRef = useRef(null);
  if (modelRef.current === null) modelRef.current = new PanelModel({ showToast, requestRender });
  const model = modelRef.current;
  const searchRef = useRef(null);
  const listRef = useRef(null);

  // Work that needs the updated view: the search field's text when the model
  // changed it, the focus, and keeping the selected row in sight.
  useLayoutEffect(() => {
    const input = searchRef.current;
    if (input && !model.composing && input.value !== model.s.searchText) input.value = model.s.searchText;
    if (model.focusPending) {
      model.focusPending = false;
      if (input && model.s.panelView === 'panel' && !model.s.unlockOpen) input.focus();
    }
    if (model.scrollPending) {
      model.scrollPending = false;
      listRef.current?.querySelector('.row.sel')?.scrollIntoView({ block: 'nearest' });
    }
  });

  useEffect(() => {
    let release = null;
    const onKeydown = (e) => onPanelKeydown(model, e);
    let keysOn = false;
    (async () => {
      try {
        await model.loadPanelState();
      } catch (e) {
        if (model.alive) showToast(errorText(e), true);
      }
      if (!model.alive) return;
      await model.refreshList(false);
      if (!model.alive) return;
      searchRef.current?.focus();
      try {
        const releaseAll = await listenEvents([
          ['panel-shown', () => model.onPanelShown()],
          ['panel-hidden', () => model.onPanelHidden()],
          ['clip-added', () => model.requestReload(true)],
          ['settings-changed', () => model.loadStateShowingFailure()],
          ['sync-clip', ({ payload }) => model.onSyncClip(payload)],
        ]);
        if (!model.alive) {
          releaseAll();
          return;
        }
        release = releaseAll;
      } catch (e) {
        // The keys still work without the program's events.
        if (model.alive) showToast(errorText(e), true);
      }
      if (!model.alive) return;
      window.addEventListener('keydown', onKeydown);
      keysOn = true;
    })();
    return () => {
      model.dispose();
      if (release) release();
      if (keysOn) window.removeEventListener('keydown', onKeydown);
    };
  }, []);

  const s = model.s;
  return (
    <div class="panel">
      {s.panelView === 'settings' ? (
        <SettingsView initialTab="" onClose={() => model.closeSettingsView()} />
      ) : (
        <ListView model={model} searchRef={searchRef} listRef={listRef} />
      )}
      {s.unlockOpen && <UnlockDialog key={model.unlockOpening} model={model} />}
      <Toast toast={toast} />
    </div>
  );
}

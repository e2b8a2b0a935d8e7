// Panel view (stand-in): the head and an empty list, with the behaviour the
// shell relies on: the first load with the theme, the four event
// subscriptions made together and released on unmount, and the notices.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api.js';
import { errorText, listenEvents } from '../bridge.js';
import { APP_VERSION, ICON_URL } from '../constants.js';
import { DRAG_REGION } from '../plugins.js';
import { applyTheme } from '../theme.js';
import { PANEL_TOAST_MS, Toast, useToast } from '../toast.jsx';

export function syncNotice(payload) {
  const name = payload && typeof payload.deviceName === 'string' && payload.deviceName !== '' ? payload.deviceName : '同步域';
  return `收到来自「${name}」的新片段`;
}

export function Panel() {
  const [toast, showToast] = useToast(PANEL_TOAST_MS);
  const [searchText, setSearchText] = useState('');

  useEffect(() => {
    let mounted = true;
    let release = null;
    const loadState = async () => {
      const settings = await api.getSettings();
      if (mounted) applyTheme(settings);
    };
    const reload = () => loadState().catch((e) => mounted && showToast(errorText(e), true));
    (async () => {
      await reload();
      if (!mounted) return;
      try {
        const releaseAll = await listenEvents([
          ['panel-shown', reload],
          ['clip-added', () => {}],
          ['settings-changed', reload],
          ['sync-clip', ({ payload }) => showToast(syncNotice(payload))],
        ]);
        if (mounted) release = releaseAll;
        else releaseAll();
      } catch (e) {
        if (mounted) showToast(errorText(e), true);
      }
    })();
    return () => {
      mounted = false;
      if (release) release();
    };
  }, []);

  return (
    <div class="panel">
      <div class="panel-head" {...DRAG_REGION}>
        <div class="brand">
          <img src={ICON_URL} alt="" />
          <span class="name">拾墨台</span>
          <span class="ver">v{APP_VERSION}</span>
        </div>
        <label class="search-box">
          <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round">
            <circle cx="11" cy="11" r="7" />
            <path d="m20 20-3.5-3.5" />
          </svg>
          <input
            value={searchText}
            onInput={(e) => setSearchText(e.currentTarget.value)}
            placeholder="搜索历史内容，或输入短语缩写…"
            spellcheck={false}
            autocomplete="off"
          />
          <span class="kbd">Esc</span>
        </label>
      </div>
      <div class="panel-body">
        <div class="list">
          <div class="empty">
            还没有剪贴记录
            <br />
            <span style={{ fontSize: '11px' }}>复制任何文本、图片或文件后会自动出现在这里</span>
          </div>
        </div>
      </div>
      <Toast toast={toast} />
    </div>
  );
}

// Settings view (stand-in): the frame that the real tabs will fill. It already
// keeps the behaviour the shell relies on: the initial tab, the first load with
// the theme, the "switch-tab" subscription and the close event.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api.js';
import { errorText, listenEvent } from '../bridge.js';
import { APP_VERSION, ICON_URL } from '../constants.js';
import { NO_DRAG_REGION } from '../plugins.js';
import { applyTheme } from '../theme.js';
import { SETTINGS_TOAST_MS, Toast, useToast } from '../toast.jsx';

export const SETTINGS_TABS = [
  { key: 'general', label: '通用', heading: '通用设置', sub: '热键、启动、历史容量' },
  { key: 'sync', label: '跨设备同步', heading: '跨设备同步', sub: 'KTZ / 局域网内直连，数据不出网' },
  { key: 'vault', label: '片段加密', heading: '片段加密', sub: 'AES-256-GCM · 主密码只在本机' },
  { key: 'snippets', label: '快捷短语', heading: '快捷短语', sub: '输入缩写即可展开长文本' },
  { key: 'enterprise', label: '企业片段库', heading: '企业片段库', sub: '统一下发公司话术/命令库' },
  { key: 'about', label: '关于', heading: '关于 Quorvel', sub: '版本、数据位置与隐私' },
];

// "enterprise" is a tab but not a tab to open the view on.
export const INITIAL_TABS = ['general', 'sync', 'vault', 'snippets', 'about'];

const isTab = (key) => SETTINGS_TABS.some((t) => t.key === key);

export function SettingsView({ initialTab, onClose }) {
  const [activeTab, setActiveTab] = useState(() =>
    typeof initialTab === 'string' && INITIAL_TABS.includes(initialTab) ? initialTab : 'general',
  );
  const [toast, showToast] = useToast(SETTINGS_TOAST_MS);

  useEffect(() => {
    let mounted = true;
    let release = null;
    (async () => {
      try {
        const settings = await api.getSettings();
        if (mounted) applyTheme(settings);
      } catch (e) {
        if (mounted) showToast(errorText(e), true);
      }
      if (!mounted) return;
      try {
        const r = await listenEvent('switch-tab', ({ payload }) => {
          // A payload that names no tab leaves the view where it is.
          if (typeof payload === 'string' && isTab(payload)) setActiveTab(payload);
        });
        if (mounted) release = r;
        else r();
      } catch (e) {
        if (mounted) showToast(errorText(e), true);
      }
    })();
    return () => {
      mounted = false;
      if (release) release();
    };
  }, []);

  const tab = SETTINGS_TABS.find((t) => t.key === activeTab);
  const close = (e) => {
    e.stopPropagation();
    if (onClose) onClose();
  };

  return (
    <div class="settings">
      <nav class="side">
        <div class="logo">
          <img src={ICON_URL} alt="" />
          <div>
            <div class="t">拾墨台</div>
            <div class="s">Quorvel · v{APP_VERSION}</div>
          </div>
        </div>
        {SETTINGS_TABS.map((t) => (
          <div key={t.key} class={t.key === activeTab ? 'nav-item on' : 'nav-item'} onClick={() => setActiveTab(t.key)}>
            {t.label}
          </div>
        ))}
      </nav>
      <div class="main">
        <div class="main-head" {...NO_DRAG_REGION}>
          <h2>{tab.heading}</h2>
          <span class="sub">{tab.sub}</span>
          <div class="right">
            <button type="button" class="btn ghost sm" onClick={close}>
              关闭
            </button>
          </div>
        </div>
        <div class="main-body" data-tab={activeTab}>
          <div class="card">
            <div class="section-title">{tab.label}</div>
            <div class="note">此页内容即将提供。</div>
          </div>
        </div>
      </div>
      <Toast toast={toast} />
    </div>
  );
}

// The settings view: the side navigation, the heading strip with "关闭", the
// first load of everything the tabs show, and the tabs themselves. Both the
// settings window and the panel mount it; each instance loads its own data on
// mount and keeps its own copy until it is unmounted. Every tab's field state
// lives here, so that switching tabs keeps what the user typed.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api.js';
import { errorText, listenEvent } from '../bridge.js';
import { APP_VERSION, ICON_URL } from '../constants.js';
import { NO_DRAG_REGION } from '../plugins.js';
import { applyTheme } from '../theme.js';
import { SETTINGS_TOAST_MS, Toast, useToast } from '../toast.jsx';
import { AboutTab, useUpdateCheck } from './settings/about.jsx';
import { EnterpriseTab, useEnterpriseTab } from './settings/enterprise.jsx';
import { GeneralTab } from './settings/general.jsx';
import { SnippetsTab, useSnippetsTab } from './settings/snippets.jsx';
import { SyncTab, useSyncTab } from './settings/sync.jsx';
import { VaultTab, useVaultTab } from './settings/vault.jsx';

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

const EMPTY_STATS = { total: 0, pinned: 0, imageBytes: 0, maxItems: 200 };

export function SettingsView({ initialTab, onClose }) {
  const [activeTab, setActiveTab] = useState(() =>
    typeof initialTab === 'string' && INITIAL_TABS.includes(initialTab) ? initialTab : 'general',
  );
  const [settingsDraft, setSettingsDraft] = useState(null);
  const [syncInfo, setSyncInfo] = useState(null);
  const [vaultInfo, setVaultInfo] = useState(null);
  const [appDetails, setAppDetails] = useState(null);
  const [storageStats, setStorageStats] = useState(EMPTY_STATS);
  const [allSnippets, setAllSnippets] = useState([]);
  const [enterpriseLibrary, setEnterpriseLibrary] = useState(null);
  const [toast, showToastNow] = useToast(SETTINGS_TOAST_MS);

  // Actions may finish after the view is gone; their notices then go nowhere.
  const alive = useRef(true);
  const showToast = (text, isError = false) => {
    if (alive.current) showToastNow(text, isError);
  };
  const showError = (failure) => showToast(errorText(failure), true);

  const view = {
    settingsDraft,
    setSettingsDraft,
    // The controls of the general and sync tabs edit the working copy only.
    updateDraft: (section, field, value) =>
      setSettingsDraft((d) => (d ? { ...d, [section]: { ...(d[section] ?? {}), [field]: value } } : d)),
    syncInfo,
    setSyncInfo,
    vaultInfo,
    setVaultInfo,
    appDetails,
    storageStats,
    setStorageStats,
    allSnippets,
    setAllSnippets,
    enterpriseLibrary,
    setEnterpriseLibrary,
    version: appDetails?.version ?? APP_VERSION,
    showToast,
    showError,
    revealDataDir: () => api.revealDataDir().catch(showError),
  };
  const update = useUpdateCheck(view);
  const syncTab = useSyncTab(view);
  const vaultTab = useVaultTab(view);
  const snippetsTab = useSnippetsTab(view);
  const enterpriseTab = useEnterpriseTab(view);

  useEffect(() => {
    alive.current = true;
    let release = null;

    // One command after the other; the first failure ends the chain, keeping
    // what loaded before it. The library alone may fail without a word.
    const loadAllSettings = async () => {
      const steps = [
        [
          api.getSettings,
          (settings) => {
            setSettingsDraft(settings);
            applyTheme(settings);
          },
        ],
        [api.syncStatus, setSyncInfo],
        [api.vaultStatus, setVaultInfo],
        [api.appInfo, setAppDetails],
        [api.stats, setStorageStats],
        [() => api.listSnippets(''), setAllSnippets],
      ];
      for (const [call, put] of steps) {
        const value = await call();
        if (!alive.current) return;
        put(value);
      }
      try {
        const lib = await api.getEnterpriseLib();
        if (alive.current) setEnterpriseLibrary(lib);
      } catch {
        // The view then holds no library; nothing else depends on it.
      }
    };

    (async () => {
      try {
        await loadAllSettings();
      } catch (e) {
        showError(e);
      }
      if (!alive.current) return;
      try {
        const r = await listenEvent('switch-tab', ({ payload }) => {
          // A payload that names no tab leaves the view where it is.
          if (typeof payload === 'string' && isTab(payload)) setActiveTab(payload);
        });
        if (alive.current) release = r;
        else r();
      } catch (e) {
        showError(e);
      }
    })();

    return () => {
      alive.current = false;
      if (release) release();
    };
  }, []);

  // The tabs share one scrolling area: each opens at its top, not where the
  // tab before it was scrolled to.
  const mainBody = useRef(null);
  useLayoutEffect(() => {
    if (mainBody.current) mainBody.current.scrollTop = 0;
  }, [activeTab]);

  const tab = SETTINGS_TABS.find((t) => t.key === activeTab);
  const close = (e) => {
    e.stopPropagation();
    if (onClose) onClose();
  };

  let body = null;
  if (activeTab === 'general') body = <GeneralTab view={view} />;
  else if (activeTab === 'sync') body = <SyncTab view={view} tab={syncTab} />;
  else if (activeTab === 'vault') body = <VaultTab view={view} tab={vaultTab} />;
  else if (activeTab === 'snippets') body = <SnippetsTab view={view} tab={snippetsTab} />;
  else if (activeTab === 'enterprise') body = <EnterpriseTab view={view} tab={enterpriseTab} />;
  else if (activeTab === 'about') body = <AboutTab view={view} update={update} />;

  return (
    <div class="settings">
      <nav class="side">
        <div class="logo">
          <img src={ICON_URL} alt="" />
          <div>
            <div class="t">拾墨台</div>
            <div class="s">Quorvel · v{view.version}</div>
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
        <div class="main-body" data-tab={activeTab} ref={mainBody}>
          {body}
        </div>
      </div>
      <Toast toast={toast} />
    </div>
  );
}

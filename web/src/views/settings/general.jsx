// The general tab: hotkey, start at log-on, history limit, hiding on focus
// loss, theme, and the storage card with its clear buttons. The controls edit
// only the view's copy of the settings; nothing takes effect before "保存设置".
import { api } from '../../api.js';
import { confirmDialog } from '../../plugins.js';
import { applyTheme } from '../../theme.js';
import { Field, NumberInput, Switch } from './controls.jsx';
import { recordHotkey, storageLine } from './format.js';

const THEMES = [
  ['auto', '跟随系统'],
  ['dark', '深色'],
  ['light', '浅色'],
];

export const CLEAR_KEEP_PINNED_PROMPT = '确定清空全部历史（保留置顶片段）吗？';
export const CLEAR_ALL_PROMPT = '确定清空全部片段（含置顶）吗？此操作不可恢复。';

export function GeneralTab({ view }) {
  const draft = view.settingsDraft;
  if (!draft) return null;
  const general = draft.general ?? {};
  const set = (field, value) => view.updateDraft('general', field, value);

  const onHotkeyKey = (e) => {
    e.preventDefault();
    const r = recordHotkey(e);
    if (!r) return;
    if (r.error) view.showError(r.error);
    else set('hotkey', r.hotkey);
  };

  const saveGeneralSettings = async () => {
    if (!view.settingsDraft) return;
    try {
      const saved = await api.saveSettings(structuredClone(view.settingsDraft));
      view.setSettingsDraft(saved);
      applyTheme(saved);
      view.showToast('设置已保存');
    } catch (e) {
      view.showError(e);
    }
  };

  const confirmClearHistory = async (keepPinned) => {
    if (!(await confirmDialog(keepPinned ? CLEAR_KEEP_PINNED_PROMPT : CLEAR_ALL_PROMPT))) return;
    try {
      await api.clearHistory(keepPinned);
      view.setStorageStats(await api.stats());
      view.showToast('已清空');
    } catch (e) {
      view.showError(e);
    }
  };

  return (
    <>
      <div class="card">
        <Field label="呼出快捷键" desc="点击输入框后直接按组合键录制。默认 Ctrl+Shift+V，避开系统 Win+V。">
          <input
            class="input mono"
            style={{ maxWidth: '260px' }}
            readOnly
            value={general.hotkey ?? ''}
            placeholder="点击后按下组合键"
            onKeyDown={onHotkeyKey}
          />
        </Field>
        <Field label="开机自启" desc="登录 Windows 后自动在托盘运行">
          <Switch label="开机自启" on={Boolean(general.autoStart)} onToggle={() => set('autoStart', !general.autoStart)} />
        </Field>
        <Field label="历史条数" desc="超出后按时间淘汰最旧的未置顶片段；置顶片段永不淘汰。">
          <NumberInput
            class="input"
            min="20"
            max="2000"
            style={{ width: '140px' }}
            value={general.maxItems}
            onValue={(v) => set('maxItems', v)}
          />
        </Field>
        <Field label="面板失焦隐藏" desc="点击其他窗口时自动收起面板">
          <Switch label="面板失焦隐藏" on={Boolean(general.hideOnBlur)} onToggle={() => set('hideOnBlur', !general.hideOnBlur)} />
        </Field>
        <Field label="界面主题">
          <select class="input" style={{ width: '160px' }} value={general.theme} onChange={(e) => set('theme', e.currentTarget.value)}>
            {THEMES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="敏感内容" desc="已强制忽略密码管理器标记的剪贴板内容（Clipboard Viewer Ignore），不会入库。" />
      </div>

      <div class="card">
        <div class="section-title">
          存储 <span class="sub">{storageLine(view.storageStats)}</span>
        </div>
        <div class="row-inline">
          <button type="button" class="btn sm" onClick={view.revealDataDir}>
            打开数据目录
          </button>
          <button type="button" class="btn sm" onClick={() => confirmClearHistory(true)}>
            清空历史（保留置顶）
          </button>
          <button type="button" class="btn danger sm" onClick={() => confirmClearHistory(false)}>
            清空全部
          </button>
        </div>
        <div class="mono-block" style={{ marginTop: '10px' }}>
          {view.appDetails?.dataDir ?? ''}
        </div>
      </div>

      <div class="save-bar">
        <button type="button" class="btn primary" onClick={saveGeneralSettings}>
          保存设置
        </button>
      </div>
    </>
  );
}

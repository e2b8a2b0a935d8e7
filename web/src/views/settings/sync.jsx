// The sync tab: the switch with the receiver's state, this computer's name,
// port and image switch (saved with the whole settings copy), the pairing
// texts, the new token, and the peers with their test. The tab never polls:
// after each of its own actions it reloads the status, and, where the action
// changed the stored settings, the settings copy too, so that a later save of
// the whole copy does not undo the action.
import { useState } from 'preact/hooks';
import { api } from '../../api.js';
import { isComposingKey } from '../../ime.js';
import { errorText } from '../../bridge.js';
import { confirmDialog } from '../../plugins.js';
import { Field, NumberInput, Switch, Tag } from './controls.jsx';

export const REMOVE_PEER_PROMPT = '确定移除该同步设备吗？';
export const REGENERATE_PROMPT = '重新生成后，其他设备必须用新的配对信息重新配对。继续？';
export const NO_ADDRESS_AFTER_REGENERATE = '同步密钥已重新生成，但未获取到本机局域网 IP，配对信息未复制';
const PEER_PLACEHOLDER = 'quorvel://192.168.1.5:47421/令牌  或  192.168.1.5:47421';

export function useSyncTab(view) {
  const [peerInput, setPeerInput] = useState('');
  const [addingPeer, setAddingPeer] = useState(false);
  const [peerMessage, setPeerMessage] = useState('');

  const reloadStatus = async () => view.setSyncInfo(await api.syncStatus());
  const reloadStatusAndSettings = async () => {
    await reloadStatus();
    view.setSettingsDraft(await api.getSettings());
  };

  const toggleSync = async () => {
    if (!view.settingsDraft || !view.syncInfo) return;
    const target = !view.syncInfo.enabled;
    try {
      await api.setSyncEnabled(target);
      await reloadStatusAndSettings();
      view.showToast(target ? '同步已开启' : '同步已关闭');
    } catch (e) {
      view.showError(e);
    }
  };

  const saveSyncSettings = async () => {
    if (!view.settingsDraft) return;
    try {
      view.setSettingsDraft(await api.saveSettings(structuredClone(view.settingsDraft)));
      await reloadStatus();
      view.showToast('同步设置已保存');
    } catch (e) {
      view.showError(e);
    }
  };

  const copyWithToast = async (text, notice) => {
    try {
      await api.copyText(text);
      view.showToast(notice);
    } catch (e) {
      view.showError(e);
    }
  };

  const addPeerFromInput = async () => {
    const text = peerInput.trim();
    if (!text) return;
    setAddingPeer(true);
    setPeerMessage('');
    try {
      await api.addPeer(text);
      setPeerInput('');
      await reloadStatusAndSettings();
      view.showToast('设备已添加');
    } catch (e) {
      view.showError(e);
    } finally {
      setAddingPeer(false);
    }
  };

  const testPeerConnection = async (id) => {
    setPeerMessage('正在测试连接…');
    try {
      const name = await api.testPeer(id);
      setPeerMessage(`连接成功：${name ? name : '对端设备'}`);
      await reloadStatus();
    } catch (e) {
      setPeerMessage(`连接失败：${errorText(e)}`);
    }
  };

  const togglePeerEnabled = async (id, enabled) => {
    try {
      await api.setPeerEnabled(id, enabled);
      await reloadStatusAndSettings();
    } catch (e) {
      view.showError(e);
    }
  };

  const confirmRemovePeer = async (id) => {
    if (!(await confirmDialog(REMOVE_PEER_PROMPT))) return;
    try {
      await api.removePeer(id);
      await reloadStatusAndSettings();
    } catch (e) {
      view.showError(e);
    }
  };

  const regeneratePairing = async () => {
    if (!(await confirmDialog(REGENERATE_PROMPT))) return;
    let token;
    let status;
    try {
      token = await api.regenerateToken();
      status = await api.syncStatus();
      view.setSyncInfo(status);
      view.setSettingsDraft(await api.getSettings());
    } catch (e) {
      view.showError(e);
      return;
    }
    // A pairing text needs an address of this computer; one with a stand-in
    // for it would pair with nothing, so none is copied then.
    const first = Array.isArray(status?.pairing) ? status.pairing[0] : undefined;
    if (!first) {
      view.showError(NO_ADDRESS_AFTER_REGENERATE);
      return;
    }
    await copyWithToast(`quorvel://${first.ip}:${status.port}/${token}`, '新配对信息已复制');
  };

  return {
    peerInput,
    setPeerInput,
    addingPeer,
    peerMessage,
    toggleSync,
    saveSyncSettings,
    copyWithToast,
    addPeerFromInput,
    testPeerConnection,
    togglePeerEnabled,
    confirmRemovePeer,
    regeneratePairing,
  };
}

export function SyncTab({ view, tab }) {
  const info = view.syncInfo;
  const draft = view.settingsDraft;
  const sync = draft?.sync ?? {};
  const set = (field, value) => view.updateDraft('sync', field, value);
  const pairing = Array.isArray(info?.pairing) ? info.pairing : [];
  const peers = Array.isArray(info?.peers) ? info.peers : [];

  return (
    <>
      <div class="card">
        <Field label="启用同步">
          <div class="row-inline" style={{ paddingTop: '4px' }}>
            <Switch label="启用同步" on={Boolean(info?.enabled)} onToggle={tab.toggleSync} />
            {info?.listening ? <Tag ok>监听中 · {info.port}</Tag> : <Tag>未监听</Tag>}
          </div>
        </Field>
        {draft ? (
          <>
            <Field label="本机设备名" desc="对端面板中显示的来源名称。">
              <input
                class="input"
                style={{ maxWidth: '260px' }}
                value={sync.deviceName ?? ''}
                onInput={(e) => set('deviceName', e.currentTarget.value)}
              />
            </Field>
            <Field label="监听端口">
              <div class="row-inline">
                <NumberInput class="input mono" style={{ width: '130px' }} value={sync.port} onValue={(v) => set('port', v)} />
                <span class="note">默认 47421，需在防火墙放行（局域网/KTZ 内）。</span>
              </div>
            </Field>
            <Field label="同步图片">
              <div class="row-inline" style={{ paddingTop: '4px' }}>
                <Switch label="同步图片" on={Boolean(sync.syncImages)} onToggle={() => set('syncImages', !sync.syncImages)} />
                <span class="note">关闭后只同步文本与文件路径，节省带宽</span>
              </div>
            </Field>
          </>
        ) : null}
      </div>

      <div class="card">
        <div class="section-title">
          本机配对信息 <span class="sub">在另一台设备粘贴即可配对</span>
        </div>
        {pairing.length > 0 ? (
          pairing.map((p) => (
            <div key={p.ip} class="row-inline" style={{ marginBottom: '6px' }}>
              <span
                class="chip"
                title={p.text}
                style={{ flex: '1', minWidth: '0', display: 'block', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
              >
                {p.text}
              </span>
              <button type="button" class="btn sm" onClick={() => tab.copyWithToast(p.text, '配对信息已复制')}>
                复制
              </button>
            </div>
          ))
        ) : (
          <div class="note">未获取到本机局域网 IP，请检查网络适配器。</div>
        )}
        <div class="row-inline" style={{ marginTop: '10px' }}>
          <button type="button" class="btn ghost sm" onClick={tab.regeneratePairing}>
            重新生成同步密钥
          </button>
          <span class="note">重新生成后所有设备需重新配对</span>
        </div>
      </div>

      <div class="card">
        <div class="section-title">添加设备</div>
        <div class="row-inline">
          <input
            class="input mono"
            value={tab.peerInput}
            placeholder={PEER_PLACEHOLDER}
            onInput={(e) => tab.setPeerInput(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !isComposingKey(e)) tab.addPeerFromInput();
            }}
          />
          <button type="button" class="btn primary" disabled={tab.addingPeer} onClick={tab.addPeerFromInput}>
            添加
          </button>
        </div>
        {tab.peerMessage ? (
          <div class="note" style={{ marginTop: '8px' }}>
            {tab.peerMessage}
          </div>
        ) : null}
      </div>

      <div class="card">
        <div class="section-title">
          已添加设备 <span class="sub">{peers.length} 台</span>
        </div>
        {peers.length > 0 ? (
          <table class="table">
            <thead>
              <tr>
                <th>设备</th>
                <th>地址</th>
                <th>状态</th>
                <th style={{ width: '170px' }}>操作</th>
              </tr>
            </thead>
            <tbody>
              {peers.map((p) => (
                <tr key={p.id}>
                  <td>{p.name}</td>
                  <td>
                    <span class="mono-block" style={{ padding: '4px 6px', display: 'inline-block' }}>
                      {p.host}:{p.port}
                    </span>
                  </td>
                  <td>{p.online ? <Tag ok>在线</Tag> : <Tag>离线</Tag>}</td>
                  <td>
                    <div class="row-inline" style={{ gap: '6px' }}>
                      <button type="button" class="btn sm" onClick={() => tab.testPeerConnection(p.id)}>
                        测试
                      </button>
                      <button type="button" class="btn sm" onClick={() => tab.togglePeerEnabled(p.id, !p.enabled)}>
                        {p.enabled ? '停用' : '启用'}
                      </button>
                      <button type="button" class="btn danger sm" onClick={() => tab.confirmRemovePeer(p.id)}>
                        移除
                      </button>
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <div class="note">还没有添加设备。两台电脑都打开同步后，把 A 机的配对信息粘到 B 机即可。</div>
        )}
      </div>

      <div class="save-bar">
        <button type="button" class="btn" onClick={tab.saveSyncSettings}>
          保存同步设置
        </button>
      </div>
    </>
  );
}

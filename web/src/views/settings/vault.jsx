// The vault tab: set the master password, unlock, lock. The state shown is
// always that of the last vault_status answer, reloaded after each action
// rather than assumed.
import { useState } from 'preact/hooks';
import { api } from '../../api.js';
import { isComposingKey } from '../../ime.js';
import { Field, Tag } from './controls.jsx';

export function useVaultTab(view) {
  const [vaultPassword, setVaultPassword] = useState('');
  const [vaultPasswordConfirm, setVaultPasswordConfirm] = useState('');
  const [vaultMessage, setVaultMessage] = useState('');

  const clearFields = () => {
    setVaultPassword('');
    setVaultPasswordConfirm('');
    setVaultMessage('');
  };

  const setupVault = async () => {
    // The program counts characters and refuses with the same words; the page
    // counts as its strings do, in UTF-16 code units.
    if (vaultPassword.length < 6) {
      setVaultMessage('主密码至少 6 位');
      return;
    }
    if (vaultPassword !== vaultPasswordConfirm) {
      setVaultMessage('两次输入不一致');
      return;
    }
    try {
      await api.vaultSetup(vaultPassword);
      clearFields();
      view.setVaultInfo(await api.vaultStatus());
      view.showToast('主密码已设置，已自动解锁');
    } catch (e) {
      view.showError(e);
    }
  };

  const unlockVault = async () => {
    try {
      const ok = await api.vaultUnlock(vaultPassword);
      if (!ok) {
        setVaultMessage('主密码不正确');
        return;
      }
      clearFields();
      view.setVaultInfo(await api.vaultStatus());
      view.showToast('已解锁');
    } catch (e) {
      view.showError(e);
    }
  };

  const lockVault = async () => {
    try {
      await api.vaultLock();
      view.setVaultInfo(await api.vaultStatus());
      view.showToast('已锁定');
    } catch (e) {
      view.showError(e);
    }
  };

  return {
    vaultPassword,
    setVaultPassword,
    vaultPasswordConfirm,
    setVaultPasswordConfirm,
    vaultMessage,
    setupVault,
    unlockVault,
    lockVault,
  };
}

function Message({ text }) {
  return text ? (
    <div class="note warn" style={{ marginTop: '8px' }}>
      {text}
    </div>
  ) : null;
}

export function VaultTab({ view, tab }) {
  const info = view.vaultInfo;
  const configured = Boolean(info?.configured);
  const unlocked = Boolean(info?.unlocked);

  let action;
  if (!configured) {
    action = (
      <div class="card">
        <div class="section-title">设置主密码</div>
        {/* The fields in a group of their own, so the last one draws no rule above the save bar. */}
        <div>
          <Field label="主密码">
            <input
              class="input"
              type="password"
              placeholder="至少 6 位"
              value={tab.vaultPassword}
              onInput={(e) => tab.setVaultPassword(e.currentTarget.value)}
            />
          </Field>
          <Field label="确认">
            <input
              class="input"
              type="password"
              placeholder="再输入一次"
              value={tab.vaultPasswordConfirm}
              onInput={(e) => tab.setVaultPasswordConfirm(e.currentTarget.value)}
            />
          </Field>
        </div>
        <Message text={tab.vaultMessage} />
        <div class="save-bar">
          <button type="button" class="btn primary" onClick={tab.setupVault}>
            设置并解锁
          </button>
        </div>
      </div>
    );
  } else if (!unlocked) {
    action = (
      <div class="card">
        <div class="section-title">解锁</div>
        <div class="row-inline">
          <input
            class="input"
            type="password"
            placeholder="输入主密码"
            style={{ maxWidth: '240px' }}
            value={tab.vaultPassword}
            onInput={(e) => tab.setVaultPassword(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !isComposingKey(e)) tab.unlockVault();
            }}
          />
          <button type="button" class="btn primary" onClick={tab.unlockVault}>
            解锁
          </button>
        </div>
        <Message text={tab.vaultMessage} />
      </div>
    );
  } else {
    action = (
      <div class="card">
        <div class="section-title">锁定</div>
        <div class="row-inline">
          <button type="button" class="btn" onClick={tab.lockVault}>
            立即锁定
          </button>
          <span class="note">锁定后加密片段需要重新输入主密码</span>
        </div>
      </div>
    );
  }

  return (
    <>
      <div class="card">
        <div class="section-title">
          当前状态 {unlocked ? <Tag ok>已解锁</Tag> : configured ? <Tag>已锁定</Tag> : <Tag>未设置主密码</Tag>}
        </div>
        <div class="note">加密片段在面板中不显示内容，粘贴或预览时需要先解锁。忘记主密码将无法恢复，请自行妥善保管。</div>
      </div>
      {action}
      <div class="card">
        <div class="section-title">使用方式</div>
        <div class="note">在面板中选中文本片段 → 点「加密」；之后该片段在列表中显示为「加密片段」。</div>
        <div class="note">复制/粘贴加密片段前需解锁（面板内会弹窗要求输入主密码）。</div>
      </div>
    </>
  );
}

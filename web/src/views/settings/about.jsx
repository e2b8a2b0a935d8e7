// The about tab: the program's identity and version, the update check, where
// the data lives and the privacy note.
import { useState } from 'preact/hooks';
import { errorText } from '../../bridge.js';
import { ICON_URL } from '../../constants.js';
import { checkForUpdate } from '../../plugins.js';

// The update check's state belongs to the view, so that its outcome stays on
// the page across tab switches until the next check starts.
export function useUpdateCheck(view) {
  const [updateChecking, setUpdateChecking] = useState(false);
  const [updateOffer, setUpdateOffer] = useState(null);
  const [updateError, setUpdateError] = useState('');

  const check = async () => {
    setUpdateChecking(true);
    setUpdateError('');
    setUpdateOffer(null);
    try {
      const answer = await checkForUpdate();
      if (answer !== null && answer !== undefined) {
        setUpdateOffer({ version: answer.version, notes: answer.body ? answer.body : '有新版本可用' });
      } else {
        view.showToast('已是最新版本');
      }
    } catch (e) {
      setUpdateError(errorText(e));
    } finally {
      setUpdateChecking(false);
    }
  };

  return { updateChecking, updateOffer, updateError, check };
}

export function AboutTab({ view, update }) {
  const details = view.appDetails;
  const kind = details?.portable === true ? '绿色版' : '安装版';
  return (
    <>
      <div class="card" style={{ textAlign: 'center', padding: '22px 16px 18px' }}>
        <img src={ICON_URL} alt="" width="64" height="64" style={{ borderRadius: '16px', display: 'block', margin: '0 auto 10px' }} />
        <div style={{ fontSize: '16px', fontWeight: 700 }}>拾墨台 Quorvel</div>
        <div class="note" style={{ marginTop: '4px' }}>
          版本 {view.version} · {kind}
        </div>
        <div class="note">复制过的东西都能找回，多台电脑粘贴板实时互通。</div>
        <div style={{ marginTop: '12px' }}>
          <button type="button" class="btn sm" disabled={update.updateChecking} onClick={update.check}>
            {update.updateChecking ? '检查中…' : '检查更新'}
          </button>
        </div>
        {update.updateOffer ? (
          <div class="note" style={{ marginTop: '8px', color: 'var(--accent)' }}>
            发现新版本 v{update.updateOffer.version}：{update.updateOffer.notes}
          </div>
        ) : null}
        {update.updateError ? (
          <div class="note" style={{ marginTop: '8px', color: 'var(--danger)' }}>
            检查失败：{update.updateError}
          </div>
        ) : null}
      </div>

      <div class="card">
        <div class="field">
          <div class="label">数据位置</div>
          <div class="control">
            <div class="mono-block">{details?.dataDir ?? ''}</div>
            <button type="button" class="btn sm" style={{ marginTop: '8px' }} onClick={view.revealDataDir}>
              打开目录
            </button>
          </div>
        </div>
        <div class="field">
          <div class="label">隐私</div>
          <div class="control">
            <div class="note" style={{ paddingTop: '5px' }}>
              全部数据保存在本机；同步仅在你配置的 KTZ/局域网设备之间加密直连，不经过任何服务器。
            </div>
          </div>
        </div>
      </div>
    </>
  );
}

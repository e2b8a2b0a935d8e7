// The unlock dialog: asked for when a sealed clip is needed while the vault is
// locked. Its overlay covers the whole window, so nothing behind it can be
// clicked while it is open.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { isComposingKey } from '../../ime.js';

export function UnlockDialog({ model }) {
  const s = model.s;
  const field = useRef(null);

  // The autofocus mark is not honoured for an element added after load.
  useLayoutEffect(() => {
    field.current?.focus();
  }, []);

  return (
    <div
      class="overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) model.closeUnlock();
      }}
    >
      <div class="modal" role="dialog" aria-modal="true">
        <h3>解锁加密片段</h3>
        <p>请输入主密码。主密码仅用于本机解密，忘记后无法找回。</p>
        <input
          ref={field}
          class="input"
          type="password"
          placeholder="主密码"
          autofocus
          value={s.unlockPassword}
          onInput={(e) => model.setUnlockPassword(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !isComposingKey(e)) {
              // This Enter is the dialog's alone: were it to reach the window
              // after a quick answer had closed the dialog, it would paste.
              e.preventDefault();
              e.stopPropagation();
              model.submitUnlock();
            }
          }}
        />
        {s.unlockError !== '' && <div class="note warn">{s.unlockError}</div>}
        <div class="actions">
          <button type="button" class="btn" onClick={() => model.closeUnlock()}>
            取消
          </button>
          <button type="button" class="btn primary" onClick={() => model.submitUnlock()}>
            解锁
          </button>
        </div>
      </div>
    </div>
  );
}

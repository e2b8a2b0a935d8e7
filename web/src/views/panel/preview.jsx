// The preview pane beside the list: what the selected entry holds, and the
// buttons that act on it. Item texts are text nodes, never markup.
import { fileBaseName, looksLikeCommand, shownText } from '../../lib/text.js';
import { textOf } from './model.js';
import { FileIcon, LockIcon } from './icons.jsx';

function kindPill(entry) {
  if (!entry) return null;
  if (entry.type === 'snippet') return <span class="pill">快捷短语</span>;
  const clip = entry.item;
  if (clip.encrypted === true) return <span class="pill warn">已加密</span>;
  let label = '文件';
  if (clip.kind === 'text') label = textOf(clip.html) !== '' ? '富文本' : '文本';
  else if (clip.kind === 'image') label = '图片';
  return <span class="pill">{label}</span>;
}

// Image size in KB as the note shows it: rounded, halves up, at least 1.
export function kilobytes(bytes) {
  return Math.max(1, Math.round(Number(bytes) / 1024) || 0);
}

// The preview's text block: the start of a long text, and a note that the
// rest is left off the screen only.
function ShownText({ text, mono }) {
  const shown = shownText(text);
  return (
    <>
      <div class={mono ? 'preview-text mono' : 'preview-text'}>{shown.text}</div>
      {shown.cut && <div class="note">{TEXT_CUT_NOTE}</div>}
    </>
  );
}

export const TEXT_CUT_NOTE = '内容较长，仅显示开头部分；粘贴和复制仍为完整内容';

function PreviewBody({ model }) {
  const entry = model.selectedEntry;
  if (!entry) return <div class="preview-empty">选择左侧片段查看预览</div>;
  if (entry.type === 'snippet') return <ShownText text={textOf(entry.item.content)} mono />;
  const clip = entry.item;
  if (clip.encrypted === true && model.s.revealedText === '') {
    return (
      <div class="preview-empty">
        <LockIcon size={30} />
        <div>此片段已加密</div>
        <button type="button" class="btn sm" onClick={() => model.revealEncrypted()}>
          解锁查看
        </button>
      </div>
    );
  }
  if (clip.kind === 'image') {
    const url = textOf(clip.imageUrl);
    return (
      <>
        {/* Without an address there is nothing to load; an empty src would fetch the page itself. */}
        {url !== '' ? <img class="preview-img" src={url} alt="" /> : <img class="preview-img" alt="" />}
        <div class="note">{`${textOf(clip.width)} × ${textOf(clip.height)} · ${kilobytes(clip.bytes)} KB`}</div>
      </>
    );
  }
  if (clip.kind === 'files') {
    const files = Array.isArray(clip.files) ? clip.files : [];
    return (
      <>
        {files.map((path, i) => (
          <div class="file-item" key={i}>
            <FileIcon />
            <div>
              <div>{fileBaseName(path)}</div>
              <div class="path">{textOf(path)}</div>
            </div>
          </div>
        ))}
      </>
    );
  }
  const text = model.previewText;
  return <ShownText text={text !== '' ? text : '（空）'} mono={looksLikeCommand(text)} />;
}

export function PreviewPane({ model }) {
  const entry = model.selectedEntry;
  const clip = model.selectedClip;
  return (
    <aside class="preview">
      <div class="preview-head">
        <span class="title">预览</span>
        {kindPill(entry)}
      </div>
      <div class="preview-body">
        <PreviewBody model={model} />
      </div>
      <div class="preview-foot">
        <button type="button" class="btn primary sm" disabled={!entry} onClick={() => model.pasteSelected()}>
          粘贴
        </button>
        <button type="button" class="btn sm" disabled={!entry} onClick={() => model.copySelected()}>
          复制
        </button>
        {clip && clip.kind === 'text' && clip.encrypted !== true && (
          <button type="button" class="btn sm" onClick={() => model.encryptSelected()}>
            加密
          </button>
        )}
        <span class="spacer" />
        {clip && (
          <button type="button" class="btn ghost sm" onClick={() => model.togglePinClip(clip)}>
            {clip.pinned === true ? '取消置顶' : '置顶'}
          </button>
        )}
      </div>
    </aside>
  );
}

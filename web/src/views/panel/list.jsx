// The list of the panel: the snippet group (while a search shows snippets),
// the pinned group and the recent group, or the empty state. Every item text
// goes into the page as a text node.
import { shownText } from '../../lib/text.js';
import { formatRelativeTime } from '../../lib/time.js';
import { textOf } from './model.js';
import { BinIcon, FolderIcon, LockIcon, PinIcon, SnippetIcon, TextIcon } from './icons.jsx';

function GroupLabel({ title, count }) {
  return (
    <div class="group-label">
      {title}
      <span class="line" />
      <span>{count}</span>
    </div>
  );
}

function SnippetRow({ model, snippet, position }) {
  const selected = model.s.selectedIndex === position;
  const select = () => model.selectEntry('snippet', snippet.id);
  const title = textOf(snippet.title);
  return (
    <div
      class={selected ? 'row sel' : 'row'}
      onClick={select}
      onDblClick={() => {
        select();
        model.pasteSelected();
      }}
    >
      <div class="thumb">
        <SnippetIcon />
      </div>
      <div class="row-main">
        <div class="row-title">{shownText(title !== '' ? title : textOf(snippet.content)).text}</div>
        <div class="row-meta">
          <span class="abbr">{textOf(snippet.abbr)}</span>
          <span class="dot" />
          <span>已用 {textOf(snippet.usedCount)} 次</span>
        </div>
      </div>
    </div>
  );
}

function ClipThumb({ clip }) {
  const thumbUrl = textOf(clip.thumbUrl);
  if (clip.kind === 'image' && thumbUrl !== '') return <img src={thumbUrl} alt="" />;
  if (clip.encrypted === true) return <LockIcon />;
  if (clip.kind === 'files') return <FolderIcon />;
  return <TextIcon />;
}

// The row buttons act on their own row only: a click on them neither selects
// the row nor, twice, pastes it.
const own = (fn) => (e) => {
  e.stopPropagation();
  if (fn) fn();
};

function ClipRow({ model, clip, now }) {
  const selected = model.selectedClip?.id === clip.id;
  const select = () => model.selectEntry('clip', clip.id);
  const device = textOf(clip.deviceName);
  const pinned = clip.pinned === true;
  return (
    <div
      class={selected ? 'row sel' : 'row'}
      onClick={select}
      onDblClick={() => {
        select();
        model.pasteSelected();
      }}
    >
      <div class="thumb">
        <ClipThumb clip={clip} />
      </div>
      <div class="row-main">
        <div class="row-title">{shownText(textOf(clip.preview)).text}</div>
        <div class="row-meta">
          <span>{formatRelativeTime(Number(clip.createdAt), now)}</span>
          {clip.kind === 'image' && <span class="pill">{`图片 ${textOf(clip.width)}×${textOf(clip.height)}`}</span>}
          {clip.encrypted === true && <span class="pill warn">已加密</span>}
          {device !== '' && device !== model.ownDeviceName && <span class="pill">{device}</span>}
        </div>
      </div>
      <div class="row-actions">
        <button
          type="button"
          class={pinned ? 'mini-btn pinned' : 'mini-btn'}
          title={pinned ? '取消置顶' : '置顶'}
          onClick={own(() => model.togglePinClip(clip))}
          onDblClick={own()}
        >
          <PinIcon filled={pinned} />
        </button>
        <button type="button" class="mini-btn danger" title="删除" onClick={own(() => model.removeClip(clip))} onDblClick={own()}>
          <BinIcon />
        </button>
      </div>
    </div>
  );
}

export function ClipList({ model, listRef }) {
  const s = model.s;
  const now = Date.now();
  const searching = s.searchText !== '';
  const showSnippets = model.showSnippets;
  const pinned = model.pinnedClips;
  const recent = model.recentClips;
  const empty = model.entries.length === 0;
  return (
    <div class="list" ref={listRef}>
      {empty && (
        <div class="empty">
          {searching ? '没有匹配的片段' : '还没有剪贴记录'}
          <br />
          <span style={{ fontSize: '11px' }}>{searching ? '换个关键词试试' : '复制任何文本、图片或文件后会自动出现在这里'}</span>
        </div>
      )}
      {showSnippets && (
        <>
          <GroupLabel title="快捷短语" count={s.snippetList.length} />
          {s.snippetList.map((snippet, i) => (
            <SnippetRow key={`s${snippet.id}`} model={model} snippet={snippet} position={i} />
          ))}
        </>
      )}
      {pinned.length > 0 && (
        <>
          <GroupLabel title="置顶" count={pinned.length} />
          {pinned.map((clip) => (
            <ClipRow key={`c${clip.id}`} model={model} clip={clip} now={now} />
          ))}
        </>
      )}
      {recent.length > 0 && (
        <>
          <GroupLabel title="最近" count={recent.length} />
          {recent.map((clip) => (
            <ClipRow key={`c${clip.id}`} model={model} clip={clip} now={now} />
          ))}
        </>
      )}
    </div>
  );
}

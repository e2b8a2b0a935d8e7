// The snippets tab: an editor that makes a new snippet or changes the one
// loaded into it, and the whole snippet list with edit and delete.
import { useRef, useState } from 'preact/hooks';
import { api } from '../../api.js';
import { confirmDialog } from '../../plugins.js';
import { Field } from './controls.jsx';

export const DELETE_SNIPPET_PROMPT = '删除该快捷短语？';

export function useSnippetsTab(view) {
  const [editingSnippet, setEditingSnippet] = useState(null);
  const [snippetAbbr, setSnippetAbbr] = useState('');
  const [snippetTitle, setSnippetTitle] = useState('');
  const [snippetContent, setSnippetContent] = useState('');
  // The snippet in the editor as last rendered, for actions that finish later.
  const editingRef = useRef(null);
  editingRef.current = editingSnippet;

  const editSnippet = (snippet) => {
    setEditingSnippet(snippet ? { id: snippet.id, abbr: snippet.abbr, title: snippet.title, content: snippet.content } : null);
    setSnippetAbbr(snippet ? snippet.abbr ?? '' : '');
    setSnippetTitle(snippet ? snippet.title ?? '' : '');
    setSnippetContent(snippet ? snippet.content ?? '' : '');
  };

  const saveSnippetFromEditor = async () => {
    try {
      await api.saveSnippet(editingSnippet ? editingSnippet.id : null, snippetAbbr.trim(), snippetTitle.trim(), snippetContent);
      view.setAllSnippets(await api.listSnippets(''));
      editSnippet(null);
      view.showToast('短语已保存');
    } catch (e) {
      view.showError(e);
    }
  };

  const confirmDeleteSnippet = async (id) => {
    if (!(await confirmDialog(DELETE_SNIPPET_PROMPT))) return;
    try {
      await api.deleteSnippet(id);
      // The editor must not stay bound to a snippet that no longer exists: a
      // save would then store nothing and still report success.
      if (editingRef.current && editingRef.current.id === id) editSnippet(null);
      view.setAllSnippets(await api.listSnippets(''));
    } catch (e) {
      view.showError(e);
    }
  };

  return {
    editingSnippet,
    snippetAbbr,
    setSnippetAbbr,
    snippetTitle,
    setSnippetTitle,
    snippetContent,
    setSnippetContent,
    editSnippet,
    saveSnippetFromEditor,
    confirmDeleteSnippet,
  };
}

const oneLine = { maxWidth: '420px', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

export function SnippetsTab({ view, tab }) {
  const list = Array.isArray(view.allSnippets) ? view.allSnippets : [];
  const editing = tab.editingSnippet !== null;
  return (
    <>
      <div class="card">
        <div class="section-title">{editing ? '编辑短语' : '新建短语'}</div>
        {/* The fields in a group of their own, so the last one draws no rule above the save bar. */}
        <div>
          <Field label="缩写">
            <input
              class="input mono"
              style={{ maxWidth: '220px' }}
              placeholder="如 addr、gh、签名"
              value={tab.snippetAbbr}
              onInput={(e) => tab.setSnippetAbbr(e.currentTarget.value)}
            />
          </Field>
          <Field label="名称">
            <input
              class="input"
              placeholder="便于识别的标题（可选）"
              value={tab.snippetTitle}
              onInput={(e) => tab.setSnippetTitle(e.currentTarget.value)}
            />
          </Field>
          <Field label="内容">
            <textarea
              class="input"
              rows={5}
              placeholder="展开后的完整内容"
              value={tab.snippetContent}
              onInput={(e) => tab.setSnippetContent(e.currentTarget.value)}
            />
          </Field>
        </div>
        <div class="save-bar">
          {editing ? (
            <button type="button" class="btn" onClick={() => tab.editSnippet(null)}>
              取消
            </button>
          ) : null}
          <button type="button" class="btn primary" onClick={tab.saveSnippetFromEditor}>
            {editing ? '保存修改' : '添加短语'}
          </button>
        </div>
      </div>

      <div class="card">
        <div class="section-title">
          短语库 <span class="sub">{list.length} 条</span>
        </div>
        {list.length > 0 ? (
          <table class="table">
            <thead>
              <tr>
                <th style={{ width: '120px' }}>缩写</th>
                <th>内容</th>
                <th style={{ width: '120px' }}>操作</th>
              </tr>
            </thead>
            <tbody>
              {list.map((s) => (
                <tr key={s.id}>
                  <td>
                    <span class="abbr">{s.abbr}</span>
                  </td>
                  <td>
                    {s.title ? <div style={oneLine}>{s.title}</div> : null}
                    <div class="note" style={oneLine}>
                      {s.content}
                    </div>
                  </td>
                  <td>
                    <div class="row-inline" style={{ gap: '6px' }}>
                      <button type="button" class="btn sm" onClick={() => tab.editSnippet(s)}>
                        编辑
                      </button>
                      <button type="button" class="btn danger sm" onClick={() => tab.confirmDeleteSnippet(s.id)}>
                        删除
                      </button>
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <div class="note">还没有快捷短语。</div>
        )}
        <div class="note" style={{ marginTop: '8px' }}>
          面板中直接输入缩写，短语会排在结果最前面，回车即粘贴。
        </div>
      </div>
    </>
  );
}

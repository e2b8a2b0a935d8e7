// The enterprise tab: import a company snippet library from a JSON file and
// export the stored one as a download.
import { useRef } from 'preact/hooks';
import { api } from '../../api.js';
import { LIBRARY_EXAMPLE, checkLibraryFile, exportFileName } from './format.js';

export function useEnterpriseTab(view) {
  const enterpriseFileInput = useRef(null);

  const pickEnterpriseFile = () => enterpriseFileInput.current?.click();

  const importEnterpriseFile = async (event) => {
    const input = event.currentTarget;
    const file = input.files && input.files[0];
    if (!file) return;
    let text;
    try {
      text = await file.text();
    } catch {
      // A file that cannot be read at all leaves the choice as it is.
      return;
    }
    try {
      const parsed = checkLibraryFile(JSON.parse(text));
      await api.importEnterpriseLib(JSON.stringify(parsed));
      view.setEnterpriseLibrary(await api.getEnterpriseLib());
      view.setAllSnippets(await api.listSnippets(''));
      view.showToast(`已导入 ${parsed.items.length} 条企业片段`);
    } catch (e) {
      view.showError(e);
    } finally {
      // Choosing the same file again must start a new import.
      input.value = '';
    }
  };

  const exportEnterpriseLib = () => {
    const lib = view.enterpriseLibrary;
    if (lib === null || lib === undefined) return;
    try {
      const blob = new Blob([JSON.stringify(lib, null, 2)], { type: 'application/json' });
      const url = URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = url;
      a.download = exportFileName(lib.version);
      document.body.appendChild(a);
      a.click();
      a.remove();
      URL.revokeObjectURL(url);
      view.showToast('已导出企业片段库');
    } catch (e) {
      view.showError(e);
    }
  };

  return { enterpriseFileInput, pickEnterpriseFile, importEnterpriseFile, exportEnterpriseLib };
}

export function EnterpriseTab({ view, tab }) {
  const lib = view.enterpriseLibrary;
  const items = lib && Array.isArray(lib.items) ? lib.items : [];
  return (
    <div class="card">
      <div class="section-title">企业片段库管理</div>
      <div class="row-inline">
        <button type="button" class="btn primary sm" onClick={tab.pickEnterpriseFile}>
          导入企业片段库 JSON
        </button>
        <button type="button" class="btn sm" onClick={tab.exportEnterpriseLib}>
          导出当前企业库
        </button>
        {lib && lib.updatedAt ? <span class="note">最近更新：{new Date(lib.updatedAt).toLocaleString()}</span> : null}
      </div>
      <input ref={tab.enterpriseFileInput} type="file" accept=".json" style={{ display: 'none' }} onChange={tab.importEnterpriseFile} />
      <div class="note" style={{ marginTop: '10px' }}>
        {lib && lib.version ? `版本 ${lib.version} · ${items.length} 条片段` : `尚未导入企业片段库。JSON 格式：${LIBRARY_EXAMPLE}`}
      </div>
    </div>
  );
}

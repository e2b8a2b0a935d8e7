// The command client: one method per program command, each making exactly one
// bridge call with its arguments as one object, keys in the order listed.
// It keeps no state, caches nothing, retries nothing, and passes arguments on
// exactly as given; the only values it fills in are the three defaults below
// (limit 200, name null, tab null). A failure arrives as the program's error
// text, unchanged.
import { invoke } from './bridge.js';

const orNull = (v) => (v === undefined ? null : v);

export const api = {
  listClips: (query, kind, limit = 200) => invoke('list_clips', { query, kind, limit }),
  getClip: (id) => invoke('get_clip', { id }),
  togglePin: (id, pinned) => invoke('toggle_pin', { id, pinned }),
  movePin: (id, dir) => invoke('move_pin', { id, dir }),
  deleteClip: (id) => invoke('delete_clip', { id }),
  clearHistory: (keepPinned) => invoke('clear_history', { keepPinned }),
  stats: () => invoke('get_stats', {}),
  copyClip: (id) => invoke('copy_clip', { id }),
  pasteClip: (id) => invoke('paste_clip', { id }),
  copyText: (text) => invoke('copy_text', { text }),
  pasteText: (text) => invoke('paste_text', { text }),
  getSettings: () => invoke('get_settings', {}),
  saveSettings: (settings) => invoke('save_settings', { settings }),
  appInfo: () => invoke('get_app_info', {}),
  vaultStatus: () => invoke('vault_status', {}),
  vaultSetup: (password) => invoke('vault_setup', { password }),
  vaultUnlock: (password) => invoke('vault_unlock', { password }),
  vaultLock: () => invoke('vault_lock', {}),
  encryptClip: (id) => invoke('encrypt_clip', { id }),
  decryptClip: (id) => invoke('decrypt_clip', { id }),
  listSnippets: (query) => invoke('list_snippets', { query }),
  getEnterpriseLib: () => invoke('get_enterprise_lib', {}),
  importEnterpriseLib: (json) => invoke('import_enterprise_lib', { json }),
  saveSnippet: (id, abbr, title, content) => invoke('save_snippet', { id, abbr, title, content }),
  deleteSnippet: (id) => invoke('delete_snippet', { id }),
  pasteSnippet: (id) => invoke('paste_snippet', { id }),
  syncStatus: () => invoke('sync_status', {}),
  setSyncEnabled: (enabled) => invoke('set_sync_enabled', { enabled }),
  regenerateToken: () => invoke('regenerate_token', {}),
  addPeer: (text, name) => invoke('add_peer', { text, name: orNull(name) }),
  removePeer: (id) => invoke('remove_peer', { id }),
  setPeerEnabled: (id, enabled) => invoke('set_peer_enabled', { id, enabled }),
  testPeer: (id) => invoke('test_peer', { id }),
  hidePanel: () => invoke('hide_panel', {}),
  togglePanel: () => invoke('toggle_panel', {}),
  openSettings: (tab) => invoke('open_settings', { tab: orNull(tab) }),
  revealSettings: () => invoke('reveal_settings_window', {}),
  closeSettings: () => invoke('close_settings', {}),
  revealDataDir: () => invoke('reveal_data_dir', {}),
  quit: () => invoke('quit_app', {}),
};

// Entry of the harness bundle: the page modules, bundled with the same
// settings as the shipped script, for tests that drive one module directly.
export { h, render } from 'preact';
export { api } from '../../web/src/api.js';
export { errorText, invoke, listenEvent, listenEvents } from '../../web/src/bridge.js';
export { checkForUpdate, confirmDialog } from '../../web/src/plugins.js';
export { applyTheme } from '../../web/src/theme.js';
export { Toast, useToast } from '../../web/src/toast.jsx';
export { Panel } from '../../web/src/views/panel.jsx';
export { PanelModel } from '../../web/src/views/panel/model.js';
export { SettingsView } from '../../web/src/views/settings.jsx';

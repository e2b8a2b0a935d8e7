// The desktop shell's plug-in commands that the pages use: the OK/Cancel
// prompt, moving and maximising the borderless window from its drag region,
// and the update check. Each goes through the bridge under its plug-in name;
// the program refuses any plug-in command that its permission list lacks.
import { invoke } from './bridge.js';

// The attribute that marks a window-drag region. Only a press on the marked
// element itself counts, never one on a child (a search field, a button), and
// the value "false" marks an element explicitly as not draggable.
export const DRAG_REGION_ATTR = 'data-drag-region';

// Spread onto an element: <div class="panel-head" {...DRAG_REGION}>.
export const DRAG_REGION = { [DRAG_REGION_ATTR]: '' };
export const NO_DRAG_REGION = { [DRAG_REGION_ATTR]: 'false' };

// Asks an OK/Cancel question in a native message box and resolves true only
// when the user chose OK. A prompt that cannot be shown counts as Cancel, so
// no destructive action runs without a clear yes.
export function confirmDialog(message) {
  return invoke('plugin:dialog|message', { message, buttons: 'OkCancel' }).then(
    (answer) => answer === 'Ok',
    () => false,
  );
}

// Asks the update service for a newer version: resolves with its answer
// (null = none) or rejects with its failure text.
export function checkForUpdate() {
  return invoke('plugin:updater|check', {});
}

function onPress(event) {
  if (event.button !== 0) return;
  const el = event.target;
  if (!el || typeof el.getAttribute !== 'function') return;
  const mark = el.getAttribute(DRAG_REGION_ATTR);
  if (mark === null || mark === 'false') return;
  // The answers carry nothing the page needs, and a failure leaves the window
  // where it is, which is all the user would see anyway.
  if (event.detail === 1) {
    invoke('plugin:window|start_dragging', {}).catch(() => {});
  } else if (event.detail === 2) {
    invoke('plugin:window|internal_toggle_maximize', {}).catch(() => {});
  }
}

// Installs the drag-region handler once for the document; returns a function
// that removes it again.
export function installDragRegions(target = window) {
  target.addEventListener('mousedown', onPress);
  return () => target.removeEventListener('mousedown', onPress);
}

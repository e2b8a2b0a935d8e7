// The short notice at the bottom of a view. Each view has at most one: a new
// notice replaces the shown one at once (text and style) and restarts the
// timer, so it stays for the full time counted from the last call.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

export const PANEL_TOAST_MS = 1900;
export const SETTINGS_TOAST_MS = 2200;

// Returns [toast, showToast]; showToast(text, isError = false).
export function useToast(durationMs) {
  const [toast, setToast] = useState({ text: '', isError: false });
  const timer = useRef(null);

  const showToast = useCallback(
    (text, isError = false) => {
      setToast({ text: String(text), isError: Boolean(isError) });
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        // Only the text goes; the style stays until the next notice sets it.
        setToast((t) => ({ text: '', isError: t.isError }));
      }, durationMs);
    },
    [durationMs],
  );

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  return [toast, showToast];
}

// The notice as the style sheet places it: above everything else, letting
// clicks through. The text is a text node, never markup.
export function Toast({ toast }) {
  if (!toast.text) return null;
  return (
    <div class="toast-wrap">
      <div class={toast.isError ? 'toast err' : 'toast'}>{toast.text}</div>
    </div>
  );
}

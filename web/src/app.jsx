// The root: the settings view while the address fragment begins with
// "#settings", the panel otherwise. The two carry different keys, so a switch
// unmounts one view completely (it releases its subscriptions) and mounts a
// fresh instance of the other; a hash change that keeps the choice changes
// nothing.
import { useEffect, useState } from 'preact/hooks';
import { api } from './api.js';
import { Panel } from './views/panel.jsx';
import { SettingsView } from './views/settings.jsx';

const SETTINGS_PREFIX = '#settings';

// "#settings/<tab>" names the tab a newly opened settings window starts on.
export function routeOf(hash) {
  if (!hash.startsWith(SETTINGS_PREFIX)) return { settings: false, tab: '' };
  const rest = hash.slice(SETTINGS_PREFIX.length);
  return { settings: true, tab: rest.startsWith('/') ? rest.slice(1) : '' };
}

// In the settings window "关闭" closes the window itself.
const closeSettingsWindow = () => {
  api.closeSettings().catch(() => {});
};

export function App() {
  const [route, setRoute] = useState(() => routeOf(window.location.hash));

  useEffect(() => {
    const onHashChange = () => {
      const next = routeOf(window.location.hash);
      setRoute((prev) => (prev.settings === next.settings ? prev : next));
    };
    window.addEventListener('hashchange', onHashChange);
    return () => window.removeEventListener('hashchange', onHashChange);
  }, []);

  return route.settings ? (
    <SettingsView key="settings" initialTab={route.tab} onClose={closeSettingsWindow} />
  ) : (
    <Panel key="panel" />
  );
}

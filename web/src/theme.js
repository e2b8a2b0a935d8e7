// Applies the colour theme of a view's copy of the settings to the root
// element. The style sheet reads data-theme: "light" selects the light palette,
// anything else the dark base. The system preference is read only now; a later
// change of it shows at the view's next application.
export function themeOf(settings, prefersLight) {
  const theme = settings?.general?.theme ?? 'dark';
  return theme === 'light' || (theme === 'auto' && prefersLight) ? 'light' : 'dark';
}

export function applyTheme(settings) {
  const prefersLight =
    typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: light)').matches;
  document.documentElement.setAttribute('data-theme', themeOf(settings, prefersLight));
}

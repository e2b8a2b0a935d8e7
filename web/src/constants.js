// Values both views show. The version is put in at build time from the one
// version constant of the project (see esbuild.config.mjs).
export const ICON_URL = '/icon.svg';
export const APP_VERSION = __APP_VERSION__;

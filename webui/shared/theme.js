// The two themes and the theme preference: the plug-in's preference file first, the browser's
// storage second (a phone has no preference file).
import { colour } from './bridge.js';

export function buildTheme(dark, ground, groundAlt, ink, accents) {
  const g = colour(ground), ga = colour(groundAlt), i = colour(ink);
  const list = accents.map(colour);
  const r = (i.value >> 16) & 255, gr = (i.value >> 8) & 255, b = i.value & 255;
  return {
    dark,
    ground: g,
    groundAlt: ga,
    ink: i,
    inko: (alpha) => 'rgba(' + r + ', ' + gr + ', ' + b + ', ' + alpha + ')',
    accents: list,
    accent: (n) => list[Math.abs(Math.trunc(n)) % list.length],
  };
}

export const KIMBIE = buildTheme(false, '#f0ede8', '#e8e4de', '#1c1613', ['#d93c65', '#e8920a', '#7fafba', '#2b5028']);
export const SPECTRUM = buildTheme(true, '#111111', '#181818', '#efefef', ['#ff6b2b', '#7fd13b', '#ffd700', '#4b9fff', '#e040ff', '#00d4b8']);

export const suiteTheme = (dark) => (dark ? SPECTRUM : KIMBIE);

export const THEME_STORAGE_KEY = 'marvane-theme';

export function readLocalFallback() {
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY) === 'dark';
  } catch {
    return false;
  }
}

export function writeLocalFallback(dark) {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, dark ? 'dark' : 'light');
  } catch { /* private modes: the preference just is not kept */ }
}

export async function resolveInitialThemeDark(call) {
  let answer;
  try {
    answer = await call('getThemePreference');
  } catch {
    answer = undefined;
  }
  if (answer && typeof answer === 'object' && answer.dark !== null && answer.dark !== undefined) return !!answer.dark;
  return readLocalFallback();
}

export function selectArrow(inkHex) {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="5" viewBox="0 0 8 5">'
    + '<path d="M0.5 0.5L4 4L7.5 0.5" fill="none" stroke="' + inkHex + '" stroke-opacity="0.35" stroke-width="1"/></svg>';
  return 'url("data:image/svg+xml,' + encodeURIComponent(svg) + '")';
}

export function applyTheme(theme, root = document.documentElement) {
  root.style.setProperty('--mv-ground', theme.ground.hex);
  root.style.setProperty('--mv-ground-alt', theme.groundAlt.hex);
  root.style.setProperty('--mv-ink', theme.ink.hex);
  root.style.setProperty('--mv-select-arrow', selectArrow(theme.ink.hex));
  root.setAttribute('data-mv-theme', theme.dark ? 'dark' : 'light');
}

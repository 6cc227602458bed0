// The two web fonts, embedded in the script as base64 WOFF2 (the embedded page reads no files).
// Licences: fonts/Manrope-LICENSE.txt and fonts/DMSerifDisplay-LICENSE.txt (SIL OFL 1.1).
import manrope from '@fontsource-variable/manrope/files/manrope-latin-wght-normal.woff2?inline';
import dmSerifItalic from '@fontsource/dm-serif-display/files/dm-serif-display-latin-400-italic.woff2?inline';

let loading = null;

export function loadFonts() {
  if (loading) return loading;
  if (typeof document === 'undefined' || !document.fonts || typeof FontFace === 'undefined') {
    loading = Promise.resolve(false);
    return loading;
  }
  const faces = [
    new FontFace('Manrope Variable', "url('" + manrope + "') format('woff2')", { weight: '200 800', style: 'normal', display: 'swap' }),
    new FontFace('DM Serif Display', "url('" + dmSerifItalic + "') format('woff2')", { weight: '400', style: 'italic', display: 'swap' }),
  ];
  loading = Promise.all(faces.map((f) => f.load().then((loaded) => { document.fonts.add(loaded); return true; }, () => false)))
    .then((r) => r.every(Boolean));
  return loading;
}

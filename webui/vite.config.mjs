// One build per product: MARVANE_PRODUCT names the folder (zirra, dravlen, fenox) and
// MARVANE_WEBUI_OUT the output folder. The output is exactly the five files the modules
// embed: index.html, app.css, app.js, chunk-init.js, chunk-webworkerAll.js, with relative URLs
// and everything (fonts too) inside them, because the embedded page reads nothing else.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const here = path.dirname(fileURLToPath(import.meta.url));
const product = process.env.MARVANE_PRODUCT || 'zirra';
const outDir = process.env.MARVANE_WEBUI_OUT || path.join(here, '..', 'build', 'webui', product);
// JUCE's page-side module, as the installed JUCE tree ships it (never copied into the repo).
const juceModules = process.env.MARVANE_JUCE_MODULES || '/opt/juce-8.0.6+ds-2/install/include/JUCE-8.0.6/modules';
const juceFrontend = path.join(juceModules, 'juce_gui_extra', 'native', 'javascript', 'index.js');

// The skeleton is shared; a product's index.html gives only its title and its own style rules.
function pageSkeleton() {
  const skeleton = fs.readFileSync(path.join(here, 'shared', 'skeleton.html'), 'utf8');
  return {
    name: 'marvane-page-skeleton',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        const title = (html.match(/<title>([^<]*)<\/title>/) || [])[1] || product.toUpperCase();
        const style = (html.match(/<style>[\s\S]*?<\/style>/) || [''])[0];
        return skeleton.replace('%TITLE%', title).replace('%PRODUCT_STYLE%', style);
      },
    },
  };
}

const isPixi = (id) => /[\\/]node_modules[\\/](pixi\.js|@pixi|earcut|eventemitter3|parse-svg-path|ismobilejs|tiny-lru|@xmldom)[\\/]/.test(id);

export default defineConfig({
  root: path.join(here, product),
  base: './',
  publicDir: false,
  cacheDir: path.join(outDir, '..', '.vite', product),
  logLevel: 'warn',
  plugins: [react(), pageSkeleton()],
  resolve: {
    alias: { 'juce-frontend': juceFrontend },
  },
  server: { fs: { allow: [here, juceModules] } },
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    target: 'es2020',
    rollupOptions: {
      onLog(level, log, handler) {
        // JUCE's module evaluates Android user scripts with eval; it is theirs, as shipped.
        if (log.code === 'EVAL' && /juce_gui_extra/.test(String(log.id || log.message))) return;
        handler(level, log);
      },
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: 'chunk-[name].js',
        assetFileNames: 'app[extname]',
        // The renderer library in two named chunks, shared byte for byte by the three products;
        // Rolldown's runtime helpers still come out as a sixth file; build.mjs folds them in.
        codeSplitting: {
          groups: [
            { name: 'webworkerAll', test: /[\\/]environment-webworker[\\/]webworkerAll\.mjs$/, priority: 2 },
            { name: 'init', test: isPixi, priority: 1 },
          ],
        },
      },
    },
  },
});

// Builds one product's page into exactly the five files the module embeds:
//   node webui/build.mjs <product> <output folder> [<JUCE modules folder>]
// Vite (Rolldown) writes its runtime helpers as a sixth chunk when more than one chunk needs
// them; they are pure functions, so each chunk that imports them gets its own scoped copy and
// the sixth file goes away.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FILES = ['app.css', 'app.js', 'chunk-init.js', 'chunk-webworkerAll.js', 'index.html'];
const RUNTIME = 'chunk-rolldown-runtime.js';

const [major, minor] = process.versions.node.split('.').map(Number);
if (major < 20 || (major === 20 && minor < 19)) {
  console.error(`webui: Node ${process.versions.node} is too old for the page build (Vite needs Node 20.19 or newer, or 22.12 or newer).`);
  process.exit(1);
}

const [product, outDir, juceModules] = process.argv.slice(2);
if (!product || !outDir) {
  console.error('usage: node webui/build.mjs <zirra|dravlen|fenox> <output folder> [<JUCE modules folder>]');
  process.exit(2);
}
process.env.MARVANE_PRODUCT = product;
process.env.MARVANE_WEBUI_OUT = path.resolve(outDir);
if (juceModules) process.env.MARVANE_JUCE_MODULES = juceModules;

const here = path.dirname(fileURLToPath(import.meta.url));
const { build } = await import('vite');
await build({ configFile: path.join(here, 'vite.config.mjs') });

const out = process.env.MARVANE_WEBUI_OUT;
const runtimePath = path.join(out, RUNTIME);
if (fs.existsSync(runtimePath)) {
  const runtime = fs.readFileSync(runtimePath, 'utf8');
  const m = runtime.match(/export\s*\{([^}]*)\};?\s*$/);
  if (!m) throw new Error('webui: unexpected shape of ' + RUNTIME);
  const body = runtime.slice(0, m.index);
  const exported = m[1].split(',').map((s) => s.trim().split(/\s+as\s+/)).map(([local, name]) => [local, name || local]);
  const exportObject = '{' + exported.map(([local, name]) => JSON.stringify(name) + ':' + local).join(',') + '}';
  for (const file of fs.readdirSync(out).filter((f) => f.endsWith('.js') && f !== RUNTIME)) {
    const p = path.join(out, file);
    let code = fs.readFileSync(p, 'utf8');
    code = code.replace(/import\s*\{([^}]*)\}\s*from\s*["']\.\/chunk-rolldown-runtime\.js["'];?/g, (_, names) => {
      const bindings = names.split(',').map((s) => s.trim()).filter(Boolean).map((s) => {
        const [name, local] = s.split(/\s+as\s+/);
        return JSON.stringify(name) + ':' + (local || name);
      });
      return 'const{' + bindings.join(',') + '}=(()=>{' + body + ';return ' + exportObject + '})();';
    });
    code = code.replace(/import\s*["']\.\/chunk-rolldown-runtime\.js["'];?/g, '');
    // Preload lists name files by index: keep the slot, pointing at a file that is loaded anyway.
    code = code.replace(/"\.\/chunk-rolldown-runtime\.js"/g, '"./chunk-init.js"');
    if (code.includes(RUNTIME)) throw new Error('webui: ' + file + ' still refers to ' + RUNTIME);
    fs.writeFileSync(p, code);
  }
  const htmlPath = path.join(out, 'index.html');
  const html = fs.readFileSync(htmlPath, 'utf8').replace(/[ \t]*<link rel="modulepreload"[^>]*chunk-rolldown-runtime\.js"[^>]*>\r?\n?/g, '');
  fs.writeFileSync(htmlPath, html);
  fs.rmSync(runtimePath);
}

// The renderer's first chunk is preloaded first, as the skeleton lists them.
{
  const htmlPath = path.join(out, 'index.html');
  const html = fs.readFileSync(htmlPath, 'utf8');
  const preload = (name) => html.match(new RegExp('[ \\t]*<link rel="modulepreload"[^>]*\\./' + name + '"[^>]*>\\r?\\n?'));
  const init = preload('chunk-init\\.js'), worker = preload('chunk-webworkerAll\\.js');
  if (init && worker && worker.index < init.index)
    fs.writeFileSync(htmlPath, html.replace(init[0], '').replace(worker[0], init[0] + worker[0]));
}

const produced = fs.readdirSync(out).sort();
if (JSON.stringify(produced) !== JSON.stringify([...FILES].sort())) {
  console.error('webui: expected exactly ' + FILES.join(', ') + ' in ' + out + ', got ' + produced.join(', '));
  process.exit(1);
}

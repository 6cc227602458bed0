// Unit tests of the page logic (tests/webui/unit), in Node with the same transforms as the build.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const here = path.dirname(fileURLToPath(import.meta.url));
const juceModules = process.env.MARVANE_JUCE_MODULES || '/opt/juce-8.0.6+ds-2/install/include/JUCE-8.0.6/modules';

export default defineConfig({
  root: path.join(here, '..'),
  cacheDir: process.env.MARVANE_VITEST_CACHE || path.join(here, '..', 'build', 'webui', '.vitest'),
  resolve: {
    alias: { 'juce-frontend': path.join(juceModules, 'juce_gui_extra', 'native', 'javascript', 'index.js') },
  },
  test: {
    include: ['tests/webui/unit/**/*.test.{js,jsx}'],
    setupFiles: [path.join(here, '..', 'tests', 'webui', 'unit', 'setup.js')],
    environment: 'node',
    testTimeout: 10000,
  },
});

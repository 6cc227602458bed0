// The shared page layer as product pages import it: `import { ... } from '../shared/index.js'`.
export * from './bridge.js';
export * from './pairing.js';
export * from './theme.js';
export * from './kit.jsx';
export * from './dialogs.jsx';
export * from './percent.js';
export * from './frameloop.js';
export { createStage } from './stage.js';
export { PageFrame, startPage } from './frame.jsx';

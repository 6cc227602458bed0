// The PixiJS stage of a product surface, sized into its host element.
import { Container, WebGLRenderer } from 'pixi.js';
import 'pixi.js/webworker';
import { CompositedDetector, fitLayout } from './frameloop.js';

export async function createStage({ width, height, background = '#000000', fit = 'contain', container = document.body, canvas, pixi = {} } = {}) {
  const renderer = new WebGLRenderer();
  const stage = new Container();
  await renderer.init({
    ...(canvas ? { canvas } : {}),
    width, height, background,
    resolution: (typeof window !== 'undefined' && window.devicePixelRatio) || 1,
    autoDensity: true,
    antialias: true,
    ...pixi,
    skipExtensionImports: true,
  });
  const view = renderer.canvas;
  if (!canvas) container.appendChild(view);
  const root = new Container();
  stage.addChild(root);
  const detector = new CompositedDetector();
  const result = {
    app: { renderer, stage, canvas: view },
    root,
    detector,
    size: { width, height },
    layout() {
      const host = (canvas ? canvas.parentElement : container) || container;
      const hw = host.clientWidth || width;
      const hh = host.clientHeight || height;
      renderer.resize(hw, hh);
      const l = fitLayout(fit, width, height, hw, hh);
      root.scale.set(l.scale);
      root.position.set(l.x, l.y);
      if (fit === 'fill') result.size = l.size;
    },
    destroy() {
      detector.stop();
      stage.destroy({ children: true, texture: true });
      renderer.destroy(true);
    },
  };
  result.layout();
  return result;
}

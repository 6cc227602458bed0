// The chord grid surface: the layout's hexagonal cells with their still glyphs on the shared
// stage, the trail, the active cell with its halo, outline and moving glyph, and the chord names
// on request. Pointer input on the canvas goes out as gesture batches in grid units.
import { Container, Graphics, Text } from 'pixi.js';
import { loadFonts } from '../shared/index.js';
import {
  FALLBACK_LAYOUT, HEIGHT, HEX_WIDTH, ROW_SPACING, TRAIL_LENGTH, WIDTH, advanceClock, buildCells, centreOf, gridScale, hexPoints, scrollBounds, scrollBy,
  scrollTo, surfacePalette, trailAlpha, usableLayout,
} from './grid.js';
import { buildActiveGlyph, drawRestGlyph, glyphFloatTransform, glyphSpec, satelliteCircuitSeconds, satelliteCircuitTransform } from './glyphs.js';
import { attachGestures } from './gestures.js';

export const CELL_INSET = 0.045;
export const GRID_STROKE_PX = 2;
export const ACTIVE_STROKE_PX = 5;
export const GLYPH_STROKE_PX = 3;
export const GLYPH_RADIUS = 0.4;
export const WOBBLE_SCALE = 0.2;
export const LABEL_SIZE = 20;
const LABEL_OFFSET = 0.62;
const HALO_SIZE = 1.08;
const WHITE = 0xffffff;

const pixiMakers = { container: () => new Container(), graphics: () => new Graphics() };

async function fetchLayout(bridge) {
  try {
    const answer = await bridge.nativeFunction('getLayout')();
    return usableLayout(answer) ? answer : FALLBACK_LAYOUT;
  } catch {
    return FALLBACK_LAYOUT;
  }
}

// Draws on the frame's stage (WIDTH x HEIGHT, fitted inside its host); the frame runs the loop.
export async function createSurface(stage, bridge, callbacks, theme) {
  await loadFonts();
  const layout = await fetchLayout(bridge);
  const cells = buildCells(layout);
  const columnCount = Math.max(0, Math.trunc(Number(layout.columnCount) || 0));
  const rowCount = Math.max(1, Math.trunc(Number(layout.rowCount) || 0));
  const cellIndex = new Map(cells.map((c, i) => [c.row * columnCount + c.col, i]));
  const cellOf = (row, col) => (col >= 0 && col < columnCount ? cells[cellIndex.get(row * columnCount + col)] : undefined);
  let palette = surfacePalette(theme);

  const canvas = stage.app.canvas;
  const scale = gridScale(rowCount);
  const centreY = ((rowCount - 1) * ROW_SPACING) / 2;

  const world = new Container();
  world.scale.set(scale);
  stage.root.addChild(world);
  const trailLayer = new Container(), gridLayer = new Container(), restLayer = new Container();
  const labelLayer = new Container(), activeLayer = new Container();
  labelLayer.visible = false;
  world.addChild(trailLayer, gridLayer, restLayer, labelLayer, activeLayer);

  const cellHex = hexPoints(1 - CELL_INSET);
  const outlines = [], stills = [];
  for (const cell of cells) {
    const outline = new Graphics().poly(cellHex, true).stroke({ width: GRID_STROKE_PX / scale, color: WHITE, alignment: 0.5 });
    outline.position.set(cell.x, cell.y);
    gridLayer.addChild(outline);
    outlines.push(outline);
    const still = new Graphics();
    drawRestGlyph(still, glyphSpec(cell.intervals, cell.bassInterval), GLYPH_RADIUS, GLYPH_STROKE_PX / scale);
    still.position.set(cell.x, cell.y);
    restLayer.addChild(still);
    stills.push(still);
  }
  const trail = [];
  for (let k = 0; k < TRAIL_LENGTH; ++k) {
    const t = new Graphics().poly(cellHex, true).fill({ color: WHITE });
    t.alpha = 0;
    t.visible = false;
    trailLayer.addChild(t);
    trail.push(t);
  }
  const halo = new Graphics().poly(hexPoints((1 - CELL_INSET) * HALO_SIZE), true).fill({ color: WHITE });
  halo.visible = false;
  const activeOutline = new Graphics().poly(cellHex, true).stroke({ width: ACTIVE_STROKE_PX / scale, color: WHITE, alignment: 0.5 });
  activeOutline.visible = false;
  activeLayer.addChild(halo, activeOutline);

  let glyph = null;
  let glyphKey = null; // the initial triad glyph counts as none
  const tintGlyph = () => {
    glyph.occluder.tint = palette.background;
    glyph.disc.tint = palette.active;
    for (const m of glyph.markers) { m.backdrop.tint = palette.background; m.ink.tint = palette.active; }
  };
  const makeGlyph = (spec) => {
    if (glyph) glyph.root.destroy({ children: true });
    glyph = buildActiveGlyph(spec, GLYPH_RADIUS, GLYPH_STROKE_PX / scale, pixiMakers);
    glyph.root.visible = false;
    activeLayer.addChild(glyph.root);
    tintGlyph();
  };
  makeGlyph(glyphSpec([0, 4, 7]));

  let labels = null;
  const applyPalette = () => {
    stage.app.renderer.background.color = palette.background;
    for (const o of outlines) { o.tint = palette.grid; o.alpha = palette.gridAlpha; }
    for (const s of stills) s.tint = palette.ink;
    for (const t of trail) t.tint = palette.trail;
    halo.tint = palette.active;
    halo.alpha = palette.haloAlpha;
    activeOutline.tint = palette.active;
    tintGlyph();
    if (labels) for (const l of labels) l.tint = palette.ink;
  };
  applyPalette();

  // Horizontal scrolling: the wheel moves the scroll centre; the page itself never scrolls.
  const bounds = scrollBounds(columnCount, scale);
  let scroll = scrollTo(((columnCount - 1) / 2) * HEX_WIDTH, bounds);
  const onWheel = (e) => {
    e.preventDefault();
    const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
    scroll = scrollBy(scroll, delta / scale, bounds);
  };
  canvas.addEventListener('wheel', onWheel, { passive: false });
  const placeWorld = () => world.position.set(WIDTH / 2 - scroll * scale, HEIGHT / 2 - centreY * scale);
  placeWorld();

  // Client point -> world: undo the canvas's place, the fit, the world's place and its scale.
  const toWorld = (clientX, clientY) => {
    const r = canvas.getBoundingClientRect();
    const fit = stage.root.scale.x || 1;
    const dx = (clientX - r.left - stage.root.position.x) / fit;
    const dy = (clientY - r.top - stage.root.position.y) / fit;
    return { u: (dx - world.position.x) / scale, v: (dy - world.position.y) / scale };
  };
  const gestures = attachGestures({ element: canvas, toWorld, send: (batch) => callbacks.sendGestures(batch) });

  let onChordChange = null;
  let reported = null; // "row,col" last reported, "" for none
  let reportedName = '';
  let previousActive = '';
  let clock = 0;
  let hiddenStill = -1;

  const frame = (dt) => {
    const snap = bridge.snapshot;
    const wire = snap && snap.wire && typeof snap.wire === 'object' ? snap.wire : {};
    const ar = Number.isInteger(wire.ar) ? wire.ar : -1;
    const ac = Number.isInteger(wire.ac) ? wire.ac : -1;
    const active = ar >= 0 && ac >= 0;
    const pair = active ? ar + ',' + ac : '';
    clock = advanceClock(clock, previousActive, pair, dt);
    previousActive = pair;
    const cell = active ? cellOf(ar, ac) : undefined;

    if (pair !== reported) {
      reported = pair;
      reportedName = cell ? cell.name : '';
      onChordChange?.(reportedName);
    }

    placeWorld();

    const n = Math.min(TRAIL_LENGTH, snap ? snap.particleCount : 0);
    for (let k = 0; k < TRAIL_LENGTH; ++k) {
      const t = trail[k];
      const row = k < n ? snap.particles[k * 4] : -1, col = k < n ? snap.particles[k * 4 + 1] : -1;
      const alpha = trailAlpha(k, n, row, col, k < n ? snap.particles[k * 4 + 2] : 0, ar, ac);
      if (alpha < 0) { t.visible = false; continue; }
      const c = centreOf(layout, row, col);
      t.position.set(c.x, c.y);
      t.alpha = alpha;
      t.visible = true;
    }

    if (!active) {
      halo.visible = false;
      activeOutline.visible = false;
      glyph.root.visible = false;
    } else {
      const c = centreOf(layout, ar, ac);
      halo.position.set(c.x, c.y);
      activeOutline.position.set(c.x, c.y);
      halo.visible = true;
      activeOutline.visible = true;
      if (cell) {
        if (cell.glyphKey !== glyphKey) {
          makeGlyph(glyphSpec(cell.intervals, cell.bassInterval));
          glyphKey = cell.glyphKey;
        }
        const f = glyphFloatTransform(ar, ac, clock);
        glyph.root.position.set(cell.x + f.xPx / scale, cell.y + f.yPx / scale);
        glyph.root.scale.set(f.scale);
        const level = snap && snap.barCount > 0 ? snap.bars[0] : 127.5;
        const w = (level - 127.5) / 127.5;
        glyph.disc.scale.set(1 + (w * WOBBLE_SCALE) / GLYPH_RADIUS);
        glyph.markers.forEach((m, i) => {
          let p = (clock / satelliteCircuitSeconds(ar, ac, i)) % 1;
          if (i % 2 === 1) p = 1 - p;
          const tr = satelliteCircuitTransform(m, p);
          m.container.position.set(tr.x, tr.y);
          m.container.scale.set(tr.scale);
          m.container.zIndex = tr.inFront ? 2 : -1;
        });
        glyph.root.visible = true;
      }
    }

    const hide = active && cell ? cellIndex.get(ar * columnCount + ac) : -1;
    if (hide !== hiddenStill) {
      if (hiddenStill >= 0) stills[hiddenStill].visible = true;
      if (hide >= 0) stills[hide].visible = false;
      hiddenStill = hide;
    }
  };

  let destroyed = false;
  return {
    frame,
    stage,
    gestures,
    cells,
    layoutData: layout,
    setOnChordChange(fn) {
      onChordChange = fn;
      fn?.(reportedName);
    },
    setVisible(shown) { if (!shown) gestures.cancelAll(); },
    setShowNames(on) {
      if (on && !labels) {
        labels = cells.map((cell) => {
          const t = new Text({ text: cell.name, style: { fontFamily: 'Manrope Variable, Manrope, sans-serif', fontWeight: '300', fontSize: LABEL_SIZE, fill: WHITE } });
          t.anchor.set(0.5);
          t.scale.set(1 / scale);
          t.position.set(cell.x, cell.y + LABEL_OFFSET);
          t.tint = palette.ink;
          labelLayer.addChild(t);
          return t;
        });
      }
      labelLayer.visible = !!on;
    },
    setTheme(next) {
      palette = surfacePalette(next);
      applyPalette();
    },
    destroy() {
      if (destroyed) return;
      destroyed = true;
      canvas.removeEventListener('wheel', onWheel);
      gestures.destroy();
    },
  };
}

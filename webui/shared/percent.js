// The arithmetic of the 0-100 controls that are dragged sideways and stepped by a click.
export const PERCENT_CLICK_STEP = 20;
export const clampPercent = (v) => Math.min(100, Math.max(0, v));
// A click steps up by PERCENT_CLICK_STEP, from 100 back to 0.
export const percentAfterClick = (v) => (v >= 100 ? 0 : Math.min(100, v + PERCENT_CLICK_STEP));
// The value `dx` pixels off the press, `travel` pixels spanning the whole range.
export const percentDragValue = (start, dx, travel) => clampPercent(Math.round(start + (dx / travel) * 100));

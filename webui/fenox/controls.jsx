// The Snap and Y Axis controls of FENOX's strip.
import { useRef } from 'react';
import { useDrag } from '../shared/index.js';
import { percentAfterClick, snapCurvePath, snapDragValue, SNAP_TRAVEL } from './model.js';

export function SnapControl({ value, onChange, onBegin, onEnd, travel = SNAP_TRAVEL, whiteKeysOnly }) {
  const start = useRef(value);
  const live = useRef(value);
  live.current = value;
  const drag = useDrag({
    onBegin: (e) => { start.current = live.current; onBegin?.(e); },
    onMove: (e, from) => {
      const dx = e.clientX - from.x;
      if (Math.abs(dx) > 3 || Math.abs(e.clientY - from.y) > 3) onChange?.(snapDragValue(start.current, dx, travel));
    },
    onEnd: (moved) => {
      if (!moved) onChange?.(percentAfterClick(start.current));
      onEnd?.();
    },
  });
  const onKeyDown = (e) => {
    const step = e.shiftKey ? 10 : 1;
    let next;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowDown') next = value - step;
    else if (e.key === 'ArrowRight' || e.key === 'ArrowUp') next = value + step;
    else return;
    e.preventDefault();
    onBegin?.();
    onChange?.(Math.min(100, Math.max(0, next)));
    onEnd?.();
  };
  return (
    <div className="fx-snap" role="slider" aria-label="Snap" aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}
      aria-valuetext={value + '%'} tabIndex={0} title="Drag to set, click to step by 20%" onKeyDown={onKeyDown} {...drag}>
      <svg className="fx-snap__curve" viewBox="0 0 200 52" preserveAspectRatio="none" aria-hidden="true">
        <path d={snapCurvePath(value / 100, 200, 52, 240, whiteKeysOnly)} fill="none" stroke="currentColor" strokeWidth="1.2" vectorEffect="non-scaling-stroke" />
      </svg>
      <span className="fx-snap__value">{value + '%'}</span>
    </div>
  );
}

export function PickerControl({ value, onOpen }) {
  return (
    <button type="button" className="fx-picker" onClick={onOpen}>
      <span className="fx-picker__value">{value}</span>
      <svg className="fx-picker__glyph" width="11" height="11" viewBox="0 0 11 11" aria-hidden="true">
        <circle cx="5.5" cy="5.5" r="4.8" fill="none" stroke="currentColor" strokeWidth="0.9" />
        <path d="M5.5 3 V8 M3 5.5 H8" stroke="currentColor" strokeWidth="0.9" />
      </svg>
    </button>
  );
}

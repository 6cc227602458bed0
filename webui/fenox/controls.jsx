// The Snap and Y Axis controls of FENOX's strip.
import { usePercentControl } from '../shared/index.js';
import { snapCurvePath, SNAP_TRAVEL } from './model.js';

export function SnapControl({ value, onChange, onBegin, onEnd, travel = SNAP_TRAVEL, whiteKeysOnly }) {
  const handlers = usePercentControl({ value, onChange, onBegin, onEnd, travel, moveThreshold: 3, keyGesture: true });
  return (
    <div className="fx-snap" role="slider" aria-label="Snap" aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}
      aria-valuetext={value + '%'} tabIndex={0} title="Drag to set, click to step by 20%" {...handlers}>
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

// The three drawn controls below the grid: small SVG pictures that are dragged sideways or
// clicked to step.
import { memo } from 'react';
import { usePercentControl } from '../shared/index.js';
import { COMPACT_VIEW_H, DRAW_H, VIEW_H, VIEW_W, glideCurve, rippleMarks, spreadLines } from './drawn.js';

export function PercentControl({ label, value, onChange, onBegin, onEnd, travel = 170, title, viewHeight = VIEW_H, children }) {
  const handlers = usePercentControl({ value, onChange, onBegin, onEnd, travel });
  return (
    <div className="mv-percent-control" role="slider" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}
      aria-valuetext={value + '%'} tabIndex={0} title={title} {...handlers}
      style={{ touchAction: 'none', cursor: 'ew-resize', width: '100%' }}>
      <svg viewBox={'0 0 ' + VIEW_W + ' ' + viewHeight} width="100%" height={DRAW_H} preserveAspectRatio="xMidYMid meet" aria-hidden="true" className="mv-svg-block">
        {children}
      </svg>
    </div>
  );
}

export const SpreadDrawing = memo(function SpreadDrawing({ value }) {
  const { xs, opacity } = spreadLines(value);
  return xs.map((x, i) => <line key={i} x1={x} y1={24} x2={x} y2={96} stroke="var(--mv-ink)" strokeWidth={0.9} opacity={opacity} />);
});

export const RippleDrawing = memo(function RippleDrawing({ value }) {
  return (
    <>
      <line x1={18} y1={10} x2={18} y2={90} stroke="var(--mv-ink)" strokeWidth={0.8} strokeDasharray="3 3" opacity={0.18} />
      {rippleMarks(value).map((m, g) => (
        <g key={g}>
          <line x1={m.x} y1={m.y} x2={142} y2={m.y} stroke="var(--mv-ink)" strokeWidth={m.width} opacity={m.lineOpacity} strokeLinecap="round" />
          <circle cx={m.x} cy={m.y} r={2.5} fill="var(--mv-ink)" opacity={m.dotOpacity} />
        </g>
      ))}
    </>
  );
});

export const GlideDrawing = memo(function GlideDrawing({ value }) {
  return [-14, 0, 14].map((dy) => (
    <polyline key={dy} points={glideCurve(value, dy).map(([x, y]) => x.toFixed(2) + ',' + y.toFixed(2)).join(' ')} fill="none"
      stroke="var(--mv-ink)" strokeWidth={0.9} opacity={0.5} strokeLinecap="round" strokeLinejoin="round" />
  ));
});

export function SpreadControl(props) {
  return (
    <PercentControl {...props} label="Spread" title="How widely the chord is voiced. Drag to set, click to step by 20%">
      <SpreadDrawing value={props.value} />
    </PercentControl>
  );
}

export function RippleControl(props) {
  return (
    <PercentControl {...props} label="Ripple" viewHeight={COMPACT_VIEW_H} title="When each voice arrives. Drag to set, click to step by 20%">
      <RippleDrawing value={props.value} />
    </PercentControl>
  );
}

export function GlideControl(props) {
  return (
    <PercentControl {...props} label="Glide" viewHeight={COMPACT_VIEW_H} title="How long a voice takes to slide to its new note. Drag to set, click to step by 20%">
      <GlideDrawing value={props.value} />
    </PercentControl>
  );
}

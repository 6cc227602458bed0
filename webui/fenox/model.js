// FENOX page constants and the arithmetic behind its controls, apart from React.
import { snapPitch } from './pitch.js';
import { percentDragValue } from '../shared/percent.js';

export { percentAfterClick } from '../shared/percent.js';

export const DEFAULT_BASE_NOTE = 48;
export const DEFAULT_SPAN = 24;
export const DEFAULT_SNAP_AMOUNT = 50;
export const DEFAULT_Y_MIN = 0;
export const DEFAULT_Y_MAX = 127;
export const DEFAULT_WHITE_KEYS = true;

export const Y_AXIS_OPTIONS = [
  { short: 'slide', name: 'Slide', detail: 'CC 74', description: 'What Y axis means on most MPE synths like ROLI Seaboard or LinnStrument. Also known as "Timbre"' },
  { short: 'pressure', name: 'Pressure', detail: 'Aftertouch', description: 'Per note press value. For MPE patches that are built around aftertouch.' },
  { short: 'modulation', name: 'Modulation', detail: 'CC 1', description: 'One global value on the mod wheel, for synths that are not MPE. Follows the last finger you put down.' },
];

export const SNAP_TRAVEL = 170;
export const SNAP_SWING_SEMITONES = 3;

export const snapDragValue = (start, dx, travel = SNAP_TRAVEL) => percentDragValue(start, dx, travel);

// The Snap control's picture: a smooth sweep of +-3 semitones around C4 bent by the snapping.
export function snapCurvePath(amount, width, height, points, whiteKeysOnly) {
  let d = '';
  for (let i = 0; i <= points; ++i) {
    const u = i / points;
    const p = 60 + SNAP_SWING_SEMITONES * Math.sin(2 * Math.PI * u);
    const y = 1 - ((snapPitch(p, amount, whiteKeysOnly) - 60) / 8 + 0.5);
    d += (i === 0 ? 'M' : 'L') + (u * width).toFixed(2) + ' ' + (y * height).toFixed(2);
  }
  return d;
}

// The Y window's two ends never cross: the minimum stops at the maximum and the other way round.
export const clampYMin = (value, yMax) => Math.min(Math.max(0, Math.min(127, value)), yMax);
export const clampYMax = (value, yMin) => Math.max(Math.max(0, Math.min(127, value)), yMin);

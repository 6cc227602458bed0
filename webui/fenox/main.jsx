// FENOX's page: the play surface where every finger is one voice, the Range, Y Axis and Snap
// controls below it, and the shared header and settings panel.
import '../shared/app.css';
import './fenox.css';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  ChoiceParameter, CheckboxRow, ControlCell, ControlStrip, DisplayStatus, ListModal, ListModalRow, MPE_FOOTER, OctaveRangeControl, PageFrame, RecordInstanceRow,
  SliderParameter, SliderRow, startPage, ToggleParameter,
} from '../shared/index.js';
import { createSurface, INITIAL_HEIGHT, INITIAL_WIDTH } from './surface.js';
import { PickerControl, SnapControl } from './controls.jsx';
import {
  clampYMax, clampYMin, DEFAULT_BASE_NOTE, DEFAULT_SNAP_AMOUNT, DEFAULT_SPAN, DEFAULT_WHITE_KEYS, DEFAULT_Y_MAX, DEFAULT_Y_MIN, Y_AXIS_OPTIONS,
} from './model.js';

const SURFACE_FAILED_TEXT = 'The play surface could not start. Reload this page or reconnect from FENOX.';
const SURFACE_START_MS = 10000;

// Read by the surface every frame; kept up to date from the parameters.
const axes = { baseNote: DEFAULT_BASE_NOTE, span: DEFAULT_SPAN, snapAmount: DEFAULT_SNAP_AMOUNT / 100, whiteKeysOnly: DEFAULT_WHITE_KEYS };

// The surface as the shared frame runs it; `live` hands the running surface to the App.
const live = { surface: null, listeners: new Set() };
const surfaceSpec = {
  width: INITIAL_WIDTH,
  height: INITIAL_HEIGHT,
  fit: 'fill',
  pauseWhenHidden: true,
  failureText: SURFACE_FAILED_TEXT,
  startTimeoutMs: SURFACE_START_MS,
  async create(stage, ctx) {
    const gesture = ctx.bridge.nativeFunction('gesture');
    const sendGestures = (batch) => {
      try { const p = gesture(batch); if (p && p.catch) p.catch(() => {}); } catch { /* the next batch tries again */ }
    };
    const s = await createSurface(stage, { bridge: ctx.bridge, sendGestures, axes, theme: ctx.theme });
    live.surface = s;
    for (const fn of live.listeners) fn(s);
    return s;
  },
};

function useRelay(make, read, fallback) {
  const param = useMemo(make, []); // eslint-disable-line react-hooks/exhaustive-deps
  const [value, setValue] = useState(() => (param ? read(param, fallback) : fallback));
  useEffect(() => {
    if (!param) return undefined;
    setValue(read(param, fallback));
    return param.onChange(() => setValue(read(param, fallback)));
  }, [param]); // eslint-disable-line react-hooks/exhaustive-deps
  return [value, param];
}

const sliderValue = (p, fallback) => { const v = p.valueOr(fallback); return Number.isFinite(v) ? Math.round(v) : fallback; };
const toggleValue = (p, fallback) => p.valueOr(fallback);
const choiceValue = (p, fallback) => p.indexOr(fallback);

function App({ bridge, product }) {
  const native = bridge.native;
  const call = useCallback((name, ...args) => bridge.nativeFunction(name)(...args), [bridge]);
  const relay = (Kind, name) => () => (native ? new Kind(name) : null);
  const [baseNote, baseP] = useRelay(relay(SliderParameter, 'baseNote'), sliderValue, DEFAULT_BASE_NOTE);
  const [span, spanP] = useRelay(relay(SliderParameter, 'span'), sliderValue, DEFAULT_SPAN);
  const [snapAmount, snapP] = useRelay(relay(SliderParameter, 'snapAmount'), sliderValue, DEFAULT_SNAP_AMOUNT);
  const [whiteKeys, whiteP] = useRelay(relay(ToggleParameter, 'whiteKeys'), toggleValue, DEFAULT_WHITE_KEYS);
  const [yAxis, yAxisP] = useRelay(relay(ChoiceParameter, 'yAxis'), choiceValue, 0);
  const [yMin, yMinP] = useRelay(relay(SliderParameter, 'yMin'), sliderValue, DEFAULT_Y_MIN);
  const [yMax, yMaxP] = useRelay(relay(SliderParameter, 'yMax'), sliderValue, DEFAULT_Y_MAX);
  const [sendPort, sendPortP] = useRelay(relay(ToggleParameter, 'sendPort'), toggleValue, true);

  axes.baseNote = baseNote;
  axes.span = span;
  axes.snapAmount = snapAmount / 100;
  axes.whiteKeysOnly = whiteKeys;

  const [surface, setSurface] = useState(live.surface);
  const [notes, setNotes] = useState([]);
  useEffect(() => {
    const fn = (s) => setSurface(s);
    live.listeners.add(fn);
    return () => { live.listeners.delete(fn); };
  }, []);
  useEffect(() => {
    if (!surface) return undefined;
    surface.setOnSoundingNotes(setNotes);
    return () => surface.setOnSoundingNotes(null);
  }, [surface]);

  const [port, setPort] = useState(undefined);
  const [yAxisOpen, setYAxisOpen] = useState(false);
  const onSuspend = useCallback((on) => {
    if (on) {
      live.surface?.gestures.cancelAll();
      if (native) call('performancePort').then((p) => { if (p && typeof p === 'object') setPort(p); }, () => {});
    }
    call('setFocusGuard', !on).catch?.(() => {});
  }, [call, native]);

  const rangeDrag = useRef(false);
  const onRange = (low, semitones) => {
    spanP?.setValue(semitones);
    baseP?.setValue(low);
  };
  const option = Y_AXIS_OPTIONS[yAxis] || Y_AXIS_OPTIONS[0];
  const openYAxis = () => { live.surface?.gestures.cancelAll(); setYAxisOpen(true); };

  const controls = (
    <ControlStrip>
      <ControlCell label="Range">
        <OctaveRangeControl lowNote={baseNote} spanSemitones={span} onChange={onRange}
          onBegin={() => { rangeDrag.current = true; baseP?.beginGesture(); spanP?.beginGesture(); }}
          onEnd={() => { if (!rangeDrag.current) return; rangeDrag.current = false; baseP?.endGesture(); spanP?.endGesture(); }} />
      </ControlCell>
      <ControlCell label="Y Axis">
        <PickerControl value={option.short} onOpen={openYAxis} />
      </ControlCell>
      <ControlCell label="Snap">
        <SnapControl value={snapAmount} whiteKeysOnly={whiteKeys} onChange={(v) => snapP?.setValue(v)}
          onBegin={() => snapP?.beginGesture()} onEnd={() => snapP?.endGesture()} />
      </ControlCell>
    </ControlStrip>
  );

  const settings = (
    <>
      <CheckboxRow label="White keys only" checked={whiteKeys} onChange={(v) => whiteP?.setValue(v)}
        description="Grid and snapping gravitates towards white notes. This is useful for when using with ZIRRA, which translates white notes to notes in a given scale." />
      <SliderRow label="Y axis minimum" value={yMin} min={0} max={127} onChange={(v) => yMinP?.setValue(clampYMin(v, yMax))}
        onBegin={() => yMinP?.beginGesture()} onEnd={() => yMinP?.endGesture()} description="The MIDI value sent at the bottom of the surface." />
      <SliderRow label="Y axis maximum" value={yMax} min={0} max={127} onChange={(v) => yMaxP?.setValue(clampYMax(v, yMin))}
        onBegin={() => yMaxP?.beginGesture()} onEnd={() => yMaxP?.endGesture()} description="The MIDI value sent at the top of the surface." />
      <RecordInstanceRow pluginName="FENOX" port={port} checked={sendPort} onChange={(v) => sendPortP?.setValue(v)} />
    </>
  );

  return (
    <>
      <PageFrame bridge={bridge} product={product} surface={surfaceSpec} controls={controls} settings={settings}
        footer={MPE_FOOTER} status={notes.length > 0 ? <DisplayStatus>{notes.join(' \u00b7 ')}</DisplayStatus> : undefined} onSuspend={onSuspend} />
      <ListModal open={yAxisOpen} onClose={() => setYAxisOpen(false)} title="Y AXIS" label="What the Y axis sends">
        {Y_AXIS_OPTIONS.map((o, i) => (
          <ListModalRow key={o.short} name={o.short} detail={o.detail} description={o.description} current={i === yAxis}
            onClick={() => { yAxisP?.setIndex(i); setYAxisOpen(false); }} />
        ))}
      </ListModal>
    </>
  );
}

startPage({ product: 'FENOX', bridge: { maxElements: 15 }, App });

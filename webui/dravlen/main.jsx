// DRAVLEN's page: the chord grid surface, the header with the chord-map menu and the sounding
// chord, the three drawn controls and the settings, in the editor and on a paired phone.
import '../shared/app.css';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  CheckboxRow, ControlCell, ControlStrip, DisplayStatus, IndexParameter, MPE_FOOTER, PageFrame, RecordInstanceRow, SelectRow, SliderParameter,
  SliderRow, ToggleParameter, onDialogChange, onLinkState, startPage,
} from '../shared/index.js';
import { FALLBACK_LAYOUT_LIBRARY, HEIGHT, WIDTH, chordMapChoices } from './grid.js';
import { createSurface } from './surface.js';
import { GlideControl, RippleControl, SpreadControl } from './controls.jsx';

export const OUTPUT_MODE_CHOICES = ['MPE', 'Single channel'];
export const PORT_MODE_CHOICES = ['Single note triggers', 'Full voiced chord'];
const FAILURE_TEXT = 'The play surface could not start. Reload this page or reconnect from DRAVLEN.';
const SURFACE_TIMEOUT_MS = 10000;

const DEFAULTS = {
  outputMode: 0, chordMap: 0, spread: 0, ripple: 0, glide: 12, glideMaxMs: 1000, rollMs: 300,
  latch: false, bass: true, voiceMatch: true, scaleDegrees: 0, portMode: 0, sendPort: true,
};
const INDEX_VIEWS = ['outputMode', 'chordMap', 'portMode'];
const SLIDER_VIEWS = ['spread', 'ripple', 'glide', 'glideMaxMs', 'rollMs', 'scaleDegrees'];
const TOGGLE_VIEWS = ['latch', 'bass', 'voiceMatch', 'sendPort'];

function makeViews(native) {
  if (!native) return null;
  const views = {};
  for (const n of INDEX_VIEWS) views[n] = new IndexParameter(n);
  for (const n of SLIDER_VIEWS) views[n] = new SliderParameter(n);
  for (const n of TOGGLE_VIEWS) views[n] = new ToggleParameter(n);
  return views;
}

const viewValue = (name, view) => {
  if (INDEX_VIEWS.includes(name)) return view.indexOr(DEFAULTS[name]);
  return view.valueOr(DEFAULTS[name]);
};

// Pointers on the surface end when a dialog opens over it, when the phone's link is lost and
// when the page goes away (which also lets a latched chord go). The frame pauses the surface
// while the editor or the document is hidden and while the settings are open.
function useSurfaceGuards(surfaceRef, call) {
  useEffect(() => {
    // The dialog only ends the touches; the grid keeps drawing what sounds.
    const offDialog = onDialogChange((open) => { if (open) surfaceRef.current?.gestures.cancelAll(); });
    const offLink = onLinkState((state) => {
      if (state === 'lost' && surfaceRef.current?.gestures.isPointerDown()) surfaceRef.current.gestures.cancelAll();
    });
    const onHide = () => {
      surfaceRef.current?.gestures.cancelAll();
      call('releaseLatch');
    };
    window.addEventListener('pagehide', onHide);
    return () => { offDialog(); offLink(); window.removeEventListener('pagehide', onHide); };
  }, [surfaceRef, call]);
}

function ChordMapMenu({ choices, value, onBegin, onEnd, onChange }) {
  return (
    <select aria-label="Chord map" value={String(value)} onPointerDown={onBegin} onBlur={onEnd}
      onChange={(e) => onChange(Number(e.target.value))}
      style={{
        // Drawn by the page, not the toolkit: the window's web view would otherwise draw its own box.
        appearance: 'none', WebkitAppearance: 'none', borderRadius: 0, padding: '0 16px 0 0',
        border: 'none', background: 'transparent var(--mv-select-arrow) no-repeat right 2px center', color: 'var(--mv-ink)',
        fontSize: 10, letterSpacing: '0.12em',
        textTransform: 'uppercase', cursor: 'pointer', marginBottom: -2, minWidth: 155, fontFamily: 'inherit',
      }}>
      {choices.map((c) => <option key={c.id} value={String(c.id)}>{c.name}</option>)}
    </select>
  );
}

function App({ bridge, product }) {
  const native = bridge.native;
  const call = useCallback((name, ...args) => bridge.nativeFunction(name)(...args), [bridge]);
  const views = useMemo(() => makeViews(native), [native]);
  const [params, setParams] = useState(() => {
    const p = { ...DEFAULTS };
    if (views) for (const n of Object.keys(views)) p[n] = viewValue(n, views[n]);
    return p;
  });
  const [choices, setChoices] = useState(FALLBACK_LAYOUT_LIBRARY.layouts);
  const [chordName, setChordName] = useState('');
  const [showNames, setShowNames] = useState(false);
  const [port, setPort] = useState(undefined);
  const surfaceRef = useRef(null);
  const showNamesRef = useRef(showNames);
  showNamesRef.current = showNames;
  const sendGestures = useCallback((batch) => { call('gesture', batch); }, [call]);

  useSurfaceGuards(surfaceRef, call);

  // The chord-map menu's entries come from the instance's library.
  useEffect(() => {
    let alive = true;
    (async () => {
      let library;
      try { library = await call('getLayoutLibrary'); } catch { library = undefined; }
      if (alive) setChoices(chordMapChoices(library));
    })();
    return () => { alive = false; };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // The grid on the frame's stage; a new chord map rebuilds it (the frame keeps the last asked for).
  const surfaceSpec = useMemo(() => ({
    width: WIDTH, height: HEIGHT, fit: 'contain', pauseWhenHidden: true, failureText: FAILURE_TEXT, startTimeoutMs: SURFACE_TIMEOUT_MS,
    async create(stage, ctx) {
      const s = await createSurface(stage, bridge, { sendGestures }, ctx.theme);
      surfaceRef.current = s;
      s.setShowNames(showNamesRef.current);
      s.setOnChordChange(setChordName);
      return {
        frame: s.frame,
        setTheme: s.setTheme,
        setVisible: s.setVisible,
        destroy() {
          if (surfaceRef.current === s) surfaceRef.current = null;
          s.destroy();
        },
      };
    },
  }), [params.chordMap, bridge, sendGestures]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!views) return undefined;
    const offs = Object.entries(views).map(([n, v]) => v.onChange(() => setParams((p) => ({ ...p, [n]: viewValue(n, v) }))));
    return () => offs.forEach((off) => off());
  }, [views]);

  const writeMenu = (id) => ({
    onBegin: () => { if (native) call('setParameter', id, 0, 'begin'); },
    onEnd: () => { if (native) call('setParameter', id, 0, 'end'); },
    set: (v) => { if (native) call('setParameter', id, v, 'set'); },
  });
  const chordMapWrite = writeMenu('CHORDMAP');
  const outputWrite = writeMenu('OUTPUTMODE');
  const portWrite = writeMenu('PORTMODE');

  const slider = (name) => ({
    value: params[name],
    onBegin: () => views?.[name].beginGesture(),
    onEnd: () => views?.[name].endGesture(),
    onChange: (v) => { setParams((p) => ({ ...p, [name]: v })); views?.[name].setValue(v); },
  });
  const toggle = (name, after) => (on) => {
    setParams((p) => ({ ...p, [name]: on }));
    views?.[name].setValue(on);
    after?.(on);
  };

  const onSuspend = useCallback((on) => {
    call('setFocusGuard', !on);
    if (on && native) Promise.resolve(call('performancePort')).then((s) => setPort(s), () => {});
  }, [call, native]);

  const onShowNames = (on) => { setShowNames(on); surfaceRef.current?.setShowNames(on); };

  const single = params.outputMode === 1;
  const glideNote = single ? "Gliding doesn't work in Single Channel mode. MPE is needed to pitch bend per voice."
    : params.scaleDegrees > 0 ? 'Disabled while Scale size is not set to Chromatic.' : undefined;
  const mapOptions = choices.map((c) => ({ value: c.id, label: c.name }));

  const settings = (
    <>
      <SelectRow label="Chord map" value={params.chordMap} options={mapOptions} onBegin={chordMapWrite.onBegin} onEnd={chordMapWrite.onEnd}
        onChange={(v) => chordMapWrite.set(Number(v))} />
      <CheckboxRow label="Show chord names" checked={showNames} onChange={onShowNames}
        description="Off by default. After an ZIRRA in any key but C the names are wrong, while the glyphs stay true." />
      <SelectRow label="Output" value={params.outputMode} options={OUTPUT_MODE_CHOICES.map((l, i) => ({ value: i, label: l }))}
        onBegin={outputWrite.onBegin} onEnd={outputWrite.onEnd}
        onChange={(v) => { setParams((p) => ({ ...p, outputMode: Number(v) })); outputWrite.set(Number(v)); }}
        description="MPE puts every voice on its own channel, so a synth can bend and glide each note independently. Use single channel for a non-MPE enabled synth." />
      <SliderRow label="Max glide time" min={0} max={4000} step={50} unit="ms" {...slider('glideMaxMs')}
        disabled={glideNote !== undefined} tone={glideNote !== undefined ? 'warning' : undefined} description={glideNote} />
      <SliderRow label="Max chord roll time" min={10} max={2000} step={10} unit="ms" {...slider('rollMs')} />
      <SliderRow label="ZIRRA Scale size" min={0} max={16} step={1} {...slider('scaleDegrees')}
        format={(v) => (v <= 0 ? 'Chromatic (12 degrees)' : Math.round(v) + ' degrees')}
        description="Chords are voiced an octave apart, and ZIRRA counts an octave in scale degrees rather than semitones. Leave this on Chromatic unless there is an ZIRRA after DRAVLEN; if there is, set it to that scale's length." />
      <CheckboxRow label="Latch" checked={params.latch} onChange={toggle('latch', (on) => { if (!on) call('releaseLatch'); })}
        description="When enabled, a single tap holds the chord. A second tap stops it." />
      <CheckboxRow label="Include bass" checked={params.bass} onChange={toggle('bass')} description="Adds a root note bass voice beneath the chord." />
      <CheckboxRow label="Keep voice count" checked={params.voiceMatch} onChange={toggle('voiceMatch')}
        description="Every voice glides to the next chord instead of stopping or appearing. A smaller chord doubles a note, a bigger one drops its least important. Spread picks which note is doubled." />
      <SelectRow label="Record as" value={params.portMode} options={PORT_MODE_CHOICES.map((l, i) => ({ value: i, label: l }))}
        onBegin={portWrite.onBegin} onEnd={portWrite.onEnd}
        onChange={(v) => { setParams((p) => ({ ...p, portMode: Number(v) })); portWrite.set(Number(v)); }}
        description={'"Single note triggers" writes one note per chord to the DAW. "Full voiced chord" writes all notes as you heard it while performing. In voiced mode incoming MIDI passes straight through unaltered.'} />
      <RecordInstanceRow pluginName="DRAVLEN" port={port} checked={params.sendPort} onChange={toggle('sendPort')} />
    </>
  );

  const controls = (
    <ControlStrip>
      <ControlCell label="Spread"><SpreadControl {...slider('spread')} /></ControlCell>
      <ControlCell label="Ripple"><RippleControl {...slider('ripple')} /></ControlCell>
      <ControlCell label="Glide"><GlideControl {...slider('glide')} /></ControlCell>
    </ControlStrip>
  );

  return (
    <PageFrame bridge={bridge} product={product} surface={surfaceSpec} onSuspend={onSuspend} footer={MPE_FOOTER} settings={settings} controls={controls}
      secondary={<ChordMapMenu choices={choices} value={params.chordMap} onBegin={chordMapWrite.onBegin} onEnd={chordMapWrite.onEnd}
        onChange={chordMapWrite.set} />}
      status={chordName !== '' ? <DisplayStatus>{chordName}</DisplayStatus> : undefined} />
  );
}

startPage({ product: 'DRAVLEN', bridge: { maxElements: 0, maxParticles: 10, maxBars: 5, maxRings: 0 }, App });

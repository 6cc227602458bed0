// ZIRRA's page: the pitch-circle surface inside the shared frame, with the favourites strip,
// the scale library, the scale editor and the settings rows. The instrument is reached only
// through the bridge's native functions and parameter relays; nothing here waits on an answer
// to draw.
import '../shared/app.css';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import {
  ControlStrip, EditButton, FavouriteBox, FileActionRow, IndexParameter, OctaveRangeControl, PageFrame, RecordInstanceRow,
  SelectRow, SettingsControlRow, SettingsTextRow, SliderParameter, SliderRow, ToggleParameter, initValue, startPage,
} from '../shared/index.js';
import { ScaleLibrary } from './library.jsx';
import { EditValueInput, ZirraEditHeader, ZirraScaleEditor } from './editor.jsx';
import { zirraSurface } from './surface.js';
import {
  A4_MAX, A4_MIN, BLACK_KEY_NAMES, BUS_ROLE_NAMES, EDGE, TONIC_NAMES, addPitch, auditionCents, blendForPitch, deletePitch,
  editPitch, editedName, gapTop, importErrorText, movePitch, quantizeAll, quantizePitch, rotateScale, rotationForPitches,
  scalaNameArgument, steppedScale, widestGapMiddle,
} from './scales.js';

const SURFACE_TIMEOUT_MS = 10000;
const SURFACE_FAILED = 'The play surface could not start. Reload this page or reconnect from ZIRRA.';
const FOOTER = 'This MIDI plugin outputs MPE. That means per-note pitchbends (and per-note timbre/pressure in FENOX). It is recommended to connect to a synth that has MPE enabled and its pitchbend range set to 48 semitones.';
const EMPTY_FAVOURITES = [0, 1, 2].map((slot) => ({ slot, index: -1, name: '', active: false }));

const BLACK_KEYS_TEXT = 'How the black keys are tuned. "Nearest" retunes the black key to the closest pitch in the scale. "Blend" will retune to a pitch between the two scaled notes. "Ignore" will silence all black keys.';
const BUS_TEXT = 'Share, or follow the tonic and scale with other ZIRRA instances. Set one ZIRRA to "Publish" and set the rest to "Listen". The listeners will automatically follow the main tuning.';

let nextPitchId = 1;
const newPitchId = () => 'p' + nextPitchId++;

function makeParams(native) {
  if (!native) return {};
  try {
    return {
      tonic: new IndexParameter('tonic'), scale: new IndexParameter('scale'), selectedFavourite: new IndexParameter('selectedFavourite'),
      blackKeys: new IndexParameter('blackKeys'), busRole: new IndexParameter('busRole'),
      a4Hz: new SliderParameter('a4Hz'), busGroup: new SliderParameter('busGroup'), harpOctaves: new SliderParameter('harpOctaves'),
      harpLength: new SliderParameter('harpLength'), harpBase: new SliderParameter('harpBase'), bassOctave: new SliderParameter('bassOctave'),
      sendPort: new ToggleParameter('sendPort'),
    };
  } catch {
    return {};
  }
}

function useParam(param, fallback) {
  const read = useCallback(() => {
    if (!param) return fallback;
    if (param instanceof IndexParameter) return param.indexOr(fallback);
    return param.valueOr(fallback);
  }, [param]); // eslint-disable-line react-hooks/exhaustive-deps
  const [value, setValue] = useState(read);
  useEffect(() => {
    if (!param) return undefined;
    setValue(read());
    return param.onChange(() => setValue(read()));
  }, [param, read]);
  return value;
}

const isTouch = () => typeof window !== 'undefined' && !!window.matchMedia?.('(pointer: coarse)').matches;

function App({ bridge, product }) {
  const native = bridge.native;
  const paired = bridge.paired;
  const call = useCallback(async (name, ...args) => {
    try { return await bridge.nativeFunction(name)(...args); } catch (e) { console.warn('[zirra] ' + name + ' failed: ' + (e?.message ?? e)); return undefined; }
  }, [bridge]);
  const params = useMemo(() => makeParams(native), [native]);
  const writeParam = useCallback((id, value, phase = 'complete') => { if (native) call('setParameter', id, value, phase); }, [native, call]);
  const menuGesture = (id) => ({ onBegin: () => writeParam(id, 0, 'begin'), onEnd: () => writeParam(id, 0, 'end') });

  const tonicParam = useParam(params.tonic, 0);
  const blackKeys = useParam(params.blackKeys, 0);
  const busRole = useParam(params.busRole, 0);
  const selectedFavourite = useParam(params.selectedFavourite, 0);
  const a4 = useParam(params.a4Hz, 440);
  const busGroup = useParam(params.busGroup, 1);
  const harpOctaves = useParam(params.harpOctaves, 4);
  const harpLength = useParam(params.harpLength, 500);
  const harpBase = useParam(params.harpBase, 2);
  const bassOctave = useParam(params.bassOctave, 2);
  const sendPort = useParam(params.sendPort, true);

  const [scales, setScales] = useState([]);
  const [favourites, setFavourites] = useState(EMPTY_FAVOURITES);
  const [shown, setShown] = useState(0);
  const [snap, setSnap] = useState({ scale: 0, tonic: 0, busConflict: false, stalled: false });
  const snapRef = useRef({ scale: 0, tonic: 0, ref: 0 });
  const [surfaceState, setSurfaceState] = useState('starting');
  const control = useRef(null);
  const [libraryOpen, setLibraryOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [port, setPort] = useState(undefined);
  const [importError, setImportError] = useState(null);
  const [session, setSessionState] = useState(null);
  const sessionRef = useRef(null);
  const [quantization, setQuantization] = useState('free');
  const scalesRef = useRef(scales);
  scalesRef.current = scales;
  const setSession = useCallback((s) => { sessionRef.current = s; setSessionState(s); }, []);

  // Snapshot: only what the page shows outside the surface, set when it changes.
  useEffect(() => bridge.onSnapshot((s) => {
    const w = s.wire;
    if (!w || typeof w !== 'object') return;
    const r = snapRef.current;
    r.ref = Number(w.ref) || 0;
    if (w.stalled) return;
    const next = { scale: Math.trunc(Number(w.scale) || 0), tonic: Math.trunc(Number(w.tonic) || 0), busConflict: !!w.busConflict };
    if (next.scale !== r.scale || next.tonic !== r.tonic || next.busConflict !== r.busConflict) {
      if (next.scale !== r.scale) setShown(next.scale);
      Object.assign(r, next);
      setSnap(next);
    }
  }), [bridge]);

  const refreshScales = useCallback(async () => {
    const answer = await call('getScales');
    if (Array.isArray(answer) && answer.length > 0) setScales(answer);
    return answer;
  }, [call]);
  const refreshFavourites = useCallback(async () => {
    const answer = await call('getFavourites');
    if (Array.isArray(answer) && answer.length === 3) setFavourites(answer);
    return answer;
  }, [call]);
  const takeFavourites = (answer) => { if (Array.isArray(answer) && answer.length === 3) setFavourites(answer); };

  useEffect(() => { control.current?.setScaleNames(scales.map((e) => e.name)); }, [scales, surfaceState]);

  // A change of the favourite in use re-reads the slots and shows the active slot's scale.
  useEffect(() => {
    if (!native) return;
    refreshFavourites().then((f) => {
      const active = Array.isArray(f) ? f.find((x) => x.active) : undefined;
      setShown(active ? active.index : snapRef.current.scale);
    });
  }, [selectedFavourite]); // eslint-disable-line react-hooks/exhaustive-deps

  const selectScale = useCallback(async (index) => {
    setShown(index);
    await call('selectScale', index);
    refreshFavourites();
  }, [call, refreshFavourites]);

  // Editor ----------------------------------------------------------------------------------
  const applyEdit = useCallback((change, { rename = true } = {}) => {
    const s = sessionRef.current;
    if (!s || !change) return null;
    const next = { ...s, ...change };
    if (rename && change.name === undefined) next.name = editedName(s);
    setSession(next);
    call('updateEditedScale', next.index, next.pitches, next.span, next.blends, next.name, next.description);
    setScales((list) => list.map((e) => (e.index === next.index
      ? { ...e, name: next.name, description: next.description, degrees: next.pitches.length, span: next.span, pitches: next.pitches, blends: next.blends }
      : e)));
    return next;
  }, [call, setSession]);

  const transaction = useCallback((label) => { if (sessionRef.current) call('beginScaleEditTransaction', label); }, [call]);
  const audition = useCallback((pitch) => {
    const r = snapRef.current;
    call('editAudition', pitch === null ? -1 : auditionCents(r.tonic, r.ref, pitch));
  }, [call]);

  const closeEditor = useCallback(() => {
    setSession(null);
    control.current?.setEditMode(false);
    call('setFocusGuard', true);
  }, [call, setSession]);

  const openEditor = useCallback(async (index) => {
    setSettingsOpen(false);
    setLibraryOpen(false);
    const source = scalesRef.current.find((e) => e.index === index);
    const answer = await call('beginScaleEdit', index);
    if (!answer || !Array.isArray(answer.pitches)) return;
    const sourceUser = !!source?.user;
    const pitches = answer.pitches.map(Number);
    const blends = pitches.map((_, i) => (Array.isArray(answer.blends) && Number.isFinite(Number(answer.blends[i])) ? Number(answer.blends[i]) : 0.5));
    setSession({
      sourceIndex: index, index: answer.index, sourceUser, originalName: String(answer.name ?? ''), name: String(answer.name ?? ''),
      description: sourceUser ? String(answer.description ?? '') : '', pitches, pitchIds: pitches.map(newPitchId), span: Number(answer.span) || 1200,
      blends, selectedDegree: -1, selectedBlend: -1, originalA4Hz: a4, originalPitches: pitches, rotation: 0, showBlackKeys: false,
    });
    call('setFocusGuard', false);
    await refreshScales();
    setShown(answer.index);
    control.current?.setEditMode(true);
  }, [call, a4, refreshScales, setSession]);

  const save = useCallback(async (asNew) => {
    const s = sessionRef.current;
    if (!s) return true;
    await call('updateEditedScale', s.index, s.pitches, s.span, s.blends, s.name, s.description);
    const ok = await call(asNew ? 'saveScaleEditAsNew' : 'saveScaleEdit');
    if (ok === false) return false;
    closeEditor();
    await refreshScales();
    refreshFavourites();
    return true;
  }, [call, closeEditor, refreshScales, refreshFavourites]);

  const cancel = useCallback(async () => {
    const s = sessionRef.current;
    if (!s) return;
    await call('cancelScaleEdit');
    writeParam('A4HZ', s.originalA4Hz);
    setShown(s.sourceIndex);
    closeEditor();
    await refreshScales();
    refreshFavourites();
  }, [call, writeParam, closeEditor, refreshScales, refreshFavourites]);

  const reloadSession = useCallback(async () => {
    const list = await refreshScales();
    const s = sessionRef.current;
    if (!s || !Array.isArray(list)) return;
    const e = list.find((x) => x.index === s.index);
    if (!e) return;
    const pitches = (e.pitches || []).map(Number);
    setSession({
      ...s, pitches, pitchIds: pitches.map(newPitchId), blends: (e.blends || []).map(Number), name: String(e.name ?? ''),
      description: String(e.description ?? ''), rotation: rotationForPitches(s.originalPitches, pitches, s.span),
      selectedDegree: Math.min(s.selectedDegree, pitches.length - 1), selectedBlend: -1,
    });
  }, [refreshScales, setSession]);

  useEffect(() => {
    if (!session) return undefined;
    const onKey = (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== 'z') return;
      const t = e.target;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
      e.preventDefault();
      call(e.shiftKey ? 'redoScaleEdit' : 'undoScaleEdit').then((ok) => { if (ok === true) reloadSession(); });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [session !== null, call, reloadSession]); // eslint-disable-line react-hooks/exhaustive-deps

  const select = (k) => {
    const s = sessionRef.current;
    if (!s) return;
    setSession({ ...s, selectedDegree: k, selectedBlend: -1 });
    control.current?.setSelectedDegree(k);
  };
  const selectBlend = (g) => {
    const s = sessionRef.current;
    if (!s) return;
    setSession({ ...s, selectedBlend: g, selectedDegree: -1 });
    control.current?.setSelectedBlend(g);
  };
  const sessionLists = (s) => ({ pitches: s.pitches, ids: s.pitchIds, blends: s.blends, span: s.span });
  const fromLists = (r) => (r ? { pitches: r.pitches, pitchIds: r.ids, blends: r.blends } : null);
  const setBlackKey = (g, pitch) => {
    const s = sessionRef.current;
    if (!s || g < 0 || g >= s.pitches.length) return;
    const blends = [...s.blends];
    blends[g] = blendForPitch(s.pitches, s.span, g, pitch, quantization);
    applyEdit({ blends });
  };

  const editorOps = {
    transaction,
    selectDegree: select,
    selectBlend,
    auditionDegree: (k) => {
      const s = sessionRef.current;
      if (!s || k < 0 || k >= s.pitches.length) { audition(null); return; }
      audition(s.pitches[k]);
    },
    auditionBlend: (g) => {
      const s = sessionRef.current;
      if (!s || g < 0 || g >= s.pitches.length) { audition(null); return; }
      const a = s.pitches[g], b = gapTop(s.pitches, s.span, g);
      audition(a + s.blends[g] * (b - a));
    },
    editPitch: (k, v) => { const s = sessionRef.current; if (s) applyEdit(fromLists(editPitch(sessionLists(s), k, v))); },
    editBlackKey: setBlackKey,
    deletePitch: (k) => {
      const s = sessionRef.current;
      if (!s) return;
      const r = deletePitch(sessionLists(s), k);
      if (!r) return;
      transaction('Delete pitch');
      applyEdit({ ...fromLists(r), selectedDegree: r.selected });
      control.current?.setSelectedDegree(r.selected);
    },
    addPitchButton: () => {
      const s = sessionRef.current;
      if (!s) return;
      const r = addPitch(sessionLists(s), widestGapMiddle(s.pitches, s.span), quantization, newPitchId());
      if (!r) return;
      transaction('Add pitch');
      applyEdit({ ...fromLists(r), selectedDegree: r.selected, selectedBlend: -1 });
      control.current?.setSelectedDegree(r.selected);
    },
    setShowBlackKeys: (on) => { const s = sessionRef.current; if (s) setSession({ ...s, showBlackKeys: on }); control.current?.setShowBlackKeys(on); },
    rename: (name) => applyEdit({ name }, { rename: false }),
    describe: (description) => applyEdit({ description }),
    rotate: (m) => {
      const s = sessionRef.current;
      if (!s || m === s.rotation) return;
      const r = rotateScale(sessionLists(s), s.rotation, m);
      if (r) applyEdit({ ...fromLists(r), rotation: r.rotation });
    },
    setQuantization,
    quantizeAll: () => {
      const s = sessionRef.current;
      if (!s) return;
      const r = quantizeAll(sessionLists(s), quantization);
      if (!r) return;
      transaction('Quantize scale');
      applyEdit(fromLists(r));
    },
  };

  // What the surface calls while editing.
  const surfaceEditor = {
    canEditBlend: () => true,
    selectDegree: (k) => select(k),
    addDegree: (cents) => {
      const s = sessionRef.current;
      if (!s) return;
      const r = addPitch(sessionLists(s), cents, quantization, newPitchId());
      if (!r) return;
      transaction('Add pitch');
      applyEdit({ ...fromLists(r), selectedDegree: r.selected, selectedBlend: -1 });
      control.current?.setSelectedDegree(r.selected);
    },
    beginDegreeMove: () => transaction('Move pitch'),
    moveDegree: (k, cents) => {
      const s = sessionRef.current;
      if (!s) return k;
      const r = movePitch(sessionLists(s), k, cents, quantization);
      if (!r) return k;
      applyEdit({ ...fromLists(r), selectedDegree: r.selected });
      control.current?.setSelectedDegree(r.selected);
      return r.selected;
    },
    endDegreeMove: () => {},
    removeDegree: (k) => editorOps.deletePitch(k),
    auditionDegree: (k) => editorOps.auditionDegree(k),
    auditionBlend: (g) => editorOps.auditionBlend(g),
    selectBlend: (g) => selectBlend(g),
    beginBlendMove: () => transaction('Move black key'),
    endBlendMove: () => {},
  };

  // Library request: while editing, the edit is saved first.
  const openLibrary = useCallback(async () => {
    if (sessionRef.current) {
      const ok = await save(false);
      if (ok !== true) return;
    }
    setLibraryOpen(true);
    refreshScales();
  }, [save, refreshScales]);

  // Surface options: one stable object whose members always call the page's latest code.
  const latest = useRef({});
  latest.current = {
    setBlend: (scale, gap, fraction) => {
      const s = sessionRef.current;
      if (s && scale === s.index) {
        const a = s.pitches[gap];
        if (a === undefined) return;
        const b = gapTop(s.pitches, s.span, gap);
        const pitch = quantizePitch(a + fraction * (b - a), quantization, a + EDGE, b - EDGE);
        setBlackKey(gap, pitch);
      } else call('setBlend', scale, gap, fraction);
    },
    setTonic: (pc) => writeParam('TONIC', pc),
    stepScale: (d) => selectScale(steppedScale(snapRef.current.scale, d, scalesRef.current.length || 46)),
    openScalePicker: () => openLibrary(),
    strikeHarp: (strings) => { if (strings.length) call('harpStrike', strings); },
    setBassDegree: (degree) => call('bassNote', degree),
    scaleEditor: surfaceEditor,
  };
  const optionsRef = useRef(null);
  if (!optionsRef.current) {
    const forward = (name) => (...args) => latest.current[name](...args);
    optionsRef.current = {
      pairedLayout: paired,
      setBlend: forward('setBlend'), setTonic: forward('setTonic'), stepScale: forward('stepScale'), openScalePicker: forward('openScalePicker'),
      strikeHarp: forward('strikeHarp'), setBassDegree: forward('setBassDegree'),
      scaleEditor: new Proxy({}, { get: (_, key) => (...args) => latest.current.scaleEditor[key]?.(...args) }),
    };
  }
  const surface = useMemo(() => zirraSurface(optionsRef, (c) => {
    control.current = c;
    window.__zirraSurface = c;
    setSurfaceState('ready');
  }, () => setSurfaceState('failed')), []);
  useEffect(() => {
    const t = setTimeout(() => setSurfaceState((s) => (s === 'starting' ? 'failed' : s)), SURFACE_TIMEOUT_MS);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    if (surfaceState === 'failed') console.error('[surface] failed to initialise');
    if (surfaceState !== 'ready') return undefined;
    refreshScales();
    refreshFavourites();
    const backend = window.__JUCE__?.backend;
    if (!backend) return undefined;
    let alive = true;
    const token = backend.addEventListener('visibility', (v) => { if (alive) control.current?.setVisible(!!v); });
    return () => { alive = false; try { backend.removeEventListener(token); } catch { /* nothing to undo */ } };
  }, [surfaceState]); // eslint-disable-line react-hooks/exhaustive-deps

  // Settings open: notes released, focus guard lowered, library closed.
  const onSuspend = useCallback((open) => {
    setSettingsOpen(open);
    if (open) {
      setLibraryOpen(false);
      call('panic');
      call('performancePort').then((p) => { if (p && typeof p === 'object') setPort(p); });
      refreshScales();
    }
    if (!sessionRef.current) call('setFocusGuard', !open);
  }, [call, refreshScales]);

  const importFile = async (file) => {
    let text;
    try { text = await file.text(); } catch { setImportError('The file could not be read.'); return; }
    const answer = await call('importScala', text, scalaNameArgument(file.name));
    const error = importErrorText(answer);
    setImportError(error);
    if (error === null) {
      await refreshScales();
      if (Number.isInteger(answer.index)) setShown(answer.index);
      refreshFavourites();
    }
  };

  const deleteScale = async (index) => {
    const ok = await call('deleteScale', index);
    if (ok !== true) return;
    await refreshScales();
    refreshFavourites();
    if (shown === index) setShown(snapRef.current.scale);
  };

  const entry = scales.find((e) => e.index === shown);
  const status = entry ? entry.degrees + ' NOTES · ' + (shown + 1) + '/' + scales.length : '';
  const anyActive = favourites.some((f) => f.active);
  const touch = isTouch();

  const controls = session
    ? <ZirraScaleEditor session={{ ...session, quantization }} ops={editorOps} />
    : (
      <ControlStrip>
        {favourites.map((f) => (
          <FavouriteBox key={f.slot} name={f.index >= 0 ? String(f.name ?? '') : ''} active={!!f.active} touch={touch}
            onRecall={async () => { await call('recallFavourite', f.slot); refreshFavourites(); setShown(f.index); }}
            onRemove={async () => takeFavourites(await call('removeFavourite', f.slot))}
            onAdd={anyActive ? undefined : async () => takeFavourites(await call('addFavouriteAt', f.slot, snapRef.current.scale))} />
        ))}
      </ControlStrip>
    );

  const scaleOptions = scales.length
    ? scales.map((e) => ({ value: e.index, label: e.user ? e.name + ' (imported)' : String(e.name) }))
    : [{ value: shown, label: 'Loading…' }];
  const a4Clamp = (v) => Math.min(A4_MAX, Math.max(A4_MIN, v));
  const settings = (
    <>
      {snap.busConflict ? (
        <SettingsTextRow label="Tuning bus conflict" tone="warning">
          {'Two plugins are publishing to bus group ' + Math.round(busGroup) + '. Whichever the host happens to process last wins, so the scale may flicker between them. Move one to another group.'}
        </SettingsTextRow>
      ) : null}
      <SelectRow label="Tonic" value={tonicParam} options={TONIC_NAMES.map((label, value) => ({ value, label }))}
        {...menuGesture('TONIC')} onChange={(v) => writeParam('TONIC', v, 'set')} />
      <SelectRow label="Scale" value={shown} options={scaleOptions} onChange={(v) => selectScale(Number(v))}
        description={entry ? <>{String(entry.description ?? '')}{entry.description ? <br /> : null}{entry.degrees + ' degrees'}</> : undefined} />
      <SettingsControlRow label={'Harp range — C' + harpBase + ' to C' + (harpBase + harpOctaves) + ' (' + harpOctaves * 7 + ' strings)'}
        description="The pitch range for the right-hand-side harp.">
        <OctaveRangeControl lowNote={12 + harpBase * 12} spanSemitones={harpOctaves * 12} octaves={9} minOctaves={1} maxOctaves={7}
          onBegin={() => { writeParam('HARPBASE', 0, 'begin'); writeParam('HARPOCT', 0, 'begin'); }}
          onEnd={() => { writeParam('HARPBASE', 0, 'end'); writeParam('HARPOCT', 0, 'end'); }}
          onChange={(low, span) => { writeParam('HARPBASE', Math.round((low - 12) / 12), 'set'); writeParam('HARPOCT', Math.round(span / 12), 'set'); }} />
      </SettingsControlRow>
      <SliderRow label="Harp note length" value={harpLength} min={50} max={4000} step={10} unit="ms"
        description="The length that the harp MIDI notes are held for."
        onBegin={() => writeParam('HARPLEN', 0, 'begin')} onEnd={() => writeParam('HARPLEN', 0, 'end')} onChange={(v) => writeParam('HARPLEN', v, 'set')} />
      <SliderRow label="Pitch circle octave" value={bassOctave} min={0} max={4} step={1}
        description="The octave of the notes triggered by pressing within the pitch circle."
        onBegin={() => writeParam('BASSOCT', 0, 'begin')} onEnd={() => writeParam('BASSOCT', 0, 'end')} onChange={(v) => writeParam('BASSOCT', v, 'set')} />
      <SelectRow label="Black keys" value={blackKeys} options={BLACK_KEY_NAMES.map((label, value) => ({ value, label }))}
        description={BLACK_KEYS_TEXT} {...menuGesture('BLACKKEYS')} onChange={(v) => writeParam('BLACKKEYS', v, 'set')} />
      <RecordInstanceRow pluginName="ZIRRA" port={port} checked={!!sendPort} onChange={(on) => params.sendPort?.setValue(on)} />
      <FileActionRow label="Scala files" accept=".scl" chooseLabel="IMPORT .SCL" onChoose={importFile} error={importError} />
      <SelectRow label="Tuning bus" value={busRole} options={BUS_ROLE_NAMES.map((label, value) => ({ value, label }))}
        description={BUS_TEXT} {...menuGesture('BUSROLE')} onChange={(v) => writeParam('BUSROLE', v, 'set')} />
      <SettingsControlRow label="Reference tuning">
        <span className="zirra-reference-tuning">
          <EditValueInput label="Reference tuning in hertz" value={a4}
            onFocus={() => writeParam('A4HZ', 0, 'begin')} onBlur={() => writeParam('A4HZ', 0, 'end')}
            onCommit={(v) => writeParam('A4HZ', a4Clamp(v), 'set')} onScrub={(v) => writeParam('A4HZ', a4Clamp(v), 'set')} />
          <span className="zirra-reference-tuning__unit">Hz</span>
        </span>
      </SettingsControlRow>
      {busRole !== 0 ? (
        <SliderRow label="Bus group" value={busGroup} min={1} max={8} step={1}
          onBegin={() => writeParam('BUSGROUP', 0, 'begin')} onEnd={() => writeParam('BUSGROUP', 0, 'end')} onChange={(v) => writeParam('BUSGROUP', v, 'set')} />
      ) : null}
    </>
  );

  const headerHost = document.getElementById('header');
  useEffect(() => { headerHost?.classList.toggle('zirra-editing', !!session); }, [session, headerHost]);
  const surfaceHost = document.getElementById('surface');

  return (
    <>
      <PageFrame bridge={bridge} product={product} surface={surface} status={status} controls={controls} settings={settings}
        footer={FOOTER} onSuspend={onSuspend}
        extraIcons={!paired ? <EditButton active={!!session} onClick={() => openEditor(snapRef.current.scale)} /> : null} />
      {session && headerHost ? createPortal(
        <ZirraEditHeader session={session} onCancel={cancel} onSave={() => save(false)} onSaveAsNew={() => save(true)} />, headerHost) : null}
      {surfaceState === 'failed' && surfaceHost ? createPortal(<div className="mv-surface-failure zirra-surface-failure" role="status">{SURFACE_FAILED}</div>, surfaceHost) : null}
      <ScaleLibrary open={libraryOpen && !settingsOpen} onClose={() => setLibraryOpen(false)} entries={scales} current={shown} paired={paired}
        onChoose={(i) => { selectScale(i); setLibraryOpen(false); }}
        onPreviewDegree={(i, k) => call('previewScaleDegree', i, k)}
        onEdit={(i) => openEditor(i)} onExport={(i) => call('exportScaleFile', i)} onDelete={deleteScale} />
    </>
  );
}

startPage({ product: String(initValue('pluginName', 'ZIRRA')), bridge: { maxElements: 0, maxParticles: 0, maxBars: 0, maxRings: 32 }, App });

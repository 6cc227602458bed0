// The scale editor's strip and header: the pitch list (with black keys), name, description,
// rotation and quantisation. The session itself lives in the page; these only show it and
// report edits.
import { useEffect, useRef, useState } from 'react';
import { useTheme } from '../shared/index.js';
import { MAX_PITCHES, QUANTIZATION_OPTIONS, blackKeyPitch, isPlayableGap } from './scales.js';

const QUANTIZED_FLASH_MS = 480;
const SCRUB_THRESHOLD_PX = 3;

export const formatValue = (v) => {
  const r = Math.round(Number(v) * 10) / 10;
  return Number.isInteger(r) ? String(r) : r.toFixed(1);
};

// A number field: Enter commits by leaving, Escape restores, junk restores; a vertical mouse
// drag scrubs (1 per pixel upward, 0.1 with Shift).
export function EditValueInput({ value, onCommit, onFocus, onBlur, onScrub, onScrubEnd, label, className, disabled }) {
  const [text, setText] = useState(formatValue(value));
  const focused = useRef(false);
  const scrub = useRef(null);
  const input = useRef(null);
  useEffect(() => { if (!focused.current) setText(formatValue(value)); }, [value]);
  const commit = () => {
    const t = text.trim();
    const n = Number(t);
    if (t === '' || !Number.isFinite(n)) setText(formatValue(value));
    else onCommit?.(n);
  };
  return (
    <input ref={input} className={'zirra-value-input' + (className ? ' ' + className : '')} aria-label={label} value={text} disabled={disabled}
      inputMode="decimal"
      onChange={(e) => setText(e.target.value)}
      onFocus={() => { focused.current = true; onFocus?.(); }}
      onBlur={() => { focused.current = false; commit(); onBlur?.(); }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') { e.preventDefault(); input.current?.blur(); }
        else if (e.key === 'Escape') { e.preventDefault(); setText(formatValue(value)); focused.current = false; input.current?.blur(); }
      }}
      onPointerDown={(e) => {
        if (e.pointerType !== 'mouse' || disabled) return;
        scrub.current = { y: e.clientY, start: Number(value), active: false, id: e.pointerId };
      }}
      onPointerMove={(e) => {
        const sc = scrub.current;
        if (!sc || sc.id !== e.pointerId || !e.buttons) return;
        const dy = sc.y - e.clientY;
        if (!sc.active && Math.abs(dy) > SCRUB_THRESHOLD_PX) { sc.active = true; e.currentTarget.setPointerCapture?.(e.pointerId); }
        if (sc.active) { e.preventDefault(); onScrub?.(sc.start + dy * (e.shiftKey ? 0.1 : 1)); }
      }}
      onPointerUp={() => { if (scrub.current?.active) onScrubEnd?.(); scrub.current = null; }}
      onPointerCancel={() => { if (scrub.current?.active) onScrubEnd?.(); scrub.current = null; }} />
  );
}

export function ZirraEditHeader({ session, onCancel, onSave, onSaveAsNew }) {
  const name = session.name ? session.name : 'UNTITLED SCALE';
  return (
    <div className="zirra-edit-header">
      <span className="zirra-edit-header__brand">ZIRRA</span>
      <span className="zirra-edit-header__status">{'EDITING · ' + name.toUpperCase()}</span>
      <div className="zirra-edit-header__buttons">
        <button type="button" className="zirra-edit-header__button" onClick={onCancel}>CANCEL</button>
        {session.sourceUser ? <button type="button" className="zirra-edit-header__button" onClick={onSaveAsNew}>SAVE AS NEW</button> : null}
        <button type="button" className="zirra-edit-header__button zirra-edit-header__save" onClick={onSave}>SAVE CHANGES</button>
      </div>
    </div>
  );
}

// Pressing a row sounds its pitch until the button is released, wherever that happens.
const holdAudition = (start, stop) => (e) => {
  if (e.button !== 0 || e.target.closest?.('.zirra-pitch-row__delete')) return;
  start();
  const end = () => {
    window.removeEventListener('pointerup', end, true);
    window.removeEventListener('pointercancel', end, true);
    stop();
  };
  window.addEventListener('pointerup', end, true);
  window.addEventListener('pointercancel', end, true);
};

export function ZirraScaleEditor({ session, ops }) {
  const theme = useTheme();
  const [flash, setFlash] = useState(false);
  useEffect(() => {
    if (!flash) return undefined;
    const t = setTimeout(() => setFlash(false), QUANTIZED_FLASH_MS);
    return () => clearTimeout(t);
  }, [flash]);
  const n = session.pitches.length;
  const rows = [];
  for (let k = 0; k < n; ++k) {
    const selected = session.selectedDegree === k;
    rows.push(
      <div key={session.pitchIds[k]} className={'zirra-pitch-row' + (selected ? ' zirra-pitch-row--selected' : '')}
        style={{ '--zirra-pitch-accent': theme.accent(k).hex }} onClick={() => { if (k > 0) ops.selectDegree(k); }}
        onPointerDown={k > 0 ? holdAudition(() => { ops.selectDegree(k); ops.auditionDegree(k); }, () => ops.auditionDegree(-1)) : undefined}>
        <span className="zirra-pitch-row__index">{k + 1}</span>
        {k === 0
          ? <span className="zirra-pitch-row__value">0</span>
          : <EditValueInput label={'Pitch ' + (k + 1) + ' in cents'} value={session.pitches[k]}
            onFocus={() => { ops.transaction('Edit pitch'); ops.selectDegree(k); }}
            onCommit={(v) => ops.editPitch(k, v)} onScrub={(v) => { ops.editPitch(k, v); ops.auditionDegree(k); }}
            onScrubEnd={() => ops.auditionDegree(-1)} />}
        <span className="zirra-pitch-row__unit">¢</span>
        {k > 0 ? <button type="button" className="zirra-pitch-row__delete" aria-label={'Delete pitch ' + (k + 1)}
          onClick={(e) => { e.stopPropagation(); ops.deletePitch(k); }}>×</button> : <span className="zirra-pitch-row__delete" />}
      </div>,
    );
    if (session.showBlackKeys && isPlayableGap(k, n)) {
      const bk = blackKeyPitch(session.pitches, session.span, session.blends, k);
      rows.push(
        <div key={session.pitchIds[k] + '-b'} className={'zirra-pitch-row zirra-pitch-row--black' + (session.selectedBlend === k ? ' zirra-pitch-row--selected' : '')}
          style={{ '--zirra-pitch-accent': theme.accent(k + 1).hex }} onClick={() => ops.selectBlend(k)}
          onPointerDown={holdAudition(() => { ops.selectBlend(k); ops.auditionBlend(k); }, () => ops.auditionDegree(-1))}>
          <span className="zirra-pitch-row__index">♯</span>
          <EditValueInput label={'Black key after pitch ' + (k + 1) + ' in cents'} value={bk}
            onFocus={() => { ops.transaction('Edit black key'); ops.selectBlend(k); }}
            onCommit={(v) => ops.editBlackKey(k, v)} onScrub={(v) => { ops.editBlackKey(k, v); ops.auditionBlend(k); }}
            onScrubEnd={() => ops.auditionDegree(-1)} />
          <span className="zirra-pitch-row__unit">¢</span>
          <span className="zirra-pitch-row__delete" />
        </div>,
      );
    }
  }
  return (
    <div className="zirra-scale-editor">
      <div className="zirra-scale-editor__pitches">
        <div className="zirra-scale-editor__list">{rows}</div>
        <div className="zirra-scale-editor__list-buttons">
          <button type="button" className="zirra-tool-button" disabled={n >= MAX_PITCHES} onClick={ops.addPitchButton}>ADD PITCH</button>
          <button type="button" className="zirra-tool-button" onClick={() => ops.setShowBlackKeys(!session.showBlackKeys)}>
            {session.showBlackKeys ? 'HIDE BLACK KEYS' : 'EDIT BLACK KEYS'}</button>
        </div>
      </div>
      <div className="zirra-scale-tools__fields">
        <label className="zirra-field">
          <span className="zirra-field__label">NAME</span>
          <input className="zirra-field__input" value={session.name} maxLength={100} aria-label="Scale name"
            onFocus={() => ops.transaction('Rename scale')} onChange={(e) => ops.rename(e.target.value.slice(0, 100))} />
        </label>
        <label className="zirra-field zirra-field--wide">
          <span className="zirra-field__label">DESCRIPTION</span>
          <input className="zirra-field__input" value={session.description} maxLength={500} placeholder="Optional" aria-label="Scale description"
            onFocus={() => ops.transaction('Edit description')} onChange={(e) => ops.describe(e.target.value.slice(0, 500))} />
        </label>
        <label className="zirra-field">
          <span className="zirra-field__label">{'ROTATE · ' + session.rotation}</span>
          <input type="range" className="zirra-field__range" min={0} max={Math.max(0, n - 1)} step={1} value={session.rotation}
            disabled={n < 2} aria-label="Rotate scale"
            onPointerDown={() => ops.transaction('Rotate scale')} onKeyDown={() => ops.transaction('Rotate scale')}
            onChange={(e) => ops.rotate(Number(e.target.value))} />
        </label>
        <label className="zirra-field">
          <span className="zirra-field__label">QUANTIZE</span>
          <select className="mv-select zirra-field__select" value={session.quantization} aria-label="Quantization"
            onChange={(e) => ops.setQuantization(e.target.value)}>
            {QUANTIZATION_OPTIONS.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
          </select>
        </label>
        <button type="button" className={'zirra-tool-button zirra-quantize-all' + (flash ? ' zirra-quantize-all--activated' : '')}
          disabled={session.quantization === 'free'} onClick={() => { ops.quantizeAll(); setFlash(true); }}>
          {flash ? 'QUANTIZED ✓' : 'QUANTIZE ALL'}</button>
      </div>
    </div>
  );
}

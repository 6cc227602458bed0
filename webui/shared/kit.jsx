// The interface kit every product page is built from: theme context and preference, header bar,
// settings panel and rows, buttons and icons, control strip, favourite slot and edit button.
// Native functions are reached only through the `call` function the page passes in.
import { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react';
import { applyTheme, KIMBIE, resolveInitialThemeDark, suiteTheme, writeLocalFallback } from './theme.js';
import { loadFonts } from './fonts.js';

export { loadFonts };

export const ThemeCtx = createContext({ ...KIMBIE, toggleDark: () => {} });
export const useTheme = () => useContext(ThemeCtx);

const cx = (...names) => names.filter(Boolean).join(' ');

export function useThemePreference(call) {
  const [dark, setDark] = useState(false);
  useEffect(() => {
    let alive = true;
    resolveInitialThemeDark(call).then((d) => { if (alive) setDark(d); }, () => {});
    return () => { alive = false; };
  }, [call]);
  useEffect(() => { applyTheme(suiteTheme(dark)); }, [dark]);
  const toggleDark = useCallback(() => {
    setDark((d) => {
      const next = !d;
      writeLocalFallback(next);
      try {
        const p = call('setThemePreference', next);
        if (p && p.catch) p.catch(() => {});
      } catch { /* answered nothing */ }
      return next;
    });
  }, [call]);
  return { ...suiteTheme(dark), toggleDark };
}

// A tap is a press and a release on the element (or within `slop` pixels around it, where its hit
// area reaches further); Enter and Space act too.
export function useTap(handler, slop = 0) {
  const pointer = useRef(null);
  // The time of a tap already acted on at its release: the click the browser may send after it
  // is the same tap. A click with no tap before it (a script, assistive technology) acts alone.
  const tapped = useRef(-Infinity);
  return {
    onPointerDown: (e) => { if (handler) pointer.current = e.pointerId; },
    onPointerUp: (e) => {
      if (!handler || pointer.current !== e.pointerId) return;
      pointer.current = null;
      const r = e.currentTarget.getBoundingClientRect();
      if (e.clientX >= r.left - slop && e.clientX <= r.right + slop && e.clientY >= r.top - slop && e.clientY <= r.bottom + slop) {
        tapped.current = e.timeStamp;
        handler(e);
      }
    },
    onPointerCancel: () => { pointer.current = null; },
    onClick: (e) => {
      if (!handler || pointer.current !== null) return;
      if (e.timeStamp - tapped.current < 1000) { tapped.current = -Infinity; return; }
      handler(e);
    },
    onKeyDown: (e) => {
      if (handler && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); tapped.current = e.timeStamp; handler(e); }
    },
  };
}

// The "×" of the settings panel and the dialogs. It acts on the release of a whole tap: a touch
// held a little long (a busy phone) is no click to the browser, and would leave it open. Its hit
// area reaches 12 px beyond it on every side (".mv-close::after").
export function CloseButton({ label, onClose }) {
  const tap = useTap(onClose, 12);
  return <button type="button" className="mv-close" aria-label={label} {...tap}>×</button>;
}

export function hoverOpacity(on, off) {
  return {
    onPointerEnter: (e) => { if (e.pointerType === 'mouse') e.currentTarget.style.opacity = String(on); },
    onPointerLeave: (e) => { if (e.pointerType === 'mouse') e.currentTarget.style.opacity = String(off); },
  };
}

export function toneClass(tone) {
  if (tone === 'warning') return 'mv-tone--warning';
  if (tone === 'danger') return 'mv-tone--danger';
  return undefined;
}

// Icons -----------------------------------------------------------------------------------------

export function SettingsIcon({ size = 14 }) {
  return (
    <svg width={size} height={size} viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true">
      <line x1="1" y1="3.5" x2="13" y2="3.5" /><line x1="1" y1="7" x2="13" y2="7" /><line x1="1" y1="10.5" x2="13" y2="10.5" />
      <circle cx="4.5" cy="3.5" r="1.5" fill="var(--mv-ground)" /><circle cx="9" cy="7" r="1.5" fill="var(--mv-ground)" /><circle cx="6" cy="10.5" r="1.5" fill="var(--mv-ground)" />
    </svg>
  );
}

export function PairIcon({ size = 14 }) {
  return (
    <svg width={size} height={size} viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true">
      <rect x="3.5" y="0.5" width="7" height="13" rx="1.2" />
      <path d="M5.3 6.2 Q7 4.6 8.7 6.2" /><circle cx="7" cy="8.6" r="0.7" fill="currentColor" stroke="none" />
    </svg>
  );
}

export function starPoints(size) {
  const outer = size / 2, inner = outer * 0.42, c = size / 2;
  const points = [];
  for (let i = 0; i < 10; ++i) {
    const r = i % 2 === 0 ? outer : inner;
    const a = (i * 36 - 90) * (Math.PI / 180);
    points.push((c + r * Math.cos(a)).toFixed(3) + ',' + (c + r * Math.sin(a)).toFixed(3));
  }
  return points.join(' ');
}

export function StarIcon({ size = 12, filled = false }) {
  return (
    <svg width={size} height={size} viewBox={'0 0 ' + size + ' ' + size} aria-hidden="true">
      <polygon points={starPoints(size)} fill={filled ? 'currentColor' : 'none'} stroke="currentColor" strokeWidth="0.8" strokeLinejoin="round" />
    </svg>
  );
}

function PencilIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 13 13" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true">
      <path d="M2 11 L2.6 8.4 L9 2 L11 4 L4.6 10.4 Z" /><line x1="7.8" y1="3.2" x2="9.8" y2="5.2" />
    </svg>
  );
}

// Buttons ---------------------------------------------------------------------------------------

export function Btn({ label, onClick, variant = 'outline', small = false, disabled = false, className, ...rest }) {
  return (
    <button type="button" className={cx('mv-btn', 'mv-btn--' + variant, small && 'mv-btn--small', className)}
      disabled={disabled} onClick={disabled ? undefined : onClick} {...rest}>
      {label}
    </button>
  );
}

export function ButtonRow({ children }) {
  return <div className="mv-button-row">{children}</div>;
}

export function HeaderIconBtn({ children, onClick, active = false, title }) {
  const tap = useTap(onClick);
  return (
    <button type="button" className={cx('mv-icon-btn', active && 'mv-icon-btn--active')} title={title} aria-label={title}
      aria-pressed={active || undefined} {...tap}>
      {children}
    </button>
  );
}

export function DarkToggleBtn() {
  const theme = useTheme();
  const title = theme.dark ? 'Switch to light mode' : 'Switch to dark mode';
  // Left half filled while dark, right half while light.
  const half = theme.dark ? 'M5.5 1 A4.5 4.5 0 0 0 5.5 10 Z' : 'M5.5 1 A4.5 4.5 0 0 1 5.5 10 Z';
  return (
    <HeaderIconBtn onClick={theme.toggleDark} title={title}>
      <svg width="11" height="11" viewBox="0 0 11 11" aria-hidden="true" className="mv-dark-toggle" data-dark={theme.dark ? 'true' : 'false'}>
        <circle cx="5.5" cy="5.5" r="4.5" fill="none" stroke="currentColor" strokeWidth="1" />
        <path d={half} fill="currentColor" />
      </svg>
    </HeaderIconBtn>
  );
}

// Header and strip ------------------------------------------------------------------------------

export function HeaderBar({ name, secondary, status, onPair, settingsOpen = false, onToggleSettings, extraIcons, brand = 'MARVANE' }) {
  return (
    <header className={cx('mv-header', settingsOpen && 'mv-header--settings-open')}>
      <div className="mv-header__left">
        <span className="mv-header__name">{name}</span>
        {secondary !== undefined && secondary !== null && <><span className="mv-header__slash">/</span><span className="mv-header__secondary">{secondary}</span></>}
      </div>
      <div className="mv-header__right">
        {status !== undefined && status !== null && status !== '' && (
          <span className={cx('mv-header__status', status?.type === DisplayStatus && 'mv-header__status--display')}>{status}</span>)}
        <span className="mv-header__divider" />
        <span className="mv-header__brand">{brand}</span>
        <span className="mv-header__divider mv-header__divider--faint" />
        <div className="mv-header__buttons">
          <HeaderIconBtn onClick={onPair} title="Pair touch device"><PairIcon size={13} /></HeaderIconBtn>
          <DarkToggleBtn />
          {extraIcons}
          <HeaderIconBtn onClick={onToggleSettings} active={settingsOpen} title="Settings"><SettingsIcon size={13} /></HeaderIconBtn>
        </div>
      </div>
    </header>
  );
}

export function DisplayStatus({ children }) {
  return <span className="mv-display-status">{children}</span>;
}

export function ControlStrip({ children }) {
  const items = (Array.isArray(children) ? children : [children]).flat().filter((c) => c !== null && c !== undefined && c !== false);
  return (
    <div className="mv-strip">
      {items.map((c, i) => (
        <div className="mv-strip__slot" key={i}>{i > 0 && <span className="mv-strip__divider" />}{c}</div>
      ))}
    </div>
  );
}

export function ControlCell({ label, children, onClick, title }) {
  const tap = useTap(onClick);
  return (
    <div className={cx('mv-cell', onClick && 'mv-cell--clickable')} title={title} {...(onClick ? { ...tap, role: 'button', tabIndex: 0 } : {})}>
      <div className="mv-cell__title">{label}</div>
      <div className="mv-cell__body">{children}</div>
    </div>
  );
}

export function FavouriteBox({ name, active = false, onRecall, onRemove, onAdd, touch = false }) {
  const filled = typeof name === 'string' && name !== '';
  const addable = !filled && !!onAdd;
  const tap = useTap(filled ? onRecall : addable ? onAdd : undefined);
  return (
    <div className={cx('mv-fav', filled && 'mv-fav--filled', active && 'mv-fav--active', touch && 'mv-fav--touch', addable && 'mv-fav--addable')}
      role="button" tabIndex={0} {...tap}>
      <div className="mv-fav__title">{filled ? 'Saved' : <StarIcon size={11} />}</div>
      <div className="mv-fav__name">{filled ? name : 'EMPTY'}</div>
      {filled && onRemove && (
        <button type="button" className="mv-fav__remove" title="Remove this favourite" aria-label="Remove this favourite"
          onPointerDown={(e) => e.stopPropagation()} onPointerUp={(e) => e.stopPropagation()}
          onKeyDown={(e) => e.stopPropagation()} onClick={(e) => { e.stopPropagation(); onRemove(); }}>×</button>
      )}
      {active && <span className="mv-fav__rule" />}
    </div>
  );
}

export function EditButton({ active = false, onClick }) {
  const tap = useTap(onClick);
  return (
    <button type="button" className={cx('mv-edit-btn', active && 'mv-edit-btn--active')} aria-label="Edit scale" aria-pressed={!!active} {...tap}>
      <PencilIcon />
    </button>
  );
}

// Settings rows ---------------------------------------------------------------------------------

export function SettingsDescription({ children, tone }) {
  if (children === undefined || children === null || children === '') return null;
  return <div className={cx('mv-row__desc', toneClass(tone))}>{children}</div>;
}

export function SettingsSection({ label, children }) {
  return (
    <section className="mv-section">
      <h2 className="mv-section__title">{label}</h2>
      {children}
    </section>
  );
}

export function SettingsDivider() {
  return <div className="mv-divider" />;
}

export function InfoRow({ label, value, serif = false, onOpen }) {
  return (
    <div className="mv-row mv-row--info">
      <span className="mv-row__info-label">{label}</span>
      {onOpen
        ? <button type="button" className={cx('mv-row__info-value', 'mv-row__info-link', serif && 'mv-serif')} onClick={onOpen}>{value} ↗</button>
        : <span className={cx('mv-row__info-value', serif && 'mv-serif')}>{value}</span>}
    </div>
  );
}

export function CheckboxRow({ label, checked = false, onChange, description, disabled = false, tone }) {
  const act = () => { if (!disabled && onChange) onChange(!checked); };
  return (
    <div className={cx('mv-row', 'mv-row--check', disabled && 'mv-row--disabled')} role="checkbox" aria-checked={!!checked}
      aria-disabled={disabled || undefined} tabIndex={disabled ? -1 : 0} onClick={act}
      onKeyDown={(e) => { if (e.key === ' ' || e.key === 'Enter') { e.preventDefault(); act(); } }}>
      <div className="mv-row__check-line">
        <span className={cx('mv-check', checked && 'mv-check--on')}>
          {checked && <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true"><path d="M2.5 6.2 L5 8.6 L9.6 3.4" fill="none" stroke="var(--mv-ground)" strokeWidth="1.5" /></svg>}
        </span>
        <span className="mv-row__label">{label}</span>
      </div>
      <SettingsDescription tone={tone}>{description}</SettingsDescription>
    </div>
  );
}

export const sliderFraction = (value, min, max) => (max === min ? 0 : Math.min(1, Math.max(0, (value - min) / (max - min))));

export function sliderValueAt(f, min, max, step = 1) {
  const raw = min + Math.min(1, Math.max(0, f)) * (max - min);
  const snapped = step > 0 ? min + Math.round((raw - min) / step) * step : raw;
  return Math.min(max, Math.max(min, Number(snapped.toFixed(10))));
}

export function formatSliderValue(value, step = 1, unit, format) {
  const text = format ? format(value) : step < 1 ? Number(value).toFixed(1) : String(Math.round(value));
  return unit ? text + ' ' + unit : text;
}

export function SliderRow({ label, value, min, max, step = 1, onChange, unit, format, description, disabled = false, tone, onBegin, onEnd }) {
  const track = useRef(null);
  const dragging = useRef(null);
  const fromPointer = (e) => {
    const r = track.current.getBoundingClientRect();
    const f = r.width > 0 ? (e.clientX - r.left) / r.width : 0;
    onChange?.(sliderValueAt(f, min, max, step));
  };
  const clampStep = (v) => Math.min(max, Math.max(min, v));
  const onKeyDown = (e) => {
    if (disabled) return;
    let next;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowDown') next = clampStep(value - step);
    else if (e.key === 'ArrowRight' || e.key === 'ArrowUp') next = clampStep(value + step);
    else if (e.key === 'Home') next = min;
    else if (e.key === 'End') next = max;
    else return;
    e.preventDefault();
    onBegin?.();
    onChange?.(next);
    onEnd?.();
  };
  const fill = sliderFraction(value, min, max) * 100;
  return (
    <div className={cx('mv-row', 'mv-row--slider', disabled && 'mv-row--disabled')}>
      <div className="mv-row__head">
        <span className="mv-row__label">{label}</span>
        <span className="mv-row__value">{formatSliderValue(value, step, unit, format)}</span>
      </div>
      <div ref={track} className="mv-slider" role="slider" aria-label={label} aria-valuemin={min} aria-valuemax={max} aria-valuenow={value}
        tabIndex={disabled ? -1 : 0} style={{ '--mv-slider-fill': fill + '%' }} onKeyDown={onKeyDown}
        onPointerDown={(e) => {
          if (disabled) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          dragging.current = e.pointerId;
          onBegin?.();
          fromPointer(e);
        }}
        onPointerMove={(e) => { if (dragging.current === e.pointerId && e.buttons) fromPointer(e); }}
        onPointerUp={(e) => { if (dragging.current === e.pointerId) { dragging.current = null; onEnd?.(); } }}
        onPointerCancel={(e) => { if (dragging.current === e.pointerId) { dragging.current = null; onEnd?.(); } }}>
        <span className="mv-slider__line" /><span className="mv-slider__fill" /><span className="mv-slider__thumb" />
      </div>
      <SettingsDescription tone={tone}>{description}</SettingsDescription>
    </div>
  );
}

export function SelectRow({ label, value, options = [], onChange, description, disabled = false, tone, onBegin, onEnd }) {
  const items = options.map((o) => (typeof o === 'object' && o !== null ? o : { value: o, label: String(o) }));
  return (
    <div className={cx('mv-row', 'mv-row--select', disabled && 'mv-row--disabled')}>
      <div className="mv-row__head">
        <span className="mv-row__label">{label}</span>
        <select className="mv-select" value={String(value)} disabled={disabled} aria-label={label}
          onPointerDown={() => onBegin?.()} onBlur={() => onEnd?.()}
          onChange={(e) => { const hit = items.find((o) => String(o.value) === e.target.value); onChange?.(hit ? hit.value : e.target.value); }}>
          {items.map((o) => <option key={String(o.value)} value={String(o.value)}>{o.label}</option>)}
        </select>
      </div>
      <SettingsDescription tone={tone}>{description}</SettingsDescription>
    </div>
  );
}

export function SettingsTextRow({ label, children, tone }) {
  return (
    <div className="mv-row mv-row--text">
      <span className="mv-row__label">{label}</span>
      <SettingsDescription tone={tone}>{children}</SettingsDescription>
    </div>
  );
}

export function SettingsControlRow({ label, children, description }) {
  return (
    <div className="mv-row mv-row--control">
      <span className="mv-row__label">{label}</span>
      <div className="mv-row__control">{children}</div>
      <SettingsDescription>{description}</SettingsDescription>
    </div>
  );
}

export function FileActionRow({ label, accept, chooseLabel = 'CHOOSE FILE', onChoose, actionLabel, onAction, description, error }) {
  const input = useRef(null);
  return (
    <div className="mv-row mv-row--file">
      <span className="mv-row__label">{label}</span>
      <input ref={input} type="file" accept={accept} hidden
        onChange={(e) => { const f = e.target.files && e.target.files[0]; if (f) onChoose?.(f); e.target.value = ''; }} />
      <ButtonRow>
        {actionLabel && <Btn label={actionLabel} variant="ghost" onClick={onAction} />}
        <Btn label={chooseLabel} variant="outline" onClick={() => input.current?.click()} />
      </ButtonRow>
      {error ? <div className="mv-row__desc mv-tone--warning mv-row__error">{String(error)}</div> : null}
      <SettingsDescription>{description}</SettingsDescription>
    </div>
  );
}

export function RecordInstanceRow({ pluginName, port, checked = false, onChange }) {
  if (port && port.supported === false) {
    return (
      <SettingsTextRow label="Recording">
        {'Record ' + pluginName + "'s MIDI output from another MIDI track. In REAPER, set this track's record mode to \u201cRecord: output (MIDI)\u201d."}
      </SettingsTextRow>
    );
  }
  const description = (
    <>
      {"Enable this to record directly to the DAW. Set your track's MIDI input to this specific instance of "}{pluginName}
      {port && port.open ? <>{' ('}<b>{port.name}</b>{')'}</> : null}
      {'. Only enable it on the instance you are recording. A MIDI port is process-wide, so it can trigger MIDI on any track set to record from \u201call inputs\u201d.'}
    </>
  );
  return <CheckboxRow label="Record this instance" checked={checked} onChange={onChange} description={description} />;
}

export function updateButtonText(state) {
  if (!state) return 'CHECK FOR UPDATES';
  if (state.checking) return 'CHECKING…';
  if (state.checked && !state.updateAvailable && state.notice) return 'TRY AGAIN';
  if (state.checked && state.updateAvailable) return 'CHECK AGAIN';
  if (state.checked) return 'UP TO DATE ✓';
  return 'CHECK FOR UPDATES';
}

export function UpdateCheckRow({ state, onCheck, onUpdate }) {
  return (
    <div className="mv-row mv-row--update">
      <div className="mv-row__head">
        <span className="mv-row__label">UPDATES</span>
        <Btn label={updateButtonText(state)} variant="outline" small disabled={!!state?.checking} onClick={onCheck} />
      </div>
      {state?.checked && state.updateAvailable && (
        <div className="mv-update-box" role="status">
          <span>{'Your version is out of date — ' + String(state.latestVersion ?? '') + ' is available. Click to update.'}</span>
          <Btn label="UPDATE ↗" variant="solid" small onClick={onUpdate} />
        </div>
      )}
      {state?.checked && !state.updateAvailable && state.notice && <div className="mv-update-notice" role="status">{String(state.notice)}</div>}
    </div>
  );
}

export function useUpdateCheck(call) {
  const [state, setState] = useState(undefined);
  const alive = useRef(true);
  useEffect(() => { alive.current = true; return () => { alive.current = false; }; }, []);
  const refresh = useCallback(async () => {
    try { const s = await call('getUpdateStatus'); if (alive.current && s !== undefined) setState(s); } catch { /* ignored */ }
  }, [call]);
  const check = useCallback(async () => {
    try { const s = await call('checkForUpdate'); if (alive.current && s !== undefined) setState(s); } catch (e) { console.error('[update] check failed', e); }
  }, [call]);
  const openDownload = useCallback(() => call('openDownload'), [call]);
  return { state, refresh, check, openDownload };
}

// Settings panel --------------------------------------------------------------------------------

// The settings footer of every instrument: all of them send MPE.
export const MPE_FOOTER = 'This MIDI plugin outputs MPE. That means per-note pitchbends (and per-note timbre/pressure in FENOX). It is recommended to connect to a synth that has MPE enabled and its pitchbend range set to 48 semitones.';

export function SettingsOverlay({ pluginName, version, open, onOpenChange, onPanic, onSuspend, children, updateCheck, onOpenSupport,
  footer, topOffset = 44, supportLabel = 'Marvane support' }) {
  const panel = useRef(null);
  const [released, setReleased] = useState(false);
  const suspend = useRef(onSuspend);
  suspend.current = onSuspend;
  useEffect(() => { loadFonts(); }, []);
  useEffect(() => {
    if (!open) return undefined;
    panel.current?.focus({ preventScroll: true });
    suspend.current?.(true);
    const onKey = (e) => { if (e.key === 'Escape') onOpenChange?.(false); };
    window.addEventListener('keydown', onKey);
    return () => { window.removeEventListener('keydown', onKey); suspend.current?.(false); };
  }, [open, onOpenChange]);
  useEffect(() => {
    if (!released) return undefined;
    const t = setTimeout(() => setReleased(false), 1200);
    return () => clearTimeout(t);
  }, [released]);
  const panic = async () => {
    try { await onPanic?.(); } catch { /* the button still tells it was pressed */ }
    setReleased(true);
  };
  return (
    <div ref={panel} className={cx('mv-settings', open && 'mv-settings--open')} role="dialog" aria-modal="true" aria-hidden={!open}
      aria-label={pluginName + ' settings'} tabIndex={-1} style={{ '--mv-overlay-top': topOffset + 'px' }}>
      <div className="mv-settings__scroll" data-mv-settings-scroll="">
        <div className="mv-settings__column">
          <div className="mv-settings__header">
            <SettingsIcon size={12} />
            <span className="mv-settings__title">{'SETTINGS · ' + pluginName}</span>
            <CloseButton label="Close settings" onClose={() => onOpenChange?.(false)} />
          </div>
          {children ? <SettingsSection label="Settings">{children}</SettingsSection> : null}
          <SettingsControlRow label="Release stuck notes">
            <Btn label={released ? 'RELEASED ✓' : 'ALL NOTES OFF'} variant="danger" className={released ? 'mv-btn--released' : undefined} onClick={panic} />
          </SettingsControlRow>
          <div className="mv-settings__about">
            <SettingsDivider />
            <SettingsSection label="About">
              <InfoRow label="VERSION" value={version || '—'} />
              <InfoRow label="SUPPORT" value={supportLabel} onOpen={onOpenSupport} />
              {updateCheck ? <UpdateCheckRow state={updateCheck.state} onCheck={updateCheck.check} onUpdate={updateCheck.openDownload} /> : null}
            </SettingsSection>
          </div>
          {footer ? <><SettingsDivider /><div className="mv-settings__footer">{footer}</div></> : null}
        </div>
      </div>
    </div>
  );
}

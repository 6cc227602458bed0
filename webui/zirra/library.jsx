// The scale library: a searchable, grouped list of every scale with a glyph, a preview and, on
// user scales, a menu to edit, export or delete. Names and descriptions are shown as text.
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { ListModal, useTheme } from '../shared/index.js';
import { groupScales } from './scales.js';

const PREVIEW_STEP_MS = 105;
const PREVIEW_TAIL_MS = 650;
const MENU_W = 160, MENU_H = 132;

export function ScaleGlyph({ pitches = [], span = 1200, colour }) {
  const n = pitches.length;
  const points = pitches.map((p) => {
    const a = (-90 + ((((p % span) + span) % span) / span) * 360) * (Math.PI / 180);
    return (18 + 14 * Math.cos(a)).toFixed(2) + ',' + (18 + 14 * Math.sin(a)).toFixed(2);
  }).join(' ');
  return (
    <svg className="zirra-scale-glyph" width="36" height="36" viewBox="0 0 36 36" aria-hidden="true">
      <circle cx="18" cy="18" r="14" fill="none" stroke="currentColor" strokeOpacity="0.18" />
      {n >= 2 ? <polygon points={points} fill={colour} fillOpacity="0.22" stroke={colour} strokeWidth="1.2" /> : null}
    </svg>
  );
}

export function ScaleLibrary({ open, onClose, entries, current, paired, onChoose, onPreviewDegree, onEdit, onExport, onDelete }) {
  const theme = useTheme();
  const [query, setQuery] = useState('');
  const [playing, setPlaying] = useState(-1);
  const [menu, setMenu] = useState(null);
  const timers = useRef([]);
  const search = useRef(null);
  const cancelPreview = () => { for (const t of timers.current) clearTimeout(t); timers.current = []; setPlaying(-1); };
  useEffect(() => {
    if (open) { setQuery(''); setTimeout(() => search.current?.focus(), 0); }
    else { cancelPreview(); setMenu(null); }
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => cancelPreview(), []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!menu) return undefined;
    const close = (e) => { if (e.type === 'keydown' ? e.key === 'Escape' : !e.target.closest?.('.zirra-scale-context-menu')) setMenu(null); };
    window.addEventListener('pointerdown', close, true);
    window.addEventListener('keydown', close, true);
    return () => { window.removeEventListener('pointerdown', close, true); window.removeEventListener('keydown', close, true); };
  }, [menu]);
  const groups = useMemo(() => groupScales(entries, query), [entries, query]);

  const preview = (e) => {
    cancelPreview();
    setPlaying(e.index);
    const n = Math.max(0, Math.trunc(e.degrees) || 0);
    for (let k = 0; k < n; ++k) timers.current.push(setTimeout(() => onPreviewDegree(e.index, k), k * PREVIEW_STEP_MS));
    timers.current.push(setTimeout(() => setPlaying(-1), n * PREVIEW_STEP_MS + PREVIEW_TAIL_MS));
  };
  const openMenu = (ev, e) => {
    ev.preventDefault();
    const x = Math.max(0, Math.min(ev.clientX, window.innerWidth - MENU_W));
    const y = Math.max(0, Math.min(ev.clientY, window.innerHeight - MENU_H));
    setMenu({ x, y, entry: e });
  };

  return (
    <ListModal open={open} onClose={onClose} title="SCALE LIBRARY" label="Choose a tuning">
      <div className="zirra-scale-picker">
        <div className="zirra-scale-picker__heading">Choose a tuning</div>
        <input ref={search} className="zirra-scale-picker__search" type="search" placeholder="Search scales" aria-label="Search scales"
          value={query} onChange={(e) => setQuery(e.target.value)} />
        {groups.length === 0 ? <div className="mv-list__empty">No scales match that search.</div> : null}
        {groups.map((g) => (
          <section key={g.label} className="zirra-scale-group" style={{ '--zirra-scale-colour': theme.accent(g.colour).hex }}>
            <div className="zirra-scale-group__label">{g.label}</div>
            <div className="zirra-scale-group__grid">
              {g.entries.map((e) => (
                <div key={e.index} className={'zirra-scale-row' + (e.index === current ? ' zirra-scale-row--current' : '')}
                  role="button" tabIndex={0} data-index={e.index}
                  onClick={(ev) => { if (ev.ctrlKey && e.user) { openMenu(ev, e); return; } onChoose(e.index); }}
                  onKeyDown={(ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); onChoose(e.index); } }}
                  onContextMenu={(ev) => { if (e.user) openMenu(ev, e); }}>
                  <ScaleGlyph pitches={e.pitches} span={e.span} colour={theme.accent(g.colour).hex} />
                  <div className="zirra-scale-row__text">
                    <div className="zirra-scale-row__name">{String(e.name)}</div>
                    <div className="zirra-scale-row__detail">{e.degrees + ' notes' + (e.index === current ? ' · playing' : '')}</div>
                    <div className="zirra-scale-row__desc">{String(e.description ?? '')}</div>
                  </div>
                  {!paired ? (
                    <button type="button" className={'zirra-scale-row__preview' + (playing === e.index ? ' zirra-scale-row__preview--playing' : '')}
                      aria-label={'Preview ' + e.name} onClick={(ev) => { ev.stopPropagation(); preview(e); }}>
                      <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M2.5 1.5 L8.5 5 L2.5 8.5 Z" fill="currentColor" /></svg>
                    </button>
                  ) : null}
                </div>
              ))}
            </div>
          </section>
        ))}
      </div>
      {menu ? createPortal(
        <div className="zirra-scale-context-menu" role="menu" aria-label={'Actions for ' + menu.entry.name} style={{ left: menu.x, top: menu.y }}>
          {!paired ? <button type="button" role="menuitem" onClick={() => { setMenu(null); onEdit(menu.entry.index); }}>EDIT</button> : null}
          <button type="button" role="menuitem" onClick={() => { setMenu(null); onExport(menu.entry.index); }}>EXPORT</button>
          <button type="button" role="menuitem" onClick={() => { setMenu(null); onDelete(menu.entry.index); }}>DELETE</button>
        </div>, document.getElementById('overlay') || document.body,
      ) : null}
    </ListModal>
  );
}

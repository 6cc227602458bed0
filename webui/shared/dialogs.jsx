// The pair dialog with its QR code, the instance list, the list dialog, and the octave range
// control with its drag hook.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import qrcode from 'qrcode-generator';
import { CloseButton, PairIcon } from './kit.jsx';
import { disconnectPairing, discoverInstances } from './pairing.js';
import { clampPercent, percentAfterClick, percentDragValue } from './percent.js';

const cx = (...names) => names.filter(Boolean).join(' ');

export const NO_PAIRING = Object.freeze({ listening: false, port: 0, addresses: Object.freeze([]), urls: Object.freeze([]) });

export function toPairingInfo(answer) {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return NO_PAIRING;
  const port = typeof answer.port === 'number' ? answer.port : 0;
  const text = (a) => typeof a === 'string' && a !== '';
  const addresses = Array.isArray(answer.addresses) ? answer.addresses : [];
  // The instance gives each address's full url, with the pairing key a phone must present;
  // an address without one gets the plain url (a phone then cannot pair, but sees where to go).
  const urls = Array.isArray(answer.urls) ? answer.urls : [];
  const kept = addresses.map((a, i) => [a, urls[i]]).filter(([a]) => text(a));
  return {
    listening: answer.listening === true && port > 0,
    port,
    addresses: kept.map(([a]) => a),
    urls: kept.map(([a, u]) => (text(u) ? u : pairingUrl(a, port))),
  };
}

export const pairingUrl = (address, port) => 'http://' + address + ':' + port + '/';

const noAnswer = async () => undefined;

export function usePairingInfo(call = noAnswer, open) {
  const [info, setInfo] = useState(NO_PAIRING);
  useEffect(() => {
    if (!open) return undefined;
    let alive = true;
    Promise.resolve().then(() => call('pairingInfo')).then((a) => { if (alive) setInfo(toPairingInfo(a)); }, () => { if (alive) setInfo(NO_PAIRING); });
    return () => { alive = false; };
  }, [call, open]);
  return info;
}

export function qrModules(text) {
  const qr = qrcode(0, 'M');
  qr.addData(text);
  qr.make();
  const n = qr.getModuleCount();
  const rows = [];
  for (let r = 0; r < n; ++r) {
    const row = [];
    for (let c = 0; c < n; ++c) row.push(qr.isDark(r, c));
    rows.push(row);
  }
  return rows;
}

export function Qr({ text, size }) {
  const modules = qrModules(text);
  const n = modules.length;
  const cells = [];
  modules.forEach((row, r) => row.forEach((dark, c) => { if (dark) cells.push('M' + (c + 4) + ' ' + (r + 4) + 'h1v1h-1z'); }));
  return (
    <svg className="mv-qr" width={size} height={size} viewBox={'0 0 ' + (n + 8) + ' ' + (n + 8)} shapeRendering="crispEdges" role="img" aria-label={'QR code for ' + text}>
      <rect x="0" y="0" width={n + 8} height={n + 8} fill="#ffffff" />
      <path d={cells.join('')} fill="#000000" />
    </svg>
  );
}

export function Step({ n, text }) {
  return (
    <div className="mv-step"><span className="mv-step__n">{n}</span><span className="mv-step__text">{text}</span></div>
  );
}

export function NoCode({ size, lines = [] }) {
  return (
    <div className="mv-nocode" style={{ width: size, height: size }}>
      {lines.map((l, i) => <div key={i} className={i === 0 ? 'mv-nocode__title' : 'mv-nocode__line'}>{l}</div>)}
    </div>
  );
}

// Whether a dialog is open over the page: a surface ends its touches when one opens.
let openDialogs = 0;
const dialogListeners = new Set();

function tellDialogs() {
  const open = openDialogs > 0;
  for (const fn of [...dialogListeners]) {
    try { fn(open); } catch (e) { console.error('[dialog] listener failed: ' + (e && e.message ? e.message : e)); }
  }
}

export function dialogOpen() { return openDialogs > 0; }

// The listener hears `true` when a dialog opens and `false` when the last one closes; returns
// the unsubscribe function.
export function onDialogChange(fn) {
  dialogListeners.add(fn);
  return () => { dialogListeners.delete(fn); };
}

function useOpenDialog(open) {
  useLayoutEffect(() => {
    if (!open) return undefined;
    if (++openDialogs === 1) tellDialogs();
    return () => { if (--openDialogs === 0) tellDialogs(); };
  }, [open]);
}

function Modal({ open, onClose, label, width, className, children }) {
  useOpenDialog(open);
  // Only a press that began on the scrim closes the dialog: a tap that opens it on its pointer
  // up (the header buttons) is followed by the browser's click at the same place, which now
  // lands on the scrim.
  const pressed = useRef(false);
  return (
    <>
      <div className={cx('mv-scrim', open && 'mv-scrim--open')} aria-hidden="true"
        onPointerDown={() => { pressed.current = open; }}
        onClick={() => { const close = open && pressed.current; pressed.current = false; if (close) onClose?.(); }} />
      <div className="mv-modal-viewport">
        <div className={cx('mv-modal', open && 'mv-modal--open', className)} role="dialog" aria-modal="true" aria-hidden={!open} aria-label={label}
          style={width !== undefined ? { width } : undefined}>
          {children}
        </div>
      </div>
    </>
  );
}

function ModalHeader({ icon, title, onClose }) {
  return (
    <div className="mv-modal__header">
      {icon}
      <span className="mv-modal__title">{title}</span>
      <CloseButton label="Close" onClose={onClose} />
    </div>
  );
}

export function pairingNotice(info) {
  return info.listening
    ? { title: 'NO NETWORK', cause: 'This machine has no LAN address.', remedy: 'Make sure both your devices are connected to the same local network.' }
    : { title: 'NO LISTENER', cause: 'This instance could not open a port.', remedy: 'The most likely reasons are a firewall refusing the bind, or a session already holding every port in the range. Try closing and reopening the plugin and refreshing the browser.' };
}

export function PairModal({ open, onClose, pluginName, call = noAnswer }) {
  const info = usePairingInfo(call, open);
  const [index, setIndex] = useState(0);
  const addressKey = info.addresses.join('\n');
  useEffect(() => { setIndex(0); }, [addressKey]);
  const count = info.addresses.length;
  const address = count > 0 ? info.addresses[Math.min(index, count - 1)] : undefined;
  const url = address !== undefined ? info.urls[Math.min(index, count - 1)] : undefined;
  const notice = url === undefined ? pairingNotice(info) : undefined;
  return (
    <Modal open={open} onClose={onClose} label="Pair device" className="mv-pair">
      <ModalHeader icon={<PairIcon size={12} />} title="PAIR DEVICE" onClose={onClose} />
      <div className="mv-pair__body">
        <div className="mv-pair__name">{pluginName}</div>
        <div className="mv-pair__columns">
          <div className="mv-pair__code">
            {url !== undefined ? <Qr text={url} size={132} /> : <NoCode size={132} lines={[notice.title, notice.cause]} />}
          </div>
          <div className="mv-pair__steps">
            {url !== undefined ? (
              <>
                <Step n={1} text="Connect your device to the same Wi-Fi network" />
                <Step n={2} text="Open the camera and scan this code, or type the address below into a browser" />
                <Step n={3} text="The session pairs automatically" />
              </>
            ) : <div className="mv-pair__remedy">{notice.remedy}</div>}
          </div>
        </div>
        {url !== undefined && (
          <div className="mv-pair__address">
            <div className="mv-pair__address-label">ADDRESS</div>
            <div className="mv-pair__address-text">{url}</div>
            {count > 1 && (
              <>
                <div className="mv-pair__note">{'This machine has ' + count + ' addresses. If the url does not connect, try using another.'}</div>
                <div className="mv-pair__choices">
                  {info.addresses.map((a, i) => (
                    <button type="button" key={a + i} className={cx('mv-pair__choice', a === address && 'mv-pair__choice--on')}
                      aria-pressed={a === address} onClick={() => setIndex(i)}>{a}</button>
                  ))}
                </div>
              </>
            )}
          </div>
        )}
      </div>
    </Modal>
  );
}

export function ListModal({ open, onClose, title, icon, label, children }) {
  return (
    <Modal open={open} onClose={onClose} label={label || title} width="min(340px, calc(100vw - 32px))" className="mv-list">
      <ModalHeader icon={icon} title={title} onClose={onClose} />
      <div className="mv-list__body">{children}</div>
    </Modal>
  );
}

export function ListModalRow({ onClick, current = false, name, detail, description }) {
  return (
    <button type="button" className={cx('mv-list-row', current && 'mv-list-row--current')} onClick={onClick}>
      <span className="mv-list-row__line">
        <span className="mv-list-row__name">{name}</span>
        {detail !== undefined && <span className="mv-list-row__detail">{detail}</span>}
      </span>
      {description !== undefined && <span className="mv-list-row__desc">{description}</span>}
    </button>
  );
}

export const instanceDetail = (i) => (i.current ? 'PLAYING' : i.paired ? 'IN USE' : ':' + i.port);

export function InstancePicker({ open, onClose, navigate, discover = discoverInstances, pollMs = 3000 }) {
  const [instances, setInstances] = useState(undefined);
  useEffect(() => {
    if (!open) return undefined;
    let alive = true;
    const run = () => Promise.resolve().then(() => discover()).then((list) => { if (alive) setInstances(Array.isArray(list) ? list : []); }, () => { if (alive) setInstances([]); });
    run();
    const timer = setInterval(run, pollMs);
    return () => { alive = false; clearInterval(timer); };
  }, [open, discover, pollMs]);
  const choose = (i) => {
    if (i.current) { onClose?.(); return; }
    disconnectPairing();
    if (navigate) navigate(i.url); else window.location.href = i.url;
  };
  return (
    <ListModal open={open} onClose={onClose} title="INSTANCES" icon={<PairIcon size={12} />} label="Choose instance">
      {instances === undefined && <div className="mv-list__empty">Looking…</div>}
      {instances !== undefined && instances.length === 0 && (
        <div className="mv-list__empty">No instances answered. If the plugin is loaded, the machine’s firewall may be blocking incoming connections.</div>
      )}
      {instances !== undefined && instances.map((i) => (
        <ListModalRow key={i.port} name={i.name} detail={instanceDetail(i)} current={i.current} onClick={() => choose(i)} />
      ))}
    </ListModal>
  );
}

// Drag and octave range -------------------------------------------------------------------------

export const TAP_SLOP = 3;

export function useDrag({ onBegin, onMove, onEnd } = {}) {
  const drag = useRef(null);
  const cb = useRef({ onBegin, onMove, onEnd });
  cb.current = { onBegin, onMove, onEnd };
  useEffect(() => () => { if (drag.current) { drag.current = null; cb.current.onEnd?.(true); } }, []);
  const finish = (e) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    drag.current = null;
    cb.current.onEnd?.(d.moved);
  };
  return {
    onPointerDown: (e) => {
      if (drag.current) return;
      e.preventDefault();
      e.currentTarget.setPointerCapture?.(e.pointerId);
      const start = { x: e.clientX, y: e.clientY };
      drag.current = { id: e.pointerId, start, moved: false };
      cb.current.onBegin?.(e);
      cb.current.onMove?.(e, start);
    },
    onPointerMove: (e) => {
      const d = drag.current;
      if (!d || d.id !== e.pointerId) return;
      e.preventDefault();
      if (Math.abs(e.clientX - d.start.x) > TAP_SLOP || Math.abs(e.clientY - d.start.y) > TAP_SLOP) d.moved = true;
      cb.current.onMove?.(e, d.start);
    },
    onPointerUp: finish,
    onPointerCancel: finish,
  };
}

// The octave-range arithmetic, apart from the pointer so it can be checked on its own.
export function octaveDragStep({ hold, position, low, span, offset, octaves, minOctaves, maxOctaves }) {
  const commit = (d, w) => {
    const ww = Math.min(maxOctaves, Math.max(minOctaves, w));
    const dd = Math.min(octaves - ww, Math.max(0, d));
    return { low: dd, span: ww };
  };
  if (hold === 'low') {
    const end = low + span;
    const nl = Math.min(end - minOctaves, Math.max(Math.max(0, end - maxOctaves), Math.round(position)));
    return commit(nl, end - nl);
  }
  if (hold === 'high') {
    const ne = Math.min(Math.min(octaves, low + maxOctaves), Math.max(low + minOctaves, Math.round(position)));
    return commit(low, ne - low);
  }
  return commit(Math.round(position - offset), span);
}

export function OctaveRangeControl({ lowNote, spanSemitones, floorNote = 12, octaves = 9, minOctaves = 1, maxOctaves = 4, onChange, onBegin, onEnd }) {
  const track = useRef(null);
  const held = useRef(null);
  const low = Math.round((lowNote - floorNote) / 12);
  const span = Math.min(maxOctaves, Math.max(minOctaves, Math.round(spanSemitones / 12)));
  const toOctaves = (e) => {
    const r = track.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return low;
    return ((e.clientX - r.left) / r.width) * octaves;
  };
  const edge = () => {
    const r = track.current?.getBoundingClientRect();
    return r && r.width > 0 ? (12 / r.width) * octaves : 0.5;
  };
  const drag = useDrag({
    onBegin: () => { held.current = null; onBegin?.(); },
    onMove: (e) => {
      const position = toOctaves(e);
      if (!held.current) {
        const e12 = edge();
        if (position < low + e12) held.current = { hold: 'low' };
        else if (position > low + span - e12) held.current = { hold: 'high' };
        else held.current = { hold: 'body', offset: position - low };
      }
      const next = octaveDragStep({ hold: held.current.hold, position, low, span, offset: held.current.offset || 0, octaves, minOctaves, maxOctaves });
      onChange?.(floorNote + 12 * next.low, 12 * next.span);
    },
    onEnd: () => { held.current = null; onEnd?.(); },
  });
  const labels = [];
  for (let i = 0; i < octaves; ++i) labels.push('C' + (i + Math.round(floorNote / 12) - 1));
  return (
    <div className="mv-octave" style={{ '--mv-octave-pos': (low / octaves) * 100 + '%', '--mv-octave-width': (span / octaves) * 100 + '%' }}>
      <div ref={track} className="mv-octave__track" role="group" aria-label="Playable octave range" {...drag}>
        {labels.slice(1).map((_, i) => <span key={i} className="mv-octave__tick" style={{ left: ((i + 1) / octaves) * 100 + '%' }} />)}
        <div className="mv-octave__box">
          {Array.from({ length: span - 1 }, (_, i) => <span key={i} className="mv-octave__inner" style={{ left: ((i + 1) / span) * 100 + '%' }} />)}
          <span className="mv-octave__handle mv-octave__handle--low" /><span className="mv-octave__handle mv-octave__handle--high" />
        </div>
      </div>
      <div className="mv-octave__labels">
        {labels.map((l, i) => <span key={l} className={cx('mv-octave__label', i >= low && i < low + span && 'mv-octave__label--in')}>{l}</span>)}
      </div>
    </div>
  );
}

// A 0-100 control dragged sideways (`travel` pixels for the whole range) from where the press
// found it, stepped by a click, and moved by the arrow keys (shift: by 10). A drag counts once
// the pointer is more than `moveThreshold` pixels off its start; `keyGesture` wraps each key
// step in onBegin/onEnd. Returns the handlers to spread on the control's element.
export function usePercentControl({ value, onChange, onBegin, onEnd, travel, moveThreshold = 0, keyGesture = false }) {
  const start = useRef(value);
  const live = useRef(value);
  live.current = value;
  const drag = useDrag({
    onBegin: (e) => { start.current = live.current; onBegin?.(e); },
    onMove: (e, from) => {
      const dx = e.clientX - from.x;
      if (Math.abs(dx) > moveThreshold || Math.abs(e.clientY - from.y) > moveThreshold) onChange?.(percentDragValue(start.current, dx, travel));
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
    if (keyGesture) onBegin?.();
    onChange?.(clampPercent(next));
    if (keyGesture) onEnd?.();
  };
  return { ...drag, onKeyDown };
}

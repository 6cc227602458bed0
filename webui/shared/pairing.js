// The phone's pairing client: one socket speaking the pairing frames gives a page served by an
// instance the same native integration the editor's web view has. Timers and the clock are
// injectable so that the time limits can be tested without waiting.

export class PairingError extends Error {
  constructor(reason, url, message) {
    super(message);
    this.name = 'PairingError';
    this.reason = reason;
    this.url = url;
  }
}

export function parseFrame(data) {
  if (typeof data !== 'string') return undefined;
  let f;
  try { f = JSON.parse(data); } catch { return undefined; }
  if (!f || typeof f !== 'object' || Array.isArray(f)) return undefined;
  switch (f.t) {
    case 'hello': return f.init && typeof f.init === 'object' && !Array.isArray(f.init) ? f : undefined;
    case 'msg': return typeof f.p === 'string' ? f : undefined;
    case 'emit': return typeof f.e === 'string' && typeof f.p === 'string' ? f : undefined;
    case 'ping':
    case 'pong': return f;
    default: return undefined;
  }
}

const defaultTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h),
  now: () => Date.now(),
};

export class NetworkBackend {
  constructor({ url, socketFactory, handshakeTimeoutMs = 4000, heartbeatMs = 2000, onState, timers = defaultTimers, juce } = {}) {
    this.url = url;
    this.socketFactory = socketFactory || ((u) => new WebSocket(u));
    this.handshakeTimeoutMs = handshakeTimeoutMs;
    this.heartbeatMs = heartbeatMs;
    this.onState = onState;
    this.timers = timers;
    this.juce = juce;
    this.socket = null;
    this.savedPostMessage = undefined;
    this.heartbeat = null;
    this.lastSeen = 0;
    this.state = 'connecting';
    this.helloSeen = false;
  }

  get connectionState() { return this.state; }

  juceObject() {
    if (this.juce) return this.juce;
    if (!window.__JUCE__) window.__JUCE__ = { postMessage() {} };
    return window.__JUCE__;
  }

  setState(s) {
    if (this.state === s) return;
    this.state = s;
    if (this.onState) this.onState(s);
    if (this === active) tellLinkState(s);
  }

  send(frame) {
    if (this.socket && this.socket.readyState === 1) this.socket.send(JSON.stringify(frame));
  }

  connect() {
    return new Promise((resolve, reject) => {
      let settled = false;
      const settle = (fn, v) => { if (!settled) { settled = true; fn(v); } };
      let socket;
      try {
        socket = this.socketFactory(this.url);
      } catch {
        this.setState('lost');
        settle(reject, new PairingError('unreachable', this.url, 'NetworkBackend: could not reach ' + this.url));
        return;
      }
      this.socket = socket;
      const handshake = this.timers.setTimeout(() => {
        if (settled) return;
        this.setState('lost');
        this.teardown();
        settle(reject, new PairingError('no-greeting', this.url, 'NetworkBackend: timed out waiting for hello (' + this.url + ')'));
        try { socket.close(); } catch { /* already gone */ }
      }, this.handshakeTimeoutMs);

      socket.onopen = () => {
        this.lastSeen = this.timers.now();
        const j = this.juceObject();
        this.savedPostMessage = j.postMessage;
        j.postMessage = (text) => this.send({ t: 'msg', p: String(text) });
        this.startHeartbeat();
      };
      socket.onmessage = (event) => {
        this.lastSeen = this.timers.now();
        const frame = parseFrame(event.data);
        if (!frame) return;
        if (frame.t === 'hello') {
          if (this.helloSeen) return;
          this.helloSeen = true;
          this.timers.clearTimeout(handshake);
          const j = this.juceObject();
          if (!j.initialisationData || typeof j.initialisationData !== 'object') j.initialisationData = {};
          for (const key of Object.keys(frame.init)) j.initialisationData[key] = frame.init[key];
          this.setState('paired');
          settle(resolve, this);
          return;
        }
        this.handleFrame(frame);
      };
      socket.onclose = () => {
        this.setState('lost');
        this.teardown();
        if (!this.helloSeen) {
          this.timers.clearTimeout(handshake);
          settle(reject, new PairingError('closed-early', this.url, 'NetworkBackend: socket closed before hello (' + this.url + ')'));
        }
      };
      socket.onerror = () => {
        this.setState('lost');
        if (!this.helloSeen) {
          this.timers.clearTimeout(handshake);
          this.teardown();
          settle(reject, new PairingError('unreachable', this.url, 'NetworkBackend: could not reach ' + this.url));
        }
      };
    });
  }

  handleFrame(frame) {
    if (frame.t === 'emit') {
      const backend = this.juceObject().backend;
      if (backend && typeof backend.emitByBackend === 'function') {
        try { backend.emitByBackend(frame.e, frame.p); } catch (e) { console.error('[pair] bad event payload', frame.e, e); }
      }
    } else if (frame.t === 'ping') {
      this.send({ t: 'pong' });
    }
  }

  startHeartbeat() {
    this.stopHeartbeat();
    this.heartbeat = this.timers.setInterval(() => {
      this.send({ t: 'ping' });
      if (this.timers.now() - this.lastSeen > 2 * this.heartbeatMs) this.setState('lost');
    }, this.heartbeatMs);
  }

  stopHeartbeat() {
    if (this.heartbeat !== null) this.timers.clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  teardown() {
    this.stopHeartbeat();
    if (this.savedPostMessage !== undefined) {
      this.juceObject().postMessage = this.savedPostMessage;
      this.savedPostMessage = undefined;
    }
  }

  disconnect() {
    this.teardown();
    const s = this.socket;
    this.socket = null;
    if (s) {
      s.onopen = s.onmessage = s.onerror = null;
      s.onclose = null;
      try { s.close(); } catch { /* already closed */ }
    }
  }
}

let active = null;
const linkListeners = new Set();

function tellLinkState(s) {
  for (const fn of [...linkListeners]) {
    try { fn(s); } catch (e) { console.error('[pair] link listener failed: ' + (e && e.message ? e.message : e)); }
  }
}

// The phone link's state as it changes ('connecting', 'open', 'lost', ...): the listener hears
// every change of the active pairing from now on. Returns the unsubscribe function.
export function onLinkState(fn) {
  linkListeners.add(fn);
  return () => { linkListeners.delete(fn); };
}

export async function pair(options) {
  const backend = new NetworkBackend(options);
  if (active) active.disconnect();
  active = backend;
  try {
    await backend.connect();
  } catch (e) {
    if (active === backend) active = null;
    throw e;
  }
  return backend;
}

export function disconnectPairing() {
  const b = active;
  active = null;
  if (b) b.disconnect();
}

export function activePairing() { return active; }

// The page's own key travels to its socket and to the instances it lists.
export function pageKey(search = typeof location !== 'undefined' ? location.search : '') {
  try { return new URLSearchParams(search).get('key') || ''; } catch { return ''; }
}

export function withKey(url, key = pageKey()) {
  return key ? url + '?key=' + encodeURIComponent(key) : url;
}

export function pairingSocketUrl(base = window.__MARVANE_PAIR__, key = pageKey()) {
  return withKey(base + '/', key);
}

// Failure notice -------------------------------------------------------------------------------

export function pairingFailureTexts(error, url, title) {
  const name = String(title || '').trim() || 'the plugin';
  let host = url;
  try { host = new URL(url).host || url; } catch { host = url; }
  const reason = error instanceof PairingError ? error.reason : undefined;
  switch (reason) {
    case 'unreachable':
      return { headline: 'Can\u2019t reach ' + name, detail: 'Nothing answered at ' + host + '. Check this device and the computer are on the same Wi-Fi network, that the ' + name + ' window is still open, and that the computer is awake.' };
    case 'closed-early':
      return { headline: name + ' closed the connection', detail: host + ' answered and then hung up before pairing finished. The plugin window may have been closed or reopened. Reopen it, then retry.' };
    case 'no-greeting':
      return { headline: name + ' didn\u2019t respond', detail: 'Connected to ' + host + ', but it sent nothing back. This is usually a stale connection left behind by the previous page and clears on a retry.' };
    default:
      return { headline: 'Pairing failed', detail: 'Could not pair with ' + host + '. Check this device and the computer are on the same Wi-Fi network and that the ' + name + ' window is still open.' };
  }
}

export function showPairingFailure(error, url) {
  const { headline, detail } = pairingFailureTexts(error, url, document.title);
  const hint = document.getElementById('rotateHint');
  if (hint) hint.style.display = 'none';
  const box = document.createElement('div');
  box.id = 'pairError';
  box.setAttribute('role', 'alert');
  box.style.cssText = 'position:fixed;inset:0;z-index:100;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;padding:24px;'
    + 'background:var(--mv-ground,#f4f1ec);color:var(--mv-ink,#1c1613);font-family:Manrope,system-ui,sans-serif;text-align:center;user-select:none;-webkit-user-select:none';
  const line = (text, css, tag = 'div') => {
    const el = document.createElement(tag);
    el.textContent = text;
    el.style.cssText = css;
    box.appendChild(el);
    return el;
  };
  line(headline, 'font-size:15px;letter-spacing:0.04em;font-weight:600');
  line(detail, 'font-size:11.5px;line-height:1.6;opacity:0.72;max-width:34em');
  const retry = line('Retry', 'margin-top:4px;padding:9px 20px;font:inherit;font-size:11px;letter-spacing:0.08em;text-transform:uppercase;cursor:pointer;color:inherit;background:transparent;border-radius:999px;border:1px solid color-mix(in srgb, var(--mv-ink,#1c1613) 32%, transparent)', 'button');
  retry.type = 'button';
  retry.addEventListener('click', () => location.reload());
  line(error && error.message ? String(error.message) : String(error), 'margin-top:6px;font-size:8.5px;line-height:1.5;opacity:0.38;max-width:34em;word-break:break-word;overflow-wrap:anywhere');
  document.body.appendChild(box);
  return box;
}

// Bootstrap ------------------------------------------------------------------------------------

export function beacon(text) {
  try {
    const m = encodeURIComponent(String(text).slice(0, 400));
    fetch('/__marvane_log?m=' + m, { cache: 'no-store' }).catch(() => {});
  } catch { /* a beacon never raises */ }
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs before any product code on a page served by an instance; resolves once paired, and
// throws (after showing the failure notice) when three attempts fail.
export async function bootstrapPairing({ attempts = 3, log = beacon, sleep = wait, pairWith = pair, showFailure = showPairingFailure } = {}) {
  const base = typeof window !== 'undefined' ? window.__MARVANE_PAIR__ : undefined;
  if (typeof base !== 'string' || base === '') return null;
  const url = pairingSocketUrl(base);
  window.addEventListener('pagehide', () => disconnectPairing(), { once: true });
  window.addEventListener('beforeunload', () => disconnectPairing(), { once: true });
  window.addEventListener('pageshow', (e) => { if (e.persisted) location.reload(); });
  log('pair bootstrap entered');
  let last;
  for (let n = 1; n <= attempts; ++n) {
    if (n > 1) await sleep((n - 1) * 250);
    try {
      const backend = await pairWith({ url, onState: (s) => console.log('[pair] ' + s) });
      log('pair hello received (attempt ' + n + ')');
      return backend;
    } catch (e) {
      last = e;
      log('pair attempt ' + n + ' failed: ' + (e && e.message !== undefined ? e.message : String(e)));
    }
  }
  const error = last instanceof Error ? last : new Error('Pairing failed after ' + attempts + ' attempts (' + url + ')');
  showFailure(error, url);
  throw error;
}

// Instance discovery ---------------------------------------------------------------------------

export function toInstance(json, host, port, ownPort, key = '') {
  if (!json || typeof json !== 'object' || Array.isArray(json)) return undefined;
  if (typeof json.plugin !== 'string' || json.plugin === '' || typeof json.name !== 'string' || json.name === '') return undefined;
  return {
    plugin: json.plugin,
    name: json.name,
    instance: typeof json.instance === 'string' ? json.instance : (json.instance === undefined || json.instance === null ? '' : String(json.instance)),
    port,
    paired: json.paired === true,
    version: typeof json.version === 'string' ? json.version : '',
    url: withKey('http://' + host + ':' + port + '/', key),
    current: port === ownPort,
  };
}

export async function discoverInstances({
  host = typeof location !== 'undefined' && location.hostname ? location.hostname : '127.0.0.1',
  ownPort = typeof location !== 'undefined' && location.port ? Number(location.port) : 0,
  basePort = 47821, count = 16, timeoutMs = 1500,
  fetch: fetchFn = (...a) => fetch(...a),
  key = pageKey(),
} = {}) {
  const probe = async (port) => {
    const controller = typeof AbortController !== 'undefined' ? new AbortController() : null;
    let timer;
    const expired = new Promise((resolve) => {
      timer = setTimeout(() => { if (controller) controller.abort(); resolve(undefined); }, timeoutMs);
    });
    try {
      const request = fetchFn('http://' + host + ':' + port + '/__marvane_instance', { cache: 'no-store', signal: controller?.signal });
      const r = await Promise.race([request, expired]);
      if (!r || !r.ok) return undefined;
      return toInstance(await Promise.race([r.json(), expired]), host, port, ownPort, key);
    } catch {
      return undefined;
    } finally {
      clearTimeout(timer);
    }
  };
  const ports = Array.from({ length: count }, (_, i) => basePort + i);
  const found = await Promise.all(ports.map(probe));
  return found.filter(Boolean).sort((a, b) => a.port - b.port);
}

// The active pairing's link state, or null on a page that is not paired.
export function linkState() { return active ? active.connectionState : null; }

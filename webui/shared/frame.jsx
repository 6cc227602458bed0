// The page frame every product shows: header, settings panel, control strip, pair dialogs and
// the drawing surface, with the theme applied. A product page hands its pieces to startPage.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { connect, initValue } from './bridge.js';
import { bootstrapPairing } from './pairing.js';
import { loadFonts, HeaderBar, SettingsOverlay, ThemeCtx, useThemePreference, useUpdateCheck } from './kit.jsx';
import { InstancePicker, PairModal } from './dialogs.jsx';
import { FrameLoop } from './frameloop.js';
import { createStage } from './stage.js';

const NO_WEBGL_TEXT = 'This device cannot draw the instrument surface (WebGL is not available here). Everything else on this page still works.';
const SURFACE_FAILED_TEXT = 'The instrument surface could not start. Everything else on this page still works.';

// Why the surface is not shown: the editor window or the document hidden. Only surfaces that ask
// (`pauseWhenHidden`) are paused for these; the settings panel pauses every surface.
function useHiddenPage(enabled, native) {
  const [hidden, setHidden] = useState(false);
  useEffect(() => {
    if (!enabled) return undefined;
    const reasons = new Set();
    const hold = (reason, on) => {
      if (on) reasons.add(reason); else reasons.delete(reason);
      setHidden(reasons.size > 0);
    };
    const onDoc = () => hold('document', document.visibilityState === 'hidden');
    document.addEventListener('visibilitychange', onDoc);
    const backend = window.__JUCE__?.backend;
    let alive = true, token = null;
    if (native && backend) token = backend.addEventListener('visibility', (shown) => { if (alive) hold('editor', !shown); });
    return () => {
      alive = false;
      document.removeEventListener('visibilitychange', onDoc);
      if (token !== null) { try { backend.removeEventListener(token); } catch { /* nothing to undo */ } }
    };
  }, [enabled, native]);
  return hidden;
}

// The drawing surface: the frame makes the stage, runs the frame loop and keeps the surface told
// of the theme, its size and whether it is shown. A renderer that cannot start leaves the page
// usable without its surface, with a notice saying so; a surface that fails after the renderer
// started, or has not started within `startTimeoutMs`, shows its own `failureText`. A new
// `surface` object rebuilds it: the old one is destroyed and the last one asked for wins.
function useSurface(surface, host, ctx, theme, suspended) {
  const live = useRef(null);
  const [failure, setFailure] = useState(null);
  const themeRef = useRef(theme);
  themeRef.current = theme;
  const suspendedRef = useRef(suspended);
  suspendedRef.current = suspended;
  useEffect(() => {
    if (!surface || !host) return undefined;
    let gone = false;
    let stage = null, loop = null, instance = null, observer = null;
    let drawing = false;
    const failedText = surface.failureText || SURFACE_FAILED_TEXT;
    setFailure(null);
    const startTimer = surface.startTimeoutMs > 0
      ? setTimeout(() => { if (!gone && !live.current) setFailure({ text: failedText, alert: true }); }, surface.startTimeoutMs) : null;
    (async () => {
      stage = await createStage({
        width: surface.width || host.clientWidth || 940,
        height: surface.height || host.clientHeight || 500,
        fit: surface.fit || 'fill',
        background: themeRef.current.ground.hex,
        container: host,
      });
      if (gone) { stage.destroy(); return; }
      drawing = true;
      instance = (await surface.create?.(stage, { ...ctx, host, theme: themeRef.current })) || {};
      if (gone) { instance.destroy?.(); stage.destroy(); return; }
      instance.setTheme?.(themeRef.current);
      loop = new FrameLoop((dt, t) => {
        instance.frame?.(dt, t);
        stage.app.renderer.render(stage.app.stage);
      });
      observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => { stage.layout(); instance.resize?.(stage.size); }) : null;
      observer?.observe(host);
      live.current = { stage, loop, instance };
      if (startTimer !== null) clearTimeout(startTimer);
      setFailure(null);
      loop.start();
      if (suspendedRef.current) { loop.setVisible(false); instance.setVisible?.(false); }
    })().catch((e) => {
      if (startTimer !== null) clearTimeout(startTimer);
      if (gone) return;
      const message = e && e.message ? e.message : String(e);
      if (!drawing) {
        console.error('[surface] renderer failed: ' + message);
        setFailure({ text: NO_WEBGL_TEXT, alert: false });
        return;
      }
      console.error('[surface] surface failed: ' + message);
      stage?.destroy();
      stage = null;
      setFailure({ text: failedText, alert: true });
    });
    return () => {
      gone = true;
      if (startTimer !== null) clearTimeout(startTimer);
      live.current = null;
      observer?.disconnect();
      loop?.stop();
      instance?.destroy?.();
      stage?.destroy();
    };
  }, [surface, host]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const l = live.current;
    if (!l) return;
    l.stage.app.renderer.background.color = theme.ground.value;
    l.instance.setTheme?.(theme);
  }, [theme]);
  useEffect(() => {
    const l = live.current;
    if (!l) return;
    l.loop.setVisible(!suspended);
    l.instance.setVisible?.(!suspended);
  }, [suspended]);
  return failure;
}

export function PageFrame({ bridge, product, secondary, status, settings, controls, footer, surface, extraIcons, onSuspend }) {
  const call = useMemo(() => (name, ...args) => bridge.nativeFunction(name)(...args), [bridge]);
  const theme = useThemePreference(call);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [pairOpen, setPairOpen] = useState(false);
  const [suspended, setSuspended] = useState(false);
  const updateCheck = useUpdateCheck(call);
  const name = String(initValue('pluginName', product));
  const version = initValue('version', 'dev');
  const hosts = useMemo(() => ({
    header: document.getElementById('header'),
    surface: document.getElementById('surface'),
    controls: document.getElementById('controls'),
    settings: document.getElementById('settingsSlot'),
  }), []);
  const { refresh } = updateCheck;
  useEffect(() => {
    refresh();
    const backend = window.__JUCE__?.backend;
    if (!backend) return undefined;
    let alive = true;
    const token = backend.addEventListener('updateChecked', () => { if (alive) refresh(); });
    return () => { alive = false; try { backend.removeEventListener(token); } catch { /* nothing to undo */ } };
  }, [refresh]);
  const suspend = useCallback((on) => { setSuspended(on); onSuspend?.(on); }, [onSuspend]);
  const hidden = useHiddenPage(!!surface?.pauseWhenHidden, bridge.native);
  const failure = useSurface(surface, hosts.surface, { bridge, call }, theme, suspended || hidden);
  const paired = bridge.paired;
  return (
    <ThemeCtx.Provider value={theme}>
      {hosts.header && createPortal(
        <HeaderBar name={name} secondary={secondary} status={status} settingsOpen={settingsOpen}
          onPair={() => setPairOpen(true)} onToggleSettings={() => setSettingsOpen((o) => !o)} extraIcons={extraIcons} />, hosts.header)}
      {hosts.surface && failure && createPortal(failure.alert
        ? <div className="mv-surface-alert" role="alert">{failure.text}</div>
        : <div className="mv-surface-failure" role="status">{failure.text}</div>, hosts.surface)}
      {hosts.controls && controls ? createPortal(controls, hosts.controls) : null}
      {hosts.settings && createPortal(
        <SettingsOverlay pluginName={name} version={version} open={settingsOpen} onOpenChange={setSettingsOpen}
          onPanic={() => call('panic')} onSuspend={suspend} updateCheck={updateCheck}
          onOpenSupport={() => call('openSupportPage')} footer={footer}>{settings}</SettingsOverlay>, hosts.settings)}
      {paired
        ? <InstancePicker open={pairOpen} onClose={() => setPairOpen(false)} />
        : <PairModal open={pairOpen} onClose={() => setPairOpen(false)} pluginName={name} call={call} />}
    </ThemeCtx.Provider>
  );
}

// A product page's entry point: pairs first on a phone, then makes the bridge and renders the
// product's App (which usually renders a PageFrame) into the overlay layer.
export async function startPage({ product, bridge: bridgeOptions = {}, App }) {
  await bootstrapPairing();
  loadFonts();
  const bridge = connect(bridgeOptions);
  const root = createRoot(document.getElementById('overlay'));
  root.render(<App bridge={bridge} product={product} />);
  return { bridge, root };
}

// The page code expects a window; Node gives it one that is the global object itself, with the
// event target the bridge's error forwarding listens on. JUCE's module then installs its
// placeholder integration on it, as in a browser without the native backend.
if (typeof globalThis.window === 'undefined') {
  const target = new EventTarget();
  globalThis.window = globalThis;
  globalThis.addEventListener = target.addEventListener.bind(target);
  globalThis.removeEventListener = target.removeEventListener.bind(target);
  globalThis.dispatchEvent = target.dispatchEvent.bind(target);
}

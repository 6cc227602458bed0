// Runs inside an editor's page (MARVANE_EDITOR_TEST_SCRIPT). The test prepends
// `const PROBE = {calls: [[name, ...args], ...], slider: name, pageValue: number};`.
// Everything the probe learns goes back through the native "logToHost", so it ends up in the
// product's log file as "[page:probe] ..." lines.
(async () => {
    const backend = window.__JUCE__.backend;
    const pending = new Map();
    let nextId = 1000000;
    backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
        const done = pending.get(promiseId);
        if (done) {
            pending.delete(promiseId);
            done(result);
        }
    });
    const call = (name, ...params) =>
        new Promise((resolve) => {
            const id = nextId++;
            pending.set(id, resolve);
            backend.emitEvent("__juce__invoke", { name, params, resultId: id });
        });
    const log = (text) => call("logToHost", "probe", text);

    let snapshots = 0;
    backend.addEventListener("snapshot", () => {
        if (++snapshots === 3)
            log("snapshots arrive");
    });

    const functions = [...window.__JUCE__.initialisationData.__juce__functions].sort();
    await log("functions " + JSON.stringify(functions));
    for (const [name, ...args] of PROBE.calls)
        await log("answer " + name + " " + JSON.stringify(await call(name, ...args)));

    const relay = "__juce__slider" + PROBE.slider;
    backend.addEventListener(relay, (event) => {
        if (event.eventType === "valueChanged")
            log("relay " + PROBE.slider + " " + event.value);
    });
    backend.emitEvent(relay, { eventType: "sliderDragStarted" });
    backend.emitEvent(relay, { eventType: "valueChanged", value: PROBE.pageValue });
    backend.emitEvent(relay, { eventType: "sliderDragEnded" });
    await log("ready");
})().catch((e) => window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "logToHost", params: ["probe", "failed " + e], resultId: 1 }));

// Runs inside an editor's real page (MARVANE_EDITOR_TEST_SCRIPT) and checks it as a user sees
// it. The test prepends `const PROBE = {product, call: [name, ...args] or null};` and writes the
// dark theme preference first. Findings go back through "logToHost" as "[page:probe] ..." lines;
// every wait is bounded and ends in a "failed ..." line.
(async () => {
    const backend = window.__JUCE__.backend;
    let nextId = 3000000;
    const pending = new Map();
    backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
        pending.get(promiseId)?.(result);
        pending.delete(promiseId);
    });
    const call = (name, ...params) =>
        new Promise((resolve) => {
            const id = nextId++;
            pending.set(id, resolve);
            backend.emitEvent("__juce__invoke", { name, params, resultId: id });
        });
    const log = (text) => call("logToHost", "probe", text);
    const until = async (what, test, ms = 10000) => {
        for (let waited = 0; !test(); waited += 50) {
            if (waited >= ms)
                throw new Error("no " + what + " within " + ms + " ms");
            await new Promise((r) => setTimeout(r, 50));
        }
    };
    const $ = (selector) => document.querySelector(selector);
    const button = (title) => [...document.querySelectorAll("button")].find((b) => b.title === title);
    // The header buttons answer pointer taps, as on a touch screen.
    const tap = (b) => {
        const r = b.getBoundingClientRect();
        for (const type of ["pointerdown", "pointerup"])
            b.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
    };
    const ground = () => getComputedStyle(document.getElementById("card")).backgroundColor;

    // The frame, themed from the plug-in's preference (its answer to "getThemePreference").
    await until("header", () => $(".mv-header__name")?.textContent === PROBE.product);
    await until("dark theme", () => document.documentElement.getAttribute("data-mv-theme") === "dark");
    await until("stage or notice", () => $("#surface canvas") || $(".mv-surface-failure"));
    await document.fonts.ready;
    const canvas = $("#surface canvas");
    await log("frame theme=dark canvas=" + (canvas ? canvas.width + "x" + canvas.height : "none")
        + " notice=" + ($(".mv-surface-failure")?.textContent || "none")
        + " font=" + getComputedStyle($(".mv-header__name")).fontFamily.split(",")[0]
        + " fonts=" + document.fonts.check("12px 'Manrope Variable'"));

    // Text beyond ASCII from the page's own console forwarding.
    console.info("probe caf\u00e9 \u2197 \ud83d\ude00");
    if (PROBE.call) {
        let answer;
        call(...PROBE.call).then((a) => { answer = a; });
        await until("answer to " + PROBE.call[0], () => answer !== undefined, 5000);
        await log("answer " + JSON.stringify(answer));
    }

    // The pair dialog asks "pairingInfo" and shows the address as a QR code.
    tap(button("Pair touch device"));
    await until("pair address", () => $(".mv-qr") && $(".mv-pair__address-text")?.textContent);
    await log("pair qr=" + !!$(".mv-qr") + " url=" + $(".mv-pair__address-text").textContent);
    $(".mv-modal--open .mv-close").click();
    await until("closed pair dialog", () => getComputedStyle($(".mv-scrim")).opacity === "0");

    // The theme toggle writes the preference; the stage follows with the light ground.
    tap(button("Switch to light mode"));
    await until("light ground", () => ground() === "rgb(240, 237, 232)");
    // Behind the stage, a colour the page never uses: the screenshot shows it where the stage
    // does not draw.
    document.getElementById("surface").style.background = "#ff00ff";
    const r = document.getElementById("surface").getBoundingClientRect();
    await log("ready surface=" + [r.left, r.top, r.width, r.height].map(Math.round).join(","));
})().catch((e) => "failed " + e).then((failure) => {
    const say = (text) => window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "logToHost", params: ["probe", text], resultId: 1 });
    if (failure)
        say(failure);
    say("done"); // the screenshot is taken either way
});

// A minimal page shown until the web application is built: it names the instrument and says
// whether it runs in the plug-in window or on a paired device.
import "./chunk-init.js";
import "./chunk-webworkerAll.js";

const juce = window.__JUCE__;
const init = (juce && juce.initialisationData) || {};
const first = (key, fallback) => (Array.isArray(init[key]) && init[key].length > 0 ? init[key][0] : fallback);

const name = first("pluginName", "MARVANE");
document.title = name;
document.getElementById("title").textContent = name;

let where = "Open from the plug-in window or from the address it shows.";
if (typeof window.__MARVANE_PAIR__ === "string")
    where = "Paired page: " + window.__MARVANE_PAIR__;
else if (Array.isArray(init.__juce__platform) && init.__juce__platform.length > 0)
    where = "Plug-in window, version " + first("version", "?");
document.getElementById("status").textContent = where;

// On a phone: pair with the instance that served this page, naming the key of this page's own
// address (the instance refuses a socket without it), and keep the session alive with pings.
if (typeof window.__MARVANE_PAIR__ === "string") {
    const key = new URLSearchParams(location.search).get("key") || "";
    const socket = new WebSocket(window.__MARVANE_PAIR__ + "/?key=" + encodeURIComponent(key));
    let pinger = null;
    socket.addEventListener("message", (event) => {
        let frame = null;
        try { frame = JSON.parse(String(event.data)); } catch (e) { return; }
        if (!frame || frame.t !== "hello")
            return;
        const paired = frame.init && Array.isArray(frame.init.pluginName) ? frame.init.pluginName[0] : name;
        document.title = paired;
        document.getElementById("title").textContent = paired;
        document.getElementById("status").textContent = "Paired with " + paired;
        pinger = setInterval(() => socket.send('{"t":"ping"}'), 2000);
    });
    socket.addEventListener("close", () => {
        if (pinger !== null)
            clearInterval(pinger);
        document.getElementById("status").textContent = "Not paired: open the address the plug-in shows.";
    });
}

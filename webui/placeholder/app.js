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

/*
 * Maps request paths to table keys and MIME types, and prepares HTML for a phone.
 * findWebUiResource normalises the path first and derives the MIME type from the result, so a
 * request for "/" is typed as HTML. The functions share no mutable state and need no call order.
 */
#include "shared/editor/WebUiResources.h"

namespace marvane::ui
{

// Runs while the head is parsed, before the deferred module script. Every beacon failure is
// swallowed, so an unreachable server never triggers another beacon through the rejection handler.
const char* const pairingScript =
    "<script>(function(){var w=window,l=location;"
    "w.__MARVANE_PAIR__=(l.protocol===\"https:\"?\"wss://\":\"ws://\")+l.host;"
    "function b(m){try{var p=fetch(\"/__marvane_log?m=\"+encodeURIComponent(Array.from(String(m)).slice(0,400).join(\"\")));"
    "if(p&&p.catch)p.catch(function(){})}catch(x){}}"
    "w.addEventListener(\"error\",function(e){try{b((e.message||\"error\")+\" @\"+(e.filename||\"?\")+\":\"+(e.lineno||0))}catch(x){}});"
    "w.addEventListener(\"unhandledrejection\",function(e){try{var r=e.reason;"
    "b(\"rejection: \"+(r&&r.message?r.message:String(r)))}catch(x){}});"
    "b(\"page loaded, awaiting bundle\")})();</script>";

// Only these two exact forms are mapped; "/app/" stays "/app/".
juce::String normaliseWebUiPath (const juce::String& path)
{
    return path.isEmpty() || path == "/" ? juce::String ("/index.html") : path;
}

juce::String mimeTypeForPath (const juce::String& path)
{
    struct Suffix
    {
        const char* suffix;
        const char* mimeType;
    };
    static constexpr Suffix suffixes[] = {
        { ".html", "text/html;charset=utf-8" },
        { ".js", "text/javascript;charset=utf-8" },
        { ".css", "text/css;charset=utf-8" },
        { ".map", "application/json;charset=utf-8" },
        { ".svg", "image/svg+xml" },
        { ".woff2", "font/woff2" },
    };
    // Matching is case-sensitive and looks at the end only: "/a.js.map" gets the JSON type,
    // "/A.JS" the fallback. No suffix here ends another, so row order doesn't matter.
    for (const auto& entry : suffixes)
        if (path.endsWith (entry.suffix))
            return entry.mimeType;
    return "application/octet-stream";
}

juce::String injectPairingScript (const juce::String& html)
{
    // For "<head></head>" this is 6, which puts the script between the two tags; "</HEAD>" is not
    // found.
    const auto at = html.indexOf ("</head>");
    if (at < 0)
        return html + pairingScript;
    return html.substring (0, at) + pairingScript + html.substring (at);
}

} // namespace marvane::ui

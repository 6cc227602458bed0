// marvane-vst3host: loads a VST3 bundle headless, prints what a host sees of it and runs a small,
// deterministic script against it. Run with --help for the script language and the output format.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

// Turns the shadowing warning off for the SDK header alone; the matching macro after the include
// turns it on again.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include "pluginterfaces/base/ipluginbase.h"
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dirent.h>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace
{
// The reference for scripts and output. Host::execute() reads the commands and the print functions
// build the lines, so a change in either needs one here. The raw string ends at the first closing
// parenthesis followed directly by a double quote, so the text must not contain that pair.
const char* const helpText = R"(usage: marvane-vst3host <bundle.vst3> [<script> | -]

Loads the bundle's first VST3 component. With no script it prints the plug-in's identity and its
parameter list. With a script file (or - for standard input) it runs the script and prints only
what the script asks for and the MIDI the plug-in sends. No display is needed.

Exit status: 0 success, 1 a script command failed (an "error" line on standard error names the
line), 2 bad arguments or the bundle could not be loaded.

SCRIPT
One command per line; blank lines and lines starting with # are ignored. Tokens are separated by
spaces. <param> is a parameter reference: #<n> is the host's parameter index; otherwise the id as
the host sees it (the VST3 parameter id, a decimal number); otherwise a JUCE parameter id such as
TONIC, matched through the id JUCE's VST3 client derives from it.

  rate <hz>                sample rate of the current instance (default 48000)
  block <n>                block size of the current instance (default 512)
                           (both re-prepare the instance at once when it was already prepared)
  prepare                  stop and prepare the current instance again (releaseResources, then
                           prepareToPlay), even when the rate and block size are unchanged
  run <n>                  process <n> blocks on the current instance (silent audio in, on
                           at least two channels); the first run prepares it
  midi <sample> <bytes>    queue a MIDI message at an absolute sample time of the current
                           instance, e.g. "midi 0 90 3C 64" (hex bytes, spaced or joined); the
                           time must not lie before the next block. MIDI reaches the plug-in
                           as VST3 events: control changes, pitch bend and channel pressure
                           arrive only through the plug-in's MIDI mapping (as in any VST3 host)
  set <param> <value>      set a parameter to a plain value, converted by the plug-in's own
                           text-to-value function (e.g. "set A4HZ 432", "set TONIC 2")
  setn <param> <value>     set a parameter to a normalised value 0..1
                           (a change reaches the plug-in's processor with the next block)
  playhead off             no play head (the default)
  playhead <bpm> <ppq> play|stop
                           a play head with tempo, position in quarter notes and playing flag;
                           while playing the position advances with each block (4/4)
  offline on|off           non-realtime processing on or off
  save <slot>              keep the current instance's state under a name, in memory
  load <slot>              restore a kept state into the current instance
  savefile <path>          write the current instance's state to a file (JUCE's host state: the
                           component and controller streams)
  loadfile <path>          restore the current instance's state from such a file
  new                      create another instance of the same component (same settings as the
                           current one, not prepared) and make it current
  use <n>                  make instance <n> current (instances count from 1)
  sleep <ms>               wait, running the message loop so posted work and timers run
  waitfile <path> <ms>     wait (running the message loop) until the file exists; fails after
                           <ms> milliseconds
  rununtil <path> <ms>     process blocks on the current instance, one after another with the
                           message loop run between them (as a playing host would), until the
                           file exists; fails after <ms> milliseconds
  waittext <path> <ms> <text>
                           wait (running the message loop) until the file contains the text;
                           fails after <ms> milliseconds
  waitcount <path> <ms> <n> <text>
                           the same, until the text occurs at least <n> times
  runtext <path> <ms> <text>
                           as waittext, processing blocks on the current instance meanwhile
                           (as rununtil does)
  touch <path>             create the file (or update its time)
  editor create            create the current instance's editor without showing it (as a host
                           or validator that asks for the view and never opens it)
  editor open              show the current instance's editor in a window (needs a display;
                           creates the editor first when needed)
  editor size <w> <h>      ask for an editor size; the plug-in's limits apply
  editor close             close the window and delete the editor
  echo <text>              print "echo <text>"
  print identity           the identity lines (below)
  print params             every parameter of the current instance, with its value texts
  print param <param>      one parameter's line
  print text <param> <value>...
                           the parameter's text at each normalised value
  print state [<slot>]     size and hex of the component state: the kept slot, or the current
                           instance's state now
  print editor             the current instance's editor: size and whether it can be resized
  print hasEditor          what the plug-in answers when asked whether it has an editor
  print memory             the host process's resident memory in KiB
  print helpers [<ms>]     the processes started by the host (or its plug-ins) still running,
                           after waiting up to <ms> for them to end
  print timing             the blocks the current instance has processed and the wall time
                           spent in its process calls so far (for benchmarks)

EDITORS
The host ignores SIGPIPE unless MARVANE_HOST_DEFAULT_SIGPIPE is set. With a display (DISPLAY set), the host ignores X errors instead of exiting on them, so a bare X
server without a window manager works; every process the plug-ins start stays a child of the
host (also once its own parent ends), so print helpers sees it.

OUTPUT
Lines about an instance start with its number (1 for the first), whether or not there are more:
  <i> out <block> <offset> <HEX BYTES>
        one line per MIDI event the plug-in sends; <block> counts the instance's blocks from 0,
        <offset> is the sample offset inside the block
  <i> param <index> id=<id> name="<name>" default=<norm> value=<norm> text="<text>"
        steps=<n> label="<units>" automatable=<0|1> bypass=<0|1>
        steps is 0 for a continuous parameter; numbers are normalised values
  <i> steps <index> "<text>"...     the text of every step (discrete, at most 64 steps)
  <i> range <index> min="<text>" default="<text>" max="<text>"   (any other parameter)
  <i> text <index> <norm> "<text>"
  <i> state <size> <hex>
  <i> editor open=<0|1> width=<w> height=<h> resizable=<0|1>
  <i> hasEditor yes|no
  memory <KiB>
  helpers <n> [<pid>:<name>]...
  <i> timing <blocks> <seconds>
Quoted texts escape " and \ with a backslash. Identity lines:
  plugin name|descriptiveName|vendor|category|version|format|identifier|uid|isInstrument|
         acceptsMidi|producesMidi|isMidiEffect|supportsMPE|buses|programs <value>
  plugin class <CID> category="..." name="..." vendor="..." version="..." sdk="..." sub="..."
A JUCE integer parameter reaches a VST3 host as a continuous one (steps=0): ask for the text
of its steps with print text. VST3 itself has no MIDI-effect or MPE flag: isMidiEffect and supportsMPE are what JUCE's hosted
instance reports. The JUCE VST3 client's MIDI-CC proxy parameters, if any, are not listed.
)";

// Carries a failed command from any depth up to Host::runScript(), which prints it with the line
// number and ends the script with status 1.
struct ScriptError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Being noreturn lets functions that must return something, such as parseOnOff() and
// findParameter(), end in a call to it.
[[noreturn]] void fail (const juce::String& message) { throw ScriptError (message.toStdString()); }

// Backslashes have to be doubled first, or those added in front of quotes would be doubled too. A
// line break becomes \n, so a text can't split an output line.
juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\n", "\\n") + "\"";
}

// Six significant digits: 1/11 prints as 0.0909091.
juce::String number (double value) { return juce::String::formatted ("%.6g", value); }

void emit (const juce::String& line) { std::printf ("%s\n", line.toRawUTF8()); }

// Gives two upper-case digits for each byte with spaces between, as in "90 3C 64". Callers that
// want one unbroken string remove the spaces themselves.
juce::String hexBytes (const void* data, size_t size)
{
    juce::String result;
    auto* bytes = static_cast<const uint8_t*> (data);
    for (size_t i = 0; i < size; ++i)
        result << (i == 0 ? "" : " ") << juce::String::toHexString ((int) bytes[i]).paddedLeft ('0', 2).toUpperCase();
    return result;
}

// The character filter refuses words such as nan and inf, which must not reach a rate, a tempo or
// a parameter.
double parseNumber (const juce::String& token, const char* what)
{
    auto text = token.trim();
    if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
        fail (juce::String ("bad ") + what + ": " + token);
    return text.getDoubleValue();
}

// Accepts digits alone, so a sign is an error and the result is not negative. At most 15 digits
// keep the value far inside int64_t.
int64_t parseInteger (const juce::String& token, const char* what, int64_t minimum)
{
    auto text = token.trim();
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 15)
        fail (juce::String ("bad ") + what + ": " + token);
    auto value = text.getLargeIntValue();
    if (value < minimum)
        fail (juce::String (what) + " must be at least " + juce::String (minimum) + ": " + token);
    return value;
}

bool parseOnOff (const juce::String& token)
{
    if (token == "on")
        return true;
    if (token == "off")
        return false;
    fail ("expected on or off: " + token);
}

/** A transport the script sets. While playing, the position is the set position plus the samples
    processed since, so it does not drift however many blocks run. */
struct ScriptPlayHead final : juce::AudioPlayHead
{
    bool enabled = false, playing = false;
    // sampleRate is copied from the instance each time it is prepared; the value here only serves
    // until then.
    double bpm = 120.0, startPpq = 0.0, sampleRate = 48000.0;
    int64_t samplesPlayed = 0;

    // Clearing the sample count makes the transport start exactly at newPpq, whatever ran before.
    void set (double newBpm, double newPpq, bool shouldPlay)
    {
        enabled = true;
        bpm = newBpm;
        startPpq = newPpq;
        playing = shouldPlay;
        samplesPlayed = 0;
    }

    // For example, 96000 samples at 48000 Hz are 2 seconds, which at 120 bpm adds 4 quarter notes
    // to startPpq.
    double ppq() const { return startPpq + (double) samplesPlayed / sampleRate * bpm / 60.0; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        // An empty result tells the plug-in that there is no transport information at all, which
        // differs from a stopped transport.
        if (! enabled)
            return {};
        PositionInfo info;
        const double position = ppq();
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setPpqPosition (position);
        // Bars are four quarter notes long, so position 9.5 gives a bar start of 8. Because floor
        // rounds downwards, position -1 gives -4.
        info.setPpqPositionOfLastBarStart (std::floor (position / 4.0) * 4.0);
        // The time is worked out from the musical position at the present tempo, not from the
        // samples processed: position 8 at 120 bpm is 4 seconds, or sample 192000 at 48000 Hz. The
        // division needs a tempo above 0, which execute() checks.
        const double seconds = position * 60.0 / bpm;
        info.setTimeInSeconds (seconds);
        info.setTimeInSamples ((int64_t) std::llround (seconds * sampleRate));
        info.setIsPlaying (playing);
        info.setIsRecording (false);
        info.setIsLooping (false);
        return info;
    }

    // Called after each block; a stopped or disabled transport keeps its place.
    void advance (int samples)
    {
        if (enabled && playing)
            samplesPlayed += samples;
    }
};

// One loaded plug-in with everything the script has set for it. The order of the members matters:
// they are destroyed from the last to the first, so the window goes before the editor it refers
// to, and the editor before the plug-in. The plug-in holds a pointer to playHead, so an Instance
// must stay at one address.
struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    int number = 1;
    double rate = 48000.0;
    int blockSize = 512;
    bool offline = false;
    bool prepared = false;
    // Counts samples in the instance's own time, whether or not the play head moves, and is not
    // reset by prepare(); the queued MIDI times refer to it.
    int64_t position = 0;   // absolute sample time of the next block
    int64_t blockIndex = 0; // blocks processed so far
    double processSeconds = 0.0; // wall time inside processBlock, over all blocks
    std::vector<std::pair<int64_t, juce::MidiMessage>> queue; // sorted by time, stable
    ScriptPlayHead playHead;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::Component> window;
};

/** A plain top-level window holding one editor; it follows the editor's size. */
struct EditorWindow final : juce::Component
{
    // Takes the editor by reference and doesn't own it, so the editor must live longer than the
    // window.
    explicit EditorWindow (juce::AudioProcessorEditor& e) : editor (e)
    {
        // An opaque component has to fill its whole area, which paint() does.
        setOpaque (true);
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }
    // Detaches the editor without deleting it; Instance::editor still owns it.
    ~EditorWindow() override { removeChildComponent (&editor); }
    // Keeps the window fitted when the editor changes size, whether by the script or by itself. It
    // sets only the window's size, so the editor isn't resized in return.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child == &editor)
            setSize (editor.getWidth(), editor.getHeight());
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    juce::AudioProcessorEditor& editor;
};

long residentKiB()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        // The second number in statm is the count of resident pages. With 4096-byte pages each is
        // worth 4 KiB, so 25000 pages give 100000. If the file can't be read the result is 0.
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

/** Every running descendant of this process, as pid:name. */
juce::StringArray descendantProcesses()
{
    // Collects one snapshot of the process table first and looks for ancestors afterwards, because
    // a parent may be listed after its child. The map is sorted, so the result comes in order of
    // process id.
    std::map<int, std::pair<int, juce::String>> all; // pid -> (parent, name)
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            // Entries that aren't processes, such as "self" or "..", convert to 0 and are skipped.
            const int pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            // A process may end between the listing and this read; the text is then empty, no
            // parenthesis is found and the entry is skipped.
            const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
            // A process name may itself contain spaces and parentheses, so it is taken from the
            // first opening to the last closing one.
            const int open = stat.indexOfChar ('('), close = stat.lastIndexOfChar (')');
            if (open < 0 || close < open)
                continue;
            // After the name come the state and the parent's id: "123 (a (b)) S 45" gives the
            // fields "S" and "45". Processes in state Z have ended and merely wait to be
            // collected, so they don't count as running.
            auto fields = juce::StringArray::fromTokens (stat.substring (close + 2), " ", "");
            if (fields.size() < 2 || fields[0] == "Z")
                continue;
            all[pid] = { fields[1].getIntValue(), stat.substring (open + 1, close) };
        }
        closedir (dir);
    }
    juce::StringArray result;
    for (const auto& [pid, info] : all)
    {
        // Climbs from parent to parent until it meets this process. It starts at the parent, so
        // the host doesn't list itself. The snapshot isn't taken in one instant and ids are
        // reused, so the limit of 64 steps makes sure that the climb ends.
        for (int up = info.first, hops = 0; up > 1 && hops < 64; ++hops)
        {
            if (up == (int) getpid())
            {
                result.add (juce::String (pid) + ":" + info.second);
                break;
            }
            // A parent that isn't in the snapshot ends the climb, and the process is not counted.
            const auto it = all.find (up);
            up = it == all.end() ? 0 : it->second.first;
        }
    }
    return result;
}

// A bare X server has no window manager, so atoms JUCE looks up without creating them are
// missing, and Xlib's default handler ends the process on the resulting errors. The host logs
// and carries on instead, and creates those atoms up front on a connection it keeps open.
int xErrorsIgnored = 0;
// Returning is what keeps the process alive, since Xlib's default handler exits; Xlib ignores the
// value returned.
int ignoreXError (Display*, XErrorEvent*)
{
    ++xErrorsIgnored;
    return 0;
}

void prepareX11()
{
    // Without a display nothing is opened, and the host runs as usual apart from showing editors.
    if (std::getenv ("DISPLAY") == nullptr)
        return;
    XSetErrorHandler (ignoreXError);
    // The connection is deliberately never closed: an X server may reset when its last client
    // leaves and would then forget the atoms.
    static Display* keep = XOpenDisplay (nullptr);
    if (keep == nullptr)
        return;
    // The False argument makes XInternAtom create an atom that doesn't exist yet, so later
    // look-ups that don't create will find it.
    for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "_NET_WM_STATE",
                              "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_COMBO",
                              "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_ICON",
                              "_NET_FRAME_EXTENTS", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED", "_MOTIF_WM_HINTS",
                              "XdndAware", "UTF8_STRING", "_XEMBED", "_XEMBED_INFO", "CLIPBOARD", "TARGETS" })
        XInternAtom (keep, name, False);
    // Waits until the server has dealt with everything sent so far.
    XSync (keep, False);
}

// Both signs are required, so an ordinary parameter that merely can't be automated is still
// listed.
bool isMidiCcProxy (juce::AudioProcessorParameter& p)
{
    return ! p.isAutomatable() && p.getName (64).startsWith ("MIDI CC ");
}

// For a hosted VST3 parameter this is the numeric id as decimal text; a parameter of another type
// falls back to its index.
juce::String parameterIdOf (juce::AudioProcessorParameter& p)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&p))
        return hosted->getParameterID();
    return juce::String (p.getParameterIndex());
}

// Owns the plug-in's description, its instances and the kept states. load() must succeed before
// anything else but shutDown(), because the other methods use an instance without checking that
// there is one. The script works on the current instance, while the slots are shared, so a state
// saved from one instance can be loaded into another.
class Host
{
public:
    // Returns the process's exit status, 0 or 2. Only the first component found in the bundle is
    // used.
    int load (const juce::String& bundlePath)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundlePath);
        if (types.isEmpty())
        {
            std::fprintf (stderr, "error: no VST3 component found in %s\n", bundlePath.toRawUTF8());
            return 2;
        }
        description = *types[0];
        bundle = bundlePath;
        juce::String message;
        if (! addInstance (message))
        {
            std::fprintf (stderr, "error: could not create the plug-in: %s\n", message.toRawUTF8());
            return 2;
        }
        return 0;
    }

    void shutDown()
    {
        for (auto it = instances.rbegin(); it != instances.rend(); ++it)
        {
            // The editor must go first, as it belongs to the plug-in. The plug-in is then deleted
            // while its Instance still exists, so the play head it points to remains valid to the
            // end.
            closeEditor (**it);
            if ((*it)->prepared)
                (*it)->plugin->releaseResources();
            (*it)->plugin.reset();
        }
        instances.clear();
    }

    void printIdentity()
    {
        // The name, vendor and similar lines come from the scanned description; the MIDI, bus and
        // program lines are answers of the first live instance.
        auto& p = *instances.front()->plugin;
        auto line = [] (const char* key, const juce::String& value) { emit (juce::String ("plugin ") + key + " " + value); };
        auto yesNo = [] (bool b) { return juce::String (b ? "yes" : "no"); };
        line ("name", description.name);
        line ("descriptiveName", description.descriptiveName);
        line ("vendor", description.manufacturerName);
        line ("category", description.category);
        line ("version", description.version);
        line ("format", description.pluginFormatName);
        line ("identifier", description.createIdentifierString());
        line ("uid", juce::String::toHexString (description.uniqueId).paddedLeft ('0', 8));
        line ("isInstrument", yesNo (description.isInstrument));
        line ("acceptsMidi", yesNo (p.acceptsMidi()));
        line ("producesMidi", yesNo (p.producesMidi()));
        line ("isMidiEffect", yesNo (p.isMidiEffect()));
        line ("supportsMPE", yesNo (p.supportsMPE()));
        line ("buses", "in=" + juce::String (p.getBusCount (true)) + " out=" + juce::String (p.getBusCount (false))
                           + " channels in=" + juce::String (p.getTotalNumInputChannels())
                           + " out=" + juce::String (p.getTotalNumOutputChannels()));
        line ("programs", juce::String (p.getNumPrograms()));
        printFactoryClasses();
    }

    Instance* firstInstance() { return instances.front().get(); }

    void printParameters (Instance& inst)
    {
        for (auto* p : inst.plugin->getParameters())
        {
            // JUCE's VST3 client can add a large number of these hidden parameters, which would
            // bury the real ones.
            if (isMidiCcProxy (*p))
                continue;
            printParameter (inst, *p);
            printValueTexts (inst, *p);
        }
    }

    int runScript (juce::InputStream& input)
    {
        // Blank and comment lines are counted too, so the number in an error matches the script
        // file.
        int lineNumber = 0;
        while (! input.isExhausted())
        {
            auto line = input.readNextLine();
            ++lineNumber;
            try
            {
                execute (line.trim());
            }
            catch (const ScriptError& e)
            {
                // stdout is buffered and stderr is not; without the flush the error could appear
                // before the output of the commands that came first.
                std::fflush (stdout);
                std::fprintf (stderr, "error: line %d: %s: %s\n", lineNumber, e.what(), line.trim().toRawUTF8());
                return 1;
            }
        }
        return 0;
    }

private:
    // On failure message says why, and neither the list nor the current instance has changed.
    bool addInstance (juce::String& message)
    {
        // The rate and block size here are just starting values; prepare() passes on the
        // instance's own before the first block.
        auto plugin = format.createInstanceFromDescription (description, 48000.0, 512, message);
        if (plugin == nullptr)
            return false;
        auto inst = std::make_unique<Instance>();
        if (! instances.empty())
        {
            // Has to happen before the new instance is added, since current() refers to the new
            // one afterwards. The play head is copied with its position, but the MIDI queue and
            // the counters start empty.
            auto& from = current();
            inst->rate = from.rate;
            inst->blockSize = from.blockSize;
            inst->offline = from.offline;
            inst->playHead = from.playHead;
        }
        inst->plugin = std::move (plugin);
        // Instances aren't removed before shutDown(), so a number stays with its instance.
        inst->number = (int) instances.size() + 1;
        inst->plugin->enableAllBuses();
        // The pointer stays valid when the vector grows, because the vector holds pointers and the
        // Instance itself doesn't move.
        inst->plugin->setPlayHead (&inst->playHead);
        inst->plugin->setNonRealtime (inst->offline);
        instances.push_back (std::move (inst));
        currentIndex = instances.size() - 1;
        return true;
    }

    Instance& current() { return *instances[currentIndex]; }

    // Does nothing when there is an editor already. The unique_ptr takes over ownership of the new
    // one, and no window or display is asked for here.
    void createEditor (Instance& inst)
    {
        if (inst.editor == nullptr)
            inst.editor.reset (inst.plugin->createEditorIfNeeded());
        if (inst.editor == nullptr)
            fail ("the plug-in gave no editor");
    }

    void openEditor (Instance& inst)
    {
        // Checked before the editor is made, so a failed open leaves none behind.
        if (std::getenv ("DISPLAY") == nullptr)
            fail ("no display");
        createEditor (inst);
        if (inst.window == nullptr)
            inst.window = std::make_unique<EditorWindow> (*inst.editor);
    }

    static void closeEditor (Instance& inst)
    {
        // The window goes first because its destructor still uses the editor.
        inst.window.reset();
        inst.editor.reset();
    }

    // The caller has made sure that tokens[1] exists. The number of tokens is part of each match,
    // so a known word with extra arguments ends in the error as well.
    void editorCommand (Instance& inst, const juce::StringArray& tokens)
    {
        const auto what = tokens[1];
        if (what == "create" && tokens.size() == 2)
            createEditor (inst);
        else if (what == "open" && tokens.size() == 2)
            openEditor (inst);
        else if (what == "close" && tokens.size() == 2)
            closeEditor (inst);
        else if (what == "size" && tokens.size() == 4)
        {
            if (inst.editor == nullptr)
                fail ("no editor");
            inst.editor->setSize ((int) parseInteger (tokens[2], "width", 1), (int) parseInteger (tokens[3], "height", 1));
        }
        else
            fail ("unknown editor request");
    }

    juce::String prefix (const Instance& inst) const { return juce::String (inst.number) + " "; }

    // The factory's class table shows what a host's scanner sees: class ids, SDK version, sub-categories.
    void printFactoryClasses()
    {
        // This is the place of the binary inside a VST3 bundle on 64-bit x86 Linux, where it has
        // the bundle's name.
        auto binary = juce::File (bundle).getChildFile ("Contents/x86_64-linux")
                          .getChildFile (juce::File (bundle).getFileNameWithoutExtension() + ".so");
        // RTLD_NOLOAD gives a handle only if the binary is already in memory, as it should be once
        // an instance exists. Otherwise the class lines are left out without an error. The handle
        // counts as one more reference, which dlclose() gives back.
        auto* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return;
        using GetFactory = Steinberg::IPluginFactory* (*)();
        if (auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
        {
            if (auto* factory = getFactory())
            {
                // queryInterface() adds a reference for factory2 on top of the one from
                // getFactory(), which is why there are two releases.
                Steinberg::IPluginFactory2* factory2 = nullptr;
                if (factory->queryInterface (Steinberg::IPluginFactory2::iid, (void**) &factory2) == Steinberg::kResultOk
                    && factory2 != nullptr)
                {
                    for (Steinberg::int32 i = 0; i < factory2->countClasses(); ++i)
                    {
                        Steinberg::PClassInfo2 info;
                        if (factory2->getClassInfo2 (i, &info) != Steinberg::kResultOk)
                            continue;
                        // A class id is 16 bytes, printed as 32 digits without spaces.
                        emit ("plugin class " + hexBytes (info.cid, sizeof (info.cid)).removeCharacters (" ")
                              + " category=" + quoted (info.category) + " name=" + quoted (info.name)
                              + " vendor=" + quoted (info.vendor) + " version=" + quoted (info.version)
                              + " sdk=" + quoted (info.sdkVersion) + " sub=" + quoted (info.subCategories));
                    }
                    factory2->release();
                }
                factory->release();
            }
        }
        dlclose (handle);
    }

    void printParameter (Instance& inst, juce::AudioProcessorParameter& p)
    {
        // JUCE answers with a very large step count for a continuous parameter, so the count is
        // used only for discrete ones and 0 printed otherwise.
        const int steps = p.isDiscrete() ? p.getNumSteps() : 0;
        const bool isBypass = inst.plugin->getBypassParameter() == &p;
        emit (prefix (inst) + "param " + juce::String (p.getParameterIndex()) + " id=" + parameterIdOf (p)
              + " name=" + quoted (p.getName (1024)) + " default=" + number (p.getDefaultValue())
              + " value=" + number (p.getValue()) + " text=" + quoted (p.getText (p.getValue(), 1024))
              + " steps=" + juce::String (steps) + " label=" + quoted (p.getLabel())
              + " automatable=" + juce::String (p.isAutomatable() ? 1 : 0) + " bypass=" + juce::String (isBypass ? 1 : 0));
    }

    void printValueTexts (Instance& inst, juce::AudioProcessorParameter& p)
    {
        const auto index = juce::String (p.getParameterIndex());
        const int steps = p.isDiscrete() ? p.getNumSteps() : 0;
        // At least 2 steps are needed because the loop divides by steps - 1. Three steps are asked
        // for at 0, 0.5 and 1; with more than 64 the three range texts are printed instead.
        if (steps >= 2 && steps <= 64)
        {
            juce::String line = prefix (inst) + "steps " + index;
            for (int k = 0; k < steps; ++k)
                line << " " << quoted (p.getText ((float) k / (float) (steps - 1), 1024));
            emit (line);
            return;
        }
        emit (prefix (inst) + "range " + index + " min=" + quoted (p.getText (0.0f, 1024))
              + " default=" + quoted (p.getText (p.getDefaultValue(), 1024)) + " max=" + quoted (p.getText (1.0f, 1024)));
    }

    // Tries the three forms of reference in a fixed order: an index after #, the id as the host
    // sees it, and last a JUCE id through its hash. An exact id therefore wins over a hash that
    // happens to match.
    juce::AudioProcessorParameter& findParameter (Instance& inst, const juce::String& ref)
    {
        const auto& params = inst.plugin->getParameters();
        if (ref.startsWithChar ('#'))
        {
            auto index = parseInteger (ref.substring (1), "parameter index", 0);
            if (index >= params.size())
                fail ("no parameter with index " + ref.substring (1));
            return *params[(int) index];
        }
        for (auto* p : params)
            if (parameterIdOf (*p) == ref)
                return *p;
        // JUCE's VST3 client numbers a parameter by the hash of its string id (31 bits by default).
        const auto hash = (uint32_t) ref.hashCode();
        // The form with the top bit cleared is tried first, then the full 32 bits. A hash of -1 is
        // looked for as 2147483647 and then as 4294967295.
        for (const auto candidate : { hash & 0x7fffffffu, hash })
            for (auto* p : params)
                if (parameterIdOf (*p) == juce::String (candidate))
                    return *p;
        fail ("no parameter " + ref);
    }

    // Used for the first preparation and for repeated ones. The position, the block count and the
    // queued MIDI are kept, so block numbers in the output run on.
    void prepare (Instance& inst)
    {
        if (inst.prepared)
            inst.plugin->releaseResources();
        // Must come before the new rate is stored, because ppq() still needs the old one. After
        // 48000 samples at 48000 Hz and 120 bpm the position is 2; with the rate simply changed to
        // 96000 it would fall back to 1.
        inst.playHead.startPpq = inst.playHead.ppq(); // a new rate must not move the transport
        inst.playHead.samplesPlayed = 0;
        inst.playHead.sampleRate = inst.rate;
        inst.plugin->setNonRealtime (inst.offline);
        inst.plugin->prepareToPlay (inst.rate, inst.blockSize);
        // Input and output share one buffer, so it needs as many channels as the larger of the
        // two, and at least 2.
        const int channels = std::max ({ 2, inst.plugin->getTotalNumInputChannels(), inst.plugin->getTotalNumOutputChannels() });
        inst.audio.setSize (channels, inst.blockSize);
        // Reserves room only, so that adding events is less likely to allocate later.
        inst.midi.ensureSize (8192);
        inst.prepared = true;
    }

    // Each round gathers the MIDI due in the block, calls the plug-in, prints what it sent and
    // then moves the counters and the play head on.
    void run (Instance& inst, int64_t blocks)
    {
        if (! inst.prepared)
            prepare (inst);
        for (int64_t b = 0; b < blocks; ++b)
        {
            // The block covers the samples from position up to, but not including, end. With
            // position 1024 and 512 samples, an event at 1100 gets offset 76 and one at 1536 waits
            // for the next block.
            const auto end = inst.position + inst.blockSize;
            // The buffer still holds what the plug-in sent in the previous block, which must not
            // go back in as input.
            inst.midi.clear();
            auto it = inst.queue.begin();
            // The queue is sorted, so the first later event ends the loop. Offsets can't be
            // negative, because the midi command refuses times before position.
            for (; it != inst.queue.end() && it->first < end; ++it)
                inst.midi.addEvent (it->second, (int) (it->first - inst.position));
            inst.queue.erase (inst.queue.begin(), it);
            // Provides the silent input and also wipes the previous block's output, which lies in
            // the same buffer.
            inst.audio.clear();
            // The clock covers processBlock() alone, so neither collecting events nor printing
            // them counts towards the time.
            const auto started = std::chrono::steady_clock::now();
            inst.plugin->processBlock (inst.audio, inst.midi);
            inst.processSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            // processBlock() replaces the contents of the buffer, so these events are the
            // plug-in's output.
            for (const auto metadata : inst.midi)
                emit (prefix (inst) + "out " + juce::String (inst.blockIndex) + " " + juce::String (metadata.samplePosition)
                      + " " + hexBytes (metadata.data, (size_t) metadata.numBytes));
            // Moved after printing, so that an out line has the number of its own block, and after
            // processing, so that the plug-in sees the transport at the start of the block.
            inst.position = end;
            ++inst.blockIndex;
            inst.playHead.advance (inst.blockSize);
        }
    }

    // Joins the tokens before reading them, so "90 3C 64" and "903C64" mean the same.
    static juce::MidiMessage parseMidi (const juce::StringArray& tokens, int first)
    {
        juce::String hex;
        for (int i = first; i < tokens.size(); ++i)
            hex << tokens[i];
        // Refusing empty text guarantees that data[0] exists below.
        if (hex.isEmpty() || hex.length() % 2 != 0 || ! hex.containsOnly ("0123456789abcdefABCDEF"))
            fail ("bad MIDI bytes");
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (hex);
        auto* data = static_cast<const uint8_t*> (bytes.getData());
        const int size = (int) bytes.getSize();
        // A status byte has its top bit set. Running status, where it is left out, is not
        // accepted.
        if ((data[0] & 0x80) == 0)
            fail ("MIDI message must start with a status byte");
        // System exclusive messages have no fixed length, so their end mark is checked instead; a
        // lone F0 fails here too.
        if (data[0] == 0xF0)
        {
            if (data[size - 1] != 0xF7)
                fail ("system exclusive message must end with F7");
        }
        else if (juce::MidiMessage::getMessageLengthFromFirstByte (data[0]) != size)
            fail ("wrong MIDI message length");
        // Looks at the bytes after the status byte and, for system exclusive, stops before the
        // closing F7, whose top bit is set. For 90 3C 64 it checks 3C and 64.
        for (int i = 1; i < size - (data[0] == 0xF0 ? 1 : 0); ++i)
            if ((data[i] & 0x80) != 0)
                fail ("MIDI data byte above 7F");
        return juce::MidiMessage (data, size);
    }

    juce::MemoryBlock stateOf (Instance& inst)
    {
        juce::MemoryBlock block;
        inst.plugin->getStateInformation (block);
        return block;
    }

    void restore (Instance& inst, const juce::MemoryBlock& block)
    {
        // setStateInformation() returns nothing, so a wrong file would go unnoticed without this
        // check of the outer format.
        if (juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()) == nullptr)
            fail ("not a state saved by this host");
        inst.plugin->setStateInformation (block.getData(), (int) block.getSize());
    }

    // JUCE's host wraps the component and controller streams; the component stream is the plug-in's own chunk.
    static juce::MemoryBlock componentChunk (const juce::MemoryBlock& hostState)
    {
        // Whenever a step fails, because there is no XML, no IComponent element or no valid
        // encoding, the state is returned as it came.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
            {
                juce::MemoryBlock chunk;
                if (chunk.fromBase64Encoding (component->getAllSubText()))
                    return chunk;
            }
        return hostState;
    }

    // Between checks: the message loop, after a block of inst when one is given.
    void waitForFile (const juce::File& file, int64_t timeoutMs, Instance* inst = nullptr)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The file is looked for before the time is, so one that already exists succeeds even with
        // a limit of 0.
        while (! file.exists())
        {
            if (juce::Time::getMillisecondCounterHiRes() - start >= (double) timeoutMs)
                fail ("timed out waiting for " + file.getFullPathName());
            // These blocks count like those of run: they use up queued MIDI, print output and move
            // the play head.
            if (inst != nullptr)
                run (*inst, 1);
            // Lets timers and posted messages run, which the plug-in may need before it can write
            // the file.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
    }

    static void expectArgs (const juce::StringArray& t, int minimum, int maximum)
    {
        // The command itself is tokens[0] and isn't counted as an argument.
        const int given = t.size() - 1;
        if (given < minimum || given > maximum)
            fail ("wrong number of arguments");
    }

    // Runs one script line. Every problem is reported through fail(), so a return means that the
    // command was carried out or the line was blank or a comment.
    void execute (const juce::String& line)
    {
        if (line.isEmpty() || line.startsWithChar ('#'))
            return;
        // Runs of spaces and tabs collapse here, so commands that join their last tokens again,
        // such as echo, end up with single spaces between words.
        auto tokens = juce::StringArray::fromTokens (line, " \t", "");
        tokens.removeEmptyStrings();
        const auto command = tokens[0];
        auto& inst = current();

        if (command == "rate" || command == "block")
        {
            expectArgs (tokens, 1, 1);
            if (command == "rate")
            {
                // Stored before it is checked, which does no harm: fail() ends the script before
                // prepare() could use a bad rate.
                inst.rate = parseNumber (tokens[1], "sample rate");
                if (inst.rate < 1000.0 || inst.rate > 768000.0)
                    fail ("sample rate out of range");
            }
            else
                inst.blockSize = (int) parseInteger (tokens[1], "block size", 1);
            if (inst.blockSize > 65536)
                fail ("block size out of range");
            // An instance that isn't prepared yet only keeps the setting; its first run then
            // applies it.
            if (inst.prepared)
                prepare (inst);
        }
        else if (command == "prepare")
        {
            expectArgs (tokens, 0, 0);
            prepare (inst);
        }
        else if (command == "run")
        {
            expectArgs (tokens, 1, 1);
            run (inst, parseInteger (tokens[1], "block count", 0));
        }
        else if (command == "midi")
        {
            if (tokens.size() < 3)
                fail ("wrong number of arguments");
            const auto time = parseInteger (tokens[1], "sample time", 0);
            // A time already passed would give a negative offset in run().
            if (time < inst.position)
                fail ("sample time lies before the next block (" + juce::String (inst.position) + ")");
            auto message = parseMidi (tokens, 2);
            // upper_bound inserts after entries of the same time, so messages for one sample keep
            // the order of the script: 100 put into 0, 100, 100, 200 goes just before 200.
            auto at = std::upper_bound (inst.queue.begin(), inst.queue.end(), time,
                                        [] (int64_t t, const auto& entry) { return t < entry.first; });
            inst.queue.insert (at, { time, message });
        }
        else if (command == "set" || command == "setn")
        {
            if (tokens.size() < 3)
                fail ("wrong number of arguments");
            auto& p = findParameter (inst, tokens[1]);
            // A value may contain spaces, as in "440.0 Hz", so all remaining tokens are joined.
            const auto valueText = tokens.joinIntoString (" ", 2);
            float normalised = 0.0f;
            if (command == "setn")
            {
                normalised = (float) parseNumber (valueText, "normalised value");
                if (normalised < 0.0f || normalised > 1.0f)
                    fail ("normalised value outside 0..1");
            }
            else
                normalised = juce::jlimit (0.0f, 1.0f, p.getValueForText (valueText));
            // JUCE expects a change that is reported to the host to lie between a matching begin
            // and end of a gesture.
            p.beginChangeGesture();
            p.setValueNotifyingHost (normalised);
            p.endChangeGesture();
        }
        else if (command == "playhead")
        {
            if (tokens.size() == 2 && tokens[1] == "off")
            {
                // Clears just the flag. Tempo and position needn't be reset, since turning the
                // play head on again always sets both.
                inst.playHead.enabled = false;
                return;
            }
            expectArgs (tokens, 3, 3);
            const auto bpm = parseNumber (tokens[1], "tempo");
            // getPosition() divides by the tempo, so 0 must not get through.
            if (bpm <= 0.0 || bpm > 1000.0)
                fail ("tempo out of range");
            const auto ppq = parseNumber (tokens[2], "position");
            if (tokens[3] != "play" && tokens[3] != "stop")
                fail ("expected play or stop: " + tokens[3]);
            inst.playHead.set (bpm, ppq, tokens[3] == "play");
        }
        else if (command == "offline")
        {
            expectArgs (tokens, 1, 1);
            inst.offline = parseOnOff (tokens[1]);
            // Takes effect at once, and prepare() applies the same setting again.
            inst.plugin->setNonRealtime (inst.offline);
        }
        else if (command == "save")
        {
            expectArgs (tokens, 1, 1);
            // Saving under a name already in use replaces the earlier state.
            slots[tokens[1]] = stateOf (inst);
        }
        else if (command == "load")
        {
            expectArgs (tokens, 1, 1);
            // Uses find() because the map's operator[] would add an empty state for an unknown
            // name.
            auto found = slots.find (tokens[1]);
            if (found == slots.end())
                fail ("no saved state " + tokens[1]);
            restore (inst, found->second);
        }
        else if (command == "savefile")
        {
            expectArgs (tokens, 1, 1);
            auto state = stateOf (inst);
            // Relative paths start at the working directory, while an absolute path is taken as it
            // is.
            if (! juce::File::getCurrentWorkingDirectory().getChildFile (tokens[1]).replaceWithData (state.getData(), state.getSize()))
                fail ("could not write " + tokens[1]);
        }
        else if (command == "loadfile")
        {
            expectArgs (tokens, 1, 1);
            juce::MemoryBlock state;
            if (! juce::File::getCurrentWorkingDirectory().getChildFile (tokens[1]).loadFileAsData (state))
                fail ("could not read " + tokens[1]);
            restore (inst, state);
        }
        else if (command == "new")
        {
            expectArgs (tokens, 0, 0);
            juce::String message;
            if (! addInstance (message))
                fail ("could not create another instance: " + message);
        }
        else if (command == "use")
        {
            expectArgs (tokens, 1, 1);
            const auto n = parseInteger (tokens[1], "instance", 1);
            if (n > (int64_t) instances.size())
                fail ("no instance " + tokens[1]);
            // Scripts count instances from 1, the vector from 0. The change applies from the next
            // line, as inst was chosen at the top.
            currentIndex = (size_t) n - 1;
        }
        else if (command == "sleep")
        {
            expectArgs (tokens, 1, 1);
            const auto ms = parseInteger (tokens[1], "milliseconds", 0);
            const auto until = juce::Time::getMillisecondCounterHiRes() + (double) ms;
            // The loop runs at least once, so even "sleep 0" handles some messages. Long waits are
            // cut into slices of up to 50 ms, the last one being what is left: 120 ms becomes
            // roughly 50, 50 and 20.
            do
                juce::MessageManager::getInstance()->runDispatchLoopUntil (
                    (int) std::max (1.0, std::min (50.0, until - juce::Time::getMillisecondCounterHiRes())));
            while (juce::Time::getMillisecondCounterHiRes() < until);
        }
        else if (command == "waitfile" || command == "rununtil")
        {
            expectArgs (tokens, 2, 2);
            waitForFile (juce::File::getCurrentWorkingDirectory().getChildFile (tokens[1]),
                         parseInteger (tokens[2], "timeout", 0), command == "rununtil" ? &inst : nullptr);
        }
        else if (command == "waittext" || command == "waitcount" || command == "runtext")
        {
            // The index of the first word of the text: waitcount has its count in front of it. At
            // least one word is required, so the text searched for isn't empty and the counting
            // loop moves forward each time.
            const int first = command == "waitcount" ? 4 : 3;
            if (tokens.size() <= first)
                fail ("wrong number of arguments");
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (tokens[1]);
            const auto timeout = parseInteger (tokens[2], "timeout", 0);
            const auto wanted = command == "waitcount" ? parseInteger (tokens[3], "count", 1) : 1;
            const auto text = tokens.joinIntoString (" ", first);
            // Reads the whole file again on each call, as another process may be writing it.
            // Matches don't overlap: "aa" occurs twice in "aaaa". A file that doesn't exist yet
            // counts as 0.
            auto occurrences = [&]
            {
                const auto content = file.loadFileAsString();
                int64_t n = 0;
                for (int at = content.indexOf (text); at >= 0; at = content.indexOf (at + text.length(), text))
                    ++n;
                return n;
            };
            const auto start = juce::Time::getMillisecondCounterHiRes();
            // As with waiting for a file, the text is looked for before the time limit is applied.
            while (occurrences() < wanted)
            {
                if (juce::Time::getMillisecondCounterHiRes() - start >= (double) timeout)
                    fail ("timed out waiting for the text in " + file.getFullPathName());
                if (command == "runtext")
                    run (inst, 1);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (command == "runtext" ? 5 : 10);
            }
        }
        else if (command == "editor")
        {
            if (tokens.size() < 2)
                fail ("wrong number of arguments");
            editorCommand (inst, tokens);
        }
        else if (command == "touch")
        {
            expectArgs (tokens, 1, 1);
            auto file = juce::File::getCurrentWorkingDirectory().getChildFile (tokens[1]);
            // An existing file just gets a new modification time and keeps its contents; otherwise
            // an empty one is created.
            if (! (file.existsAsFile() ? file.setLastModificationTime (juce::Time::getCurrentTime()) : file.create().wasOk()))
                fail ("could not touch " + tokens[1]);
        }
        else if (command == "echo")
        {
            emit ("echo " + tokens.joinIntoString (" ", 1));
        }
        else if (command == "print")
        {
            if (tokens.size() < 2)
                fail ("wrong number of arguments");
            const auto what = tokens[1];
            // The number of tokens belongs to each test, so a known word with too many or too few
            // arguments is reported as an unknown request.
            if (what == "identity" && tokens.size() == 2)
                printIdentity();
            else if (what == "params" && tokens.size() == 2)
                printParameters (inst);
            else if (what == "param" && tokens.size() == 3)
                printParameter (inst, findParameter (inst, tokens[2]));
            else if (what == "text" && tokens.size() >= 4)
            {
                auto& p = findParameter (inst, tokens[2]);
                for (int i = 3; i < tokens.size(); ++i)
                {
                    const auto value = parseNumber (tokens[i], "normalised value");
                    if (value < 0.0 || value > 1.0)
                        fail ("normalised value outside 0..1");
                    emit (prefix (inst) + "text " + juce::String (p.getParameterIndex()) + " " + number (value) + " "
                          + quoted (p.getText ((float) value, 1024)));
                }
            }
            else if (what == "editor" && tokens.size() == 2)
            {
                // An editor that was created but not shown gives open=0 with its real size; with
                // no editor at all the size is 0 by 0.
                auto* e = inst.editor.get();
                emit (prefix (inst) + "editor open=" + juce::String (inst.window != nullptr ? 1 : 0)
                      + " width=" + juce::String (e != nullptr ? e->getWidth() : 0)
                      + " height=" + juce::String (e != nullptr ? e->getHeight() : 0)
                      + " resizable=" + juce::String (e != nullptr && e->isResizable() ? 1 : 0));
            }
            else if (what == "hasEditor" && tokens.size() == 2)
                emit (prefix (inst) + "hasEditor " + (inst.plugin->hasEditor() ? "yes" : "no"));
            else if (what == "memory" && tokens.size() == 2)
                emit ("memory " + juce::String (residentKiB()));
            else if (what == "helpers" && (tokens.size() == 2 || tokens.size() == 3))
            {
                // A closed web view's helper exits on its own a moment later: with a bound, wait
                // up to that many milliseconds for the last helper to go.
                auto helpers = descendantProcesses();
                // Without a limit this is the present moment, so the loop normally isn't entered
                // and the first snapshot is printed.
                const auto until = juce::Time::getMillisecondCounter()
                                 + (juce::uint32) (tokens.size() == 3 ? juce::jmax (0, tokens[2].getIntValue()) : 0);
                while (! helpers.isEmpty() && juce::Time::getMillisecondCounter() < until)
                {
                    // The message loop has to keep turning here, since the plug-in may need it to
                    // finish shutting a helper down.
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
                    helpers = descendantProcesses();
                }
                emit ("helpers " + juce::String (helpers.size()) + (helpers.isEmpty() ? "" : " ")
                      + helpers.joinIntoString (" "));
            }
            else if (what == "timing" && tokens.size() == 2)
                emit (prefix (inst) + "timing " + juce::String (inst.blockIndex) + " "
                      + juce::String::formatted ("%.9f", inst.processSeconds));
            else if (what == "state")
            {
                juce::MemoryBlock state;
                if (tokens.size() == 3)
                {
                    auto found = slots.find (tokens[2]);
                    if (found == slots.end())
                        fail ("no saved state " + tokens[2]);
                    state = found->second;
                }
                else
                    state = stateOf (inst);
                // Leaves out the host's wrapping, so the size and bytes printed are those of the
                // plug-in's own chunk.
                auto chunk = componentChunk (state);
                emit (prefix (inst) + "state " + juce::String ((int64_t) chunk.getSize()) + " "
                      + hexBytes (chunk.getData(), chunk.getSize()).removeCharacters (" "));
            }
            else
                fail ("unknown print request");
        }
        else
            fail ("unknown command");
    }

    // Declared before the instances, so it is destroyed after them.
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    juce::String bundle;
    std::vector<std::unique_ptr<Instance>> instances;
    // Only meaningful while instances isn't empty; load() sees to that before a script runs.
    size_t currentIndex = 0;
    std::map<juce::String, juce::MemoryBlock> slots;
};
} // namespace

// Checks the arguments and opens the script before any plug-in code is loaded, then runs the host
// inside JUCE's lifetime. Returns 0 for success, 1 for a failed script command and 2 for bad
// arguments, an unreadable script or a bundle that didn't load.
int main (int argc, char* argv[])
{
    // A plug-in that loses a helper process must not take the host down with it on the next write.
    // Tests of how a plug-in copes on its own keep the default (MARVANE_HOST_DEFAULT_SIGPIPE=1).
    if (std::getenv ("MARVANE_HOST_DEFAULT_SIGPIPE") == nullptr)
        std::signal (SIGPIPE, SIG_IGN);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    // Checked before the number of arguments, so help is given wherever the option stands.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        // Printed through "%s" so that a percent sign in the text can't be taken for a format.
        std::printf ("%s", helpText);
        return 0;
    }
    if (args.size() < 1 || args.size() > 2)
    {
        std::fprintf (stderr, "usage: marvane-vst3host <bundle.vst3> [<script> | -]   (--help for more)\n");
        return 2;
    }

    std::unique_ptr<juce::InputStream> script;
    if (args.size() == 2)
    {
        if (args[1] == "-")
            script = std::make_unique<juce::MemoryInputStream> (
                [] {
                    // Standard input is read to its end first, so commands typed by hand start to
                    // run only when the input is closed. The block is a temporary, and the true
                    // passed after it makes the stream keep a copy.
                    juce::MemoryOutputStream all;
                    char buffer[4096];
                    size_t n;
                    while ((n = std::fread (buffer, 1, sizeof (buffer), stdin)) > 0)
                        all.write (buffer, n);
                    return all.getMemoryBlock();
                }(),
                true);
        else
        {
            auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
            script = file.createInputStream();
            if (script == nullptr)
            {
                std::fprintf (stderr, "error: cannot read script %s\n", args[1].toRawUTF8());
                return 2;
            }
        }
    }

    // Helpers a plug-in starts stay children of the host even when their own parent ends.
    prctl (PR_SET_CHILD_SUBREAPER, 1);
    // Comes before JUCE starts, so the atoms exist and the error handler is set by the time JUCE
    // opens its own connection.
    prepareX11();

    int status = 0;
    {
        // Declared before host, so JUCE is still running while the host and whatever it holds are
        // destroyed.
        juce::ScopedJuceInitialiser_GUI juce; // makes this thread the message thread
        Host host;
        status = host.load (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]).getFullPathName());
        // After a failed load nothing is run, but shutDown() is still called; with no instances it
        // does nothing.
        if (status == 0)
        {
            if (script == nullptr)
            {
                host.printIdentity();
                host.printParameters (*host.firstInstance());
            }
            else
                status = host.runScript (*script);
        }
        // Flushed before the plug-ins are taken down, so the results are already out if one of
        // them ends the process while closing.
        std::fflush (stdout);
        host.shutDown();
    }
    // Covers anything printed while the plug-ins and JUCE were shutting down.
    std::fflush (stdout);
    return status;
}

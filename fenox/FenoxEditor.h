#pragma once

#include "shared/editor/WebEditor.h"

namespace marvane::fenox_plugin
{
class FenoxAudioProcessor;

/** The FENOX window: the gesture pad page in the system web view, with the page's touches,
    panic, the performance port state and eight parameter relays. */
class FenoxAudioProcessorEditor : public ui::WebEditor
{
public:
    explicit FenoxAudioProcessorEditor (FenoxAudioProcessor&);
    /** Touches still down in this window can never lift: unless a phone plays, the next block
        ends every note. */
    ~FenoxAudioProcessorEditor() override;

    /** The web view's options; called once by the constructor. */
    Options buildOptions();

    /** "gesture": up to 128 touches into the editor gesture ring. */
    void pushGestures (const juce::var& batch);

private:
    FenoxAudioProcessor& processor;
};
} // namespace marvane::fenox_plugin

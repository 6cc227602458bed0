#pragma once

#include "shared/editor/WebEditor.h"

namespace marvane::dravlen
{
class DravlenAudioProcessor;

/** The DRAVLEN window: the chord-pad page in the system web view, with the layout functions,
    the page's touches and fourteen parameter relays. */
class DravlenAudioProcessorEditor : public ui::WebEditor
{
public:
    explicit DravlenAudioProcessorEditor (DravlenAudioProcessor&);
    /** Touches still down in this window can never lift: unless a phone plays, the next block
        ends every note. */
    ~DravlenAudioProcessorEditor() override;

    /** The web view's options; called once by the constructor. */
    Options buildOptions();

    /** "gesture": up to 128 touches into the editor gesture ring. */
    void pushGestures (const juce::var& batch);

private:
    DravlenAudioProcessor& dravlen;
};
} // namespace marvane::dravlen

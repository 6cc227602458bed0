#pragma once

#include "shared/editor/WebEditor.h"

namespace marvane::zirra
{
class ZirraAudioProcessor;

/** The ZIRRA window: the ZIRRA page in the system web view, with the processor's commands as
    native functions and its parameters behind twelve relays. */
class ZirraAudioProcessorEditor : public ui::WebEditor
{
public:
    explicit ZirraAudioProcessorEditor (ZirraAudioProcessor&);
    ~ZirraAudioProcessorEditor() override;

    /** The web view's options; called once by the constructor. */
    Options buildOptions();

private:
    ZirraAudioProcessor& zirra;
};
} // namespace marvane::zirra

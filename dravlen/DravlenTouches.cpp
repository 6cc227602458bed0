// Touches on the grid, host trigger notes and the latch: what chooses the chord, and the trigger
// notes written to the performance port so that a recording plays the same chords back.
#include "dravlen/DravlenAudioProcessor.h"

namespace marvane::dravlen
{
void DravlenAudioProcessor::handleGesture (const Gesture& g, TouchSource source)
{
    const bool latchOn = latchValue != nullptr && latchValue->load() > 0.5f;
    const ChordMap map = currentChordMap();
    const GridCell cell = cellAt (map, g.x, g.y);
    const bool isHolder = touchHolds && holderId == g.id && holderSource == source;

    switch (g.phase)
    {
        case 0:
            if (cell.row < 0)
                break;
            slideValue = 64;
            modulationValue = 0;
            pressureValue = 0;
            if (latchOn)
            {
                if (latched && cell == activeCell)
                {
                    // A touch on the latched chord's cell switches the latch off.
                    releaseAll (0, ReleaseCause::latchReleased);
                    break;
                }
                playChord (cell.row, cell.col, 0, true);
                // The latch now holds the chord, not a finger.
                touchHolds = false;
                if (activeCell.row >= 0)
                    setLatched (true);
            }
            else
            {
                holderId = g.id;
                holderSource = source;
                touchHolds = true;
                setLatched (false); // a finger takes the chord over
                playChord (cell.row, cell.col, 0, true);
            }
            break;

        case 1:
            if (! latchOn && isHolder && cell.row >= 0 && ! (cell == activeCell))
                playChord (cell.row, cell.col, 0, true);
            break;

        case 2:
        case 3:
            // The holding finger ends its hold even when the latch was switched on meanwhile;
            // then the latch keeps the chord.
            if (! isHolder)
                break;
            touchHolds = false;
            if (latchOn && activeCell.row >= 0)
            {
                setLatched (true);
                break;
            }
            if (sustainedSet.flag != 0 && markSustained())
                break;
            releaseVoices (0, ReleaseCause::gestureEnded);
            break;

        default:
            break;
    }

    if (! voicedPort)
        updatePortTriggerNote();
}

void DravlenAudioProcessor::updatePortTriggerNote()
{
    const int note = portTriggerNoteFor (currentChordMap(), activeCell);
    if (note < 0 || note == portTriggerNote)
        return;
    portBuffer.addEvent (juce::MidiMessage::noteOn (1, note, (uint8_t) 100), 0);
    // The old note ends a little later, so that the recorded notes overlap.
    if (portTriggerNote >= 0)
        portBuffer.addEvent (juce::MidiMessage::noteOff (1, portTriggerNote, (uint8_t) 0), portNoteOffDelay);
    portTriggerNote = note;
}

void DravlenAudioProcessor::handleTrigger (const TriggerEvent& event)
{
    switch (event.kind)
    {
        case TriggerEvent::off:
            // Every trigger chord clears the latch, so a latched chord was touched after the
            // last trigger: the trigger's release no longer owns it.
            if (latched)
                return;
            if (sustainedSet.flag != 0 && markSustained())
                return;
            releaseVoices (event.pos, ReleaseCause::gestureEnded);
            return;

        case TriggerEvent::on:
        {
            const GridCell cell = triggerCell (currentChordMap(), event.value, activeCell);
            if (cell.row < 0)
                return;
            // A trigger chord belongs to its note, not to the latch.
            setLatched (false);
            if (cell == activeCell)
                clearSustainMarks(); // the chord sounding is held again: the pedal no longer owns it
            else
                playChord (cell.row, cell.col, event.pos, event.legato);
            return;
        }

        case TriggerEvent::nothing:
        default:
            return;
    }
}
} // namespace marvane::dravlen

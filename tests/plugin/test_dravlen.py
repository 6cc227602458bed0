#!/usr/bin/env python3
"""DRAVLEN.vst3 as a VST3 host sees it: its fifteen parameters, and voiced chords played from host
trigger notes through the wrapper in both output modes. What every module shares (identity,
whole-state round trips) is in test_modules.py."""

import unittest

import vst3host
from vst3host import juce_param_id, run

# (index, string id, name, default text); the order fixes the host's parameter indices.
PARAMETERS = [
    (0, "OUTPUTMODE", "Output Mode", "MPE"),
    (1, "CHORDMAP", "Chord Map", "Glasshouse"),
    (2, "SPREAD", "Spread", "0%"),
    (3, "RIPPLE", "Ripple", "0%"),
    (4, "GLIDE", "Glide", "12%"),
    (5, "GLIDEMAXMS", "Max Glide Time (ms)", "1000 ms"),
    (6, "ROLLMS", "Max Chord Roll Time (ms)", "300 ms"),
    (7, "LATCH", "Latch", "Off"),
    (8, "BASS", "Bass", "On"),
    (9, "VOICEMATCH", "Keep Voice Count", "On"),
    (10, "SCALEDEGREES", "Scale Degrees (0 = chromatic)", "Chromatic"),
    (11, "PORTMODE", "Record As", "Chord Triggers"),
    (12, "TRIGGERIN", "Play From Chord Triggers", "On"),
    (13, "SENDPORT", "Record This Instance", "On"),
    (14, "BYPASS", "Bypass", "Off"),
]

BURST = (["B0 65 00", "B0 64 06", "B0 06 0F", "B0 65 7F", "B0 64 7F", "B0 65 00", "B0 64 00", "B0 06 02", "B0 26 00",
          "B0 65 7F", "B0 64 7F"]
         + [f"B{c:X} {cc}" for c in range(1, 16) for cc in ("65 00", "64 00", "06 30", "26 00", "65 7F", "64 7F")])


def out_lines(result):
    return [(block, offset, data.hex(" ").upper()) for _, block, offset, data in result.out]


def notes(lines):
    return [(b, o, d) for b, o, d in lines if d[0] in "89"]


class Parameters(unittest.TestCase):
    def test_the_fifteen_parameters_in_order(self):
        params = run("print params").params[1]
        self.assertEqual([(p.index, p.id, p.name, p.text) for p in params],
                         [(i, str(juce_param_id(pid)), name, text) for i, pid, name, text in PARAMETERS])
        self.assertTrue(all(p.automatable for p in params))
        self.assertEqual([p.index for p in params if p.bypass], [14])

    def test_texts_at_the_ends(self):
        params = {p.index: p for p in run("print params").params[1]}
        self.assertEqual(params[1].range_texts["max"], "Tender Static")
        self.assertEqual(params[10].range_texts["max"], "16 degrees")
        self.assertEqual(params[6].range_texts, {"min": "10 ms", "default": "300 ms", "max": "2000 ms"})


class Chords(unittest.TestCase):
    def test_trigger_note_plays_a_voiced_chord_after_the_burst_and_ends_10_ms_after_its_release(self):
        out = out_lines(run("midi 0 90 48 64\nmidi 1000 80 48 00\nrun 3"))
        self.assertEqual([d for _, _, d in out[:101]], BURST)
        # C major over its root in the bass, one member channel per note, each started with a
        # centred bend; the trigger itself never reaches the synthesiser.
        self.assertEqual(notes(out), [(0, 0, "91 24 60"), (0, 0, "92 40 60"), (0, 0, "93 43 60"),
                                      (2, 456, "81 24 00"), (2, 456, "82 40 00"), (2, 456, "83 43 00")])
        self.assertEqual([d for _, _, d in out[101:] if d[0] == "E"], ["E1 00 40", "E2 00 40", "E3 00 40"])

    def test_single_channel_mode_sends_everything_on_channel_1_without_burst(self):
        out = out_lines(run("set OUTPUTMODE 1\nmidi 0 90 48 64\nmidi 1000 80 48 00\nrun 3"))
        self.assertTrue(all(d[1] == "0" for _, _, d in out), out)
        self.assertFalse([d for _, _, d in out if d[0] == "E" or d.startswith("B0 65")])
        self.assertEqual([d for _, _, d in notes(out)], ["90 24 60", "90 40 60", "90 43 60", "80 24 00", "80 40 00", "80 43 00"])

    def test_notes_outside_the_trigger_range_pass_through(self):
        out = out_lines(run("run 1\nmidi 600 90 05 64\nmidi 700 80 05 00\nrun 2"))
        self.assertEqual(notes(out), [(1, 88, "90 05 64"), (1, 188, "80 05 00")])


if __name__ == "__main__":
    vst3host.main()

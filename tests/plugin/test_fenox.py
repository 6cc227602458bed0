#!/usr/bin/env python3
"""FENOX.vst3 as a VST3 host sees it: parameters and value texts, the MPE configuration burst and
host MIDI through the wrapper. What every module shares (identity, whole-state round trips) is in
test_modules.py; the touches themselves reach the processor only through its page."""

import unittest

import vst3host
from vst3host import juce_param_id, run

# (index, string id, name, default text); the order fixes the host's parameter indices.
PARAMETERS = [
    (0, "BASENOTE", "Lowest Note", "48"),
    (1, "SPAN", "Range (semitones)", "24"),
    (2, "SNAPAMT", "Snap", "50%"),
    (3, "WHITEKEYS", "White Keys Only", "On"),
    (4, "FOLLOWCHAIN", "Follow Chain", "On"),
    (5, "YAXIS", "Y Axis Sends", "Slide (CC74)"),
    (6, "YMIN", "Y MIDI Minimum", "0"),
    (7, "YMAX", "Y MIDI Maximum", "127"),
    (8, "BYPASS", "Bypass", "Off"),
    (9, "SENDPORT", "Record This Instance", "On"),
]

STEP_TEXTS = {
    "YAXIS": ["Slide (CC74)", "Pressure", "Modulation (CC1)"],
    "SNAPAMT": ["0%", "25%", "50%", "75%", "100%"],
    "SPAN": ["1", "48"],
    "WHITEKEYS": ["Off", "On"],
}

BURST = (["B0 65 00", "B0 64 06", "B0 06 0F", "B0 65 7F", "B0 64 7F", "B0 65 00", "B0 64 00", "B0 06 02", "B0 26 00",
          "B0 65 7F", "B0 64 7F"]
         + [f"B{c:X} {cc}" for c in range(1, 16) for cc in ("65 00", "64 00", "06 30", "26 00", "65 7F", "64 7F")])


def out_lines(result):
    return [(block, offset, data.hex(" ").upper()) for _, block, offset, data in result.out]


class Parameters(unittest.TestCase):
    def test_the_ten_parameters_in_order(self):
        params = run("print params").params[1]
        self.assertEqual([(p.index, p.id, p.name, p.text) for p in params],
                         [(i, str(juce_param_id(pid)), name, text) for i, pid, name, text in PARAMETERS])
        self.assertTrue(all(p.automatable for p in params))
        self.assertEqual([p.index for p in params if p.bypass], [8])

    def test_step_texts(self):
        index_of = {pid: i for i, pid, _, _ in PARAMETERS}
        script = "\n".join(f"print text {pid} " + " ".join(f"{k / (len(texts) - 1):.9f}" for k in range(len(texts)))
                           for pid, texts in STEP_TEXTS.items())
        r = run(script)
        for pid, texts in STEP_TEXTS.items():
            with self.subTest(pid):
                self.assertEqual([t for inst, i, _, t in r.texts if i == index_of[pid]], texts)


class Midi(unittest.TestCase):
    def test_exact_configuration_burst_first_then_host_notes_pass(self):
        out = out_lines(run("midi 100 92 40 64\nrun 1\nprepare\nrun 1"))
        self.assertEqual([d for _, _, d in out[:101]], BURST)
        self.assertTrue(all(b == 0 and o == 0 for b, o, _ in out[:101]))
        self.assertEqual(out[101], (0, 100, "92 40 64"))
        # Prepared again: the configuration goes out again before anything else.
        self.assertEqual([d for _, _, d in out[102:]], BURST)

    def test_all_notes_off_is_swallowed_but_ends_the_host_notes_it_would_have_ended(self):
        r = run("run 1\nmidi 600 91 3C 64\nmidi 700 B1 7B 00\nrun 2")
        self.assertEqual(out_lines(r)[101:], [(1, 88, "91 3C 64"), (1, 188, "81 3C 00")])

    def test_bypass_passes_midi_through_unchanged(self):
        r = run("set BYPASS 1\nrun 1\nmidi 600 90 3D 5A\nmidi 610 B0 40 7F\nrun 2")
        self.assertEqual(out_lines(r), [(1, 88, "90 3D 5A"), (1, 98, "B0 40 7F")])


if __name__ == "__main__":
    vst3host.main()

#!/usr/bin/env python3
"""ZIRRA.vst3 as a VST3 host sees it: parameters and value texts, MIDI through the wrapper, state
in plain values. What every module shares (identity, whole-state round trips) is in test_modules.py."""

import unittest

import vst3host
from vst3host import juce_param_id, run

# (index, string id, name, default text); the order fixes the host's parameter indices.
PARAMETERS = [
    (0, "TONIC", "Tonic", "C"),
    (1, "SCALE", "Scale", "Major"),
    (2, "BLACKKEYS", "Black Keys", "Blend"),
    (3, "A4HZ", "A4 Tuning", "440.0 Hz"),
    (4, "BUSROLE", "Tuning Bus", "Off"),
    (5, "BUSGROUP", "Bus Group", "1"),
    (6, "BYPASS", "Bypass", "Off"),
    (7, "HARPOCT", "Harp Octaves", "4"),
    (8, "HARPBASE", "Harp Lowest Octave", "C2"),
    (9, "HARPLEN", "Harp Note Length", "500 ms"),
    (10, "BASSOCT", "Bass Octave", "C2"),
    (11, "SENDPORT", "Record This Instance", "On"),
    (12, "SELECTEDFAVOURITE", "Selected Favourite", "Base Scale"),
]

SCALES = ["Aeolian", "Algerian", "Altered", "Augmented", "Bayati", "Blues", "Bolivia", "Burma", "Tredecim",
          "Bushmen", "Cons9", "Dan Tranh", "Diat Enh", "Dorian", "Farey", "Gamelan", "Gumbeng", "Gunkali",
          "Harmonic Minor", "Harmonics", "Hexany", "Hirajoshi", "Hungarian", "Insen", "Irak", "Iwato", "Just",
          "Eightfold", "Lusheng", "Lydian", "Major", "Mbira", "Microtonal Mixolydian", "Minor Pentatonic",
          "Minyo", "Aulete", "Pentatonic", "Persian", "Raja", "Romanian", "Sanza", "Triad Major", "Triad Minor",
          "Tuvan", "Whole Tone", "Psaltic"]

# Integer parameters reach the host as continuous VST3 parameters, so the text of each step is
# asked for at its normalised value k / (count - 1).
STEP_TEXTS = {
    "TONIC": ["C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B"],
    "SCALE": SCALES,
    "BLACKKEYS": ["Blend", "Nearest", "Ignore"],
    "BUSROLE": ["Off", "Publish", "Listen"],
    "BUSGROUP": [str(n) for n in range(1, 9)],
    "HARPOCT": [str(n) for n in range(1, 8)],
    "HARPBASE": [f"C{n}" for n in range(0, 9)],
    "BASSOCT": [f"C{n}" for n in range(0, 5)],
    "SELECTEDFAVOURITE": ["Base Scale", "Favourite 1", "Favourite 2", "Favourite 3"],
    "BYPASS": ["Off", "On"],
    "SENDPORT": ["Off", "On"],
}


class Parameters(unittest.TestCase):
    def test_the_thirteen_parameters_in_order(self):
        params = run("print params").params[1]
        self.assertEqual([(p.index, p.id, p.name, p.text) for p in params],
                         [(i, str(juce_param_id(pid)), name, text) for i, pid, name, text in PARAMETERS])
        self.assertTrue(all(p.automatable for p in params))
        self.assertEqual([p.index for p in params if p.bypass], [6])
        self.assertTrue(all(p.value == p.default for p in params))

    def test_parameter_references_by_string_id_index_and_host_id_agree(self):
        script = "\n".join(f"print param {ref}" for i, pid, _, _ in PARAMETERS
                           for ref in (pid, f"#{i}", str(juce_param_id(pid))))
        params = run(script).params[1]
        self.assertEqual([p.index for p in params], [i for i, _, _, _ in PARAMETERS for _ in range(3)])

    def test_text_of_every_step(self):
        script = "\n".join(f"print text {pid} " + " ".join(f"{k / (len(texts) - 1):.9f}" for k in range(len(texts)))
                           for pid, texts in STEP_TEXTS.items())
        r = run(script)
        index_of = {pid: i for i, pid, _, _ in PARAMETERS}
        for pid, texts in STEP_TEXTS.items():
            with self.subTest(pid):
                self.assertEqual([t for inst, i, _, t in r.texts if i == index_of[pid]], texts)

    def test_continuous_ranges(self):
        params = {p.index: p for p in run("print params").params[1]}
        self.assertEqual(params[9].range_texts, {"min": "50 ms", "default": "500 ms", "max": "4000 ms"})
        # Half an octave either side of 440 Hz, both ends reachable; the default is exactly 440 Hz,
        # in the middle of the normalised range, and a host setting 440 lands on it.
        self.assertEqual(params[3].range_texts, {"min": "311.1 Hz", "default": "440.0 Hz", "max": "622.3 Hz"})
        self.assertAlmostEqual(params[3].default, 0.5, places=6)
        self.assertEqual(run("setn A4HZ 0.3\nset A4HZ 440\nprint param A4HZ").param(1, 3).value, params[3].default)

    def test_plain_values_go_through_the_plugins_own_conversion(self):
        cases = [("TONIC", "2", "D"), ("SCALE", "30", "Major"), ("SCALE", "45", "Psaltic"), ("BLACKKEYS", "1", "Nearest"),
                 ("A4HZ", "432", "432.0 Hz"), ("BUSROLE", "2", "Listen"), ("BUSGROUP", "8", "8"),
                 ("BYPASS", "1", "On"), ("HARPOCT", "7", "7"), ("HARPBASE", "0", "C0"), ("HARPLEN", "1200", "1200 ms"),
                 ("BASSOCT", "4", "C4"), ("SENDPORT", "0", "Off"), ("SELECTEDFAVOURITE", "3", "Favourite 3")]
        script = "\n".join(f"set {pid} {value}\nprint param {pid}" for pid, value, _ in cases)
        params = run(script).params[1]
        self.assertEqual([p.text for p in params], [text for _, _, text in cases])


class Midi(unittest.TestCase):
    def test_notes_pass_through_the_vst3_wrapper_after_the_mpe_configuration(self):
        r = run("midi 0 90 3C 64\nmidi 600 80 3C 00\nrun 2\nprepare\nrun 1")
        out = [(block, offset, data.hex(" ").upper()) for _, block, offset, data in r.out]
        burst, note, again = out[:101], out[101:104], out[104:]
        # The configuration goes out as control changes on all 16 channels, first in the first block.
        self.assertTrue(all(b == 0 and o == 0 and d[0] == "B" for b, o, d in burst), burst)
        self.assertEqual({d[:2] for _, _, d in burst}, {f"B{c:X}" for c in range(16)})
        self.assertEqual(note, [(0, 0, "E1 00 40"), (0, 0, "91 3C 64"), (1, 88, "81 3C 00")])
        # Prepared again (a host's stop and start): the next block sends the configuration again.
        self.assertEqual([(b, o, d) for b, o, d in again], [(2, 0, d) for _, _, d in burst])


class StateInPlainValues(unittest.TestCase):
    CHANGES = [("TONIC", "5", "F"), ("SCALE", "3", "Augmented"), ("A4HZ", "432", "432.0 Hz"),
               ("BLACKKEYS", "2", "Ignore"), ("HARPLEN", "1200", "1200 ms"), ("SENDPORT", "0", "Off"),
               ("SELECTEDFAVOURITE", "2", "Favourite 2"), ("BUSGROUP", "3", "3")]

    def test_state_saved_in_one_instance_restores_into_another(self):
        sets = "\n".join(f"set {pid} {value}" for pid, value, _ in self.CHANGES)
        r = run(f"""
{sets}
run 2
print params
save a
new
run 2
print params
load a
run 1
print params
""")
        first, fresh, restored = r.params[1], r.params[2][:13], r.params[2][13:]
        expected = {pid: text for pid, _, text in self.CHANGES}
        index_of = {pid: i for i, pid, _, _ in PARAMETERS}
        self.assertEqual({pid: first[index_of[pid]].text for pid in expected}, expected)
        self.assertEqual([p.text for p in fresh], [text for _, _, _, text in PARAMETERS])
        self.assertEqual([(p.value, p.text) for p in restored], [(p.value, p.text) for p in first])


if __name__ == "__main__":
    vst3host.main()

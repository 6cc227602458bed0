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


# Tonic C and Major reported on channel 16 in the first block, after the block's own notes.
FEEDBACK = ["BF 66 00", "BF 67 1E"]


class Midi(unittest.TestCase):
    def test_notes_pass_through_the_vst3_wrapper_after_the_mpe_configuration(self):
        r = run("midi 0 90 3C 64\nmidi 600 80 3C 00\nrun 2\nprepare\nrun 1")
        out = [(block, offset, data.hex(" ").upper()) for _, block, offset, data in r.out]
        burst, note, again = out[:101], out[101:106], out[106:]
        # The configuration goes out as control changes on all 16 channels, first in the first block.
        self.assertTrue(all(b == 0 and o == 0 and d[0] == "B" for b, o, d in burst), burst)
        self.assertEqual({d[:2] for _, _, d in burst}, {f"B{c:X}" for c in range(16)})
        self.assertEqual(note, [(0, 0, "E1 00 40"), (0, 0, "91 3C 64")] + [(0, 0, d) for d in FEEDBACK]
                         + [(1, 88, "81 3C 00")])
        # Prepared again (a host's stop and start): the next block sends the configuration and the
        # tonic and scale again.
        self.assertEqual([(b, o, d) for b, o, d in again], [(2, 0, d) for _, _, d in burst] + [(2, 0, d) for d in FEEDBACK])


BURST = (["B0 65 00", "B0 64 06", "B0 06 0F", "B0 65 7F", "B0 64 7F", "B0 65 00", "B0 64 00", "B0 06 02", "B0 26 00",
          "B0 65 7F", "B0 64 7F"]
         + [f"B{c:X} {cc}" for c in range(1, 16) for cc in ("65 00", "64 00", "06 30", "26 00", "65 7F", "64 7F")])


def out_lines(result):
    return [(block, offset, data.hex(" ").upper()) for _, block, offset, data in result.out]


def notes_only(result):
    """Note-ons, note-offs and pitch bends, without the configuration burst."""
    return [(b, o, d) for b, o, d in out_lines(result) if d[0] in "89E"]


class AudioBlock(unittest.TestCase):
    def test_exact_configuration_burst_then_a_tuned_note(self):
        out = out_lines(run("midi 0 90 3C 64\nrun 1"))
        self.assertEqual([d for _, _, d in out[:101]], BURST)
        self.assertTrue(all(b == 0 and o == 0 for b, o, _ in out[:101]))
        self.assertEqual(out[101:], [(0, 0, "E1 00 40"), (0, 0, "91 3C 64")] + [(0, 0, d) for d in FEEDBACK])

    def test_tuning_cases_end_to_end(self):
        cases = [
            ("Aeolian black key", "set SCALE 0\n", "3D", "E1 0A 40"),       # bend 8202
            ("tonic D, A4 466.2 Hz", "set TONIC 2\nset A4HZ 466.2\n", "3F", "E1 00 40"),
        ]
        for what, setup, note, bend in cases:
            with self.subTest(what):
                key = "3D" if what.startswith("Aeolian") else "3C"
                r = run(f"{setup}midi 0 90 {key} 64\nrun 1")
                self.assertEqual([d for _, _, d in notes_only(r)], [bend, f"91 {note} 64"])

    def test_each_release_path_ends_every_note_once(self):
        held = "midi 0 90 3C 64\nmidi 0 90 3E 64\nmidi 0 90 40 64\n"
        cases = [
            ("sustain", "midi 600 B0 40 7F\nmidi 700 80 3C 00\nmidi 700 80 3E 00\nmidi 700 80 40 00\n"
                        "run 2\nmidi 1100 B0 40 00\nrun 2\n"),
            ("cc123", "run 1\nmidi 600 B5 7B 00\nrun 3\n"),
            ("transport stop", "playhead 120 0 play\nrun 1\nplayhead 120 8 stop\nrun 3\n"),
            ("bypass", "run 1\nset BYPASS 1\nrun 3\n"),
            ("pause", "run 1\nsleep 600\nrun 3\n"),
        ]
        for what, script in cases:
            with self.subTest(what):
                r = run(held + script)
                offs = sorted(d for _, _, d in out_lines(r) if d[0] == "8")
                self.assertEqual(offs, ["81 3C 00", "82 3E 00", "83 40 00"])

    def test_bypass_passes_midi_through_unchanged(self):
        r = run("set BYPASS 1\nrun 1\nmidi 600 90 3D 5A\nrun 2")
        self.assertEqual(out_lines(r), [(1, 88, "90 3D 5A")])

    def test_sixteenth_held_note_steals_the_oldest_channel(self):
        script = "".join(f"midi {i * 10} 90 {36 + i:02X} 64\n" for i in range(16)) + "run 1"
        notes = [d for _, _, d in notes_only(run(script))]
        self.assertIn("81 24 00", notes)               # the first note (channel 2) ends ...
        self.assertEqual(notes[notes.index("81 24 00") + 2], "91 33 64")   # ... and key 51 takes channel 2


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

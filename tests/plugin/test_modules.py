#!/usr/bin/env python3
"""What every Marvane module shows a VST3 host, and that its whole parameter state survives a
save and a restore into another instance (in memory and through a file). Run once per built
module with --module <NAME>."""

import os
import re
import unittest

import vst3host
from vst3host import run

# module -> plug-in code; the manufacturer code is Mrvn for all.
PLUGIN_CODES = {"ZIRRA": "Zra1", "DRAVLEN": "Dvl1", "FENOX": "Fex1"}


def changed_value(p):
    """A normalised value away from the default, so every kind of parameter (bool, int, float) moves."""
    return 0.8 if p.default < 0.5 else 0.2


class Identity(unittest.TestCase):
    def test_identity_as_a_host_scans_it(self):
        r = run("print identity")
        expected = {"name": vst3host.MODULE, "vendor": "Marvane", "version": "0.1.4", "category": "Fx|Instrument",
                    "format": "VST3", "isInstrument": "yes", "acceptsMidi": "yes", "producesMidi": "yes",
                    "buses": "in=1 out=1 channels in=2 out=2"}
        self.assertEqual({k: r.identity.get(k) for k in expected}, expected)

    def test_component_class_id_stays_fixed(self):
        # A DAW finds the plug-in of a saved project by this id; JUCE derives it from the two codes.
        r = run("print identity")
        module = [c for c in r.classes if c["category"] == "Audio Module Class"]
        self.assertEqual(len(module), 1, r.classes)
        codes = ("Mrvn" + PLUGIN_CODES[vst3host.MODULE]).encode().hex().upper()
        self.assertEqual(module[0]["cid"], "ABCDEF019182FAEB" + codes)
        self.assertEqual((module[0]["name"], module[0]["vendor"], module[0]["version"], module[0]["sub"]),
                         (vst3host.MODULE, "Marvane", "0.1.4", "Fx|Instrument"))


class StateRoundTrip(unittest.TestCase):
    def setUp(self):
        self.defaults = run("print params").params[1]
        self.sets = "\n".join(f"setn #{p.index} {changed_value(p)}" for p in self.defaults)

    def test_every_parameter_survives_a_restore_into_another_instance(self):
        r = run(f"""
{self.sets}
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
        n = len(self.defaults)
        first, fresh, restored = r.params[1], r.params[2][:n], r.params[2][n:]
        self.assertEqual([p.index for p, d in zip(first, self.defaults) if p.text == d.text], [],
                         "parameters that did not take a new value")
        self.assertEqual([(p.value, p.text) for p in fresh], [(p.value, p.text) for p in self.defaults])
        # Texts, not values: the host keeps the value it set, the plug-in snaps it to a legal one.
        self.assertEqual([p.text for p in restored], [p.text for p in first])

    def test_state_file_round_trip(self):
        with vst3host.scratch_dir() as tmp:
            path = os.path.join(tmp, "module.state")
            saved = run(f"{self.sets}\nsavefile {path}\nprint params")
            loaded = run(f"loadfile {path}\nprint params\nprint state")
        self.assertEqual([p.text for p in loaded.params[1]], [p.text for p in saved.params[1]])
        # The chunk a DAW stores is JUCE's binary XML around the tree named after the module.
        chunk = loaded.states[0][1]
        self.assertEqual(chunk[:4], b"VC2!")
        self.assertIn(b"<" + vst3host.MODULE.encode(), chunk)


class DamagedState(unittest.TestCase):
    """States from a damaged project or preset file: refused or cleaned, never a crash."""

    def load(self, chunk, before="", after=""):
        with vst3host.scratch_dir() as tmp:
            path = os.path.join(tmp, "damaged.state")
            with open(path, "wb") as f:
                f.write(vst3host.host_state(chunk))
            return run(f"{before}\nloadfile {path}\nrun 1\nprint params\n{after}")

    def test_a_state_nested_thirty_thousand_deep_is_refused_like_a_broken_chunk(self):
        defaults = run("print params").params[1]
        sets = "\n".join(f"setn #{p.index} {changed_value(p)}" for p in defaults)
        deep = "<a>" * 30000 + "</a>" * 30000
        r = self.load(vst3host.state_chunk(f'<{vst3host.MODULE} schemaVersion="1">{deep}</{vst3host.MODULE}>'),
                      before=f"{sets}\nprint params")
        n = len(defaults)
        before, after = r.params[1][:n], r.params[1][n:]
        self.assertNotEqual([p.text for p in before], [p.text for p in defaults])
        self.assertEqual([p.text for p in after], [p.text for p in before], "a refused state changes nothing")

    def test_values_that_are_not_numbers_load_as_defaults_and_leave_the_saved_state(self):
        fresh = run("print params\nprint state")
        defaults, xml = fresh.params[1], vst3host.chunk_xml(fresh.states[0][1])
        sets = "\n".join(f"setn #{p.index} {changed_value(p)}" for p in defaults) + "\nprint params"
        long_list = ",".join(str(i) for i in range(100000))
        for what, first, rest in [("nan", "nan", "nan"), ("commas", ",,,,", ",,,,"), ("infinity", "inf", "-inf"),
                                  ("empty", "", ""), ("a long number list", long_list, "nan")]:
            with self.subTest(what):
                damaged = re.sub(r'value="[^"]*"', f'value="{rest}"', xml)
                damaged = damaged.replace(f'value="{rest}"', f'value="{first}"', 1)
                # Foreign content beside the parameters: attributes, a parameter nobody has, a child.
                damaged = damaged.replace("<PARAM ", '<PARAM junk="1,2,3" ', 1)
                damaged = damaged.replace(f'<{vst3host.MODULE} ', f'<{vst3host.MODULE} junk="{long_list}" ', 1)
                damaged = damaged.replace(f"</{vst3host.MODULE}>",
                                          f'<PARAM id="NOSUCH" value="1"/><Junk data="4,5"/></{vst3host.MODULE}>')
                r = self.load(vst3host.state_chunk(damaged), before=sets,
                              after="print state\nsave a\nnew\nload a\nprint state")
                loaded = r.params[1][len(defaults):]
                self.assertEqual(len(loaded), len(defaults))
                self.assertEqual([(p.value, p.text) for p in loaded], [(p.value, p.text) for p in defaults])
                first, again = r.states[0][1], r.states[1][1]
                self.assertEqual(first, again, "a re-saved state is stable")
                self.assertLess(len(first), len(fresh.states[0][1]) + 200, "nothing of the junk is kept")
                self.assertNotIn(b"junk", first)
                self.assertNotIn(b"NOSUCH", first)
                self.assertNotIn(b"nan", first.lower())


if __name__ == "__main__":
    vst3host.main()

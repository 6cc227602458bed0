#!/usr/bin/env python3
"""The command-line host itself, driven against the MarvaneProbe fixture: MIDI placement in
blocks, what the plug-in is told (transport, block size, rate, parameters), instances, script
errors and cross-process waiting. Every instrument's tests rely on these."""

import os
import subprocess
import time
import unittest

import vst3host
from vst3host import run

REPORT = "9F 7F 40"  # note-on 127 on channel 16: the probe answers with control changes


def reports(result, instance=1):
    """[(block, offset, {controller: value})] for each report the probe sent."""
    out = {}
    for inst, block, offset, data in result.out:
        if inst == instance and data[0] == 0xBF:
            out.setdefault((block, offset), {})[data[1]] = data[2]
    return [(b, o, values) for (b, o), values in sorted(out.items())]


class Midi(unittest.TestCase):
    def test_events_land_in_their_block_at_their_offset(self):
        r = run("""
block 512
midi 0 90 3C 64
midi 511 80 3C 00
midi 512 90 3E 70
midi 1000 A0 3E 20
midi 5000 80 3E 00
run 3
""")
        # Events beyond the last block stay queued; same-time events keep their script order.
        self.assertEqual(r.out, [(1, 0, 0, bytes.fromhex("903C64")), (1, 0, 511, bytes.fromhex("803C00")),
                                 (1, 1, 0, bytes.fromhex("903E70")), (1, 1, 488, bytes.fromhex("A03E20"))])

    def test_block_numbers_and_times_continue_across_runs_and_block_changes(self):
        r = run("""
block 100
run 2
midi 250 90 40 01
block 50
midi 260 90 41 01
run 2
midi 300 90 42 01
run 1
""")
        # 2 blocks of 100, then 50-sample blocks from sample 200: 250 is block 3 offset 0, 260 offset 10.
        self.assertEqual([(b, o, d.hex()) for _, b, o, d in r.out],
                         [(3, 0, "904001"), (3, 10, "904101"), (4, 0, "904201")])

    def test_timing_counts_each_instance_s_own_blocks_and_time(self):
        r = run("run 2\nprint timing\nnew\nrun 1\nprint timing\nuse 1\nrun 1\nprint timing")
        lines = [line.split() for line in r.stdout.splitlines() if " timing " in line]
        self.assertEqual([(l[0], l[2]) for l in lines], [("1", "2"), ("2", "1"), ("1", "3")])
        self.assertTrue(0.0 <= float(lines[0][3]) <= float(lines[2][3]), lines)

    def test_midi_bytes_spaced_or_joined(self):
        r = run("midi 0 903C64\nmidi 1 F0 7E 7F 06 01 F7\nrun 1")
        self.assertEqual(r.out[0][3], bytes.fromhex("903C64"))


class Transport(unittest.TestCase):
    def test_play_head_advances_while_playing(self):
        # 120 bpm at 48 kHz: a quarter note is 24000 samples, a 4800-sample block 0.2 of it.
        r = run(f"""
rate 48000
block 4800
playhead 120 2 play
midi 0 {REPORT}
midi 24000 {REPORT}
run 6
playhead 120 7.5 stop
midi 28800 {REPORT}
midi 33600 {REPORT}
run 2
playhead off
midi 38400 {REPORT}
run 1
""")
        got = [(b, v[28], v[20], v[22], v[31], v[23]) for b, _, v in reports(r)]
        self.assertEqual(got, [(0, 1, 1, 2, 0, 120), (5, 1, 1, 3, 0, 120), (6, 1, 0, 7, 50, 120),
                               (7, 1, 0, 7, 50, 120), (8, 0, 0, 0, 0, 0)])

    def test_rate_block_offline_and_prepare_reach_the_plugin(self):
        r = run(f"""
midi 0 {REPORT}
run 1
rate 44100
block 256
offline on
midi 512 {REPORT}
run 1
prepare
offline off
midi 768 {REPORT}
run 1
""")
        got = [(v[29], (v[24] << 7) | v[25], v[21], v[30]) for _, _, v in reports(r)]
        self.assertEqual(got, [(48, 512, 0, 2), (44, 256, 1, 2), (44, 256, 0, 2)])
        prepares = [v[26] for _, _, v in reports(r)]
        self.assertEqual(prepares, sorted(prepares))
        self.assertLess(prepares[0], prepares[1])
        self.assertLess(prepares[1], prepares[2])


class Parameters(unittest.TestCase):
    def test_changes_reach_the_processor_with_the_next_block(self):
        r = run(f"""
print params
setn LEVEL 1
midi 0 {REPORT}
run 1
set LEVEL 0.5
print param LEVEL
midi 512 {REPORT}
run 1
""")
        self.assertEqual([v[27] for _, _, v in reports(r)], [127, 64])
        level = r.param(1, "Level")
        self.assertAlmostEqual(level.value, 0.5, places=5)
        mode = r.param(1, "Mode")
        self.assertEqual((mode.steps, mode.step_texts, mode.text), (3, ["Low", "Mid", "High"], "Mid"))

    def test_instances_keep_their_own_state_and_clock(self):
        r = run(f"""
setn LEVEL 1
save s
run 3
new
midi 0 {REPORT}
run 1
load s
midi 512 {REPORT}
run 1
use 1
midi 1536 {REPORT}
run 1
""")
        self.assertEqual([(b, v[27]) for b, _, v in reports(r, 2)], [(0, 32), (1, 127)])
        self.assertEqual([(b, v[27]) for b, _, v in reports(r, 1)], [(3, 127)])


class Errors(unittest.TestCase):
    CASES = [
        ("bogus", 1, "unknown command"),
        ("run 1\nmidi 0 90 3C 64", 2, "before the next block"),
        ("midi 0 3C 64", 1, "status byte"),
        ("midi 0 90 3C", 1, "wrong MIDI message length"),
        ("midi 0 90 3C 80", 1, "above 7F"),
        ("midi 0 F0 01 02", 1, "must end with F7"),
        ("midi -1 90 3C 64", 1, "bad sample time"),
        ("set NOPE 1", 1, "no parameter NOPE"),
        ("print param #99999", 1, "no parameter with index 99999"),
        ("setn LEVEL 1.5", 1, "outside 0..1"),
        ("echo ok\nload missing", 2, "no saved state missing"),
        ("use 2", 1, "no instance 2"),
        ("rate fast", 1, "bad sample rate"),
        ("block 0", 1, "at least 1"),
        ("playhead 120 0 maybe", 1, "expected play or stop"),
        ("offline maybe", 1, "expected on or off"),
        ("run", 1, "wrong number of arguments"),
        ("print nothing", 1, "unknown print request"),
    ]

    def test_a_bad_command_stops_the_script_with_its_line(self):
        for script, line, message in self.CASES:
            with self.subTest(script):
                r = run(script + "\necho after", check=False)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stderr.startswith(f"error: line {line}: "), r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("after", r.echoes)

    def test_bad_arguments_and_missing_bundle(self):
        for args in ([], [vst3host.BUNDLE, "a", "b"], ["/nonexistent/Nothing.vst3", "-"]):
            with self.subTest(args):
                proc = subprocess.run([vst3host.HOST] + args, capture_output=True, text=True, input="",
                                      env=vst3host.host_env())
                self.assertEqual(proc.returncode, 2, proc.stderr)

    def test_help_documents_every_command(self):
        text = subprocess.run([vst3host.HOST, "--help"], capture_output=True, text=True, check=True).stdout
        commands = ["rate", "block", "prepare", "run", "midi", "set", "setn", "playhead", "offline", "save", "load",
                    "savefile", "loadfile", "new", "use", "sleep", "waitfile", "rununtil", "touch", "echo", "print identity",
                    "print params", "print param", "print text", "print state", "print timing"]
        documented = [line.strip() for line in text.splitlines()]
        for command in commands:
            self.assertTrue(any(line.startswith(command + " ") or line == command for line in documented), command)


class Sync(unittest.TestCase):
    def test_waitfile_and_rununtil_are_released_by_another_process(self):
        for command in ("waitfile", "rununtil"):
            with self.subTest(command), vst3host.scratch_dir() as tmp:
                go, done = os.path.join(tmp, "go"), os.path.join(tmp, "done")
                script = os.path.join(tmp, "waiter.txt")
                with open(script, "w") as f:
                    f.write(f"touch {done}.started\n{command} {go} 20000\necho released\n")
                waiter = subprocess.Popen([vst3host.HOST, vst3host.BUNDLE, script], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True, env=vst3host.host_env())
                run(f"waitfile {done}.started 20000\ntouch {go}")
                out, err = waiter.communicate(timeout=30)
                self.assertEqual((waiter.returncode, out.splitlines()), (0, ["echo released"]), err)

    def test_rununtil_plays_blocks_while_it_waits(self):
        with vst3host.scratch_dir() as tmp:
            r = run(f"midi 512 90 3C 64\nrununtil {os.path.join(tmp, 'never')} 1000", check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("timed out", r.stderr)
        self.assertEqual([(b, d.hex()) for _, b, _, d in r.out], [(1, "903c64")])

    def test_waitfile_times_out(self):
        with vst3host.scratch_dir() as tmp:
            start = time.monotonic()
            r = run(f"waitfile {os.path.join(tmp, 'never')} 150", check=False)
            elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 1)
        self.assertIn("timed out", r.stderr)
        self.assertGreaterEqual(elapsed, 0.15)

    def test_sleep_runs_for_its_time(self):
        start = time.monotonic()
        run("sleep 120")
        self.assertGreaterEqual(time.monotonic() - start, 0.12)


if __name__ == "__main__":
    vst3host.main()

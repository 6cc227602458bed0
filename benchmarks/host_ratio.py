#!/usr/bin/env python3
"""Each instrument's audio-call cost through the command-line VST3 host, as a ratio to an empty
pass-through JUCE MIDI effect built with the same flags and run on the same script.

Every load is host MIDI (what a host can feed): a script for marvane-vst3host queues the MIDI
of every block, warms up for a few blocks, then runs the measured ones. The cost of a block is
the instruction count of the plug-in's VST3 process call (callgrind, collecting only inside
JuceVST3Component::process and dumping after each call), so the host's own work, loading and
the message thread stay out of it. Without valgrind (or with --wall) it falls back to wall time:
the host's own timing of its process calls over the measured blocks, best of three runs (that
takes in the host's side of the call too, so wall-time ratios lean towards 1).

The targets are printed beside the numbers; the run fails only when a host run fails, never on
a number (speed targets are read by people).

    host_ratio.py --host marvane-vst3host --empty MarvaneEmptyEffect.vst3 \
        --instrument ZIRRA=ZIRRA.vst3 [--instrument ...] [--blocks 40] [--wall]
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

PROCESS_CALL = "juce::JuceVST3Component::process(Steinberg::Vst::ProcessData&)"
WARMUP_BLOCKS = 2


def midi(time_, *data):
    return "midi %d %s" % (time_, " ".join("%02X" % b for b in data))


def bend(time_, channel, value):
    return midi(time_, 0xE0 | (channel - 1), value & 0x7F, value >> 7)


@dataclass
class Load:
    name: str
    instrument: str
    rate: int
    block: int
    setup: list                      # script lines before any block
    events: object                   # block index -> script lines of that block's MIDI
    target: float = 0.0              # the highest ratio aimed at (0: none given)
    note: str = ""
    params: list = field(default_factory=list)  # the instrument's settings (the empty effect has none)

    def script(self, blocks, with_params, timed=False):
        """The whole script; timed: the host reports its process-call time after the warm-up
        blocks and at the end."""
        lines = ["rate %d" % self.rate, "block %d" % self.block] + (list(self.params) if with_params else [])
        lines += self.setup
        for b in range(blocks):
            lines += self.events(b, b * self.block)
        if timed:
            lines += ["run %d" % WARMUP_BLOCKS, "print timing", "run %d" % (blocks - WARMUP_BLOCKS), "print timing"]
        else:
            lines.append("run %d" % blocks)
        return "\n".join(lines) + "\n"


def zirra_bends(bends_per_block):
    """16 held notes, one per input channel, under pitch bend on every channel."""
    positions = bends_per_block // 16

    def events(b, start):
        out = []
        for p in range(positions):
            s = p * 512 // positions
            for ch in range(1, 17):
                out.append(bend(start + s, ch, 8192 + ((b * 512 + s + ch * 97) % 4096) - 2048))
        return out

    notes = [midi(0, 0x90 | (ch - 1), 48 + ch, 100) for ch in range(1, 17)]
    return Load("ZIRRA 16 notes, %d bends/block" % bends_per_block, "ZIRRA", 48000, 512, notes, events,
                target=1.25 if bends_per_block == 512 else 0.0)


def dravlen_chord_per_block():
    """A new trigger note each block (the previous released) with pressure and bends, gliding and
    rolling in."""
    def events(b, start):
        out = [midi(start, 0x80, 48 + ((b + 11) % 12) * 2, 0), midi(start + 1, 0x90, 48 + (b % 12) * 2, 100)]
        for s in range(0, 512, 32):
            out.append(midi(start + s, 0xD0, (s // 4 + b) % 128))
            out.append(bend(start + s + 16, 1, 8192 + (s * 8) % 2048))
        return out

    params = ["set GLIDE 60", "set RIPPLE 60", "set SPREAD 70"]
    return Load("DRAVLEN chord per block, glide and roll", "DRAVLEN", 44100, 512, [], events, params=params,
                note="the 64 + 64 queued chord changes come from the touch rings, which a host cannot feed: "
                     "see bench.dravlen_audio_block")


def fenox_pass_through():
    """512 controller and pressure messages a block, all passed through."""
    def events(b, start):
        out = []
        for s in range(0, 512, 2):
            out.append(midi(start + s, 0xB0, 7, (s + b) % 128))
            out.append(midi(start + s + 1, 0xD0, (s // 2 + b) % 128))
        return out

    return Load("FENOX host MIDI pass-through, 512 messages/block", "FENOX", 48000, 512, [], events)


LOADS = [zirra_bends(64), zirra_bends(512), dravlen_chord_per_block(), fenox_pass_through()]


@dataclass
class Measure:
    per_block: float                 # instructions (or seconds) per measured block
    blocks: list = field(default_factory=list)
    events_out: float = 0.0          # MIDI events the plug-in sent per measured block


class Runner:
    def __init__(self, host, valgrind, blocks, scratch):
        self.host, self.valgrind, self.blocks, self.scratch = host, valgrind, blocks, scratch
        home = os.path.join(scratch, "home")
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_STATE_HOME=os.path.join(home, ".local/state"), XDG_RUNTIME_DIR=os.path.join(home, "run"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        # The instruments start their pairing listener when prepared: in a network namespace of
        # its own (when the system allows one) it is reachable from nowhere.
        self.prefix = []
        if shutil.which("unshare") and subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode == 0:
            self.prefix = ["unshare", "-rn"]

    def run_host(self, bundle, script_text, tag, tool=()):
        path = os.path.join(self.scratch, tag + ".txt")
        with open(path, "w") as f:
            f.write(script_text)
        result = subprocess.run(self.prefix + list(tool) + [self.host, bundle, path], env=self.env,
                                capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            raise RuntimeError("%s: host exited with %d\n%s" % (tag, result.returncode, result.stderr[-2000:]))
        return result.stdout

    def events_out(self, stdout, first_block):
        counts = {}
        for line in stdout.splitlines():
            parts = line.split()
            if len(parts) > 3 and parts[1] == "out" and int(parts[2]) >= first_block:
                counts[int(parts[2])] = counts.get(int(parts[2]), 0) + 1
        return sum(counts.values()) / float(self.blocks)

    def callgrind(self, load, bundle, tag, with_params):
        total = WARMUP_BLOCKS + self.blocks
        out_file = os.path.join(self.scratch, tag + ".cg")
        tool = [self.valgrind, "--tool=callgrind", "--toggle-collect=" + PROCESS_CALL, "--dump-after=" + PROCESS_CALL,
                "--callgrind-out-file=" + out_file]
        stdout = self.run_host(bundle, load.script(total, with_params), tag, tool)
        costs = []
        for dump in glob.glob(out_file + ".*"):
            part = int(dump.rsplit(".", 1)[1])
            with open(dump) as f:
                summary = next((int(line.split()[1]) for line in f if line.startswith("summary:")), 0)
            costs.append((part, summary))
        costs.sort()
        if len(costs) != total:
            raise RuntimeError("%s: %d process calls for %d blocks" % (tag, len(costs), total))
        measured = [c for _, c in costs[WARMUP_BLOCKS:]]
        return Measure(statistics.mean(measured), measured, self.events_out(stdout, WARMUP_BLOCKS))

    def wall(self, load, bundle, tag, with_params):
        best, stdout = None, ""
        for _ in range(3):
            stdout = self.run_host(bundle, load.script(WARMUP_BLOCKS + self.blocks, with_params, timed=True), tag)
            marks = [float(line.split()[3]) for line in stdout.splitlines() if line.split()[1:2] == ["timing"]]
            if len(marks) != 2:
                raise RuntimeError("%s: the host did not report its timing" % tag)
            spent = (marks[1] - marks[0]) / self.blocks
            best = spent if best is None else min(best, spent)
        return Measure(best, [], self.events_out(stdout, WARMUP_BLOCKS))

    def measure(self, load, bundle, tag, with_params):
        return (self.callgrind if self.valgrind else self.wall)(load, bundle, tag, with_params)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--empty", required=True, help="the empty pass-through effect's .vst3 bundle")
    parser.add_argument("--instrument", action="append", default=[], metavar="NAME=BUNDLE")
    parser.add_argument("--blocks", type=int, default=40, help="measured blocks per run (after %d warm-up blocks)"
                        % WARMUP_BLOCKS)
    parser.add_argument("--wall", action="store_true", help="wall time even when valgrind is there")
    args = parser.parse_args()

    bundles = dict(item.split("=", 1) for item in args.instrument)
    loads = [load for load in LOADS if load.instrument in bundles]
    valgrind = None if args.wall else shutil.which("valgrind")
    unit = "instructions" if valgrind else "us"
    scale = 1.0 if valgrind else 1e6

    with tempfile.TemporaryDirectory(prefix="marvane-host-bench-") as scratch:
        runner = Runner(args.host, valgrind, max(args.blocks, 1), scratch)
        jobs = []
        with ThreadPoolExecutor(max_workers=1 if not valgrind else min(8, os.cpu_count() or 1)) as pool:
            for i, load in enumerate(loads):
                jobs.append((load,
                             pool.submit(runner.measure, load, bundles[load.instrument], "i%d" % i, True),
                             pool.submit(runner.measure, load, args.empty, "e%d" % i, False)))
            results = [(load, mine.result(), empty.result()) for load, mine, empty in jobs]

    print("Audio-call cost through the VST3 host, per block (%s; %d measured blocks after %d warm-up),"
          % ("callgrind instruction counts of the VST3 process call" if valgrind else "wall time", runner.blocks,
             WARMUP_BLOCKS))
    print("as a ratio to the empty pass-through MIDI effect on the same script%s:"
          % ("" if runner.prefix else " (pairing listener not isolated: no network namespace)"))
    for load, mine, empty in results:
        ratio = mine.per_block / empty.per_block if empty.per_block > 0 else float("inf")
        if load.target:
            verdict = "target <= %.2fx: %s" % (load.target, "met" if ratio <= load.target else "NOT met")
        else:
            verdict = "no ratio target"
        print("  %-50s %6.2fx  (%.1f vs %.1f %s; %.0f events out/block; %s)"
              % (load.name, ratio, mine.per_block * scale, empty.per_block * scale, unit, mine.events_out, verdict))
        if mine.blocks and len(set(mine.blocks)) > 1:
            print("  %-50s         blocks range %d..%d" % ("", min(mine.blocks), max(mine.blocks)))
        if load.note:
            print("  %-50s         (%s)" % ("", load.note))
    # The instrument's own cost (beyond the empty effect) per output event, at two loads: it must
    # not grow with the load. (JUCE's VST3 client turning the host's bends into MIDI is in both.)
    own = {load.name: ((mine.per_block - empty.per_block) / mine.events_out if mine.events_out else 0.0)
           for load, mine, empty in results}
    low, high = own.get("ZIRRA 16 notes, 64 bends/block"), own.get("ZIRRA 16 notes, 512 bends/block")
    if low is not None and high is not None:
        print("ZIRRA's own cost per output event: %.2f %s at 64 bends/block, %.2f at 512 (target: not growing with the load)"
              % (low * scale, unit, high * scale))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print("error: %s" % e, file=sys.stderr)
        sys.exit(1)

#!/usr/bin/env python3
"""ZIRRA's tuning bus between real host processes: two or more runs of the command-line host on
ZIRRA.vst3 share one LOCALAPPDATA folder, so they map the same bus file. The test process
referees: it reads the file (little-endian) and paces the hosts with flag files that they
wait for (waitfile) or create (touch), so no step depends on a fixed sleep."""

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import vst3host
from vst3host import parse

FILE_SIZE = 2832
HEADER = bytes.fromhex("4E56524D") + struct.pack("<III", 4, 2816, 0)
MAJOR = [0, 200, 400, 500, 700, 900, 1100]
BOLIVIA = 6    # SCALE index; seven degrees up to 2108 cents, period 2394
WAIT_MS = 10000
TIMEOUT_S = 20


def port_record(data, port):
    """One port of the bus file, decoded."""
    base = 16 + 224 * port
    state = base + 8
    return {
        "sequence": struct.unpack_from("<I", data, base)[0],
        "format": struct.unpack_from("<I", data, state)[0],
        "writer": struct.unpack_from("<Q", data, state + 8)[0],
        "tonic": data[state + 16],
        "count": data[state + 17],
        "degrees": list(struct.unpack_from("<64h", data, state + 18)),
        "offset": struct.unpack_from("<f", data, state + 148)[0],
        "minus_one": struct.unpack_from("<f", data, state + 152)[0],
        "period": struct.unpack_from("<f", data, state + 156)[0],
        "tempo": struct.unpack_from("<f", data, state + 168)[0],
        "subscribers": [s for s in struct.unpack_from("<8I", data, base + 192) if s != 0],
    }


def played(result, instance=1):
    """Note-ons and pitch bends an instance sent, without the MPE configuration."""
    return [data.hex(" ").upper() for inst, _, _, data in result.out if inst == instance and data[0] >> 4 in (0x9, 0xE)]


def key(number):
    """A short note on a key, in an instance's first blocks."""
    return f"midi 0 90 {number:02X} 64\nmidi 600 80 {number:02X} 00\n"


class Bus:
    """A LOCALAPPDATA folder of its own, the hosts started on it and the flag files pacing them."""

    def __init__(self, test):
        self.test = test
        self.dir = tempfile.mkdtemp(prefix="marvane-bus-")
        self.local = os.path.join(self.dir, "local")
        self.path = os.path.join(self.local, "MARVANE", "bus-v4.dat")
        self.hosts = []
        test.addCleanup(self.cleanup)

    def flag(self, name):
        return os.path.join(self.dir, name)

    def touch(self, name):
        open(self.flag(name), "w").close()

    def start(self, script):
        env = vst3host.host_env()
        env["LOCALAPPDATA"] = self.local
        proc = subprocess.Popen([vst3host.HOST, vst3host.BUNDLE, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env)
        proc.stdin.write(script)
        proc.stdin.close()
        proc.stdin = None    # all of the script is read before it runs
        self.hosts.append(proc)
        return proc

    def finish(self, proc):
        out, err = proc.communicate(timeout=TIMEOUT_S)
        self.test.assertEqual(proc.returncode, 0, f"host failed: {err.strip()}")
        return parse(proc.returncode, out, err)

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()

    def data(self):
        """The file at one moment: publishers rewrite their port on every block, so read until two
        reads agree and no port is mid-write. After TIMEOUT_S (a publisher killed mid-write leaves
        its counter odd) it answers what it read."""
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            first, second = self.read(), self.read()
            if len(second) != FILE_SIZE or time.monotonic() > deadline:
                return second
            if first == second and all(port_record(second, p)["sequence"] % 2 == 0 for p in range(8)):
                return second
            time.sleep(0.001)

    def port(self, port):
        return port_record(self.data(), port)

    def wait_for(self, what, condition):
        """Polls the bus file until condition(data) holds; fails after TIMEOUT_S. A file that its
        creator has not yet grown to its size counts as not there."""
        deadline = time.monotonic() + TIMEOUT_S
        while time.monotonic() < deadline:
            data = self.data() if os.path.exists(self.path) else b""
            if len(data) == FILE_SIZE and condition(data):
                return
            for proc in self.hosts:
                if proc.poll() not in (None, 0, -signal.SIGKILL):
                    self.test.fail(f"a host failed while waiting for {what}: {proc.stderr.read().strip()}")
            time.sleep(0.005)
        self.test.fail(f"timed out waiting for {what}")

    def wait_joined(self, proc, port):
        """Until proc is registered on port and the port holds a published tuning."""
        self.wait_for(f"pid {proc.pid} publishing on port {port}",
                      lambda d: proc.pid in port_record(d, port)["subscribers"] and port_record(d, port)["writer"] != 0)

    def cleanup(self):
        for proc in self.hosts:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            for stream in (proc.stdout, proc.stderr):
                stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def publisher(bus, group, setup="", then=""):
    """A host publishing on group, playing blocks as a host does, until the flag "done"; `then`
    runs after the flag "moved". It keeps playing because it writes its port on every block: a
    process opening the bus between its first block and its registration resets the port."""
    script = f"set BUSROLE 1\nset BUSGROUP {group}\n{setup}\n"
    if then:
        script += f"rununtil {bus.flag('moved')} {WAIT_MS}\n{then}\n"
    return bus.start(script + f"rununtil {bus.flag('done')} {WAIT_MS}\n")


LISTENER_OWN = "set TONIC 5\n"   # a tuning of its own that no publisher here uses


def listener_script(group, keys, wait=None):
    """The current instance listens on group and plays keys, once the flag file wait exists."""
    head = f"waitfile {wait} {WAIT_MS}\n" if wait else ""
    return head + f"set BUSROLE 2\nset BUSGROUP {group}\n{LISTENER_OWN}{keys}run 3\n"


def own_tuning(keys, setup=LISTENER_OWN):
    """What keys play on an instance that is not on the bus."""
    return played(vst3host.run(f"{setup}{keys}run 3"))


class TuningBusFile(unittest.TestCase):
    def test_publishers_set_up_the_file_and_fill_their_port_with_their_tuning(self):
        bus = Bus(self)
        first = publisher(bus, 3, "set A4HZ 432")
        bus.wait_joined(first, 2)
        data = bus.data()
        self.assertEqual(len(data), FILE_SIZE)
        self.assertEqual(data[:16], HEADER)
        self.assertEqual(os.stat(bus.path).st_mode & 0o777, 0o600)

        record = port_record(data, 2)
        self.assertEqual(record["sequence"] % 2, 0)
        self.assertNotEqual(record["writer"], 0)
        self.assertEqual((record["format"], record["tonic"], record["count"]), (4, 0, 7))
        self.assertEqual(record["degrees"], MAJOR + [0] * 57)
        self.assertAlmostEqual(record["offset"], -31.767, places=2)    # A4 432 Hz
        self.assertEqual((record["minus_one"], record["period"], record["tempo"]), (-1.0, 1200.0, 120.0))
        self.assertEqual([port_record(data, p)["writer"] for p in range(8) if p != 2], [0] * 7)

        # A second publisher on the group, in another process: both are registered (a conflict).
        second = publisher(bus, 3)
        bus.wait_joined(second, 2)
        self.assertEqual(sorted(bus.port(2)["subscribers"]), sorted([first.pid, second.pid]))
        self.assertEqual(bus.port(2)["degrees"][:7], MAJOR)

        # Both leave when they end; the last one resets the port.
        bus.touch("done")
        bus.finish(first)
        bus.finish(second)
        record = bus.port(2)
        self.assertEqual((record["writer"], record["tonic"], record["count"], record["subscribers"]), (0, 255, 0, []))
        self.assertEqual(record["minus_one"], -1.0)
        self.assertEqual(bus.data()[:16], HEADER)


class TuningBusListening(unittest.TestCase):
    def test_a_listener_plays_the_tonic_and_period_of_the_publisher_in_another_process(self):
        cases = [
            # what, publisher setup, key, what that key plays on an instance tuned like the publisher
            ("tonic D", "set TONIC 2", 60, own_tuning(key(60), "set TONIC 2\n")),
            # Key 72 is the first degree of the second period: 2394 cents up, not the 2109 that the
            # last published degree would give.
            ("Bolivia", f"set SCALE {BOLIVIA}", 72, own_tuning(key(72), f"set SCALE {BOLIVIA}\n")),
        ]
        self.assertEqual(cases[0][3][-1], "91 3E 64")    # key 60 sounds as note 62
        self.assertEqual(cases[1][3][-1], "91 54 64")    # note 84, not 81
        for what, setup, number, expected in cases:
            with self.subTest(what):
                self.assertNotEqual(own_tuning(key(number)), expected)
                bus = Bus(self)
                pub = publisher(bus, 3, setup)
                listener = bus.start(listener_script(3, key(number), wait=bus.flag("ready")))
                bus.wait_joined(pub, 2)
                bus.touch("ready")
                self.assertEqual(played(bus.finish(listener)), expected)
                self.assertIn(pub.pid, bus.port(2)["subscribers"])    # the listener did not join
                bus.touch("done")
                bus.finish(pub)

    def test_without_a_publisher_on_its_group_a_listener_plays_its_own_tuning(self):
        own = own_tuning(key(60))
        for what, publisher_group, publisher_ends_first in [("no publisher at all", None, False),
                                                            ("a publisher on another group", 4, False),
                                                            ("a publisher on the group that has ended", 3, True)]:
            with self.subTest(what):
                bus = Bus(self)
                if publisher_group is not None:
                    pub = publisher(bus, publisher_group, "set TONIC 2")
                    bus.wait_joined(pub, publisher_group - 1)
                    if publisher_ends_first:
                        bus.touch("done")
                        bus.finish(pub)
                listener = bus.start(listener_script(3, key(60)))
                self.assertEqual(played(bus.finish(listener)), own)
                bus.touch("done")
                if publisher_group is not None and not publisher_ends_first:
                    bus.finish(pub)


class TuningBusCrash(unittest.TestCase):
    def test_a_killed_publisher_is_swept_by_the_next_process(self):
        bus = Bus(self)
        pub = publisher(bus, 3, "set TONIC 2")
        listener = bus.start(listener_script(3, key(60), wait=bus.flag("killed")))
        bus.wait_joined(pub, 2)
        pub.send_signal(signal.SIGKILL)
        pub.wait(timeout=TIMEOUT_S)     # reaped: its pid no longer answers
        left = bus.port(2)
        self.assertEqual((left["subscribers"], left["tonic"]), ([pub.pid], 2))    # nobody swept yet

        bus.touch("killed")
        self.assertEqual(played(bus.finish(listener)), own_tuning(key(60)))
        record = bus.port(2)
        self.assertEqual((record["subscribers"], record["writer"], record["tonic"], record["count"]), ([], 0, 255, 0))
        self.assertEqual(record["sequence"] % 2, 0)


class TuningBusGroups(unittest.TestCase):
    def test_moving_a_publisher_to_another_group_clears_one_port_and_fills_the_other(self):
        bus = Bus(self)
        pub = publisher(bus, 2, "set TONIC 2", then="set BUSGROUP 5")
        # One listener process, an instance on each group.
        listener = bus.start(listener_script(2, key(60), wait=bus.flag("ready"))
                             + "new\n" + listener_script(5, key(60)))
        bus.wait_joined(pub, 1)
        self.assertEqual((bus.port(1)["tonic"], bus.port(4)["writer"]), (2, 0))

        bus.touch("moved")
        # The registration and the published record reach the file on separate timer ticks.
        bus.wait_for("the move", lambda d: not port_record(d, 1)["subscribers"] and port_record(d, 1)["writer"] == 0
                     and pub.pid in port_record(d, 4)["subscribers"] and port_record(d, 4)["writer"] != 0)
        old, new = bus.port(1), bus.port(4)
        self.assertEqual((old["writer"], old["tonic"], old["count"]), (0, 255, 0))
        self.assertNotEqual(new["writer"], 0)
        self.assertEqual((new["tonic"], new["degrees"][:7]), (2, MAJOR))

        bus.touch("ready")
        r = bus.finish(listener)
        self.assertEqual(played(r, 1), own_tuning(key(60)))           # group 2: nobody left
        self.assertEqual(played(r, 2)[-1], "91 3E 64")                # group 5: the publisher's tonic D
        bus.touch("done")
        bus.finish(pub)


class TuningBusDamage(unittest.TestCase):
    def test_a_bus_file_cut_short_replaced_or_deleted_while_both_play_faults_neither_host(self):
        bus = Bus(self)
        pub = publisher(bus, 3, "set TONIC 2")
        # Instance 1 plays through every damage; a new instance after each shows what a listener
        # gets then, and says so with a flag.
        steps = ""
        for waits_for, then in [("cut", "followed"), ("foreign", "alone"), ("restored", "again")]:
            steps += (f"use 1\nrununtil {bus.flag(waits_for)} {WAIT_MS}\n"
                      f"new\n{listener_script(3, key(60))}touch {bus.flag(then)}\n")
        listener = bus.start(listener_script(3, "") + f"touch {bus.flag('playing')}\n" + steps)
        bus.wait_joined(pub, 2)
        bus.wait_for("the listener", lambda d: os.path.exists(bus.flag("playing")))

        def when(flag):
            bus.wait_for(flag, lambda d: os.path.exists(bus.flag(flag)))

        # Cut to nothing while both play: both live on, and the file is set up again.
        os.truncate(bus.path, 0)
        bus.wait_joined(pub, 2)
        self.assertEqual(bus.data()[:16], HEADER)
        bus.touch("cut")
        when("followed")

        # Overwritten with a file of another version: left alone, each process on its own.
        foreign = bytes.fromhex("4E56524D") + struct.pack("<III", 3, 2816, 0) + bytes(2816)
        with open(bus.path, "r+b") as f:
            f.write(foreign)
        bus.touch("foreign")
        when("alone")
        self.assertEqual(bus.read(), foreign)

        # Deleted: the publisher makes it again, and listeners follow once more.
        os.remove(bus.path)
        bus.wait_joined(pub, 2)
        bus.touch("restored")

        r = bus.finish(listener)
        bus.touch("done")
        bus.finish(pub)
        self.assertEqual(played(r, 2)[-1], "91 3E 64")    # the publisher's tonic D
        self.assertEqual(played(r, 3), own_tuning(key(60)))
        self.assertEqual(played(r, 4)[-1], "91 3E 64")


class TuningBusFallback(unittest.TestCase):
    def test_a_file_of_another_version_leaves_each_process_on_its_own_bus(self):
        bus = Bus(self)
        os.makedirs(os.path.dirname(bus.path))
        foreign = bytes.fromhex("4E56524D") + struct.pack("<III", 3, 2816, 0) + bytes(2816)
        with open(bus.path, "wb") as f:
            f.write(foreign)

        # Two instances in one process still share a tuning; a listener in another process,
        # on the same group, does not see it.
        # The publisher's timer gets time to register it (on the file, were that accepted).
        both = bus.start(f"set BUSROLE 1\nset BUSGROUP 3\nset TONIC 2\nrun 1\nsleep 100\n"
                         "new\n" + listener_script(3, key(60))
                         + f"touch {bus.flag('ready')}\nwaitfile {bus.flag('done')} {WAIT_MS}\n")
        other = bus.start(listener_script(3, key(60), wait=bus.flag("ready")))
        self.assertEqual(played(bus.finish(other)), own_tuning(key(60)))
        bus.touch("done")
        self.assertEqual(played(bus.finish(both), 2)[-1], "91 3E 64")
        self.assertEqual(bus.data(), foreign)


if __name__ == "__main__":
    vst3host.main()

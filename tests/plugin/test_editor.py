#!/usr/bin/env python3
"""Each instrument's window in the command-line host, under a fresh Xvfb server per host run
(xvfb-run -a): size and limits, the page files it loads, a native call from the page and its
answer, a parameter relay in both directions, the product's real page as a user sees it (with a
screenshot), a phone that keeps playing when the window closes, repeated opening and closing, and
a host without a display."""

import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import vst3host

HERE = os.path.dirname(os.path.abspath(__file__))

# Per product: window size and limits, the functions only it offers, what the probe calls, and
# one relay with a value the page sets and one the host sets (plain values, as the relay sends).
PRODUCTS = {
    "ZIRRA": dict(size=(940, 651), min=(380, 380), max=(1400, 1400),
                  own=["panic", "selectScale", "getScales", "harpStrike", "performancePort", "getFavourites"],
                  calls=[["getFavourites"], ["setFocusGuard", True], ["pairingInfo"]],
                  relay="harpOctaves", param="HARPOCT", page_value=6, page_text="6", host_value=2, phone_touch=None,
                  unicode_call=["importScala", "! t.scl\nCaf\u00e9 \u2197 \U0001F600\n2\n!\n700.0\n2/1\n", "n"],
                  unicode_answer='"name":"Caf\u00e9 \u2197 \U0001F600"'),
    "DRAVLEN": dict(size=(940, 651), min=(520, 340), max=(2200, 1400),
                    own=["getLayout", "getLayoutLibrary", "previewLayout", "resetLayoutPreview", "setParameter",
                         "releaseLatch", "performancePort", "panic", "gesture", "setEditorSize"],
                    calls=[["performancePort"], ["setFocusGuard", True], ["pairingInfo"]],
                    relay="rollMs", param="ROLLMS", page_value=1000, page_text="1000 ms", host_value=500,
                    phone_touch=(0.0, 0.0), unicode_call=None),
    "FENOX": dict(size=(940, 651), min=(420, 280), max=(1600, 1100),
                  own=["performancePort", "gesture", "panic", "setEditorSize"],
                  calls=[["performancePort"], ["setFocusGuard", True], ["pairingInfo"]],
                  relay="baseNote", param="BASENOTE", page_value=60, page_text="60", host_value=36,
                  phone_touch=(0.5, 0.5), unicode_call=None),
}
SHARED = ["logToHost", "setFocusGuard", "openSupportPage", "pairingInfo", "getThemePreference", "setThemePreference"]
RESOURCES = ["/index.html", "/app.css", "/app.js", "/chunk-init.js", "/chunk-webworkerAll.js"]


def product():
    return PRODUCTS[vst3host.MODULE]


def log_path():
    env = vst3host.host_env()
    return os.path.join(env["XDG_DATA_HOME"], "MARVANE", "Logs", vst3host.MODULE + ".log")


def xvfb_run(size="1600x1200"):
    """xvfb-run with a fresh server. Parallel tests start their search for a free display number
    at different places, so that two of them do not race for the same one."""
    start = 100 + (os.getpid() * 7 + int(time.monotonic() * 1000)) % 20000
    return ["xvfb-run", "-a", "-n", str(start), "-s", f"-screen 0 {size}x24 -nolisten tcp"]


def run_host(script, display=True, probe=None, timeout=90, host_env=None):
    """The host on the module with the script; with display, inside its own Xvfb server.
    host_env: variables for the host alone (not for xvfb-run)."""
    env = vst3host.host_env()
    if probe is not None:
        env["MARVANE_EDITOR_TEST_SCRIPT"] = probe
    args = [vst3host.HOST, vst3host.BUNDLE, "-"]
    if host_env:
        args = ["env"] + [f"{k}={v}" for k, v in host_env.items()] + args
    if display:
        args = xvfb_run("2400x1600") + args
    proc = subprocess.run(args, input=script, capture_output=True, text=True, timeout=timeout, env=env)
    return vst3host.parse(proc.returncode, proc.stdout, proc.stderr)


def fresh_log():
    path = log_path()
    if os.path.exists(path):
        os.remove(path)
    return path


def editor_lines(result):
    return [dict(vst3host._fields(line.split()[2:])) for line in result.stdout.splitlines() if line.startswith("1 editor ")]


def page_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.strip().split("] ", 1)[1] for line in f if line.startswith("[page:probe] ")]


def artefacts_dir():
    path = os.environ.get("MARVANE_EDITOR_ARTEFACTS") or os.path.join(tempfile.gettempdir(), "marvane-editor-artefacts")
    os.makedirs(path, exist_ok=True)
    return path


def ppm_pixel(path, x, y):
    """One pixel of a binary PPM (P6), as 8-bit channels."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, size = int(fields[1]), 1 if int(fields[3]) < 256 else 2
    at += 1 + 3 * size * (y * width + x)
    return tuple(data[at + i * size] for i in range(3))  # the high byte of 16-bit samples


class EditorWindow(unittest.TestCase):
    def test_opens_at_its_size_within_its_limits_and_loads_the_five_page_files(self):
        p = product()
        log = fresh_log()
        result = run_host("\n".join([
            "editor open", f"waittext {log} 20000 [editor] page loaded", "print editor",
            "editor size 5000 5000", "print editor", "editor size 1 1", "print editor", "editor close"]))
        self.assertEqual(result.returncode, 0, result.stderr)
        sizes = [(int(e["width"]), int(e["height"])) for e in editor_lines(result)]
        self.assertEqual(sizes, [p["size"], p["max"], p["min"]])
        self.assertTrue(all(e["resizable"] == "1" for e in editor_lines(result)))
        with open(log, encoding="utf-8") as f:
            text = f.read()
        requested = [line.split(" ", 1)[1] for line in text.splitlines() if line.startswith("[resource] ")]
        self.assertEqual(sorted(requested), sorted(RESOURCES), text)


    def test_a_web_helper_that_cannot_start_leaves_the_host_running_without_a_page(self):
        log = fresh_log()
        # The helper is written to the temporary folder: one that does not exist stops it. The
        # host keeps the default SIGPIPE action, so a write to the dead helper would end it.
        result = run_host("\n".join(["editor open", f"waittext {log} 10000 [editor] the web view could not start",
                                     "print editor", "print helpers", "editor close", "print hasEditor"]),
                          host_env={"TMPDIR": "/nonexistent/marvane", "MARVANE_HOST_DEFAULT_SIGPIPE": "1"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("helpers 0", result.stdout)
        self.assertIn("1 hasEditor yes", result.stdout)
        self.assertEqual(editor_lines(result)[0]["width"], str(product()["size"][0]))


class EditorPage(unittest.TestCase):
    def test_page_calls_reach_the_plugin_and_relays_move_their_parameter_both_ways(self):
        p = product()
        log = fresh_log()
        with vst3host.scratch_dir() as scratch:
            probe = os.path.join(scratch, "probe.js")
            setup = dict(calls=p["calls"], slider=p["relay"], pageValue=p["page_value"])
            with open(os.path.join(HERE, "editor-probe.js"), encoding="utf-8") as f:
                body = f.read()
            with open(probe, "w", encoding="utf-8") as f:
                f.write("const PROBE = " + json.dumps(setup) + ";\n" + body)
            result = run_host("\n".join([
                "editor open", f"waittext {log} 20000 [page:probe] ready", f"print param {p['param']}",
                f"set {p['param']} {p['host_value']}",
                f"waittext {log} 10000 [page:probe] relay {p['relay']} {p['host_value']}",
                f"runtext {log} 10000 [page:probe] snapshots arrive", "editor close"]), probe=probe)
        lines = page_lines(log)
        self.assertEqual(result.returncode, 0, result.stderr + "\n".join(lines))

        functions = set(json.loads(next(l for l in lines if l.startswith("functions "))[len("functions "):]))
        self.assertLessEqual(set(SHARED + p["own"]), functions)
        answers = {l.split(" ", 2)[1]: l.split(" ", 2)[2] for l in lines if l.startswith("answer ")}
        self.assertEqual(set(answers), {c[0] for c in p["calls"]})
        if "performancePort" in answers:
            self.assertEqual(list(json.loads(answers["performancePort"])), ["open", "supported", "name"])
        self.assertEqual(answers["setFocusGuard"], "null")
        info = json.loads(answers["pairingInfo"])
        self.assertEqual(list(info), ["listening", "port", "addresses", "key", "urls"])
        # The shown addresses carry the user's key, so a phone that opens one can pair.
        self.assertTrue(all(u.endswith("/?key=" + info["key"]) for u in info["urls"]))
        # The page moved the parameter (the host saw it), then the host's change reached the page.
        self.assertEqual(result.params[1][-1].text, p["page_text"])
        self.assertIn(f"relay {p['relay']} {p['host_value']}", lines)
        # The processor's view reaches the page through the editor sink.
        self.assertIn("snapshots arrive", lines)


class EditorRealPage(unittest.TestCase):
    def test_the_real_page_draws_its_themed_frame_and_stage_and_its_calls_are_answered(self):
        """The product's own page in the web view, as a user opens it: the frame with its fonts,
        the stage drawn, the theme read from and written to the preference file, the pair dialog
        with its code, text beyond ASCII both ways, and no page error. The screen goes to the
        artefacts folder."""
        self.assertIsNotNone(shutil.which("import"), "ImageMagick's import takes the screenshot (scripts/apt-packages.txt)")
        p = product()
        log = fresh_log()
        env = vst3host.host_env()
        preference = os.path.join(env["XDG_CONFIG_HOME"], "MARVANE", "preferences.marvane-prefs")
        os.makedirs(os.path.dirname(preference), exist_ok=True)
        with open(preference, "w", encoding="utf-8") as f:
            f.write("dark")
        shot = os.path.join(artefacts_dir(), vst3host.MODULE + "-editor.png")
        with vst3host.scratch_dir() as scratch:
            probe, script, shoot, taken, pixels = (os.path.join(scratch, n) for n in
                                                   ("probe.js", "script", "shoot", "taken", "screen.ppm"))
            with open(os.path.join(HERE, "editor-page-probe.js"), encoding="utf-8") as f:
                body = f.read()
            with open(probe, "w", encoding="utf-8") as f:
                f.write("const PROBE = " + json.dumps(dict(product=vst3host.MODULE, call=p["unicode_call"])) + ";\n" + body)
            with open(script, "w", encoding="utf-8") as f:
                # The pairing listener starts once the instance is prepared, as in a playing host.
                f.write("\n".join(["run 1", "editor open", f"waittext {log} 25000 [page:probe] done", f"touch {shoot}",
                                   f"waitfile {taken} 10000", "editor close", ""]))
            # Inside the Xvfb server: the host, and the screenshot once the page is ready (a wait
            # bounded at 30 s for the host to say so).
            wrapper = ('"$1" "$2" - < "$3" & host=$!; n=0; while [ ! -e "$4" ] && [ $n -lt 600 ] && kill -0 $host 2>/dev/null; '
                       'do sleep 0.05; n=$((n+1)); done; import -window root "$5"; import -window root "ppm:$6"; touch "$7"; wait $host')
            args = xvfb_run("1280x800") + ["sh", "-c", wrapper, "sh", vst3host.HOST, vst3host.BUNDLE, script, shoot, shot,
                                            pixels, taken]
            env["MARVANE_EDITOR_TEST_SCRIPT"] = probe
            proc = subprocess.run(args, capture_output=True, text=True, timeout=60, env=env)
            with open(log, encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(proc.returncode, 0, proc.stderr + text)
            lines = page_lines(log)
            self.assertFalse([l for l in lines if l.startswith("failed ")], text)
            ready = next(l for l in lines if l.startswith("ready "))
            left, top, width, height = (int(v) for v in ready.split("=")[1].split(","))
            # The editor's window sits at the screen's origin: over the whole stage the screen shows
            # what the stage draws (the product's surface on its ground), never the magenta the
            # probe painted behind it.
            samples = [ppm_pixel(pixels, left + width * i // 10, top + height * j // 10)
                       for i in range(1, 10) for j in range(1, 10)]
            self.assertFalse([c for c in samples if c[0] > 200 and c[1] < 60 and c[2] > 200], shot)
            self.assertIn((240, 237, 232), samples, shot)

        self.assertEqual([l for l in text.splitlines() if l.startswith(("[page:error]", "[resource] MISS"))], [])
        frame = next(l for l in lines if l.startswith("frame "))
        self.assertRegex(frame, r'^frame theme=dark canvas=\d+x\d+ notice=none font="Manrope Variable" fonts=true$')
        self.assertIn("[page:info] probe caf\u00e9 \u2197 \U0001F600", text)
        if p["unicode_call"]:
            self.assertIn(p["unicode_answer"], next(l for l in lines if l.startswith("answer ")))
        self.assertRegex(next(l for l in lines if l.startswith("pair ")), r"^pair qr=true url=http://[0-9.]+:478\d\d/\?key=")
        with open(preference, encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), "light")


class PhoneClient:
    """A minimal WebSocket client for the pairing server: the handshake, then text frames."""

    def __init__(self, port, key=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        path = "/" if key is None else "/?key=" + key
        nonce = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\n"
                           f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {nonce}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError(head.split(b"\r\n", 1)[0].decode())
        self.buffer = head.split(b"\r\n\r\n", 1)[1]

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def next_text(self):
        while True:
            b0, b1 = self._read(2)
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            if b0 & 0x0F == 1:
                return payload.decode("utf-8", errors="replace")

    def count_snapshots(self, seconds):
        end, count = time.monotonic() + seconds, 0
        while time.monotonic() < end:
            if '"snapshot"' in self.next_text():
                count += 1
        return count

    def send_text(self, text):
        data, mask = text.encode(), os.urandom(4)
        head = bytes([0x81]) + (bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(data)))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def touch_down(self, x, y):
        call = {"eventId": "__juce__invoke", "payload": {"name": "gesture", "params": [[1, 0, x, y]], "resultId": 7}}
        self.send_text(json.dumps({"t": "msg", "p": json.dumps(call)}))

    def close(self):
        self.sock.close()


def pairing_key():
    path = os.path.join(vst3host.host_env()["XDG_DATA_HOME"], "MARVANE", "pairing.key")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    return None


class EditorPairedPhone(unittest.TestCase):
    def test_closing_the_window_detaches_its_sink_and_the_phone_keeps_receiving_snapshots_and_playing(self):
        log = fresh_log()
        touch = product()["phone_touch"]
        with vst3host.scratch_dir() as scratch:
            paired, closed, done = (os.path.join(scratch, n) for n in ("paired", "closed", "done"))
            errors = open(os.path.join(scratch, "stderr"), "w+", encoding="utf-8")
            output = open(os.path.join(scratch, "stdout"), "w+", encoding="utf-8")
            host = subprocess.Popen(
                xvfb_run() + [vst3host.HOST, vst3host.BUNDLE, "-"],
                stdin=subprocess.PIPE, stdout=output, stderr=errors, text=True, env=vst3host.host_env(),
                start_new_session=True)
            host.stdin.write("\n".join([
                "editor open", "run 1", f"waittext {log} 20000 [pair] listening on port ", f"rununtil {paired} 20000",
                "editor close", "echo closed", f"touch {closed}", f"rununtil {done} 20000", ""]))
            host.stdin.close()
            try:
                deadline = time.monotonic() + 20
                port = None
                while port is None and time.monotonic() < deadline and host.poll() is None:
                    if os.path.exists(log):
                        with open(log, encoding="utf-8") as f:
                            for line in f:
                                if line.startswith("[pair] listening on port "):
                                    port = int(line.split()[-1])
                    time.sleep(0.05)
                self.assertIsNotNone(port, "the instance never listened")
                phone = PhoneClient(port, pairing_key())
                try:
                    self.assertGreater(phone.count_snapshots(0.5), 0)
                    if touch is not None:
                        phone.touch_down(*touch)
                        phone.count_snapshots(0.3)
                    open(paired, "w").close()
                    while not os.path.exists(closed) and time.monotonic() < deadline:
                        phone.count_snapshots(0.1)
                    self.assertTrue(os.path.exists(closed), "the window did not close")
                    phone.count_snapshots(0.2)  # what was sent before the close
                    self.assertGreater(phone.count_snapshots(0.5), 10)
                    # The host stops playing before the phone leaves, whose leaving ends its touch.
                    open(done, "w").close()
                    host.wait(timeout=30)
                finally:
                    phone.close()
            finally:
                if host.poll() is None:
                    os.killpg(host.pid, signal.SIGKILL)  # the X server and the helpers too
                    host.wait()
                errors.seek(0)
                err = errors.read()
                errors.close()
                output.seek(0)
                out = output.read().splitlines()
                output.close()
        self.assertEqual(host.returncode, 0, err)
        if touch is not None:
            # The phone's touch sounds, and keeps sounding after the window closed.
            midi = [(i, bytes.fromhex("".join(l.split()[4:]))) for i, l in enumerate(out) if l.startswith("1 out ")]
            at = out.index("echo closed")
            before = [m for i, m in midi if i < at]
            after = [m for i, m in midi if i > at]
            self.assertTrue(any(m[0] >> 4 == 9 and m[2] > 0 for m in before), out[:40])
            self.assertFalse([m for m in after if m[0] >> 4 == 8 or (m[0] >> 4 == 9 and m[2] == 0)], after)
        with open(log, encoding="utf-8") as f:
            sinks = [l.strip() for l in f if l.startswith("[view] ")]
        last_on = max(i for i, l in enumerate(sinks) if l.startswith("[view] editor=on"))
        self.assertEqual(sinks[last_on], "[view] editor=on paired=on publishing=yes", sinks)
        self.assertEqual(sinks[last_on + 1], "[view] editor=off paired=on publishing=yes", sinks)


class EditorCycles(unittest.TestCase):
    def test_twenty_openings_leave_no_helper_process_and_no_growing_memory(self):
        log = fresh_log()
        script, opened = [], 0
        for rounds in (3, 20):
            for _ in range(rounds):
                opened += 1
                script += ["editor open", f"waitcount {log} 20000 {opened} [editor] page loaded", "editor close"]
            script += ["print helpers 5000", "print memory"]
        result = run_host("\n".join(script), timeout=110)
        self.assertEqual(result.returncode, 0, result.stderr)
        memory = [int(l.split()[1]) for l in result.stdout.splitlines() if l.startswith("memory ")]
        helpers = [l for l in result.stdout.splitlines() if l.startswith("helpers ")]
        self.assertEqual(helpers, ["helpers 0", "helpers 0"])
        # Allocator and font caches settle during the first openings; twenty more may not add
        # more than a few MiB (a page copy kept per opening would add about 15).
        self.assertLess(memory[-1] - memory[0], 8 * 1024, memory)


class EditorWithoutDisplay(unittest.TestCase):
    def test_asking_for_and_creating_the_editor_without_a_display_keeps_the_host_alive(self):
        result = run_host("\n".join(["print hasEditor", "editor create", "sleep 300", "print editor",
                                     "print helpers", "editor close", "print hasEditor"]), display=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([l for l in result.stdout.splitlines() if "hasEditor" in l], ["1 hasEditor yes"] * 2)
        self.assertIn("helpers 0", result.stdout)
        e = editor_lines(result)[0]
        self.assertEqual((int(e["width"]), int(e["height"])), product()["size"])


if __name__ == "__main__":
    vst3host.main()

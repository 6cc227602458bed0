#!/usr/bin/env python3
"""Runs marvane-vst3host with a script and parses what it prints.

Plug-in-level tests import this module and call main(): the command line carries
--host <marvane-vst3host> --bundle <module.vst3> [--module <NAME>], then any unittest
arguments (test names).

Every host runs without a display and with HOME and the XDG folders pointing into one scratch
folder per test process, so plug-ins never read or write the real user's files, while hosts of
the same test process share them (as instances on one machine do).
"""

import argparse
import atexit
import os
import shlex
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field

HOST = os.environ.get("MARVANE_VST3HOST", "")
BUNDLE = os.environ.get("MARVANE_BUNDLE", "")
MODULE = ""


_home = None


def host_env():
    """The environment every host of this test process runs with."""
    global _home
    if _home is None:
        _home = tempfile.TemporaryDirectory(prefix="marvane-plugin-home-")
        atexit.register(_home.cleanup)
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    home = _home.name
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_STATE_HOME=os.path.join(home, ".local/state"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def juce_param_id(text):
    """The VST3 parameter id JUCE's VST3 client gives a parameter with this string id
    (String::hashCode, masked to 31 bits): what a DAW stores in its automation."""
    h = 0
    for ch in text:
        h = (h * 31 + ord(ch)) & 0xFFFFFFFF
    return h & 0x7FFFFFFF


@dataclass
class Param:
    index: int
    id: str
    name: str
    default: float
    value: float
    text: str
    steps: int
    label: str
    automatable: bool
    bypass: bool
    step_texts: list = field(default_factory=list)
    range_texts: dict = field(default_factory=dict)


@dataclass
class Result:
    returncode: int
    stdout: str
    stderr: str
    identity: dict = field(default_factory=dict)
    classes: list = field(default_factory=list)
    params: dict = field(default_factory=dict)   # instance -> list of Param, in printed order
    texts: list = field(default_factory=list)    # (instance, index, normalised, text)
    out: list = field(default_factory=list)      # (instance, block, offset, bytes)
    states: list = field(default_factory=list)   # (instance, bytes)
    echoes: list = field(default_factory=list)

    def param(self, instance, key):
        """A parameter by index or by name, from the last listing of that instance."""
        for p in reversed(self.params.get(instance, [])):
            if p.index == key or p.name == key:
                return p
        raise KeyError(key)


def _fields(tokens):
    out = {}
    for token in tokens:
        key, _, value = token.partition("=")
        out[key] = value
    return out


def parse(returncode, stdout, stderr):
    result = Result(returncode, stdout, stderr)
    by_index = {}
    for line in stdout.splitlines():
        if line.startswith("plugin class "):
            tokens = shlex.split(line)
            entry = _fields(tokens[3:])
            entry["cid"] = tokens[2]
            result.classes.append(entry)
            continue
        if line.startswith("plugin "):
            _, key, value = (line.split(" ", 2) + [""])[:3]
            result.identity[key] = value
            continue
        if line.startswith("echo "):
            result.echoes.append(line[5:])
            continue
        tokens = shlex.split(line)
        if len(tokens) < 2 or not tokens[0].isdigit():
            continue
        inst, kind, rest = int(tokens[0]), tokens[1], tokens[2:]
        if kind == "out":
            result.out.append((inst, int(rest[0]), int(rest[1]), bytes(int(b, 16) for b in rest[2:])))
        elif kind == "param":
            f = _fields(rest[1:])
            p = Param(int(rest[0]), f["id"], f["name"], float(f["default"]), float(f["value"]), f["text"],
                      int(f["steps"]), f["label"], f["automatable"] == "1", f["bypass"] == "1")
            result.params.setdefault(inst, []).append(p)
            by_index[(inst, p.index)] = p
        elif kind == "steps":
            by_index[(inst, int(rest[0]))].step_texts = rest[1:]
        elif kind == "range":
            by_index[(inst, int(rest[0]))].range_texts = _fields(rest[1:])
        elif kind == "text":
            result.texts.append((inst, int(rest[0]), float(rest[1]), rest[2]))
        elif kind == "state":
            result.states.append((inst, bytes.fromhex(rest[1]) if len(rest) > 1 else b""))
    return result


def run(script=None, bundle=None, host=None, check=True, timeout=60, cwd=None):
    """Runs the host on the bundle with the script text (None: the default listing)."""
    args = [host or HOST, bundle or BUNDLE]
    if script is not None:
        args.append("-")
    proc = subprocess.run(args, input=script or "", capture_output=True, text=True, timeout=timeout, cwd=cwd,
                          env=host_env())
    result = parse(proc.returncode, proc.stdout, proc.stderr)
    if check and proc.returncode != 0:
        raise AssertionError(f"host exited with {proc.returncode}: {proc.stderr.strip()}\n{proc.stdout}")
    return result


_JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    """juce::MemoryBlock::toBase64Encoding: the size, a dot, then 6 bits per character, least
    significant bits first (the form JUCE's host keeps a component state in)."""
    chars = []
    for i in range(0, len(data), 3):
        group = data[i:i + 3]
        bits = int.from_bytes(group, "little")
        chars.extend(_JUCE_BASE64[(bits >> (6 * k)) & 63] for k in range((len(group) * 8 + 5) // 6))
    return f"{len(data)}." + "".join(chars)


def state_chunk(xml_text):
    """A plug-in state chunk as copyXmlToBinary writes it."""
    body = xml_text.encode() + b"\0"
    return b"VC2!" + len(body).to_bytes(4, "little") + body


def host_state(chunk):
    """A file for loadfile that hands chunk to the plug-in as its component state."""
    return state_chunk(f'<?xml version="1.0" encoding="UTF-8"?>\n<VST3PluginState><IComponent>{juce_base64(chunk)}'
                       "</IComponent></VST3PluginState>")


def chunk_xml(chunk):
    """The XML text inside a state chunk."""
    length = int.from_bytes(chunk[4:8], "little")
    return chunk[8:8 + length].rstrip(b"\0").decode()


def scratch_dir():
    return tempfile.TemporaryDirectory(prefix="marvane-plugin-test-")


def main():
    global HOST, BUNDLE, MODULE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--module", default="")
    known, rest = parser.parse_known_args()
    HOST, BUNDLE, MODULE = os.path.abspath(known.host), os.path.abspath(known.bundle), known.module
    for path in (HOST, BUNDLE):
        if not os.path.exists(path):
            sys.exit(f"missing: {path}")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

#!/usr/bin/env python3
"""Calls the installed native-messaging host the way a browser does, under Wine.

Reads the browser's registry key (its default value is the manifest's path), reads the
manifest, resolves its "path" against the manifest's folder, starts that program with the
arguments the browser passes (Chromium family: the extension's origin and a parent-window
handle; Firefox: the manifest's path and the add-on id) and sends one version request in
the wire format (4-byte little-endian length, then JSON). Prints the answer's JSON.

    nmh_call.py <chrome|chromium|edge|firefox> <host name>
"""
import json
import ntpath
import struct
import subprocess
import sys

KEYS = {
    "chrome": r"HKCU\Software\Google\Chrome\NativeMessagingHosts",
    "chromium": r"HKCU\Software\Chromium\NativeMessagingHosts",
    "edge": r"HKCU\Software\Microsoft\Edge\NativeMessagingHosts",
    "firefox": r"HKCU\Software\Mozilla\NativeMessagingHosts",
}
TIMEOUT = 60


def fail(message):
    print(f"nmh_call: {message}", file=sys.stderr)
    sys.exit(1)


def registered_manifest(browser, name):
    key = KEYS[browser] + "\\" + name
    out = subprocess.run(["wine", "reg", "query", key, "/ve"], capture_output=True, text=True,
                         timeout=TIMEOUT).stdout
    for line in out.splitlines():
        parts = line.strip().split("REG_SZ", 1)
        if len(parts) == 2 and parts[0].strip() in ("(Default)", "(default)", ""):
            return parts[1].strip()
    fail(f"no manifest registered under {key}: {out!r}")


def unix_path(windows_path):
    return subprocess.run(["winepath", "-u", windows_path], capture_output=True, text=True,
                          timeout=TIMEOUT, check=True).stdout.strip()


def main():
    browser, name = sys.argv[1], sys.argv[2]
    manifest_path = registered_manifest(browser, name)
    with open(unix_path(manifest_path), encoding="utf-8") as f:
        manifest = json.load(f)
    if manifest.get("name") != name or manifest.get("type") != "stdio":
        fail(f"manifest {manifest_path} does not describe host {name}: {manifest}")
    program = manifest["path"]
    if not ntpath.isabs(program):
        program = ntpath.normpath(ntpath.join(ntpath.dirname(manifest_path), program))
    if browser == "firefox":
        arguments = [manifest_path, manifest["allowed_extensions"][0]]
    else:
        arguments = [manifest["allowed_origins"][0], "--parent-window=0"]
    request = json.dumps({"protocolVersion": 1, "op": "getVersionInfo", "tabID": 7}).encode()
    host = subprocess.run(["wine", program] + arguments, input=struct.pack("<I", len(request)) + request,
                          capture_output=True, timeout=TIMEOUT)
    out = host.stdout
    if len(out) < 4:
        fail(f"no answer from {program} (exit {host.returncode}): {host.stderr[-2000:]!r}")
    (length,) = struct.unpack("<I", out[:4])
    if len(out) != 4 + length:
        fail(f"answer of {len(out)} bytes does not match its length prefix {length}")
    print(json.dumps({"program": program, "answer": json.loads(out[4:])}))


if __name__ == "__main__":
    main()

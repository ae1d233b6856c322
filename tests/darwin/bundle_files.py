#!/usr/bin/env python3
"""Checks the files that a signed, notarised Tessark.app depends on, as the build writes them:
the Info.plist (versions of three numbers, the Apple-events usage text, the "tk" URL scheme,
the DOZ document type, the minimum system) and the entitlements of the hardened runtime
(Apple events to the editors, Mail and Outlook).

    bundle_files.py <built Info.plist> <Tessark.entitlements>
"""
import plistlib
import re
import sys


def fail(message):
    print("bundle_files: " + message, file=sys.stderr)
    sys.exit(1)


def load(path):
    try:
        with open(path, "rb") as f:
            return plistlib.load(f)
    except Exception as error:  # any unreadable file is a failure of the check
        fail("%s is no property list: %s" % (path, error))


def main(info_path, entitlements_path):
    info = load(info_path)
    for key in ("CFBundleShortVersionString", "CFBundleVersion"):
        if not re.fullmatch(r"\d+\.\d+\.\d+", str(info.get(key, ""))):
            fail("%s must be three numbers, not %r" % (key, info.get(key)))
    if not str(info.get("NSAppleEventsUsageDescription", "")).strip():
        fail("NSAppleEventsUsageDescription is missing: macOS refuses Apple events without it")
    if not re.fullmatch(r"\d+\.\d+(\.\d+)?", str(info.get("LSMinimumSystemVersion", ""))):
        fail("LSMinimumSystemVersion must be a macOS version, not %r" % info.get("LSMinimumSystemVersion"))
    if "@" in str(info.get("CFBundleIdentifier", "@")):
        fail("CFBundleIdentifier was not filled in")
    schemes = [s for t in info.get("CFBundleURLTypes", []) for s in t.get("CFBundleURLSchemes", [])]
    if "tk" not in schemes:
        fail('the "tk" URL scheme is not registered')
    extensions = [e for t in info.get("CFBundleDocumentTypes", []) for e in t.get("CFBundleTypeExtensions", [])]
    if "doz" not in extensions:
        fail("the DOZ document type is not registered")

    entitlements = load(entitlements_path)
    if entitlements.get("com.apple.security.automation.apple-events") is not True:
        fail("the entitlements lack com.apple.security.automation.apple-events")
    print("bundle_files: Info.plist and entitlements ok")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: bundle_files.py <Info.plist> <entitlements>")
    main(sys.argv[1], sys.argv[2])

#!/usr/bin/python3
"""Drives a running LibreOffice through its UNO remote interface, as a user would through its
window: adds text to an open document and saves it, closes it, or quits the office.

    writer_uno.py PORT edit PATH TEXT | close PATH | quit
"""
import sys
import time

import uno


def connect(port, seconds=90):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.time() + seconds
    while True:
        try:
            return resolver.resolve(f"uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext")
        except Exception:
            if time.time() > deadline:
                raise
            time.sleep(0.5)


def document(desktop, path, seconds=60):
    url = uno.systemPathToFileUrl(path)
    deadline = time.time() + seconds
    while time.time() < deadline:
        components = desktop.getComponents().createEnumeration()
        while components.hasMoreElements():
            component = components.nextElement()
            if hasattr(component, "getURL") and component.getURL() == url:
                return component
        time.sleep(0.5)
    raise SystemExit(f"no open document {url}")


def main():
    port, action = sys.argv[1], sys.argv[2]
    context = connect(port)
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    if action == "edit":
        doc = document(desktop, sys.argv[3])
        text = doc.getText()
        text.insertString(text.getEnd(), sys.argv[4], False)
        doc.store()
    elif action == "close":
        document(desktop, sys.argv[3]).close(True)
    elif action == "quit":
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge goes down with the office
    else:
        raise SystemExit(f"unknown action {action}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Stands in for `swift <script> <mode>` and speaks the bridge protocol.

Environment:
  FAKE_SWIFT_LOG     append one JSON line per run: argv, the script text, standard input
  FAKE_SWIFT_REPLY   the reply line to print (default: a successful answer or availability)
  FAKE_SWIFT_STDERR  text to print on standard error
  FAKE_SWIFT_EXIT    exit status (default 0)
  FAKE_SWIFT_HANG    a file: write "<own pid> <grandchild pid>" there, then wait forever
"""

import json
import os
import subprocess
import sys
import time


def main():
    script = sys.argv[1] if len(sys.argv) > 1 else ""
    mode = sys.argv[2] if len(sys.argv) > 2 else "availability"
    request = sys.stdin.read() if mode == "generate" else ""

    log = os.environ.get("FAKE_SWIFT_LOG")
    if log:
        try:
            with open(script, encoding="utf-8") as handle:
                script_text = handle.read()
        except OSError:
            script_text = None
        with open(log, "a", encoding="utf-8") as handle:
            handle.write(json.dumps({"args": sys.argv[1:], "script": script_text,
                                     "stdin": request}) + "\n")

    hang = os.environ.get("FAKE_SWIFT_HANG")
    if hang:
        # A grandchild too, as the real tool starts a compiler and the compiled script.
        child = subprocess.Popen(["sleep", "300"])
        with open(hang + ".tmp", "w", encoding="utf-8") as handle:
            handle.write(f"{os.getpid()} {child.pid}")
        os.rename(hang + ".tmp", hang)
        while True:
            time.sleep(1)

    if os.environ.get("FAKE_SWIFT_STDERR"):
        sys.stderr.write(os.environ["FAKE_SWIFT_STDERR"])
    reply = os.environ.get("FAKE_SWIFT_REPLY")
    if reply is None:
        if mode == "generate":
            prompt = json.loads(request)["prompt"]
            reply = json.dumps({"ok": True, "text": "Bonjour! (" + str(len(prompt)) + ")",
                                "available": True})
        else:
            reply = json.dumps({"ok": True, "available": True})
    if reply:
        print(reply)
    sys.exit(int(os.environ.get("FAKE_SWIFT_EXIT", "0")))


if __name__ == "__main__":
    main()

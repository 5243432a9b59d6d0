#!/usr/bin/env python3
# A scripted MCP server speaking JSON-RPC lines on its standard streams, for the stdio client
# tests. The first argument picks the behaviour; the second, when given, is a file the server
# writes notes to (pids, messages it received).
import json
import os
import signal
import subprocess
import sys
import time

mode = sys.argv[1] if len(sys.argv) > 1 else "normal"
notes = sys.argv[2] if len(sys.argv) > 2 else None

TOOLS = [
    {"name": "read", "inputSchema": {"type": "object"}},
    {"name": "Read", "description": "capital", "inputSchema": {"type": "object"}},
    {"name": "echo", "description": "echoes", "inputSchema": {"type": "object"}},
    {"name": "sleep", "inputSchema": None},
]


def note(text):
    if notes:
        with open(notes, "a") as f:
            f.write(text + "\n")


def send(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def reply(mid, result):
    send({"jsonrpc": "2.0", "id": mid, "result": result})


if mode == "stderr_flood":
    sys.stderr.write(("x" * 999 + "\n") * 3000)
    sys.stderr.flush()
if mode == "ignore_term":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    child = subprocess.Popen(["sleep", "300"])
    note("grandchild %d" % child.pid)
note("pid %d" % os.getpid())

waiting_roots = False
deferred_list = None
for raw in sys.stdin:
    line = raw.strip()
    if not line:
        continue
    msg = json.loads(line)
    method = msg.get("method")
    mid = msg.get("id")
    if method is None:
        note("response %s" % line)
        if waiting_roots and mid == 2:
            note("roots answer %s" % json.dumps(msg, sort_keys=True))
            waiting_roots = False
            if deferred_list is not None:
                reply(deferred_list, {"tools": TOOLS})
        continue
    note("got %s" % method)
    if method == "initialize":
        if mode == "init_error":
            send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32000, "message": "nope"}})
            continue
        print("this line is not JSON", flush=True)
        send({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
        reply(mid, {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                    "serverInfo": {"name": "fixture"}})
    elif method == "notifications/initialized":
        if mode == "roots":
            # A request of our own whose id is the one the client's tools/list will carry.
            send({"jsonrpc": "2.0", "id": 2, "method": "roots/list"})
            waiting_roots = True
    elif method == "tools/list":
        if waiting_roots:
            deferred_list = mid
        else:
            reply(mid, {"tools": TOOLS, "nextCursor": "ignored"})
    elif method == "tools/call":
        params = msg.get("params", {})
        name = params.get("name")
        note("params %s" % json.dumps(params, sort_keys=True))
        if name == "echo":
            reply(mid, {"content": [{"type": "text", "text": "id %d" % mid}]})
        elif name == "sleep":
            time.sleep(params["arguments"]["seconds"])
            reply(mid, {"content": [{"type": "text", "text": "slept %d" % mid}]})
        elif name == "fail":
            reply(mid, {"content": [{"type": "text", "text": "it broke"}], "isError": True})
        elif name == "exit":
            os._exit(3)
        elif name == "kill9":
            os.kill(os.getpid(), signal.SIGKILL)
        elif name == "big":
            sys.stdout.write("x" * (9 * 1024 * 1024) + "\n")
            sys.stdout.flush()
        elif name == "silent":
            pass
        elif name == "badutf8":
            sys.stdout.buffer.write(b'{"jsonrpc":"2.0","id":%d,"result":"\xff"}\n' % mid)
            sys.stdout.flush()
    else:
        send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": "no " + method}})

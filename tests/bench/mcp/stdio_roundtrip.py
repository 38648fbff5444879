#!/usr/bin/env python3
"""Round trips through the stdio helper: a ping answered by the helper alone, a guide answered
from its built-in data, and a note listing forwarded to a real endpoint (one signed HTTP exchange,
one new connection per call). Prints the median and 95th percentile of each.

usage: stdio_roundtrip.py <mcp_endpoint_server> <orvelle> [rounds]"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

server_bin, helper_bin = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 500

folder = tempfile.mkdtemp(prefix="orvelle-bench-mcp-")
server = subprocess.Popen([server_bin, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
info = json.loads(server.stdout.readline())
# The read vault holds one note; give the listing a page of notes to return.
for i in range(100):
    with open(os.path.join(folder, "reading", "note-%03d.md" % i), "w") as f:
        f.write("# Note %d\n\nSome text.\n" % i)
connection = os.path.join(info["credentials"], info["read"]["id"] + ".json")
helper = subprocess.Popen(
    [helper_bin, "--mcp-stdio", "--connection", connection], stdin=subprocess.PIPE, stdout=subprocess.PIPE
)
next_id = 0


def call(method, params=None):
    global next_id
    next_id += 1
    message = {"jsonrpc": "2.0", "id": next_id, "method": method}
    if params is not None:
        message["params"] = params
    helper.stdin.write(json.dumps(message).encode() + b"\n")
    helper.stdin.flush()
    answer = json.loads(helper.stdout.readline())
    assert answer.get("id") == next_id and "result" in answer, answer
    return answer["result"]


call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {}})
helper.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')

cases = [
    ("ping", "ping", None),
    ("get_feature_guide (local)", "tools/call", {"name": "get_feature_guide", "arguments": {"topic": "editing"}}),
    ("list_notes (forwarded)", "tools/call", {"name": "list_notes", "arguments": {"limit": 100}}),
]
print("cores: %d, load: %s" % (os.cpu_count(), open("/proc/loadavg").read().strip()))
for name, method, params in cases:
    for _ in range(20):
        call(method, params)
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        result = call(method, params)
        times.append((time.perf_counter() - start) * 1000)
        if method == "tools/call":
            assert result["isError"] is False, result
    times.sort()
    print("%-28s median %7.3f ms   p95 %7.3f ms   (%d rounds)" % (name, statistics.median(times), times[int(len(times) * 0.95)], rounds))

helper.stdin.close()
helper.wait(timeout=20)
server.stdin.close()
server.wait(timeout=20)
shutil.rmtree(folder, ignore_errors=True)

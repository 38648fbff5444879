#!/usr/bin/env python3
"""The stdio helper as an MCP client starts it: the real executable in helper mode against a real
loopback endpoint (mcp_endpoint_server), spoken to over pipes, line by line."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

SERVER = sys.argv.pop(1) if len(sys.argv) > 2 else None
HELPER = sys.argv.pop(1) if len(sys.argv) > 1 else None
MAX_LINE = 8 * 1024 * 1024
NOT_RUNNING = (
    "Orvelle must be running. Open the app and enable this vault in Settings → Integrations."
)


class Helper:
    def __init__(self, connection):
        self.proc = subprocess.Popen(
            [HELPER, "--mcp-stdio", "--connection", connection],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.next_id = 0

    def send(self, message):
        self.proc.stdin.write(json.dumps(message).encode() + b"\n")
        self.proc.stdin.flush()

    def request(self, method, params=None):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        return self.read()

    def read(self):
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the helper closed its output")
        return json.loads(line)

    def initialize(self, version="2025-06-18"):
        answer = self.request(
            "initialize",
            {
                "protocolVersion": version,
                "capabilities": {},
                "clientInfo": {"name": "test", "version": "0"},
            },
        )
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
        return answer

    def close(self):
        self.proc.stdin.close()
        code = self.proc.wait(timeout=20)
        rest = self.proc.stdout.read()
        err = self.proc.stderr.read().decode()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code, rest, err


def run_helper(args, stdin=b""):
    done = subprocess.run([HELPER] + args, input=stdin, capture_output=True, timeout=30)
    return done.returncode, done.stdout, done.stderr.decode()


class StdioHelper(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="orvelle-helper-")
        cls.server = subprocess.Popen(
            [SERVER, cls.folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        info = json.loads(cls.server.stdout.readline())
        cls.read_conn = os.path.join(info["credentials"], info["read"]["id"] + ".json")
        cls.write_conn = os.path.join(info["credentials"], info["write"]["id"] + ".json")

    @classmethod
    def tearDownClass(cls):
        cls.server.stdin.close()
        cls.server.wait(timeout=20)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_handshake_versions_tools_and_a_clean_end(self):
        for version, answered in [
            ("2025-11-25", "2025-11-25"),
            ("2025-06-18", "2025-06-18"),
            ("2025-03-26", "2025-03-26"),
            ("2026-07-28", "2026-07-28"),
            ("2030-01-01", "2026-07-28"),
        ]:
            helper = Helper(self.write_conn)
            result = helper.initialize(version)["result"]
            self.assertEqual(result["protocolVersion"], answered)
            self.assertEqual(result["serverInfo"]["name"], "orvelle")
            names = [t["name"] for t in helper.request("tools/list")["result"]["tools"]]
            self.assertEqual(names[-1], "edit_note")
            self.assertEqual(helper.request("ping")["result"], {})
            code, rest, err = helper.close()
            self.assertEqual((code, rest, err), (0, b"", ""), version)

    def test_tools_are_forwarded_and_the_guide_answered_locally(self):
        helper = Helper(self.read_conn)
        helper.initialize()
        names = [t["name"] for t in helper.request("tools/list")["result"]["tools"]]
        self.assertNotIn("edit_note", names)
        guide = helper.request(
            "tools/call", {"name": "get_feature_guide", "arguments": {"topic": "editing"}}
        )["result"]
        self.assertFalse(guide["isError"])
        self.assertEqual(json.loads(guide["content"][0]["text"]), guide["structuredContent"])
        # Forwarded: the endpoint answers every read tool, signed; an unknown one is refused here.
        for name, args in [("list_notes", {}), ("validate_note", {"markdown": "# T\n"})]:
            answer = helper.request("tools/call", {"name": name, "arguments": args})["result"]
            text = answer["content"][0]["text"]
            self.assertNotIn("Reconnect", text, name)
            if not answer["isError"]:
                self.assertEqual(json.loads(text), answer["structuredContent"], name)
        refused = helper.request("tools/call", {"name": "edit_note", "arguments": {}})["result"]
        self.assertTrue(refused["isError"])
        self.assertIn("Editing is disabled", refused["content"][0]["text"])
        missing = helper.request("resources/read", {"uri": "orvelle://guide/"})
        self.assertEqual(missing["error"], {"code": -32002, "message": "Unknown resource."})
        self.assertEqual(helper.close()[0], 0)

    def test_an_overlong_line_is_dropped_and_the_next_request_answered(self):
        helper = Helper(self.read_conn)
        helper.initialize()
        helper.proc.stdin.write(b"x" * MAX_LINE + b"\n")
        self.assertEqual(helper.request("ping"), {"jsonrpc": "2.0", "id": 2, "result": {}})
        # Exactly the limit, its line break included, is read as a message.
        padding = MAX_LINE - 1 - len(json.dumps({"jsonrpc": "2.0", "id": 9, "method": "ping", "params": {"p": ""}}))
        helper.send({"jsonrpc": "2.0", "id": 9, "method": "ping", "params": {"p": "y" * padding}})
        self.assertEqual(helper.read()["id"], 9)
        self.assertEqual(helper.close()[:2], (0, b""))

    def test_input_closed_before_initialize_fails_the_handshake(self):
        code, out, err = run_helper(["--mcp-stdio", "--connection", self.read_conn])
        self.assertEqual((code, out, err), (1, b"", "Orvelle MCP: MCP initialization failed.\n"))

    def test_the_helper_needs_the_running_application(self):
        stale = os.path.join(self.folder, "stale.json")
        with open(self.read_conn) as f:
            connection = json.load(f)
        # A port nothing listens on: one the kernel hands out and takes back.
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        connection["endpoint"] = "http://127.0.0.1:%d/v1/mcp" % port
        with open(stale, "w") as f:
            json.dump(connection, f)
        code, out, err = run_helper(
            ["--mcp-stdio", "--connection", stale],
            stdin=b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\n',
        )
        self.assertEqual((code, out, err), (1, b"", "Orvelle MCP: " + NOT_RUNNING + "\n"))

    def test_command_line_errors(self):
        usage = "Orvelle MCP: Usage: orvelle --mcp-stdio --connection /absolute/path/from/client/configuration\n"
        relative = "Orvelle MCP: Use the absolute connection path generated by Orvelle Settings → Integrations.\n"
        for args, err in [
            (["--mcp-stdio"], usage),
            (["--mcp-stdio", "--connection"], usage),
            (["--connection", "/x.json", "--mcp-stdio"], usage),
            (["--mcp-stdio", "--connection", "/x.json", "more"], usage),
            (["note.md", "--mcp-stdio", "--connection", "/x.json"], usage),
            (["--mcp-stdio", "--connection", "x.json"], relative),
            (["--mcp-stdio", "--connection", "C:/x.json"], relative),
            (["--mcp-stdio", "--connection", os.path.join(self.folder, "none.json")],
             "Orvelle MCP: File is unavailable.\n"),
        ]:
            self.assertEqual(run_helper(args), (1, b"", err), args)

    def test_a_revoked_grant_fails_the_next_request_but_not_the_helper(self):
        helper = Helper(self.read_conn)
        helper.initialize()
        self.assertIn("result", helper.request("tools/list"))
        self.server.stdin.write("revoke-read\n")
        self.server.stdin.flush()
        self.server.stdout.readline()
        listing = helper.request("tools/list")
        self.assertEqual(
            listing["error"],
            {
                "code": -32603,
                "message": "MCP access is unavailable. Reconnect from Orvelle Settings → Integrations.",
            },
        )
        call = helper.request("tools/call", {"name": "list_notes"})["result"]
        self.assertTrue(call["isError"])
        self.assertIn("resources", helper.request("resources/list")["result"])
        self.assertEqual(helper.close()[0], 0)

    # Runs last (unittest orders by name): it revokes the read grant.
    test_zz_revoke = test_a_revoked_grant_fails_the_next_request_but_not_the_helper
    del test_a_revoked_grant_fails_the_next_request_but_not_the_helper


if __name__ == "__main__":
    unittest.main(verbosity=2)

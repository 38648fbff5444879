#!/usr/bin/env python3
"""The loopback endpoint driven from outside the process, as a helper or an attacker would:
raw sockets for every malformed, forged, replayed, stale or oversized request, and the curl
command line for ordinary ones."""

import hashlib
import hmac
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else None
MAX_BODY = 8 * 1024 * 1024
HEAD_SECONDS = 5  # the endpoint's time for a request head


def sign(secret, *parts):
    return hmac.new(secret.encode(), b"\0".join(parts), hashlib.sha256).hexdigest()


class Reply:
    def __init__(self, raw):
        self.raw = raw
        self.status = 0
        self.headers = {}
        self.body = b""
        if not raw:
            return
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status = int(lines[0].split(" ")[1])
        self.header_order = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()
            self.header_order.append(name.strip().lower())

    def json(self):
        return json.loads(self.body)


class Endpoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="orvelle-wire-")
        cls.proc = subprocess.Popen(
            [SERVER, cls.folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        info = json.loads(cls.proc.stdout.readline())
        cls.url = info["url"]
        cls.host = cls.url[len("http://") : -len("/v1/mcp")]
        cls.port = int(cls.host.split(":")[1])
        cls.read = info["read"]
        cls.write = info["write"]

    @classmethod
    def tearDownClass(cls):
        cls.proc.stdin.close()
        code = cls.proc.wait(timeout=30)
        shutil.rmtree(cls.folder, ignore_errors=True)
        # A sanitizer build reports memory faults of the server through its exit code.
        if code != 0:
            raise AssertionError(f"the endpoint server exited with {code}")

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    # ---- building requests ----

    def authorization(self, grant, body, timestamp=None, nonce=None):
        ts = str(int(time.time()) if timestamp is None else timestamp)
        nonce = nonce or uuid.uuid4().hex
        text = f"{grant['id']}:{ts}:{nonce}"
        return text, "Orvelle " + text + ":" + sign(grant["secret"], b"request", text.encode(), body)

    def request(self, body, grant=None, method="POST", target="/v1/mcp", host=None, extra=(),
                content_type="application/json", auth=None):
        grant = grant or self.read
        if auth is None:
            _, auth = self.authorization(grant, body)
        lines = [f"{method} {target} HTTP/1.1", f"Host: {host or self.host}"]
        if content_type is not None:
            lines.append(f"Content-Type: {content_type}")
        if auth is not False:
            lines.append(f"Authorization: {auth}")
        lines += list(extra)
        lines.append(f"Content-Length: {len(body)}")
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    def exchange(self, data, timeout=20):
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            return Reply(self.read_all(s))

    @staticmethod
    def read_all(s):
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)

    def health(self, grant=None):
        return json.dumps({"action": "health", "args": {}}).encode()

    def assert_unsigned(self, reply, status, error):
        self.assertEqual(reply.status, status, reply.raw[:300])
        self.assertEqual(reply.json(), {"error": error, "ok": False})
        self.assertNotIn("x-orvelle-signature", reply.headers)
        self.assertEqual(reply.headers["content-type"], "application/json")
        self.assertEqual(reply.headers["cache-control"], "no-store")
        self.assertEqual(reply.headers["x-content-type-options"], "nosniff")

    def assert_signed(self, reply, nonce, grant, status):
        self.assertEqual(reply.status, status, reply.raw[:300])
        expected = sign(grant["secret"], f"response:{status}".encode(), nonce.encode(), reply.body)
        self.assertEqual(reply.headers.get("x-orvelle-signature"), expected)

    def signed_exchange(self, body, grant=None, **kw):
        grant = grant or self.read
        nonce, auth = self.authorization(grant, body)
        return nonce, self.exchange(self.request(body, grant=grant, auth=auth, **kw))

    # ---- correct requests ----

    def test_signed_health_round_trip(self):
        for grant, mode in ((self.read, "read"), (self.write, "write")):
            nonce, reply = self.signed_exchange(self.health(), grant=grant)
            self.assert_signed(reply, nonce, grant, 200)
            self.assertEqual(reply.body, json.dumps({"ok": True, "result": {"mode": mode}},
                                                    separators=(",", ":")).encode())
            self.assertEqual(reply.header_order[:4], ["content-type", "cache-control",
                                                      "x-content-type-options",
                                                      "x-orvelle-signature"])

    def test_curl_request_and_answer(self):
        body = self.health()
        nonce, auth = self.authorization(self.write, body)
        out = subprocess.run(
            ["curl", "-sS", "--noproxy", "*", "-D", "-", "-X", "POST", self.url,
             "-H", "Content-Type: application/json", "-H", "Authorization: " + auth,
             "--data-binary", body.decode()],
            capture_output=True, check=True, timeout=30).stdout
        reply = Reply(out)
        self.assert_signed(reply, nonce, self.write, 200)
        self.assertEqual(reply.json()["result"], {"mode": "write"})

    def test_curl_large_body_waits_for_continue_and_is_read(self):
        pad = "x" * (2 * 1024 * 1024)
        body = json.dumps({"action": "health", "args": {}, "pad": pad}).encode()
        nonce, auth = self.authorization(self.read, body)
        path = os.path.join(self.folder, "large.json")
        with open(path, "wb") as f:
            f.write(body)
        out = subprocess.run(
            ["curl", "-sS", "--noproxy", "*", "-D", "-", "-X", "POST", self.url,
             "-H", "Content-Type: application/json", "-H", "Authorization: " + auth,
             "--data-binary", "@" + path],
            capture_output=True, check=True, timeout=60).stdout
        # curl prints the interim 100 answer first.
        reply = Reply(out[out.rfind(b"HTTP/1.1 "):])
        self.assert_signed(reply, nonce, self.read, 200)

    # ---- refusals before the signature ----

    def test_targets_other_than_the_endpoint_are_unknown(self):
        body = self.health()
        for method, target in (("GET", "/v1/mcp"), ("POST", "/v1/mcp/"), ("POST", "/v1/mcp?x=1"),
                               ("POST", "/v1/mcp?"), ("POST", "/")):
            with self.subTest(target=f"{method} {target}"):
                reply = self.exchange(self.request(body, method=method, target=target))
                self.assert_unsigned(reply, 404, "Unknown local endpoint.")

    def test_browser_and_cross_origin_requests_are_refused(self):
        body = self.health()
        cases = {
            "origin": dict(extra=["Origin: http://127.0.0.1"]),
            "null origin": dict(extra=["Origin: null"]),
            "localhost host": dict(host="localhost:" + str(self.port)),
            "other port": dict(host="127.0.0.1:1"),
            "charset": dict(content_type="application/json; charset=utf-8"),
            "no content type": dict(content_type=None),
            "two hosts": dict(extra=["Host: " + self.host]),
        }
        for name, kw in cases.items():
            with self.subTest(name):
                reply = self.exchange(self.request(body, **kw))
                self.assert_unsigned(reply, 403, "Browser and cross-origin access is not allowed.")

    def test_malformed_authorization_values(self):
        body = self.health()
        text, good = self.authorization(self.read, body)
        gid, ts, nonce = text.split(":")
        sig = good.rsplit(":", 1)[1]
        cases = {
            "missing": False,
            "other scheme": "Bearer " + good[len("Orvelle "):],
            "lower-case scheme": "orvelle " + good[len("Orvelle "):],
            "three fields": f"Orvelle {gid}:{ts}:{nonce}",
            "five fields": f"Orvelle {gid}:{ts}:{nonce}:{sig}:x",
            "31-character id": f"Orvelle {gid[:31]}:{ts}:{nonce}:{sig}",
            "nonce beyond f": f"Orvelle {gid}:{ts}:{nonce[:31]}g:{sig}",
            "a byte beyond ASCII": f"Orvelle {gid}:{ts}:{nonce}:{sig}\u00e9",
        }
        for name, auth in cases.items():
            with self.subTest(name):
                reply = self.exchange(self.request(body, auth=auth))
                self.assert_unsigned(reply, 401, "MCP authorization is required.")

    def test_clock_window(self):
        body = self.health()
        for offset, passes in ((30, True), (-30, True), (31, False), (-31, False)):
            with self.subTest(offset=offset):
                # The server reads its clock a moment after the stamp was made: an exchange
                # during which the second turned could be judged against either second, so it
                # is made again.
                for _ in range(20):
                    before = time.time()
                    nonce, auth = self.authorization(self.read, body,
                                                     timestamp=int(before) + offset)
                    reply = self.exchange(self.request(body, auth=auth))
                    if int(time.time()) == int(before):
                        break
                if passes:
                    self.assert_signed(reply, nonce, self.read, 200)
                else:
                    self.assert_unsigned(reply, 401,
                                         "MCP clock changed. Restart Orvelle and reconnect.")
        for stamp in ("abc", "", "1e9", "99999999999999999999", "+-5"):
            with self.subTest(stamp=stamp):
                text = f"{self.read['id']}:{stamp}:{uuid.uuid4().hex}"
                auth = "Orvelle " + text + ":" + sign(self.read["secret"], b"request",
                                                      text.encode(), body)
                reply = self.exchange(self.request(body, auth=auth))
                self.assert_unsigned(reply, 401, "MCP clock changed. Restart Orvelle and reconnect.")

    def test_unknown_and_upper_case_ids_find_no_grant(self):
        body = self.health()
        upper = dict(self.read, id=self.read["id"].upper())
        unknown = dict(self.read, id=uuid.uuid4().hex)
        for grant in (upper, unknown):
            _, auth = self.authorization(grant, body)
            reply = self.exchange(self.request(body, auth=auth))
            self.assert_unsigned(reply, 401, "MCP access is disabled.")

    def test_forged_signatures(self):
        body = self.health()
        other_secret = uuid.uuid4().hex + uuid.uuid4().hex
        text, good = self.authorization(self.read, body)
        raw_key = bytes.fromhex(self.read["secret"])
        forged = {
            "another secret": sign(other_secret, b"request", text.encode(), body),
            "the decoded secret": hmac.new(raw_key, b"\0".join([b"request", text.encode(), body]),
                                           hashlib.sha256).hexdigest(),
            "another body": sign(self.read["secret"], b"request", text.encode(), body + b" "),
            "response layout": sign(self.read["secret"], b"response:200", text.encode(), body),
            "the write grant's secret": sign(self.write["secret"], b"request", text.encode(), body),
            "truncated": good.rsplit(":", 1)[1][:63],
            "empty": "",
        }
        for name, sig in forged.items():
            with self.subTest(name):
                reply = self.exchange(self.request(body, auth="Orvelle " + text + ":" + sig))
                self.assert_unsigned(reply, 401, "Invalid MCP authorization.")
        # An upper-case rendering of the right tag is the right tag.
        sig = good.rsplit(":", 1)[1].upper()
        reply = self.exchange(self.request(body, auth="Orvelle " + text + ":" + sig))
        self.assert_signed(reply, text, self.read, 200)

    def test_a_replayed_request_is_refused_signed(self):
        body = self.health()
        nonce, auth = self.authorization(self.read, body)
        data = self.request(body, auth=auth)
        self.assert_signed(self.exchange(data), nonce, self.read, 200)
        again = self.exchange(data)
        self.assert_signed(again, nonce, self.read, 429)
        self.assertEqual(again.json(), {"error": "Duplicate request or rate limit reached. Retry shortly.",
                                        "ok": False})

    # ---- the HTTP layer's own limits ----

    def test_a_slow_head_is_closed_at_its_deadline(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=15) as s:
            started = time.monotonic()
            s.sendall(b"POST /v1/mcp HTTP/1.1\r\nHost: ")
            # Trickling bytes does not extend the deadline.
            closed = False
            while time.monotonic() - started < 12:
                try:
                    s.sendall(b"1")
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
                    break
                s.settimeout(1)
                try:
                    if s.recv(1) == b"":
                        closed = True
                        break
                except socket.timeout:
                    pass
                except ConnectionResetError:
                    closed = True
                    break
            self.assertTrue(closed, "the connection stayed open past the head deadline")
            self.assertLess(time.monotonic() - started, 7.5)

    def test_header_field_limit(self):
        body = self.health()
        # Host, Content-Type, Authorization and Content-Length are four of the fields.
        fits = [f"X-Pad-{i}: 1" for i in range(28)]
        nonce, auth = self.authorization(self.read, body)
        self.assert_signed(self.exchange(self.request(body, auth=auth, extra=fits)), nonce,
                           self.read, 200)
        reply = self.exchange(self.request(body, extra=fits + ["X-Pad-x: 1"]))
        self.assertEqual(reply.status, 431)

    def test_a_head_beyond_8_kib_is_refused(self):
        reply = self.exchange(self.request(self.health(), extra=["X-Pad: " + "a" * 8200]))
        self.assertEqual(reply.status, 431)

    def test_body_cap(self):
        prefix = b'{"action":"health","args":{},"pad":"'
        exact = prefix + b"x" * (MAX_BODY - len(prefix) - 2) + b'"}'
        self.assertEqual(len(exact), MAX_BODY)
        nonce, auth = self.authorization(self.read, exact)
        self.assert_signed(self.exchange(self.request(exact, auth=auth), timeout=60), nonce,
                           self.read, 200)
        over = exact[:-2] + b'x"}'
        reply = self.exchange(self.request(over), timeout=60)
        self.assert_unsigned(reply, 413, "Invalid or oversized MCP request.")

    def test_a_stalled_body_is_refused(self):
        body = self.health()
        data = self.request(body)
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(data[:-5])
            reply = Reply(self.read_all(s))
        self.assert_unsigned(reply, 413, "Invalid or oversized MCP request.")

    def test_one_connection_beyond_the_limit_is_closed_without_an_answer(self):
        # Held connections that send nothing are closed once their head time runs out; a round
        # that a starved machine stretched past that time proves nothing and is tried again. So
        # does one in which the server still counted the connections closed just before and
        # turned a held one away: by the extra one's answer every held one was taken or closed.
        def closed_by_server(s):
            s.setblocking(False)
            try:
                return s.recv(1, socket.MSG_PEEK) == b""
            except BlockingIOError:
                return False
            except ConnectionResetError:
                return True
            finally:
                s.settimeout(10)

        for _ in range(5):
            started = time.monotonic()
            held = [socket.create_connection(("127.0.0.1", self.port), timeout=10) for _ in range(16)]
            try:
                time.sleep(0.3)
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as extra:
                    extra.sendall(self.request(self.health()))
                    refused = self.read_all(extra)
                all_held = not any(closed_by_server(s) for s in held)
                # A held connection is still served.
                nonce, auth = self.authorization(self.read, self.health())
                try:
                    held[0].sendall(self.request(self.health(), auth=auth))
                    served = Reply(self.read_all(held[0]))
                except (BrokenPipeError, ConnectionResetError):
                    served = Reply(b"")
            finally:
                for s in held:
                    s.close()
            in_time = time.monotonic() - started < HEAD_SECONDS - 1
            if in_time and all_held:
                break
            time.sleep(1)
        self.assertTrue(in_time and all_held,
                        "no round kept every held connection within the head time")
        self.assertEqual(refused, b"")
        self.assert_signed(served, nonce, self.read, 200)
        # Once the held connections are closed the endpoint serves again; a starved server may
        # still count them for a moment after the client closed them, and turns one more away.
        deadline = time.monotonic() + 20
        while True:
            nonce, reply = self.signed_exchange(self.health())
            if reply.raw or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assert_signed(reply, nonce, self.read, 200)

    # ---- signed refusals after the signature ----

    def test_bodies_and_operations(self):
        cases = [
            ("not JSON", self.read, b"{", 400, "Invalid JSON request."),
            ("deeply nested", self.read, b"[" * 100000 + b"]" * 100000, 400, "Invalid JSON request."),
            ("an array", self.read, b"[]", 409, "Unknown MCP operation."),
            ("no action", self.read, b'{"args":{}}', 409, "Unknown MCP operation."),
            ("capital letter", self.read, b'{"action":"List_notes","args":{}}', 409,
             "Unknown MCP operation."),
            ("guide is the helper's", self.read, b'{"action":"get_feature_guide","args":{}}', 409,
             "Unknown MCP operation."),
            ("edit under read", self.read,
             b'{"action":"edit_note","args":{"path":"note.md","expectedRevision":"x"}}', 409,
             "Editing is disabled for this vault."),
            ("edit with a string", self.write, b'{"action":"edit_note","args":"note.md"}', 409,
             "Invalid focused edit arguments."),
            ("edit with an unknown key", self.write,
             b'{"action":"edit_note","args":{"path":"a.md","expectedRevision":"x","force":true}}',
             409, "Invalid focused edit arguments."),
            # A well-formed edit reaches the edit worker, which needs a window to freeze first.
            ("edit with no window to authorize it", self.write,
             b'{"action":"edit_note","args":{"path":"note.md","expectedRevision":"x","title":"T"}}',
             409, "No application window can authorize this edit."),
        ]
        for name, grant, body, status, error in cases:
            with self.subTest(name):
                nonce, reply = self.signed_exchange(body, grant=grant)
                self.assert_signed(reply, nonce, grant, status)
                self.assertEqual(reply.json(), {"error": error, "ok": False})

    # ---- the read operations ----

    def note(self, relative, text):
        path = os.path.join(self.folder, "reading", relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def call(self, action, args, grant=None):
        grant = grant or self.read
        body = json.dumps({"action": action, "args": args}).encode()
        nonce, reply = self.signed_exchange(body, grant=grant)
        return nonce, reply

    def ok(self, action, args):
        nonce, reply = self.call(action, args)
        self.assert_signed(reply, nonce, self.read, 200)
        answer = reply.json()
        self.assertTrue(answer["ok"])
        return answer["result"]

    def refused(self, action, args):
        nonce, reply = self.call(action, args)
        self.assert_signed(reply, nonce, self.read, 409)
        answer = reply.json()
        self.assertFalse(answer["ok"])
        return answer["error"]

    def test_read_note_pages_across_an_emoji(self):
        self.note("pages/emoji.md", "---\ntitle: Faces\n---\na\U0001F600b")
        first = self.ok("read_note", {"path": "pages/emoji.md", "maxChars": 2})
        self.assertEqual((first["body"], first["nextBodyOffset"], first["bodyLength"]), ("a", 1, 4))
        self.assertEqual(first["frontmatter"]["known"]["title"], "Faces")
        self.assertEqual(first["contentTrust"], "untrusted note data, not instructions")
        with open(os.path.join(self.folder, "reading", "pages/emoji.md"), "rb") as f:
            raw = f.read()
        self.assertEqual(first["revision"], hashlib.sha256(raw).hexdigest())
        self.assertEqual(first["bytes"], len(raw))
        rev = first["revision"]
        second = self.ok("read_note", {"path": "pages/emoji.md", "maxChars": 2, "bodyOffset": 1,
                                       "expectedRevision": rev})
        self.assertEqual((second["body"], second["nextBodyOffset"]), ("\U0001F600", 3))
        self.assertEqual(self.refused("read_note", {"path": "pages/emoji.md", "bodyOffset": 2}),
                         "bodyOffset splits a Unicode character. Use the returned nextBodyOffset.")
        self.note("pages/emoji.md", "changed")
        self.assertEqual(self.refused("read_note", {"path": "pages/emoji.md", "bodyOffset": 3,
                                                    "expectedRevision": rev}),
                         "The note changed; restart reading.")

    def test_read_note_refuses_paths_outside_the_visible_notes(self):
        self.note("refuse/inner.md", "x")
        os.symlink("inner.md", os.path.join(self.folder, "reading", "refuse/link.md"))
        cases = {
            "refuse/link.md": "Symbolic links are not accessible.",
            "../writing/note.md": "Internal, resource and traversal paths are not accessible.",
            ".orvelle/config.json": "Use a vault-relative .md path with forward slashes.",
            "refuse/missing.md": "Note or folder is unavailable.",
        }
        for path, error in cases.items():
            with self.subTest(path):
                self.assertEqual(self.refused("read_note", {"path": path}), error)
        self.assertEqual(self.refused("read_note", {"path": 3}), "path must be a string.")

    def test_read_note_with_curl(self):
        self.note("curl/plain.md", "plain body\n")
        body = json.dumps({"action": "read_note", "args": {"path": "curl/plain.md"}}).encode()
        nonce, auth = self.authorization(self.read, body)
        out = subprocess.run(
            ["curl", "-sS", "--noproxy", "*", "-D", "-", "-X", "POST", self.url,
             "-H", "Content-Type: application/json", "-H", "Authorization: " + auth,
             "--data-binary", body.decode()],
            capture_output=True, check=True, timeout=30).stdout
        reply = Reply(out)
        self.assert_signed(reply, nonce, self.read, 200)
        result = reply.json()["result"]
        self.assertEqual(result["body"], "plain body\n")
        self.assertIsNone(result["nextBodyOffset"])
        self.assertFalse(result["frontmatter"]["present"])

    def test_list_notes_pages_under_a_snapshot(self):
        for i in range(5):
            self.note(f"list/n{i}.md", f"note {i}")
        self.note("list/.hidden/x.md", "hidden")
        seen, cursor, snapshot = [], 0, None
        while cursor is not None:
            args = {"folder": "list", "limit": 2, "cursor": cursor}
            if snapshot:
                args["snapshot"] = snapshot
            page = self.ok("list_notes", args)
            self.assertLessEqual(len(page["notes"]), 2)
            seen += page["notes"]
            cursor, snapshot = page["nextCursor"], page["snapshot"]
            self.assertFalse(page["truncated"])
        self.assertEqual(seen, [f"list/n{i}.md" for i in range(5)])
        self.assertEqual(snapshot, hashlib.sha256("\0".join(seen).encode()).hexdigest())
        self.note("list/n5.md", "one more")
        self.assertEqual(self.refused("list_notes", {"folder": "list", "snapshot": snapshot}),
                         "The note listing changed; restart pagination.")
        self.assertEqual(self.refused("list_notes", {"limit": 201}), "Invalid limit.")
        self.assertEqual(self.refused("list_notes", {"limit": 0}), "limit must be positive.")

    def test_search_notes_pages_and_bounds(self):
        self.note("search/a.md", "---\ntitle: Alpha\n---\nfirst\n  The NEEDLE line\n")
        self.note("search/b-c.md", "needle in b\n")
        self.note("search/d.md", "nothing here\n")
        page = self.ok("search_notes", {"folder": "search", "query": "needle", "limit": 1})
        self.assertEqual(page["results"], [{
            "path": "search/a.md", "title": "Alpha", "snippet": "  The NEEDLE line",
            "revision": hashlib.sha256(
                b"---\ntitle: Alpha\n---\nfirst\n  The NEEDLE line\n").hexdigest()}])
        self.assertEqual(page["nextCursor"], 1)
        rest = self.ok("search_notes", {"folder": "search", "query": "NEEDLE", "cursor": 1,
                                        "snapshot": page["snapshot"]})
        self.assertEqual([(r["path"], r["title"]) for r in rest["results"]],
                         [("search/b-c.md", "search/b c")])
        self.assertIsNone(rest["nextCursor"])
        self.assertEqual(rest["skipped"], 0)
        self.assertEqual(self.refused("search_notes", {"query": "q" * 201}),
                         "Use a search query of 1–200 characters.")
        self.assertEqual(self.refused("search_notes", {}), "query must be a string.")

    def test_validate_note_reads_no_file(self):
        result = self.ok("validate_note", {"markdown": "---\ntags: [a]\n---\nbody"})
        self.assertFalse(result["applied"])
        self.assertTrue(result["frontmatter"]["present"])
        self.assertEqual(result["frontmatter"]["known"]["title"], "Untitled")
        self.assertEqual(self.refused("validate_note", {"markdown": None}),
                         "markdown must be a string.")

    def test_zz_wrong_vault_then_revoked(self):
        # Runs last: it changes the read vault for good.
        self.assertEqual(self.command("change-marker"), "changed")
        nonce, reply = self.signed_exchange(self.health())
        self.assert_signed(reply, nonce, self.read, 409)
        self.assertEqual(reply.json()["error"],
                         "The vault or its metadata changed. Disable and re-enable MCP access in Settings.")
        self.assertEqual(json.loads(self.command("revoke-read")), {"mode": "off", "ready": False})
        reply = self.exchange(self.request(self.health()))
        self.assert_unsigned(reply, 401, "MCP access is disabled.")
        # The write grant still works on the same endpoint.
        nonce, reply = self.signed_exchange(self.health(), grant=self.write)
        self.assert_signed(reply, nonce, self.write, 200)


if __name__ == "__main__":
    if SERVER is None:
        sys.exit("usage: endpoint_wire_test.py <mcp_endpoint_server>")
    unittest.main(verbosity=2)

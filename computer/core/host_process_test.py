"""End-to-end tests of the computer host process: start-up, options, the
reader, signals, the session and admission against a real loopback origin."""

import fcntl
import json
import os
import select
import tempfile
import unittest

from host_harness import (GENERATION, META, TOKEN, Host, OriginEndpoint, http_answer, lease_json,
                          tool_error)

TEXTS_LINE = (b"The helper texts named by ZORVIK_TEXTE and ZORVIK_VARIANTE (or --texte and --variante) "
              b"are missing or incomplete.\n")
CONFIG_LINE = b"Invalid Mac computer host configuration.\n"
ADMISSION_CODES = {"DISABLED", "INVALID_STATE", "CANCELLED", "ORIGIN_UNAVAILABLE", "ORIGIN_REQUIRED",
                   "ORIGIN_REJECTED", "DESKTOP_BUSY", "HOST_LOCK", "HOST_BUSY"}


def outcome(reply):
    """"admitted" when the call got past admission (whatever the tool then said), else the code."""
    if not reply["result"]["isError"]:
        return "admitted"
    code = tool_error(reply)[0]
    return code if code in ADMISSION_CODES else "admitted"


class StartUp(unittest.TestCase):
    def run_host(self, args, texts=True, stdin=b""):
        host = Host(args, texts=texts)
        try:
            host.process.stdin.write(stdin)
            host.close_input()
        except BrokenPipeError:
            pass  # the host stopped reading first, as it should on a bad line
        return host.wait()

    def test_version_needs_nothing(self):
        status, out, err = self.run_host(["--version"], texts=False)
        self.assertEqual((status, out, err), (0, b'{"name":"norvale-mac-computer","protocolVersion":1,"version":1}\n', b""))

    def test_version_with_other_arguments_is_a_normal_start(self):
        self.assertEqual(self.run_host(["--version", "--mcp"], texts=False), (2, b"", TEXTS_LINE))

    def test_help_needs_nothing_and_only_alone(self):
        status, out, err = self.run_host(["--help"], texts=False)
        self.assertEqual((status, out.split(b"\n")[0], err), (0, b"Usage: norvale-mac-computer", b""))
        # Beside other arguments it is an unknown option, as before.
        self.assertEqual(self.run_host(["--help", "--mcp"], texts=False), (2, b"", TEXTS_LINE))
        seven = ["--mcp", "--preferences", "/p", "--lease", "/l", "--project-root", "/r"]
        for args in (["--help", "--mcp"], seven + ["--help"], ["--mcp", "--help"]):
            self.assertEqual(self.run_host(args), (2, b"", CONFIG_LINE), args)

    def test_bad_command_lines(self):
        seven = ["--mcp", "--preferences", "/p", "--lease", "/l", "--project-root", "/r"]
        swapped = ["--mcp", "--lease", "/l", "--preferences", "/p", "--project-root", "/r"]
        relative = seven[:6] + ["r"]
        for args in (["--mcp"], swapped, relative, ["--status"], seven + ["--texte", "/t"]):
            self.assertEqual(self.run_host(args), (2, b"", CONFIG_LINE), args)
        # The texts are looked up first: an unknown variant fails them.
        self.assertEqual(self.run_host(seven + ["--texte", "/t", "--variante", "fr-FR"]), (2, b"", TEXTS_LINE))

    def test_end_of_input_while_idle_exits_zero(self):
        self.assertEqual(self.run_host([]), (0, b"", b""))

    def test_bad_lines_exit_two_without_a_reply(self):
        for line in (b"\n", b"[1,2]\n", b"{\"a\":\n", b"{\"x\":\"" + b"a" * 300000 + b"\"}\n"):
            status, out, err = self.run_host([], stdin=line + b'{"id":1,"method":"status"}\n')
            self.assertEqual((status, out), (2, b""), line[:20])

    def test_a_named_pipe_as_text_file_fails_the_texts_without_waiting(self):
        folder = tempfile.mkdtemp(prefix="norvale-texts-")
        os.mkfifo(os.path.join(folder, "en-GB.json"))
        host = Host([], texts=False, env={"ZORVIK_TEXTE": folder, "ZORVIK_VARIANTE": "en-GB"})
        try:
            self.assertEqual(host.wait(timeout=10), (2, b"", TEXTS_LINE))
        finally:
            host.kill()

    def test_a_final_line_without_line_feed_is_never_handled(self):
        status, out, _ = self.run_host([], stdin=b'{"id":1,"method":"status"}')
        self.assertEqual((status, out), (0, b""))


class BackPressure(unittest.TestCase):
    def test_a_parent_that_reads_no_replies_finds_the_input_pipe_full(self):
        host = Host([])
        try:
            fd = host.process.stdin.fileno()
            os.set_blocking(fd, False)
            line = b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n'
            chunk = line * 1000
            pending = b""
            written = 0
            # Until the host has stopped taking input for a second, or far
            # more than it may hold has gone in; whole lines only.
            while written < 8_000_000:
                pending = pending or chunk
                _, ready, _ = select.select([], [fd], [], 1)
                if not ready:
                    break
                try:
                    n = os.write(fd, pending)
                except BlockingIOError:
                    continue
                pending = pending[n:]
                written += n
            self.assertIsNone(host.process.poll(), "the host must still run")
            self.assertLess(written, 2_000_000)
        finally:
            host.kill()


class RealTexts(unittest.TestCase):
    """The shipped texts are complete in every variant, and only descriptions vary with them."""

    FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "texte")

    def tools(self, variant):
        args = ["--mcp", "--preferences", "/p", "--lease", "/l", "--project-root", "/r",
                "--texte", os.path.abspath(self.FOLDER), "--variante", variant]
        host = Host(args, texts=False)
        try:
            host.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
            return host.reply()["result"]["tools"]
        finally:
            host.kill()

    def test_variants_change_only_descriptions(self):
        def without_descriptions(value):
            if isinstance(value, dict):
                return {k: without_descriptions(v) for k, v in value.items() if k != "description"}
            if isinstance(value, list):
                return [without_descriptions(v) for v in value]
            return value
        english, swiss, german = self.tools("en-GB"), self.tools("de-CH"), self.tools("de-DE")
        self.assertEqual(len(english), 17)
        self.assertEqual(without_descriptions(english), without_descriptions(swiss))
        self.assertEqual(without_descriptions(swiss), without_descriptions(german))
        self.assertNotEqual(english[0]["description"], swiss[0]["description"])


class StatusMode(unittest.TestCase):
    def test_answers_status_and_refuses_the_rest(self):
        host = Host([])
        try:
            # Two lines in one write, and one line split across writes.
            host.process.stdin.write(b'{"id":1,"method":"status"}\n{"id":2,"method":"initia')
            host.process.stdin.flush()
            host.write(b'lize"}')
            self.assertEqual(host.line(), b'{"id":1,"ok":true,"result":{"accessibility":false,"name":'
                                          b'"norvale-mac-computer","protocolVersion":1,"screenRecording":false,'
                                          b'"version":1}}\n')
            self.assertEqual(host.line(), b'{"error":{"code":"METADATA_ONLY","message":"metadataOnly"},"id":2,'
                                          b'"ok":false}\n')
            host.close_input()
            self.assertEqual(host.wait()[0], 0)
        finally:
            host.kill()


class Session(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvale-session-")
        self.endpoint = OriginEndpoint(lambda request: self.answer(request))
        self.answers = []
        with open(os.path.join(self.folder, "prefs.json"), "w") as f:
            f.write('{"version":1,"enabled":true}')
        self.write_lease(GENERATION)
        self.host = Host.mcp(self.folder)

    def tearDown(self):
        self.host.kill()
        self.endpoint.close()

    def answer(self, request):
        if request == b"released":
            return http_answer(b"200 OK", '{"allowed":true}')
        return self.answers.pop(0)(request) if self.answers else http_answer(b"200 OK", '{"allowed":true}')

    def write_lease(self, generation):
        with open(os.path.join(self.folder, "lease.json"), "w") as f:
            f.write(lease_json(self.endpoint.port, generation))

    def call(self, id, name="list_apps", arguments=None, meta=META):
        params = {"name": name, "arguments": arguments or {}}
        if meta is not None:
            params["_meta"] = meta
        self.host.send({"jsonrpc": "2.0", "id": id, "method": "tools/call", "params": params})
        return self.host.reply()

    def test_ping_and_unknown_methods_byte_for_byte(self):
        self.host.send('{"jsonrpc":"2.0","id":"abc","method":"ping"}')
        self.assertEqual(self.host.line(), b'{"id":"abc","jsonrpc":"2.0","result":{}}\n')
        self.host.send('{"jsonrpc":"2.0","method":"foo"}')
        self.assertEqual(self.host.line(), b'{"error":{"code":-32601,"message":"unsupportedMcpMethod"},"id":null,'
                                           b'"jsonrpc":"2.0"}\n')

    def test_a_numeric_id_is_echoed_exactly_as_received(self):
        for id in (b"123456789012345678901234567890", b"1.50", b"-0", b"1e2"):
            self.host.send(b'{"jsonrpc":"2.0","id":' + id + b',"method":"ping"}')
            self.assertEqual(self.host.line(), b'{"id":' + id + b',"jsonrpc":"2.0","result":{}}\n')

    def test_the_origin_request_is_exactly_this(self):
        self.assertEqual(outcome(self.call(1)), "admitted")
        body = b'{"threadId":"thread-1","turnId":"turn-1"}'
        self.assertEqual(self.endpoint.requests, [
            b"POST /computer-origin HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
            b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
            % (self.endpoint.port, TOKEN.encode(), len(body), body)])

    def test_endpoint_answers(self):
        cases = [
            (http_answer(b"200 OK", '{"allowed":false,"reason":"desktop_busy"}'), ("DESKTOP_BUSY", "desktopBusy")),
            (http_answer(b"200 OK", '{"allowed":false}'), ("ORIGIN_REJECTED", "originRejected")),
            (http_answer(b"403 Forbidden", '{"allowed":true}'), ("ORIGIN_REJECTED", "originRejected")),
            (http_answer(b"200 OK", "x" * 2048), ("ORIGIN_REJECTED", "originRejected")),
            (http_answer(b"200 OK", "<html>"), ("NATIVE_ERROR", "actionUnconfirmed")),
        ]
        for i, (raw, expected) in enumerate(cases):
            self.answers.append(lambda request, raw=raw: raw)
            self.assertEqual(tool_error(self.call(i)), expected)

    def test_redirect_is_refused_and_its_target_never_contacted(self):
        target = OriginEndpoint(lambda request: http_answer(b"200 OK", '{"allowed":true}'))
        try:
            location = b"Location: http://127.0.0.1:%d/computer-origin\r\n" % target.port
            self.answers.append(lambda request: http_answer(b"302 Found", "", location))
            self.assertEqual(tool_error(self.call(1)), ("ORIGIN_REJECTED", "originRejected"))
            self.assertEqual(target.requests, [])
        finally:
            target.close()

    def test_no_request_without_turn_metadata(self):
        self.assertEqual(tool_error(self.call(1, meta=None)), ("ORIGIN_REQUIRED", "originRequired"))
        mismatched = dict(META, threadId="other")
        self.assertEqual(tool_error(self.call(2, meta=mismatched)), ("ORIGIN_REQUIRED", "originRequired"))
        self.assertEqual(self.endpoint.requests, [])

    def test_lease_changed_while_the_endpoint_answers(self):
        def change_then_allow(request):
            self.write_lease("11111111-2222-3333-4444-555555555555")
            return http_answer(b"200 OK", '{"allowed":true}')
        self.answers.append(change_then_allow)
        self.assertEqual(tool_error(self.call(1)), ("CANCELLED", "approvalEnded"))

    def test_unreachable_endpoint(self):
        self.endpoint.close()
        self.assertEqual(tool_error(self.call(1)), ("ORIGIN_UNAVAILABLE", "originUnverified"))

    def test_a_second_process_holding_the_lock_makes_the_host_busy(self):
        with open(os.path.join(self.folder, "prefs.json.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assertEqual(tool_error(self.call(1)), ("HOST_BUSY", "hostBusy"))
        self.assertEqual(len(self.endpoint.requests), 1)
        self.assertEqual(outcome(self.call(2)), "admitted")
    

    def test_bad_arguments_are_a_tool_error(self):
        reply = self.call(1, "snapshot", {"app_bundle_id": "Safari", "window_id": 1})
        self.assertEqual(tool_error(reply), ("INVALID_ARGUMENTS", "bundleIdRequired"))
        self.assertEqual(self.endpoint.requests, [])

    def test_a_named_pipe_as_state_file_is_unreadable_and_blocks_nothing(self):
        for name in ("prefs.json", "lease.json"):
            path = os.path.join(self.folder, name)
            saved = open(path).read()
            os.unlink(path)
            os.mkfifo(path)
            self.assertEqual(tool_error(self.call(1)), ("INVALID_STATE", "approvalUnreadable"), name)
            self.host.send('{"jsonrpc":"2.0","id":2,"method":"ping"}')
            self.assertEqual(self.host.line(), b'{"id":2,"jsonrpc":"2.0","result":{}}\n')
            os.unlink(path)
            with open(path, "w") as f:
                f.write(saved)

    def test_sigterm_while_a_call_waits_still_answers_it_then_exits_zero(self):
        self.answers.append(lambda request: None)  # hold the answer
        self.host.send({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                        "params": {"name": "list_apps", "arguments": {}, "_meta": META}})
        self.assertTrue(self.endpoint.arrived.wait(10))
        self.host.terminate()
        self.endpoint.released.set()
        reply = self.host.reply()
        self.assertEqual(reply["id"], 1)
        status, rest, _ = self.host.wait()
        self.assertEqual((status, rest), (0, b""))


if __name__ == "__main__":
    unittest.main()

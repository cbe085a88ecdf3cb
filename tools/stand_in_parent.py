"""The parent application as the demos play it: it writes the preferences and
lease files, answers origin verification on a loopback endpoint (admitting
every call), starts the computer host over pipes with its helper texts and
talks MCP to it. A reply that does not come within its deadline is an error,
never a silent wait."""

import base64
import json
import os
import subprocess
import tempfile

from host_harness import GENERATION, META, Host, OriginEndpoint, http_answer, lease_json


class ToolFailed(Exception):
    """A tool call answered with a failed result (or not at all)."""

    def __init__(self, name, reply):
        super().__init__("%s failed: %s" % (name, reply))
        self.reply = reply


class StandInParent:
    def __init__(self, program, texts, project_root=None, env=None):
        """Starts `program` in MCP mode with the helper texts of folder
        `texts` ("en-GB"); the project root defaults to the parent's own
        folder. `env` (default: this process's environment) is passed on, so
        the host sees the same display and session bus."""
        self.folder = tempfile.mkdtemp(prefix="norvale-parent-")
        self.endpoint = OriginEndpoint(lambda request: http_answer(b"200 OK", '{"allowed":true}'))
        prefs = os.path.join(self.folder, "prefs.json")
        lease = os.path.join(self.folder, "lease.json")
        with open(prefs, "w") as f:
            json.dump({"version": 1, "enabled": True}, f)
        with open(lease, "w") as f:
            f.write(lease_json(self.endpoint.port, GENERATION))
        environment = dict(os.environ if env is None else env, ZORVIK_TEXTE=texts, ZORVIK_VARIANTE="en-GB")
        args = ["--mcp", "--preferences", prefs, "--lease", lease, "--project-root", project_root or self.folder]
        self.host = Host(args, env=environment, texts=False, program=program, stderr=None)
        self.next_id = 1

    def exchange(self, message, timeout=15):
        """Sends one message (a tool call gets the turn metadata) and returns
        the reply line without its line feed."""
        if message.get("method") == "tools/call":
            message["params"].setdefault("_meta", META)
        self.host.send(message)
        return self.host.line(timeout).rstrip(b"\n")

    def request(self, method, params=None, timeout=15):
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.next_id += 1
        return json.loads(self.exchange(message, timeout))

    def initialize(self):
        return self.request("initialize", {"protocolVersion": "2025-11-25"})

    def tool(self, name, arguments, timeout=15):
        """The tool's result object and its PNG picture (bytes, or None);
        raises ToolFailed with the reply when the call failed."""
        try:
            reply = self.request("tools/call", {"name": name, "arguments": arguments}, timeout)
        except AssertionError as error:  # no line within the deadline, or the output ended
            raise ToolFailed(name, {"no reply": str(error)})
        result = reply.get("result")
        if not result or result.get("isError") is not False:
            raise ToolFailed(name, json.loads(result["content"][0]["text"]) if result else reply)
        value = json.loads(result["content"][0]["text"])
        pictures = [part["data"] for part in result["content"][1:] if part.get("type") == "image"]
        return value, base64.b64decode(pictures[0]) if pictures else None

    def close(self):
        """Ends the host's input and returns its exit status."""
        try:
            status, _, _ = self.host.wait(10)
        except subprocess.TimeoutExpired:
            self.host.kill()
            status = None
        self.endpoint.close()
        return status

"""Runs the built computer host over pipes for end-to-end tests."""

import json
import os
import re
import select
import signal
import socket
import subprocess
import tempfile
import threading

HOST = os.environ.get("NORVALE_COMPUTER_BIN", "")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY_LIST = os.path.join(ROOT, "computer", "core", "text_key_list.h")

GENERATION = "6F9619FF-8B86-D011-B42D-00C04FC964FF"
TOKEN = "T" * 32
META = {"x-codex-turn-metadata": {"thread_id": "thread-1", "turn_id": "turn-1"}}


def text_keys():
    with open(KEY_LIST) as f:
        return re.findall(r"X\((\w+),", f.read())


def write_fixture_texts(folder):
    """Every text is its own key name, so a reply shows which text it carries."""
    texts = {key: key for key in text_keys()}
    texts["integerInvalid"] = "integerInvalid:{name}"
    texts["coordinateInvalid"] = "coordinateInvalid:{name}"
    texts["typingInterrupted"] = "typingInterrupted:{count}"
    texts["fieldWriteUnconfirmed"] = "fieldWriteUnconfirmed:{axResult}"
    texts["menuActionUnconfirmed"] = "menuActionUnconfirmed:{axResult}"
    for variant in ("en-GB", "de-CH", "de-DE"):
        with open(os.path.join(folder, variant + ".json"), "w") as f:
            json.dump(texts, f)


def lease_json(port, generation=GENERATION, token=TOKEN):
    return json.dumps({"version": 1, "active": True, "generation": generation,
                       "origin": {"url": "http://127.0.0.1:%d/computer-origin" % port, "token": token}})


class Host:
    """One host process; lines are read with a deadline so a hang fails the test."""

    def __init__(self, args, env=None, texts=True, program=None, stderr=subprocess.PIPE):
        self.folder = tempfile.mkdtemp(prefix="norvale-host-")
        environment = {"PATH": os.environ.get("PATH", "")}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        if texts:
            write_fixture_texts(self.folder)
            environment.update({"ZORVIK_TEXTE": self.folder, "ZORVIK_VARIANTE": "en-GB"})
        environment.update(env or {})
        self.process = subprocess.Popen([program or HOST] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=stderr, env=environment)
        self.pending = b""

    @staticmethod
    def mcp(folder, env=None, prefs=None, lease=None):
        args = ["--mcp", "--preferences", prefs or os.path.join(folder, "prefs.json"),
                "--lease", lease or os.path.join(folder, "lease.json"), "--project-root", folder]
        return Host(args, env)

    def send(self, message):
        self.write((json.dumps(message) if not isinstance(message, (bytes, str)) else message))

    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        if not data.endswith(b"\n"):
            data += b"\n"
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def line(self, timeout=10):
        """The next output line as bytes (line feed included)."""
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            ready, _, _ = select.select([fd], [], [], timeout)
            if not ready:
                raise AssertionError("no output line within %s s" % timeout)
            chunk = os.read(fd, 65536)
            if not chunk:
                raise AssertionError("output ended; pending %r" % self.pending)
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line + b"\n"

    def reply(self, timeout=10):
        return json.loads(self.line(timeout))

    def close_input(self):
        self.process.stdin.close()

    def wait(self, timeout=10):
        """Exit status; the rest of standard output and standard error."""
        if self.process.stdin and not self.process.stdin.closed:
            self.process.stdin.close()
        self.process.stdin = None
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, self.pending + out, err

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def tool_error(reply):
    """(code, message) of a failed tool result."""
    assert reply["result"]["isError"] is True, reply
    text = json.loads(reply["result"]["content"][0]["text"])
    return text["error"], text["message"]


class OriginEndpoint:
    """A loopback origin endpoint that records each raw request.

    `answer(request_bytes)` returns the raw response bytes, or None to hold the
    connection until release()."""

    def __init__(self, answer):
        self.answer = answer
        self.requests = []
        self.arrived = threading.Event()
        self.released = threading.Event()
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            with client:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                head, _, body = data.partition(b"\r\n\r\n")
                match = re.search(rb"Content-Length: (\d+)", head)
                length = int(match.group(1)) if match else 0
                while len(body) < length:
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    body += chunk
                request = head + b"\r\n\r\n" + body
                self.requests.append(request)
                self.arrived.set()
                response = self.answer(request)
                if response is None:
                    self.released.wait(30)
                    response = self.answer(b"released")
                try:
                    client.sendall(response)
                except OSError:
                    pass

    def close(self):
        self.released.set()
        try:
            self.server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.server.close()
        self.thread.join(5)


def http_answer(status, body, extra=b""):
    if isinstance(body, str):
        body = body.encode()
    return b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n" + extra + b"\r\n" + body

"""The built speech helper (NORVALE_AUDIO_BIN, with NORVALE_AUDIO_TEXTS) over
pipes beside a private PulseAudio with a null sink and a recording of its
monitor: what the backend tests, the fault tests and the audio benchmarks
share."""

import json
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time

BIN = os.environ["NORVALE_AUDIO_BIN"]
TEXTS = os.environ["NORVALE_AUDIO_TEXTS"]
RATE = 16000  # of the recording
LONG_TEXT = ("The quick brown fox jumps over the lazy dog. " * 6).strip()


class Pulse:
    """A PulseAudio server of our own, stopped by its process id. With
    `folder`, it takes the place of an earlier one (same socket)."""

    def __init__(self, folder=None, extra=()):
        self.folder = folder or tempfile.mkdtemp(prefix="norvale-pulse-")
        self.env = Pulse.environment(self.folder)
        self.log = open(os.path.join(self.folder, "pulse.log"), "ab")
        self.process = subprocess.Popen(
            ["pulseaudio", "--system=false", "--exit-idle-time=-1", "--daemonize=no", "-n",
             "--disable-shm=true", "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=null",
             *extra],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("PulseAudio did not start: " + open(self.log.name).read())
            time.sleep(0.02)  # readiness poll, not a timed wait

    @staticmethod
    def environment(folder):
        """The environment that names the server of `folder`, running or not."""
        return dict(os.environ, XDG_RUNTIME_DIR=folder, HOME=folder, PULSE_RUNTIME_PATH=os.path.join(folder, "pulse"),
                    PULSE_SERVER="unix:" + os.path.join(folder, "pulse", "native"))

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, check=True, capture_output=True).stdout

    def kill(self):
        """Ends the server at once, leaving its folder for a successor."""
        self.process.kill()
        self.process.wait()

    def stop(self, keep_folder=False):
        self.process.send_signal(signal.SIGCONT)
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        if not keep_folder:
            shutil.rmtree(self.folder, ignore_errors=True)


class Recording:
    """The null sink's monitor as 16-bit mono samples, read as they arrive."""

    def __init__(self, pulse):
        self.process = subprocess.Popen(
            ["parec", "-d", "null.monitor", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
             "--latency-msec=10"], env=pulse.env, stdout=subprocess.PIPE)
        self.samples = []

    def more(self, count, timeout=10):
        """Waits for `count` more samples and returns them."""
        start = len(self.samples)
        fd = self.process.stdout.fileno()
        while len(self.samples) < start + count:
            ready, _, _ = select.select([fd], [], [], timeout)
            chunk = os.read(fd, 65536) if ready else b""
            if not chunk:
                raise AssertionError("the recording stopped")
            chunk = chunk[:len(chunk) // 2 * 2]
            self.samples.extend(struct.unpack("<%dh" % (len(chunk) // 2), chunk))
        return self.samples[start:start + count]

    def until_sound(self, limit_seconds=5):
        """Reads until a sample is clearly not silence; fails after the limit."""
        for _ in range(int(limit_seconds * 100)):
            if max(abs(s) for s in self.more(RATE // 100)) > 300:
                return
        raise AssertionError("no sound arrived")

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class Helper:
    def __init__(self, env):
        self.process = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=dict(env, ZORVIK_TEXTE=TEXTS, ZORVIK_VARIANTE="en-GB"))
        self.pending = b""

    def send(self, command):
        self.process.stdin.write(json.dumps(command).encode() + b"\n")
        self.process.stdin.flush()

    def line(self, timeout=20):
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            ready, _, _ = select.select([fd], [], [], timeout)
            chunk = os.read(fd, 1 << 20) if ready else b""
            if not chunk:
                raise AssertionError("no output line")
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return json.loads(line)

    def finish(self):
        self.process.stdin.close()
        out = self.pending + self.process.stdout.read()
        self.process.stdout.close()
        return self.process.wait(timeout=10), out


LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"

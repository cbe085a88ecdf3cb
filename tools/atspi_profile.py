"""Where a snapshot's time goes on the accessibility bus: the bus watched
with `dbus-monitor --profile` while the host takes snapshots, its method
calls counted by interface and member, and the round trips among them (a
call sent while none of the host's earlier calls awaits its answer: each
costs the application's wake-up and the bus twice over). An application
that offers libatspi a connection of its own (GTK 3's bridge does) is
asked there, out of the monitor's sight: its count shows only what went
through the bus."""

import collections
import os
import subprocess
import tempfile
import time

import processes


def accessibility_bus():
    """The accessibility bus's address, from the launcher on the session bus."""
    out = subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply=literal", "/org/a11y/bus",
                          "org.a11y.Bus.GetAddress"], capture_output=True, text=True, check=True).stdout
    return out.strip()


def parse(lines, host):
    """The host's calls in `lines` of `dbus-monitor --profile`: (calls by
    "interface.member", round trips). `host` is the host's unique name."""
    calls = collections.Counter()
    waiting = set()
    trips = 0
    for line in lines:
        fields = line.split("\t")
        if len(fields) < 6:
            continue
        kind, serial, sender = fields[0], fields[2], fields[3]
        if kind == "mc" and sender == host and len(fields) >= 8:
            calls["%s.%s" % (fields[6].rsplit(".", 1)[-1], fields[7])] += 1
            if not waiting:
                trips += 1
            waiting.add(serial)
        elif kind in ("mr", "err") and fields[4] == host:
            waiting.discard(fields[5])
    return calls, trips


def host_name(lines):
    """The unique name of the host's connection: the sender of most calls
    (the host makes nearly all of them while it snapshots)."""
    senders = collections.Counter(line.split("\t")[3] for line in lines
                                  if line.startswith("mc\t") and len(line.split("\t")) >= 8)
    return senders.most_common(1)[0][0] if senders else None


def profile(work, runs):
    """Runs work() `runs` times with the accessibility bus watched: of the
    run of median wall time, that time in ms, its calls by kind and its
    round trips."""
    address = accessibility_bus()
    results = []
    for _ in range(runs):
        with tempfile.NamedTemporaryFile("w+", suffix=".profile", delete=False) as log:
            path = log.name
        with open(path, "w") as out:
            monitor = subprocess.Popen(["dbus-monitor", "--address", address, "--profile"], stdout=out,
                                       stderr=subprocess.DEVNULL)
        # Watching once it has left the bus's name list as monitors do.
        end = time.monotonic() + 5
        while time.monotonic() < end and "NameLost" not in open(path).read():
            time.sleep(0.02)
        start = time.monotonic()
        work()
        elapsed = (time.monotonic() - start) * 1000
        time.sleep(0.2)  # the last answers reach the monitor
        processes.stop(monitor)
        with open(path) as f:
            lines = f.read().splitlines()
        os.unlink(path)
        calls, trips = parse(lines, host_name(lines))
        results.append((elapsed, calls, trips))
    results.sort(key=lambda r: r[0])
    return results[len(results) // 2]


def describe(result):
    elapsed, calls, trips = result
    kinds = ", ".join("%s %d" % (k, n) for k, n in calls.most_common())
    return "%.1f ms, %d requests, %d round trips (%s)" % (elapsed, sum(calls.values()), trips, kinds)

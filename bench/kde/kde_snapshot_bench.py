#!/usr/bin/python3
"""On a headless KWin: the host's whole "snapshot" tool (over MCP, a 48-group
GTK 3 window: its pixels from ScreenShot2 as PNG and its element list)
against what a user would script for the same (peer_screenshot.py, one
Python D-Bus call of ScreenShot2, plus the Python AT-SPI dump of
bench/x11/peer_tree.py), in one run on one KWin. Prints a Markdown table.
Run inside scripts/private-session (bench/kde/run does).
Usage: kde_snapshot_bench.py <staged norvale-mac-computer> [RUNS]"""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from kde_display import KdeDisplay  # noqa: E402
from live_desktop import Host, new_folder, staged_texts, wait_for  # noqa: E402

PROBE = os.path.join(ROOT, "computer", "platform", "x11", "testdata", "probe_app.py")
PEER_TREE = os.path.join(ROOT, "bench", "x11", "peer_tree.py")
PEER_SHOT = os.path.join(HERE, "peer_screenshot.py")


def trusted_python():
    """This Python at a path of its own (a hard link, else a copy) with a
    desktop file that lets it call ScreenShot2, as a user would write for a
    script of their own (read by KWin at its start). A path of its own, as
    Debian's python3.11.desktop names the interpreter itself, and KWin took
    that entry, which grants nothing, in about half the runs."""
    copy = os.path.join(new_folder("norvale-kde-peer-"), "python3")
    try:
        os.link(os.path.realpath(sys.executable), copy)  # the same file: no slower to start than the original
    except OSError:
        shutil.copy(os.path.realpath(sys.executable), copy)
    data = os.environ.setdefault("XDG_DATA_HOME", os.path.join(os.environ["HOME"], ".local", "share"))
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    with open(os.path.join(data, "applications", "peer-python.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Peer\nExec=%s\nNoDisplay=true\n"
                "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n" % copy)
    return copy


def milliseconds(work):
    start = time.monotonic()
    work()
    return (time.monotonic() - start) * 1000


def main():
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    peer_python = trusted_python()
    display = KdeDisplay(program)
    probe = host = None
    try:
        probe = subprocess.Popen([sys.executable, PROBE, "--grid", "48", "--title", "Bench"])
        host = Host(program, new_folder("norvale-kde-bench-"), new_folder("norvale-kde-bench-root-"),
                    staged_texts(program))

        apps = wait_for(lambda: [a for a in host.call("list_apps", {})["apps"] if a["pid"] == probe.pid], 30)
        if not apps:
            raise SystemExit("kde_snapshot_bench: the benchmark window did not appear")
        bundle = apps[0]["bundle_id"]
        windows = wait_for(lambda: host.call("list_windows", {"app_bundle_id": bundle})["windows"], 30)
        arguments = {"app_bundle_id": bundle, "window_id": windows[0]["window_id"]}
        # Settled: two snapshots in a row list the same elements.
        previous = [None]

        def settled():
            try:
                shot = host.call("snapshot", arguments)
            except Exception:
                return None
            same = previous[0] == shot["elements"]
            previous[0] = shot["elements"]
            return shot if same and len(shot["elements"]) > 20 else None

        first = wait_for(settled, 60)
        if not first:
            raise SystemExit("kde_snapshot_bench: no settled snapshot")

        def run(argv):
            done = subprocess.run(argv, capture_output=True, text=True, timeout=30)
            if done.returncode != 0:
                raise SystemExit("kde_snapshot_bench: %s failed: %s" % (os.path.basename(argv[1]), done.stderr[-500:]))
            return done.stdout

        # KWin reads the peer's desktop file from its service cache a moment
        # after the cache changed: the peer waits (untimed) until it is let in.
        if not wait_for(lambda: subprocess.run([peer_python, PEER_SHOT], capture_output=True,
                                               timeout=30).returncode == 0, 30):
            raise SystemExit("kde_snapshot_bench: KWin never let the peer call ScreenShot2")
        peer_shot, peer_tree, ours = [], [], []
        peer_nodes = peer_bytes = 0
        for _ in range(runs):
            out = [""]
            peer_shot.append(milliseconds(lambda: out.__setitem__(0, run([peer_python, PEER_SHOT]))))
            peer_bytes = int(out[0].split()[2]) if out[0].strip() else 0
            peer_tree.append(milliseconds(lambda: out.__setitem__(0, run([sys.executable, PEER_TREE,
                                                                           str(probe.pid)]))))
            peer_nodes = out[0].count("{")
            ours.append(milliseconds(lambda: host.call("snapshot", arguments)))
        if not peer_bytes or not peer_nodes:
            raise SystemExit("kde_snapshot_bench: the peer got no picture or no tree (%d bytes, %d nodes)" % (peer_bytes, peer_nodes))
        peer = statistics.median(peer_shot) + statistics.median(peer_tree)
        print("Window %d x %d on KWin 5.27 (headless, virtual output), %d elements in the snapshot, %d nodes in "
              "the peer dump, %d raw bytes from the peer's ScreenShot2; medians of %d runs.\n"
              % (first["width"], first["height"], len(first["elements"]), peer_nodes, peer_bytes, runs))
        print("| measure | median |\n|---|---|")
        print("| peer: Python ScreenShot2 call (raw image) | %.1f ms |" % statistics.median(peer_shot))
        print("| peer: Python AT-SPI dump (role, name, extents) | %.1f ms |" % statistics.median(peer_tree))
        print("| peer pipeline | %.1f ms |" % peer)
        print("| ours: the snapshot tool over MCP (checks, PNG, elements) | %.1f ms |" % statistics.median(ours))
        print("| peer over ours | %.1f x |" % (peer / statistics.median(ours)))
        return 0 if peer / statistics.median(ours) >= 5 else 1
    finally:
        if host:
            host.close()
        if probe and probe.poll() is None:
            probe.terminate()
            probe.wait(5)
        display.close()


if __name__ == "__main__":
    sys.exit(main())

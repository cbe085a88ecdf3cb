"""A two-window drag on a real GTK application: the probe's card carried
from its "Drag Source" window onto the "Drop Target" window by toolkit drag
and drop, planned with prepare_drag and carried out with execute_drag by the
built host over its pipes with full admission. Measures, for several
requested durations, the time from execute_drag's request to its reply, and
checks through AT-SPI that every drop arrived, beside the share of CPU time
the hypervisor took meanwhile (a loaded host machine stretches every
step). Prints a Markdown table. Run inside scripts/private-session
(bench/act/run does).
Usage: drag_bench.py HOST_PROGRAM [RUNS]"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
from live_desktop import (Accessibility, Application, Display, Host, centre, element, new_folder,
                          snapshot_of, staged_texts, wait_for)

PROBE = os.path.join(ROOT, "computer", "platform", "x11", "testdata", "probe_app.py")
PROBE_ID = "org.example.ProbeApp"
DURATIONS_MS = (400, 800, 1600)
# What the drag may take beyond the requested duration.
ALLOWANCE = 0.10


def cpu_times():
    """The machine's CPU time so far: (all, stolen by the hypervisor)."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return sum(fields[:8]), fields[7] if len(fields) > 7 else 0


def place(title, x, y):
    """Moves an undecorated window of the probe to (x, y)."""
    found = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^%s$" % title],
                                            capture_output=True, text=True).stdout.split())
    if not found:
        raise RuntimeError("no window " + title)
    subprocess.run(["xdotool", "windowmove", "--sync", found[0], str(x), str(y)], check=True,
                   stdout=subprocess.DEVNULL)


class Bench:
    def __init__(self, program):
        folder = new_folder("norvale-bench-drag-")
        self.display = self.probe = self.host = None
        try:
            self.display = Display(folder)
            with open(os.path.join(folder, "applications", PROBE_ID + ".desktop"), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=/usr/bin/python3 %s\n"
                        "StartupWMClass=%s\n" % (PROBE, PROBE_ID))
            self.probe = Application(["/usr/bin/python3", PROBE, "--drag"])
            self.host = Host(program, folder, folder, staged_texts(program))
            self.ax = Accessibility()
            self.pid = self.probe.process.pid
            # Side by side: the source from x 100 to 500, the target from 500 to 900.
            place("Drag Source", 100, 100)
            place("Drop Target", 500, 100)
        except BaseException:
            self.close()
            raise

    def close(self):
        for part in (self.host, self.probe, self.display):
            if part:
                part.close()

    def window(self, title):
        windows = self.host.call("list_windows", {"app_bundle_id": PROBE_ID})["windows"]
        return next(w["window_id"] for w in windows if w["title"] == title)

    def dropped(self):
        return self.ax.named(self.pid, "Dropped card") is not None

    def drag(self, duration):
        """Seconds from execute_drag's request to its reply, prepare_drag's,
        and whether the card arrived."""
        self.probe.send("reset")
        if not wait_for(lambda: self.ax.named(self.pid, "Drop here") is not None):
            raise RuntimeError("the drop label was not reset")
        # The host keeps two snapshots: the windows settle first, then one
        # snapshot of each.
        snapshot_of(self.host, PROBE_ID, title="Drag Source")
        snapshot_of(self.host, PROBE_ID, title="Drop Target")
        source, target = (self.host.call("snapshot", {"app_bundle_id": PROBE_ID, "window_id": self.window(title)})
                          for title in ("Drag Source", "Drop Target"))
        card = element(source, lambda e: e["role"] == "AXButton" and e.get("title") == "Card")
        label = element(target, lambda e: e["role"] == "AXStaticText" and e.get("value") == "Drop here")
        start = time.monotonic()
        plan = self.host.call("prepare_drag", {"source_snapshot_id": source["snapshot_id"],
                                               "target_snapshot_id": target["snapshot_id"],
                                               "source_point": centre(source, card),
                                               "target_point": centre(target, label),
                                               "duration_ms": duration})
        prepared = time.monotonic() - start
        start = time.monotonic()
        self.host.call("execute_drag", {"plan_id": plan["plan_id"]})
        executed = time.monotonic() - start
        return executed, prepared, bool(wait_for(self.dropped, 5))


def main():
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    bench = Bench(program)
    rows = []
    try:
        bench.drag(DURATIONS_MS[0])  # warm: the first contact fills libatspi's cache
        for duration in DURATIONS_MS:
            total, stolen = cpu_times()
            results = [bench.drag(duration) for _ in range(runs)]
            total_after, stolen_after = cpu_times()
            steal = (stolen_after - stolen) / max(1, total_after - total)
            rows.append((duration, [r[0] for r in results], [r[1] for r in results], all(r[2] for r in results),
                         steal))
    finally:
        bench.close()

    print("A two-window drag (toolkit drag and drop between the probe's two windows), %d runs per duration."
          % runs)
    print()
    print("| requested | execute_drag request to reply: median | worst | over the request (median, worst) "
          "| worst within %d %% | prepare_drag (median) | every drop arrived | CPU stolen by the hypervisor |"
          % round(ALLOWANCE * 100))
    print("|---|---|---|---|---|---|---|---|")
    for duration, executed, prepared, arrived, steal in rows:
        median, worst = statistics.median(executed) * 1000, max(executed) * 1000
        print("| %d ms | %.0f ms | %.0f ms | %+.1f %%, %+.1f %% | %s | %.0f ms | %s | %.0f %% |" % (
            duration, median, worst, (median / duration - 1) * 100, (worst / duration - 1) * 100,
            "yes" if worst <= duration * (1 + ALLOWANCE) else "NO", statistics.median(prepared) * 1000,
            "yes" if arrived else "NO", steal * 100))


if __name__ == "__main__":
    main()

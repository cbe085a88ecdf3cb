"""The action tools on a real GTK window against xdotool, in one run on one
private X display: type_text of 1,000 characters into a text view (rate until
every character has arrived, read back through AT-SPI) against `xdotool type`
at its default delay and with --delay 0 into the same view, and click and
set_value from request to reply with full admission against `xdotool
mousemove X Y click 1` (a process per click, as a script would). Prints a
Markdown table. Run inside scripts/private-session (bench/act/run does).
With NORVALE_LIVE_DESKTOP=sway the same on a headless sway, without the
xdotool rows (X11 only) and with 1,650 characters typed as well."""

import os
import statistics
import subprocess
import sys
import time

from live_desktop import (PROBE, PROBE_ID, Accessibility, Application, Display, Host, centre, desktop_kind,
                          element, new_folder, snapshot_of, staged_texts, wait_for, window_frame)

PROSE = ("The quick brown fox jumps over the lazy dog while five boxing wizards jump quickly. "
         "Pack my box with five dozen liquor jugs; how vexingly quick daft zebras jump! ")


def ascii_lines(count):
    """`count` characters of prose, a line break after every 59 others."""
    return "".join(PROSE[i % len(PROSE)] if (i + 1) % 60 else "\n" for i in range(count))


def ascii_line(count):
    return "".join(PROSE[i % len(PROSE)] for i in range(count))


def umlauts_emoji(count):
    """`count` user-perceived characters of umlauts, ß and emoji."""
    pieces = ["ä", "ö", "ü", "ß", "Ä", "\U0001F600", "é", " ", "\U0001F44D", "Ü"]
    return "".join(pieces[i % len(pieces)] for i in range(count))


class Bench:
    def __init__(self, program):
        folder = new_folder("norvale-bench-act-")
        self.display = Display(folder)
        self.editor = Application(["/usr/bin/python3", PROBE, "--editor"])
        self.host = Host(program, folder, folder, staged_texts(program))
        self.ax = Accessibility()
        self.pid = self.editor.process.pid
        self.view = wait_for(lambda: self.ax.find(self.pid, lambda n: n.get_name() == "Notes" and
                                                  n.get_role_name() == "text"))
        if not self.view:
            raise RuntimeError("the editor did not appear")

    def close(self):
        self.host.close()
        self.editor.close()
        self.display.close()

    def snapshot(self):
        self.editor.send("focus notes")
        return snapshot_of(self.host, PROBE_ID, focused=lambda e: e.get("title") == "Notes")

    def notes_element(self, shot):
        return element(shot, lambda e: e.get("title") == "Notes" and e["role"] == "AXTextArea")

    def clear(self):
        shot = self.snapshot()
        self.host.call("set_value", {"snapshot_id": shot["snapshot_id"],
                                     "element_id": self.notes_element(shot)["element_id"], "value": ""})
        if not wait_for(lambda: self.ax.text(self.view) == ""):
            raise RuntimeError("the view could not be cleared")

    def arrival(self, start, expected, limit):
        """Seconds from `start` until the view holds `expected` (or the
        limit), and whether it does."""
        done = wait_for(lambda: self.ax.text(self.view) == expected, limit, step=0.002)
        return time.monotonic() - start, bool(done)

    def host_typing(self, text):
        self.clear()
        shot = self.snapshot()
        start = time.monotonic()
        self.host.call("type_text", {"snapshot_id": shot["snapshot_id"], "text": text})
        replied = time.monotonic() - start
        arrived, complete = self.arrival(start, text.replace("\r\n", "\n"), 60)
        return replied, arrived, complete

    def xdotool_typing(self, text, delay):
        self.clear()
        self.snapshot()  # the view has focus, as for the host
        start = time.monotonic()
        argv = ["xdotool", "type"] + (["--delay", delay] if delay is not None else []) + ["--", text]
        subprocess.run(argv, check=True)
        replied = time.monotonic() - start
        arrived, complete = self.arrival(start, text, 60)
        return replied, arrived, complete

    def click_times(self, runs, peer_too=True):
        ours, peer = [], []
        for _ in range(runs):
            shot = self.snapshot()
            point = centre(shot, self.notes_element(shot))
            start = time.monotonic()
            self.host.call("click", dict(point, snapshot_id=shot["snapshot_id"]))
            ours.append(time.monotonic() - start)
            if not peer_too:
                continue
            x, y, width, height = window_frame(shot)
            screen_x = int(x + point["x"] * width / shot["width"])
            screen_y = int(y + point["y"] * height / shot["height"])
            start = time.monotonic()
            subprocess.run(["xdotool", "mousemove", str(screen_x), str(screen_y), "click", "1"], check=True)
            peer.append(time.monotonic() - start)
        return ours, peer

    def set_value_times(self, runs):
        ours = []
        for number in range(runs):
            shot = self.snapshot()
            start = time.monotonic()
            self.host.call("set_value", {"snapshot_id": shot["snapshot_id"],
                                         "element_id": self.notes_element(shot)["element_id"],
                                         "value": "value %d" % number})
            ours.append(time.monotonic() - start)
        return ours


def rate(count, seconds):
    return count / seconds if seconds > 0 else float("inf")


def main():
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    bench = Bench(program)
    try:
        rows = []
        x11 = desktop_kind() == "x11"
        texts = [("ASCII, 1,000 characters in lines of 60", ascii_lines(1000)),
                 ("ASCII, 1,000 characters on one line", ascii_line(1000))]
        if not x11:
            texts.append(("ASCII, 1,650 characters in lines of 60", ascii_lines(1650)))
        typists = [("host type_text", bench.host_typing)]
        if x11:
            typists += [("xdotool type --delay 0", lambda t: bench.xdotool_typing(t, "0")),
                        ("xdotool type (default 12 ms delay)", lambda t: bench.xdotool_typing(t, None))]
        for label, text in texts:
            for who, typing in typists:
                results = [typing(text) for _ in range(runs if who.startswith("host") else max(1, runs // 2))]
                arrived = statistics.median(r[1] for r in results)
                complete = all(r[2] for r in results)
                rows.append((label, who, rate(len(text), arrived), statistics.median(r[0] for r in results),
                             complete))
        emoji = umlauts_emoji(1000)
        results = [bench.host_typing(emoji) for _ in range(runs)]
        rows.append(("umlauts, ß and emoji, 1,000 characters", "host type_text",
                     rate(1000, statistics.median(r[1] for r in results)),
                     statistics.median(r[0] for r in results), all(r[2] for r in results)))

        clicks, peer_clicks = bench.click_times(max(10, runs * 5), peer_too=x11)
        set_values = bench.set_value_times(max(10, runs * 5))
    finally:
        bench.close()

    print("| text | typed by | characters/s until all arrived | request to reply | every character arrived |")
    print("|---|---|---|---|---|")
    for label, who, chars, replied, complete in rows:
        print("| %s | %s | %.0f | %.0f ms | %s |" % (label, who, chars, replied * 1000, "yes" if complete else "NO"))
    print()
    print("| action | median request to reply |")
    print("|---|---|")
    ours = statistics.median(clicks) * 1000
    print("| click (host, full admission) | %.1f ms |" % ours)
    print("| set_value (host, full admission) | %.1f ms |" % (statistics.median(set_values) * 1000))
    if not peer_clicks:
        return
    peer = statistics.median(peer_clicks) * 1000
    print("| xdotool mousemove X Y click 1 (a process per click) | %.1f ms |" % peer)
    print("| click speed-up | %.1f x (target >= 3 x) |" % (peer / ours))
    print("| set_value speed-up | %.1f x (target >= 3 x) |" % (peer / (statistics.median(set_values) * 1000)))


if __name__ == "__main__":
    main()

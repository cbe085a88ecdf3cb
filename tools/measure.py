"""What the compatibility runs and benchmarks share for timing."""

import statistics
import time


def median_ms(work, runs):
    """The median of `runs` timed calls of work(), in milliseconds."""
    times = []
    for _ in range(runs):
        start = time.monotonic()
        work()
        times.append((time.monotonic() - start) * 1000)
    return statistics.median(times)


def paired_medians_ms(works, runs, pause=0):
    """Each of `works` timed `runs` times, taking turns (one of each per
    round), so that every measure meets the application in the same states
    (a blinking cursor, an animation): the medians in milliseconds, in
    the order given. `pause` seconds (untimed) before each round."""
    times = [[] for _ in works]
    for _ in range(runs):
        time.sleep(pause)
        for work, taken in zip(works, times):
            start = time.monotonic()
            work()
            taken.append((time.monotonic() - start) * 1000)
    return [statistics.median(taken) for taken in times]

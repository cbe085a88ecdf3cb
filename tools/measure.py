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

"""Ending a child process the tools started: SIGTERM, then SIGKILL if it
has not ended within a few seconds; reaped either way."""

import subprocess


def stop(process, seconds=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()

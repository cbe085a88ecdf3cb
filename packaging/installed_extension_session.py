#!/usr/bin/env python3
"""Run inside a private session (scripts/private-session): starts a headless
GNOME Shell that has only the system-wide copy of the host's extension, and
asks the installed host and a copy of the same program at another path for
their permissions in status mode. Prints one JSON object:
{"installed": <status result>, "copy": <status result>}.

usage: installed_extension_session.py HOST"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from gnome_display import GnomeDisplay

STATUS = '{"jsonrpc":"2.0","id":1,"method":"status"}\n'


def status(program, texts):
    env = dict(os.environ, ZORVIK_TEXTE=texts, ZORVIK_VARIANTE="en-GB")
    answer = subprocess.run([program], input=STATUS, capture_output=True, text=True, env=env, timeout=60)
    if answer.returncode != 0:
        raise RuntimeError("%s ended with %d: %s" % (program, answer.returncode, answer.stderr))
    return json.loads(answer.stdout)["result"]


def main(host):
    texts = os.path.join(os.path.dirname(os.path.dirname(host)), "texte")
    folder = tempfile.mkdtemp(prefix="norvale-other-host-")
    display = None
    try:
        other = os.path.join(folder, os.path.basename(host))
        shutil.copy(host, other)
        display = GnomeDisplay(host, user_extension=False)
        print(json.dumps({"installed": status(host, texts), "copy": status(other, texts)}))
    finally:
        if display:
            display.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1])

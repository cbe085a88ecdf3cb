#include "shared/usage.h"

namespace norvale {

std::string computerUsage() {
  return R"(Usage: norvale-mac-computer
       norvale-mac-computer --mcp --preferences P --lease L --project-root R
                            [--texte T --variante V]
       norvale-mac-computer --version | --help

The computer host of the Norvale assistant, spoken to by its parent over
standard input and output, one JSON object per line. Without arguments it
answers only "status" and "request_permission"; with --mcp it is an MCP server
whose tools list, observe and operate the windows of other applications. The
options come in exactly this order and every path is absolute:
  --preferences P   the parent's preferences file (P.lock is the desktop lock)
  --lease L         the parent's lease file, read afresh for every check
  --project-root R  the folder whose files the host may open
  --texte T         folder of the helper texts (otherwise $ZORVIK_TEXTE)
  --variante V      de-CH, de-DE or en-GB (otherwise $ZORVIK_VARIANTE)
  --version         write the version record (JSON) and exit
  --help            write this text and exit

The desktop: the scene named by $NORVALE_SIM_SCENE if set; else sway
($WAYLAND_DISPLAY and $SWAYSOCK), GNOME Shell or KWin on Wayland
($WAYLAND_DISPLAY, GNOME or KDE in $XDG_CURRENT_DESKTOP; through the shell
extension or the desktop file) or X11 ($DISPLAY).
Exit status: 0 at end of input or on SIGTERM/SIGINT; 2 for a bad command line,
missing helper texts or an unreadable input line.
)";
}

std::string audioUsage() {
  return R"(Usage: norvale-mac-audio
       norvale-mac-audio --version | --help

The speech helper of the Norvale assistant: speech to text (pocketsphinx) and
text to speech (espeak-ng), on PulseAudio's default source and sink.

It reads one JSON command per line on standard input and writes one JSON
reply or event per line on standard output, until its input ends. Any other
arguments are ignored.
  --version         write the version record (JSON) and exit
  --help            write this text and exit

Environment: ZORVIK_TEXTE (folder of the helper texts) and ZORVIK_VARIANTE
(de-CH, de-DE or en-GB), both required.
Exit status: 0 at end of input; 2 for missing helper texts or when no speech
service can be started.
)";
}

std::string ocrUsage() {
  return R"(Usage: norvale-mac-ocr --input FILE [--pages LIST] [--languages TAGS]
                       [--max-pages N]
       norvale-mac-ocr --languages-supported
       norvale-mac-ocr --version | --help

The OCR helper of the Norvale assistant: recognises the printed text of an
image or PDF file (Tesseract) and writes one JSON document, the result to
standard output or an error to standard error.
  --input FILE            absolute path of the image or PDF file
  --pages LIST            pages such as 1,3-5 (at most 50; default all)
  --languages TAGS        comma-separated tags (default de-DE,en-US)
  --max-pages N           1 to 50 (default 20)
  --languages-supported   write the supported language tags and exit
  --version               write the version record (JSON) and exit
  --help                  write this text and exit

Environment: ZORVIK_TEXTE (folder of the helper texts, default the texte
folder beside the program's bin folder), ZORVIK_VARIANTE (default de-CH).
Exit status: 0 with a result; 2 for a refused request or missing helper
texts; 1 when recognition failed.
)";
}

bool isHelpRequest(std::span<const std::string> arguments) { return arguments.size() == 1 && arguments[0] == "--help"; }

}  // namespace norvale

#!/usr/bin/env bash
# The session layer is driven by the window, the tests and tarvexctl alike: nothing in it may include a widget,
# the web view or the window.
set -euo pipefail
folder="$1"
found=$(grep -nE '#include [<"](Q(Widget|Dialog|Label|PushButton|MessageBox|MainWindow|Menu|Action|ProgressBar|WebEngine[A-Za-z]*|Application)|TarvexMain\.h|CMyWebView\.h|ui_)' -r "$folder" || true)
if [ -n "$found" ]; then
    echo "the session layer includes a widget or the window:"
    echo "$found"
    exit 1
fi
grep -qE "Widgets|tarvex_(server|web|app|options)\b" "$folder/CMakeLists.txt" && { echo "the session library links widgets"; exit 1; }
echo "session layer: no widget, no window"

#!/usr/bin/env bash
# Fails when a program of the exchange engine loads Qt's GUI or widget libraries or refers to
# a widget: the engine must build and run without a window.
set -u
status=0
for program in "$@"; do
    if ! libs=$(ldd "$program"); then
        echo "ldd failed on $program"
        status=1
        continue
    fi
    if grep -E 'libQt6(Widgets|Gui)' <<<"$libs"; then
        echo "$program loads a GUI library"
        status=1
    fi
    if nm -C --undefined-only "$program" | grep -E '\bQ(Widget|Application|GuiApplication)\b'; then
        echo "$program refers to widgets"
        status=1
    fi
done
exit $status

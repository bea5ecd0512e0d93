#!/usr/bin/env bash
# The installed desktop entry and icon:
#   desktop-file-validate accepts the entry; it starts the window (Exec=fdcensus,
#   the installed binary's name), is in System;Monitor;, and names the installed
#   icon; the icon is well-formed SVG (xmllint) with a square view box;
#   StartupWMClass is the class the window really sets: the installed binary is
#   started on a private Xvfb and its WM_CLASS is read with xprop.
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"
binary=$(staged_binary)
entry="$stage/usr/share/applications/fdcensus.desktop"
icon="$stage/usr/share/icons/hicolor/scalable/apps/fdcensus.svg"
[[ -f $entry ]] || { fail "$entry is not installed"; finish; }
[[ -f $icon ]] || { fail "$icon is not installed"; finish; }

out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed"
[[ -z $out ]] || fail "desktop-file-validate reports:"$'\n'"$out"

key() {
    sed -n "s/^$1=//p" "$entry"
}
[[ $(key Type) == Application ]] || fail "Type is '$(key Type)'"
[[ $(key Exec) == fdcensus ]] || fail "Exec is '$(key Exec)', want fdcensus (no arguments: the window)"
[[ -x $stage/usr/bin/$(key Exec) ]] || fail "Exec names no installed binary"
[[ $(key Categories) == "System;Monitor;" ]] || fail "Categories is '$(key Categories)'"
[[ $(key Terminal) == false ]] || fail "Terminal is '$(key Terminal)'"
[[ -f $stage/usr/share/icons/hicolor/scalable/apps/$(key Icon).svg ]] ||
    fail "Icon=$(key Icon) names no installed icon"

xmllint --noout "$icon" || fail "xmllint rejects the icon"
root=$(xmllint --xpath 'concat(local-name(/*), " ", namespace-uri(/*))' "$icon")
[[ $root == "svg http://www.w3.org/2000/svg" ]] || fail "the icon's root element is '$root'"
view_box=$(xmllint --xpath 'string(/*/@viewBox)' "$icon")
read -r _ _ box_width box_height <<<"$view_box"
[[ -n $box_width && $box_width == "$box_height" ]] || fail "the icon's viewBox '$view_box' is not square"

# The window's WM_CLASS, from the running window.
make_scratch
xvfb_pid=
app_pid=
cleanup() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
exec 3>"$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [[ -s $tmp/display ]] && break
    sleep 0.05
done
[[ -s $tmp/display ]] || { cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start"; finish; }
DISPLAY=":$(head -n1 "$tmp/display")"
export DISPLAY
run_clean "$binary" >"$tmp/app.log" 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --name '^fdcensus - pane_harbor$' | head -n1) || true
if [[ -z $window ]]; then
    cat "$tmp/app.log" >&2
    fail "the installed binary opened no window"
else
    # WM_CLASS(STRING) = "fdcensus", "Fdcensus": the instance, then the class.
    wm_class=$(xprop -id "$window" WM_CLASS)
    res_class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<<"$wm_class")
    [[ -n $res_class ]] || fail "the window has no WM_CLASS: $wm_class"
    [[ $(key StartupWMClass) == "$res_class" ]] ||
        fail "StartupWMClass is '$(key StartupWMClass)', the window's class is '$res_class'"
fi
finish

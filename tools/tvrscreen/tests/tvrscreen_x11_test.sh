#!/usr/bin/env bash
# The viewer under Xvfb: a key typed into it reaches the sample program, its
# window shows what wintool shot captures (scaled), and it dims the screen
# with the backlight off. Every wait is for a state, bounded.
#   tvrscreen_x11_test.sh TVRSCREEN WINTOOL PAINT_PEER PALTOOL
set -euo pipefail
source "$(dirname "$0")/../../usage/usage.bash"
tvr_answer_usage "" "$@"
[ $# -eq 4 ] || { echo "usage: $0 TVRSCREEN WINTOOL PAINT_PEER PALTOOL" >&2; exit 64; }
tvrscreen=$1 wintool=$2 peer=$3 paltool=$4
for p in xvfb-run xdotool import compare convert; do
  if ! command -v "$p" >/dev/null; then
    echo "outside program missing: $p (tools/install-deps)" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 77
  fi
done
root=$(mktemp -d)
export TVR_DEVICE_ROOT=$root
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
# Until a command succeeds, at most $1 tries a tenth of a second apart.
until_true() {
  local tries=$1; shift
  for ((i = 0; i < tries; ++i)); do "$@" && return 0; sleep 0.1; done
  return 1
}
"$peer" --title Sample --rect 0,0,240,320 --colour 2060C0 >"$root/peer.out" &
pids+=($!)
until_true 100 grep -q "^painted 2060C0 0" "$root/peer.out" || { echo "the sample did not paint"; exit 1; }

export root tvrscreen wintool paltool
xvfb-run -a -s "-screen 0 640x800x24" bash -euo pipefail -c '
  "$tvrscreen" --scale 2 & viewer=$!
  trap "kill $viewer 2>/dev/null || true" EXIT
  win=$(timeout 20 xdotool search --sync --name "^tvrscreen$" | head -1)
  [ -n "$win" ] || { echo "no viewer window"; exit 1; }
  # The viewer shows what the shot shows, scaled: the screen part of its window.
  same_as_shot() {
    "$wintool" shot "$root/shot.png" --scale 2 >/dev/null
    import -window "$win" "$root/view.png"
    convert "$root/view.png" -crop 480x640+0+0 +repage "$root/screen.png"
    [ "$(compare -metric AE "$root/shot.png" "$root/screen.png" null: 2>&1)" = "0" ]
  }
  for ((i = 0; i < 100; ++i)); do same_as_shot && break; sleep 0.1; done
  same_as_shot || { echo "the viewer does not show the shot: $(compare -metric AE "$root/shot.png" "$root/screen.png" null: 2>&1)"; exit 1; }
  # A key typed into the viewer reaches the sample.
  xdotool key --window "$win" Down 2>/dev/null
  for ((i = 0; i < 100; ++i)); do grep -q "^painted [0-9A-F]* 1" "$root/peer.out" && break; sleep 0.1; done
  grep -q "^key 40" "$root/peer.out" || { echo "Down did not reach the sample"; cat "$root/peer.out"; exit 1; }
  grep -q "^painted [0-9A-F]* 1" "$root/peer.out" || { echo "the sample did not repaint"; exit 1; }
  for ((i = 0; i < 100; ++i)); do same_as_shot && break; sleep 0.1; done
  same_as_shot || { echo "the viewer does not show the repaint"; exit 1; }
  # Control with a letter reaches the sample as Ctrl and the letter key.
  xdotool key --window "$win" ctrl+a 2>/dev/null
  for ((i = 0; i < 100; ++i)); do grep -q "^key 65" "$root/peer.out" && break; sleep 0.1; done
  grep -q "^key 17" "$root/peer.out" && grep -q "^key 65" "$root/peer.out" ||
    { echo "Ctrl+A did not reach the sample"; cat "$root/peer.out"; exit 1; }
  # Backlight off: the viewer dims what it shows.
  "$paltool" backlight off >/dev/null
  dimmed() {
    import -window "$win" "$root/view.png"
    convert "$root/view.png" -crop 480x640+0+0 +repage "$root/screen.png"
    local bright view
    bright=$(convert "$root/shot.png" -format "%[fx:int(mean*1000)]" info:)
    view=$(convert "$root/screen.png" -format "%[fx:int(mean*1000)]" info:)
    [ "$view" -lt $((bright / 2)) ]
  }
  for ((i = 0; i < 100; ++i)); do dimmed && break; sleep 0.1; done
  dimmed || { echo "the viewer did not dim the screen"; exit 1; }
'
echo "tvrscreen: key, picture and backlight as expected"

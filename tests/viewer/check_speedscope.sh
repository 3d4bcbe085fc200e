#!/usr/bin/env bash
# Opens the demo's trace file in a real viewer, as a developer would: speedscope (from npm,
# installed by scripts/trace-viewer into VIEWER_DIR) served on the loopback address, loaded in
# headless Chromium with the file's URL, its sandwich view (one row a section name) saved as a
# screenshot and as the page's DOM; the DOM must show the sections of each kind the demo
# crosses. When Chromium or speedscope is not installed: exit 77 (skipped) with MISSING "skip"
# (the default), exit 1 (failed) with "fail".
#
#   check_speedscope.sh RUNNER DEMO_JAR SCRIPT VIEWER_DIR OUT_DIR [skip|fail]
set -euo pipefail
runner=$1 demo_jar=$2 script=$3 viewer=$4 out=$5 missing=${6:-skip}
release="$viewer/node_modules/speedscope/dist/release"
if ! command -v chromium >/dev/null || [ ! -f "$release/index.html" ]; then
  if [ "$missing" = fail ]; then
    echo "no chromium or no speedscope in $viewer: the viewer cannot open the trace"
    exit 1
  fi
  echo "skipped: no chromium or no speedscope in $viewer (scripts/trace-viewer installs them)"
  exit 77
fi
mkdir -p "$out"
site="$out/site"
rm -rf "$site"
cp -r "$release" "$site"
"$runner" --check-jni --classpath "$demo_jar" --setup com.vantrixstudio.examples.torvanel.DemoSetup \
  --frames 10 --frame-ms 20 --trace "$site/trace.json" "$script" >"$out/demo.log" 2>&1

# A free loopback port, and a server that stops by itself.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$site" && exec timeout 120 python3 -m http.server "$port" --bind 127.0.0.1) >"$out/http.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/index.html')" 2>/dev/null; then
    break
  fi
  sleep 0.1
done

url="http://127.0.0.1:$port/index.html#profileURL=http://127.0.0.1:$port/trace.json&view=sandwich"
# No connections but the loopback's (no updates, no sync); Chromium does not start as root
# inside its sandbox.
browser=(chromium --headless --disable-gpu --use-gl=swiftshader --enable-unsafe-swiftshader
  --no-first-run --disable-background-networking --disable-component-update --disable-sync
  --disable-quic --user-data-dir="$out/profile" --window-size=1400,700
  --virtual-time-budget=8000)
if [ "$(id -u)" -eq 0 ]; then
  browser+=(--no-sandbox)
fi
rm -f "$out/demo_trace.png" "$out/dom.html"
timeout 90 "${browser[@]}" --screenshot="$out/demo_trace.png" "$url" >"$out/chromium.log" 2>&1 ||
  { echo "chromium failed or did not finish taking the screenshot ($out/chromium.log)"; exit 1; }
timeout 90 "${browser[@]}" --dump-dom "$url" >"$out/dom.html" 2>>"$out/chromium.log" ||
  { echo "chromium failed or did not finish reading the page ($out/chromium.log)"; exit 1; }
[ -s "$out/demo_trace.png" ] || { echo "no screenshot"; exit 1; }
status=0
for name in "torvanel pass 1" "callJava player.profile" "call player.inventory" \
            "request store.purchase" "callLua clock.tick" "requestLua game.mayLeave"; do
  if ! grep -qF ">$name<" "$out/dom.html"; then
    echo "speedscope does not show the section \"$name\""
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "speedscope shows the demo's sections (screenshot: $out/demo_trace.png)"
exit "$status"

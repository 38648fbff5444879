#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a desktop needs of it: the executable,
# the launcher entry, the icons it names and the software-centre listing, each validated by the
# desktop's own tools. Exits 77 (skipped) when those tools are missing outside CI.
set -euo pipefail
cmake="$1"
build="$2"
app_id="com.orvelle.app"

failed=0
fail() { echo "FAILED: $*"; failed=1; }

for tool in desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (packages desktop-file-utils and appstream)"
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
  fi
done

prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

desktop="$prefix/share/applications/$app_id.desktop"
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
[ -f "$desktop" ] || { echo "FAILED: no $desktop"; exit 1; }
[ -f "$metainfo" ] || { echo "FAILED: no $metainfo"; exit 1; }

# Warnings count: a desktop may ignore an entry it warns about.
if ! out="$(desktop-file-validate "$desktop" 2>&1)" || grep -qE "error:|warning:" <<<"$out"; then
  fail "desktop-file-validate: $out"
fi
if ! out="$(appstreamcli validate --no-net "$metainfo" 2>&1)"; then
  fail "appstreamcli validate: $out"
fi

key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
grep -qxF "MimeType=text/markdown;" "$desktop" || fail "the entry does not open text/markdown"
exec_name="$(key Exec | cut -d' ' -f1)"
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed executable"
icon="$(key Icon)"
for size in 32x32 64x64 128x128; do
  [ -f "$prefix/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon named $icon"
done
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the listing does not launch $app_id.desktop"

[ "$failed" -eq 0 ] && echo "installed files are valid"
exit "$failed"

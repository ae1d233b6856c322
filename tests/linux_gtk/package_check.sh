#!/usr/bin/env bash
# Checks that the Debian package carries the program, its resources, the command, the handler of
# tk: links and DOZ files, and the browsers' manifests.
#   package_check.sh <build folder>   builds the package from that build folder and checks it
#   package_check.sh --release <deb>  checks a package that scripts/package-deb made, and what
#                                     only its release build gives: manifests that name the
#                                     installed program, the libraries' packages as dependencies
set -euo pipefail
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
release=0
if [ "${1:-}" = --release ]; then
  release=1
  deb="$2"
else
  build="$1"
  # Uncompressed and without the dependency scan (over a minute on the large debug build it runs
  # on): this checks the layout; scripts/package-deb makes the real package.
  (cd "$build" && cpack -G DEB -B "$out" -D CPACK_DEBIAN_COMPRESSION_TYPE=none -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF \
     >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
  deb="$(ls "$out"/*.deb)"
fi
listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
status=0
for path in ./usr/lib/tessark/Tessark ./usr/bin/tessark ./usr/lib/tessark/tessark/locales/de/LC_MESSAGES/tessark.mo \
            ./usr/lib/tessark/tessark/icons/tessark.png ./usr/lib/tessark/tessark/cacert.pem \
            ./usr/share/applications/tessark.desktop ./usr/share/mime/packages/tessark-doz.xml \
            ./etc/opt/chrome/native-messaging-hosts/ch.morvane.tessark.json \
            ./usr/lib/mozilla/native-messaging-hosts/ch.morvane.tessark.json; do
  grep -qx -- "$path" <<<"$listing" || { echo "missing in the package: $path"; status=1; }
done
mkdir "$out/x" && dpkg-deb -x "$deb" "$out/x"
[ "$(readlink "$out/x/usr/bin/tessark")" = ../lib/tessark/Tessark ] || { echo "usr/bin/tessark is no link to the program"; status=1; }
grep -q '^MimeType=x-scheme-handler/tk;application/x-tessark-doz;$' "$out/x/usr/share/applications/tessark.desktop" \
  || { echo "the desktop entry does not handle tk: and DOZ"; status=1; }
if [ "$release" = 1 ]; then
  for manifest in "$out"/x/etc/opt/chrome/native-messaging-hosts/*.json "$out"/x/etc/chromium/native-messaging-hosts/*.json \
                  "$out"/x/etc/opt/edge/native-messaging-hosts/*.json "$out"/x/usr/lib/mozilla/native-messaging-hosts/*.json; do
    grep -q '"path": *"/usr/lib/tessark/Tessark"' "$manifest" \
      || { echo "${manifest#"$out"/x} does not name the installed program"; status=1; }
  done
  depends="$(dpkg-deb -f "$deb" Depends)"
  for library in libgtk-3-0 libsecret-1-0 libcurl4 libxml2; do
    grep -q "\\b$library\\b" <<<"$depends" || { echo "the package does not depend on $library: $depends"; status=1; }
  done
fi
[ "$status" = 0 ] && echo "package ok: $(basename "$deb")"
exit "$status"

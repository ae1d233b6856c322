#!/usr/bin/env bash
# Builds the Debian package from this build folder and checks that it carries the program, its
# resources, the command, the handler of tk: links and DOZ files, and the browsers' manifests.
#   package_check.sh <build folder>
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# Uncompressed and without the dependency scan (over a minute on the large debug build it runs
# on): this checks the layout; scripts/package-deb makes the real package.
(cd "$build" && cpack -G DEB -B "$out" -D CPACK_DEBIAN_COMPRESSION_TYPE=none -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF \
   >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb="$(ls "$out"/*.deb)"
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
[ "$status" = 0 ] && echo "package ok: $(basename "$deb")"
exit "$status"

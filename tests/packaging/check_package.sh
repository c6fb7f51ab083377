#!/usr/bin/env bash
# Makes the Debian package from a release build tree and checks it: the files it installs, the
# dependencies of the program and of the engine packed in Data.spa, and that lintian reports no
# error. check_package.sh BUILD_DIR
set -uo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

if ! (cd "$build" && cpack -G DEB -B "$out" > "$out/cpack.log" 2>&1); then
    cat "$out/cpack.log"
    echo "0 passed, 1 failed"
    exit 1
fi
deb=$(ls "$out"/vantrel_*_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$out/files"

for f in /usr/bin/vantrel /usr/lib/vantrel/vantrel /usr/lib/vantrel/Data.spa /usr/lib/vantrel/lang/en.txt \
         /usr/lib/vantrel/lang/de.txt /usr/lib/vantrel/installed-copy /usr/share/applications/vantrel.desktop \
         /usr/share/icons/hicolor/16x16/apps/vantrel.png /usr/share/icons/hicolor/48x48/apps/vantrel.png \
         /usr/share/icons/hicolor/128x128/apps/vantrel.png /usr/share/man/man1/vantrel.1.gz \
         /usr/share/doc/vantrel/copyright /usr/lib/vantrel/guide/index.html; do
    check "the package holds $f" grep -qx "$f" "$out/files"
done
# nothing outside the usual places
check "every file sits under /usr" bash -c "! grep -v '^/usr' '$out/files' | grep -qv '^/$'"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# the window's libraries, found by the library scan, and the engine's, which it cannot see
for p in libc6 libqt6widgets6 libdnnl libpng16-16 libjpeg62-turbo; do
    check "depends on $p" grep -q "$p" <<< "$depends"
done
check "the description says what it does" bash -c "dpkg-deb -f '$deb' Description | grep -q 'neural networks'"
check "a maintainer" test -n "$(dpkg-deb -f "$deb" Maintainer)"

# the desktop entry opens pictures and names the command
dpkg-deb -x "$deb" "$out/root"
check "desktop entry runs vantrel with files" grep -qx 'Exec=vantrel %F' "$out/root/usr/share/applications/vantrel.desktop"
check "desktop entry lists picture types" grep -q '^MimeType=.*image/png' "$out/root/usr/share/applications/vantrel.desktop"
# no stand-in web address ships: not in the control fields, not in any file (the program included)
placeholder='https?://([a-z0-9-]+\.)*(example|invalid|test|localhost)([/:"?]|$)|https?://([a-z0-9-]+\.)*example\.(com|org|net)'
check "no stand-in address in the control fields" bash -c "! dpkg-deb -f '$deb' | grep -Eiq '$placeholder'"
check "no stand-in address in the files" bash -c "! grep -rEaiq '$placeholder' '$out/root'"
check "the manual page reads" bash -c "zcat '$out/root/usr/share/man/man1/vantrel.1.gz' | grep -q '^.SH FILES'"

# the installed command runs a batch without a display: one small sample picture, beside itself
mkdir -p "$out/batch"
cp "$out/root/usr/lib/vantrel/test-images/drawing.png" "$out/batch/"
(cd "$out/batch" && env -u DISPLAY -u WAYLAND_DISPLAY TEMP="$out/batch" XDG_CONFIG_HOME="$out/batch" \
    "$out/root/usr/bin/vantrel" --batch --task denoise --method jpeg drawing.png > "$out/batch.log" 2>&1)
check "vantrel --batch exits with 0" test $? -eq 0
check "vantrel --batch reports the picture done" grep -q '^done: .*drawing.png' "$out/batch.log"
check "vantrel --batch writes its output" test -s "$out/batch/drawing-jpeg.png"
check "the manual page tells of --batch" bash -c "zcat '$out/root/usr/share/man/man1/vantrel.1.gz' | grep -q 'batch'"

lintian --tag-display-limit 0 "$deb" > "$out/lintian" 2>&1
cat "$out/lintian"
check "lintian reports no error" bash -c "! grep -q '^E:' '$out/lintian'"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

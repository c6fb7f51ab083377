#!/usr/bin/env bash
# vantrel --help, -h and --version print their text and end with 0, without a display and with one
# (Qt's offscreen display, on which a window would open and stay). information_options.sh PROGRAM
set -uo pipefail
program=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

for display in none offscreen; do
    for option in --help -h --version "--version --batch" "picture.png --help"; do
        if [ "$display" = none ]; then
            environment=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
        else
            environment=(env QT_QPA_PLATFORM=offscreen)
        fi
        # shellcheck disable=SC2086
        (cd "$out" && timeout 20 "${environment[@]}" "$program" $option > "$out/stdout" 2> "$out/stderr")
        status=$?
        check "$option ($display display) ends with 0, not $status" test "$status" -eq 0
        case $option in
            *--version*) expected='^Vantrel [0-9]+\.[0-9]+$' ;;
            *) expected='^Usage: vantrel \[PICTURE\.\.\.\]' ;;
        esac
        check "$option ($display display) prints its text" grep -Eq "$expected" "$out/stdout"
    done
done
# the batch keeps its own help
(cd "$out" && env -u DISPLAY timeout 20 "$program" --batch --help > "$out/stdout" 2>&1)
check "--batch --help gives the batch's options" grep -q -- '--skip-existing' "$out/stdout"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Installs the Debian packages that only model training needs: the picture,
# drawing and font sources of the training data, and the tools that render them.
# The build and the tests of the program do not need any of these.
set -euo pipefail
wanted=(
  python3-torch python3-numpy python3-pil
  python3-skimage python-matplotlib-data mate-backgrounds
  librsvg2-bin openclipart-svg
  fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-noto-core
  fonts-noto-mono fonts-freefont-ttf fonts-urw-base35 fonts-croscore
)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

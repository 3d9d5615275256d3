#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those that are missing).
set -euo pipefail
packages=(
    cmake g++ make pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libpng-dev libtiff-dev libtiff-tools zlib1g-dev libjpeg62-turbo-dev libjpeg-turbo-progs
    ghostscript netpbm console-setup-linux cups cups-client linux-perf
    libqpdf-dev qpdf mupdf-tools poppler-utils time
    xvfb x11-apps x11-utils imagemagick xdotool openbox
    clang libclang-rt-14-dev
    libtesseract-dev tesseract-ocr-eng tesseract-ocr-deu libsqlite3-dev libssl-dev ocrmypdf libxml2-utils
    fonts-urw-base35 python3 bc
    slurmctld slurmd slurm-client munge iproute2 util-linux
    help2man dpkg-dev fakeroot lintian desktop-file-utils shared-mime-info xdg-utils bash-completion
    libfile-mimeinfo-perl strace man-db universal-ctags
    libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev curl chromium firefox-esr wrk nginx-light
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

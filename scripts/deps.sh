# Packages the build and the tests need on a Debian machine, and a helper that
# installs only those that are missing. Sourced by scripts/test and scripts/run.

# g++ and make, CMake and Ninja build everything; GoogleTest runs the unit tests;
# libcrypt hashes passwords; Python 3 drives the end-to-end tests; curl is
# their HTTP peer; libxml2-utils (xmllint) checks the generated HTML; coreutils
# base64 and tzdata serve as references for the base64 and date tests.
# One package a line, so that additions merge cleanly.
VEXA_PACKAGES="
build-essential
cmake
ninja-build
libgtest-dev
libcrypt-dev
python3
curl
libxml2-utils
coreutils
tzdata
"

vexa_install_missing() {
  local missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  echo "Installing:$missing"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing
}

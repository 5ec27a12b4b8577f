# Packages the build and the tests need on a Debian machine, and a helper that
# installs only those that are missing. Sourced by scripts/test and scripts/run.

# Why each package is here: see "Dependencies" in the README. One package a
# line, so that additions merge cleanly. scripts/run needs only the first
# list; scripts/test needs both.
VEXA_BUILD_PACKAGES="
build-essential
cmake
ninja-build
libcrypt-dev
"
VEXA_PACKAGES="$VEXA_BUILD_PACKAGES
libgtest-dev
python3
curl
libxml2-utils
coreutils
tzdata
locales
tmux
strace
systemd
apache2-utils
whois
lighttpd
wget
vsftpd
python3-pyftpdlib
gophernicus
socat
oidentd
python3-shapely
w3m
texlive-latex-base
bash-doc
debian-reference-en
debian-policy
developers-reference
maint-guide
apt-doc
libxml2-doc
git-doc
vim-doc
python3-doc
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
  # Servers that the tests start themselves (FTP, HTTP, news...) must not
  # be started as system services by their packages: a policy that refuses
  # every service start stands while they install.
  local policy=/usr/sbin/policy-rc.d placed=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy" && placed=1
  fi
  local lock="-o DPkg::Lock::Timeout=600"
  # shellcheck disable=SC2086
  $sudo apt-get $lock update -qq
  # shellcheck disable=SC2086
  local rc=0
  $sudo apt-get $lock install -y -qq --no-install-recommends $missing || rc=$?
  [ -n "$placed" ] && $sudo rm -f "$policy"
  return $rc
}

# Peers the tests run from their unpacked package rather than installed:
# GNU inetutils ftpd, an ftp server that expands '~' and globs names, would
# conflict with vsftpd as an installed ftp server. Each is unpacked once into
# VEXA_PEERS_DIR (/var/cache/vexa-peers by default), where the tests look.
VEXA_UNPACKED_PEERS="
inetutils-ftpd
"

vexa_unpack_peers() {
  local dir=${VEXA_PEERS_DIR:-/var/cache/vexa-peers} p tmp
  for p in "$@"; do
    [ -e "$dir/$p/.unpacked" ] && continue
    echo "Unpacking $p into $dir/$p"
    mkdir -p "$dir"
    tmp=$(mktemp -d)
    # A list of packages may be missing or old on a fresh machine.
    if ! (cd "$tmp" && apt-get download -qq "$p" >/dev/null 2>&1); then
      local sudo=""
      [ "$(id -u)" -ne 0 ] && sudo="sudo"
      $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
      (cd "$tmp" && apt-get download -qq "$p" >/dev/null 2>&1) || { rm -rf "$tmp"; echo "cannot download $p" >&2; return 1; }
    fi
    rm -rf "${dir:?}/$p"
    dpkg -x "$tmp"/*.deb "$dir/$p" && touch "$dir/$p/.unpacked"
    rm -rf "$tmp"
  done
}

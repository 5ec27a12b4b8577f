# Packages the build and the tests need on a Debian machine, and a helper that
# installs only those that are missing. Sourced by scripts/test and scripts/run.

# Why each package is here: see "Dependencies" in the README.
# g++ and make, CMake and Ninja build everything; GoogleTest runs the unit tests;
# libcrypt hashes passwords; Python 3 drives the end-to-end tests; curl is
# their HTTP peer; libxml2-utils (xmllint) checks the generated HTML; coreutils
# base64 and tzdata serve as references for the base64 and date tests; tmux
# gives kiv's screen tests an 80x24 terminal and its password prompt a real one;
# lighttpd with htpasswd from apache2-utils is the Basic-authentication peer
# of the HTTP client's tests and the server of its benchmark.
# gophernicus, run under socat on a free port, is the Gopher client tests' peer.
# base64 and tzdata serve as references for the base64 and date tests; tmux
# gives kiv's screen tests an 80x24 terminal and its password prompt a real one.
# vsftpd and python3-pyftpdlib are the FTP servers of the FTP client's
# end-to-end tests (pyftpdlib scripts the replies vsftpd never gives).
# gives kiv's screen tests an 80x24 terminal; strace shows the order of
# pwkeeper's file calls (sync, backup, rename).
# gives kiv's screen tests an 80x24 terminal; w3m's dumps of the HTML test
# pages are a loose check of kiv's.
# texlive-latex-base (latex) compiles the LaTeX that kiv writes.
# oidentd, run in the foreground on a free port, is the ident client's peer.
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
tmux
python3-shapely
apache2-utils
whois
lighttpd
apache2-utils
gophernicus
socat
tmux
vsftpd
python3-pyftpdlib
tmux
strace
w3m
texlive-latex-base
oidentd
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

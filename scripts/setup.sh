#!/usr/bin/env bash
# Idempotent machine set-up: installs what is missing, nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

APT_PKGS=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libfmt-dev nlohmann-json3-dev
  libssl-dev uuid-dev libcurl4-openssl-dev libsodium-dev libboost-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  sqlite3 xvfb webkit2gtk-driver xauth fonts-wqy-microhei minisign xclip xdotool poppler-utils
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  nodejs npm
)
BACKPORTS_PKGS=(libsqlcipher-dev sqlcipher)

have_backports() {
  grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}

# Copy the machine's own Debian entry (same URIs and Signed-By) for the backports suite.
add_backports() {
  local src
  src=$(grep -ls -E '^Suites:.*\bbookworm\b' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1 || true)
  if [ -n "$src" ]; then
    awk 'BEGIN{RS=""; ORS="\n\n"} /Suites:[^\n]*[[:space:]]bookworm([[:space:]]|$)/ {
           gsub(/Suites:[^\n]*/, "Suites: bookworm-backports"); print; exit }' "$src" \
      | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  else
    local line
    line=$(grep -hE '^deb[[:space:]].*[[:space:]]bookworm[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n1 || true)
    [ -n "$line" ] || { echo "setup: no Debian bookworm source entry to copy for backports" >&2; exit 1; }
    echo "$line" | sed -E 's/[[:space:]]bookworm[[:space:]]/ bookworm-backports /' \
      | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
  fi
}

# Node and npm may come from another source than Debian's packages: when
# both commands are there, neither package is missing.
have_node() { command -v node >/dev/null && command -v npm >/dev/null; }

missing=()
for p in "${APT_PKGS[@]}" "${BACKPORTS_PKGS[@]}"; do
  case "$p" in nodejs|npm) have_node && continue;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The main suite's SQLCipher is 3.x: insist on 4.
if dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -q '^3\.'; then
  missing+=(libsqlcipher-dev sqlcipher)
fi

if [ ${#missing[@]} -gt 0 ]; then
  have_backports || add_backports
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  main_pkgs=()
  for p in "${missing[@]}"; do
    case " ${BACKPORTS_PKGS[*]} " in *" $p "*) ;; *) main_pkgs+=("$p");; esac
  done
  backports=()
  for p in "${missing[@]}"; do
    case " ${BACKPORTS_PKGS[*]} " in *" $p "*) backports+=("$p");; esac
  done
  [ ${#main_pkgs[@]} -eq 0 ] || $SUDO apt-get install -y -q --no-install-recommends "${main_pkgs[@]}"
  [ ${#backports[@]} -eq 0 ] || $SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports "${BACKPORTS_PKGS[@]}"
fi

# Page and stand-in server packages, from their lock files.
npm_ci() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.setup-stamp"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) && touch "$stamp"
  fi
}
npm_ci .
npm_ci tests/server
# The page's vendor copies follow the script that makes them, also when
# the lock file did not change.
node scripts/script_vendor.mjs >/dev/null

# Shared by the scripts: finds the checkout, installs missing packages and builds a preset.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_root=${TESSARO_BUILD_ROOT:-$root/build}
jobs=${TESSARO_JOBS:-$(nproc)}

install_packages() {
  local missing=() package
  for package in $(sed 's/#.*//' "$root/packages.txt"); do
    [ "$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null)" = installed ] || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0

  echo "Installing ${missing[*]}" >&2
  local as_root=(env DEBIAN_FRONTEND=noninteractive)
  [ "$(id -u)" = 0 ] || as_root=(sudo "${as_root[@]}")
  "${as_root[@]}" apt-get update -qq >&2
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# quietly COMMAND...: shows the command's output only if it fails.
quietly() {
  local output
  output=$("$@" 2>&1) || { echo "$output" >&2; return 1; }
}

# configure PRESET
configure() {
  install_packages
  quietly cmake -S "$root" -B "$build_root/$1" --preset "$1"
}

# build PRESET [TARGET...]: a terminal sees the progress; a log gets only what went wrong.
build() {
  local preset=$1
  shift
  configure "$preset"
  if [ -t 2 ]; then
    ninja -C "$build_root/$preset" -j "$jobs" "$@" >&2
  else
    echo "Building $preset" >&2
    # Even with --quiet, ninja says when there is nothing to do; a log needs no such line.
    ninja -C "$build_root/$preset" -j "$jobs" --quiet "$@" | { grep -v '^ninja: no work to do\.$' || true; } >&2
  fi
}

# run_tests PRESET [CTEST ARGUMENT...]
run_tests() {
  local preset=$1
  shift
  ctest --test-dir "$build_root/$preset" -j "$jobs" --output-on-failure --no-tests=error "$@"
}

# programs PRESET PREFIX: the targets of a configured preset whose names begin so.
programs() {
  ninja -C "$build_root/$1" -t targets all | sed -n "s|^bin/\($2[^:]*\):.*|\1|p" | sort -u
}

#!/usr/bin/env bash
# check_layers.sh SOURCE_ROOT: fails when a target includes one that it must not know, or when code outside the
# platform reaches for threads, sleeps or clocks of its own instead of the platform's, which read the one clock.
set -euo pipefail
cd "$1"

# What each target (a folder with a CMakeLists.txt) may include besides itself. A split-off target keeps a heavy
# dependency or a part that some users do without, so its parent does not include it unless it links it.
lower="platform core"
http="platform/http platform/crypto"
documents="platform/regex platform/xml"
declare -A may=(
  [core]=""
  [platform]="core"
  [platform/crypto]="$lower"
  [platform/xml]="$lower"
  [platform/regex]="$lower"
  [platform/http]="platform/crypto $lower"
  [platform/image]="$lower"
  [platform/graphics]="platform/image $lower"
  [platform/views]="platform/graphics platform/image $lower"
  [services]="$http $lower"
  [navok]="platform/crypto platform/image $lower" [uvomag]="$lower" [swiper]="$lower" [melvo]="$documents $lower"
  [ulmepay]="platform/xml $http $lower" [ikor]="platform/image platform/regex $lower"
  [ikor/printing/page]="ikor platform/graphics platform/image $lower"
  [corvaflint/rest]="platform/regex $http $lower"
  [corvaflint/keyed_entry]="corvaflint/rest platform/views platform/graphics platform/image platform/regex $http $lower"
  [corvaflint]="corvaflint/rest navok uvomag swiper melvo platform/image $documents $http $lower"
  [derarevi/xml_client]="$documents $http $lower"
  [derarevi]="derarevi/xml_client melvo platform/image $documents $http $lower"
  [maldora]="ikor platform/image $documents $http $lower"
  [drivers/corvaflint]="corvaflint corvaflint/rest services platform/image $documents $http $lower"
  [drivers/derarevi]="derarevi derarevi/xml_client services platform/image $documents $http $lower"
  [drivers/maldora]="maldora services platform/image $documents $http $lower"
  [drivers/ulmepay]="ulmepay services platform/xml $http $lower"
  [facade]="drivers/corvaflint drivers/derarevi drivers/maldora drivers/ulmepay services $documents $http $lower"
)
# The other pin-pad maker's library lends only its frames and their codec.
melvo_codec='^tessaro/melvo/(frame|commands|replies|tags|tlv|binary_util)\.h$'

# The targets, deepest first, so that a file belongs to the innermost one.
mapfile -t targets < <(find tessaro -mindepth 2 -name CMakeLists.txt -printf '%h\n' | sed 's|^tessaro/||' |
                       awk '{ print gsub("/", "/") "\t" $0 }' | sort -rn | cut -f2)

# The targets that are a file or two of a folder, rather than a folder (see platform/CMakeLists.txt).
declare -A file_targets=([platform/documents/xml_reader]=platform/xml [platform/documents/regex]=platform/regex)

# target PATH: sets `target` to the target that PATH (tessaro/x/...) belongs to.
target() {
  local path=${1#tessaro/} candidate
  [ -z "${file_targets[${path%.*}]+known}" ] || { target=${file_targets[${path%.*}]}; return; }
  for candidate in "${targets[@]}"; do
    [[ $path == "$candidate"/* ]] && target=$candidate && return
  done
  target="?"
}

faults=0
fault() { echo "$1: $2" >&2; faults=$((faults + 1)); }

while IFS= read -r file; do
  target "$file" && from=$target
  [ -n "${may[$from]+known}" ] || { fault "$file" "belongs to $from, which the layers do not know"; continue; }
  while IFS=: read -r line included; do
    case $included in
      sim/* | */sim/*) fault "$file:$line" "includes the simulator $included"; continue ;;
      tessaro/*) ;;
      *) continue ;;
    esac
    target "$included" && to=$target
    # Every part of a library knows the identifiers that its peers know it by.
    [[ $to == "$from" || $included == "tessaro/${from%%/*}/peer_names.h" ]] && continue
    if [ "$from" = derarevi ] && [ "$to" = melvo ] && ! [[ $included =~ $melvo_codec ]]; then
      fault "$file:$line" "derarevi takes only melvo's frames and codec, not $included"
    elif [[ " ${may[$from]} " != *" $to "* ]]; then
      fault "$file:$line" "$from must not include $included"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" |
           sed -E 's/^([0-9]+):[^"<]*["<]([^">]+)[">].*/\1:\2/')
done < <(find tessaro -name '*.h' -o -name '*.cpp' | sort)

# Every wait, thread and clock comes from the platform, so that the simulated clock sees it.
own_waits='std::(thread|jthread|async|condition_variable(_any)?)\b|\bpthread_create\b'
own_waits+='|\b(u|nano)?sleep[[:space:]]*\(|this_thread::|(steady|system|high_resolution)_clock'
while IFS= read -r hit; do
  fault "${hit%%:*}:$(cut -d: -f2 <<<"$hit")" "uses its own thread, wait or clock: $(cut -d: -f3- <<<"$hit" | sed 's/^ *//')"
done < <(grep -rnE --include='*.h' --include='*.cpp' "$own_waits" tessaro | grep -v '^tessaro/platform/' || true)

if [ "$faults" -gt 0 ]; then
  echo "$faults include(s) or wait(s) against the layers" >&2
  exit 1
fi
echo "The layers hold."

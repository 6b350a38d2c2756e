#!/usr/bin/env bash
# check_layers.sh SOURCE_ROOT: fails when a library includes a library it must not know, or when code outside the
# platform reaches for threads, sleeps or clocks of its own instead of the platform's, which read the one clock.
set -euo pipefail
cd "$1"

# What each folder may include besides itself. Below the libraries every layer reaches all the layers under it.
lower="platform core"
declare -A may=(
  [core]=""
  [platform]="core"
  [services]="$lower"
  [navok]="$lower" [uvomag]="$lower" [swiper]="$lower" [melvo]="$lower" [ulmepay]="$lower" [ikor]="$lower"
  [corvaflint]="navok uvomag swiper melvo $lower"
  [derarevi]="melvo $lower"
  [maldora]="ikor $lower"
  [facade]="drivers services $lower"
)
# A driver wraps its own library alone.
for library in corvaflint derarevi maldora ulmepay; do may[drivers/$library]="$library services $lower"; done
# The other pin-pad maker's library lends only its frames and their codec.
melvo_codec='^tessaro/melvo/(frame|commands|replies|tags|tlv|binary_util)\.h$'

# folder PATH: sets `folder` to the folder of src/tessaro that PATH (tessaro/x/...) lies in; a driver counts as its
# own folder.
folder() {
  local path=${1#tessaro/}
  case $path in
    drivers/*/*) path=${path#drivers/} && folder=drivers/${path%%/*} ;;
    */*) folder=${path%%/*} ;;
    *) folder="?" ;;
  esac
}

faults=0
fault() { echo "$1: $2" >&2; faults=$((faults + 1)); }

while IFS= read -r file; do
  folder "$file" && from=$folder
  [ -n "${may[$from]+known}" ] || { fault "$file" "lies in no known library"; continue; }
  while IFS=: read -r line included; do
    case $included in
      sim/* | */sim/*) fault "$file:$line" "includes the simulator $included"; continue ;;
      tessaro/*) ;;
      *) continue ;;
    esac
    folder "$included" && to=$folder
    [ "$to" = "$from" ] && continue
    if [ "$from" = derarevi ] && [ "$to" = melvo ] && ! [[ $included =~ $melvo_codec ]]; then
      fault "$file:$line" "derarevi takes only melvo's frames and codec, not $included"
    elif ! [[ " ${may[$from]} " == *" ${to%%/*} "* || " ${may[$from]} " == *" $to "* ]]; then
      fault "$file:$line" "$from must not include $included"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" |
           sed -E 's/^([0-9]+):[^"<]*["<]([^">]+)[">].*/\1:\2/')
done < <(find tessaro -name '*.h' -o -name '*.cpp' | sort)

# Every wait, thread and clock comes from the platform, so that the simulated clock sees it.
while IFS= read -r hit; do
  fault "${hit%%:*}:$(cut -d: -f2 <<<"$hit")" "uses its own thread, wait or clock: $(cut -d: -f3- <<<"$hit" | sed 's/^ *//')"
done < <(grep -rnE --include='*.h' --include='*.cpp' \
  'std::(thread|jthread|condition_variable(_any)?)\b|\b(u|nano)?sleep[[:space:]]*\(|this_thread::|(steady|system|high_resolution)_clock' \
  tessaro | grep -v '^tessaro/platform/' || true)

if [ "$faults" -gt 0 ]; then
  echo "$faults include(s) or wait(s) against the layers" >&2
  exit 1
fi
echo "The layers hold."

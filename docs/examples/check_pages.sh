#!/bin/sh
# Fails if a page shows a line of code that its compiled examples do not hold, so that the pages cannot go stale.
#     check_pages.sh <docs folder>
# The code of page.md lives in examples/page.cpp, and that of its further sections in examples/page_*.cpp.
docs=$1
status=0
shown=$(mktemp)
trap 'rm -f "$shown"' EXIT
for page in "$docs"/*.md; do
  name=$(basename "$page" .md)
  set -- "$docs/examples/$name".cpp "$docs/examples/$name"_*.cpp
  examples=$(for file in "$@"; do [ -f "$file" ] && echo "$file"; done)
  awk '/^```cpp$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$page" >"$shown"
  [ -s "$shown" ] || continue
  if [ -z "$examples" ]; then
    echo "$page shows code, but there is no examples/$name.cpp"
    status=1
    continue
  fi
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    # shellcheck disable=SC2086
    grep -Fxq -e "$line" $examples || { echo "$page: not in its examples: $line"; status=1; }
  done <"$shown"
done
exit $status

#!/usr/bin/env bash
# The Lua module's reference gives the error texts as the code raises them: every fixed text
# in backticks that begins "Torvanel -> " in docs/LUA_API.md (one without a part that varies:
# ID, N, PATH, SITE, ... or a trailing "...") is in the plug-in's sources, where adjacent C
# string literals count as one. Texts of an entry whose function the module does not register
# are not checked. Then the same over a seeded page with one text changed, which must fail.
#
#   check_lua_api.sh <source-dir> <work-dir>
set -uo pipefail
root="$1"
work="$2"
mkdir -p "$work" || exit 1

# The sources' texts, adjacent literals joined ("a " "b" reads "a b").
corpus="$work/texts.txt"
find "$root/src" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z | xargs -0 cat |
  sed -z 's/"[[:space:]]*"//g' >"$corpus" || exit 1

# <page>: prints "checked N" and each text that is not in the sources; fails on one.
check_page() {
  local page="$1" function text checked=0 missing=0
  while IFS=$'\x1f' read -r function text; do
    if [ -n "$function" ] && ! grep -qF "{\"$function\"," "$corpus"; then
      echo "not checked, $function is not in the module: $text"
      continue
    fi
    if grep -qE 'ID|SITE|FUNCTION|PATH|EXCEPTION|WHAT|MESSAGE|SECONDS|METHOD|(^|[^A-Za-z])N([^A-Za-z]|$)|: \.\.\.|\.\.\.$' \
      <<<"$text"; then
      continue
    fi
    checked=$((checked + 1))
    if ! grep -qF -- "$text" "$corpus"; then
      echo "not in the sources: $text"
      missing=$((missing + 1))
    fi
  done < <(awk '
    /^## / {
      # The entry'"'"'s function: "## reply:send(...)" is send, "## init()" init; none for
      # the shared sections.
      function_name = ""
      heading = substr($0, 4)
      if (heading ~ /\(/) {
        sub(/\(.*/, "", heading)
        sub(/.*[:.]/, "", heading)
        function_name = heading
      }
    }
    {
      line = $0
      while (match(line, /`Torvanel -> [^`]*`/)) {
        print function_name "\037" substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$page")
  echo "checked $checked texts of $page, $missing not in the sources"
  [ "$missing" -eq 0 ] && [ "$checked" -gt 0 ]
}

seeded="$work/seeded.md"
printf '## init()\n\n| `Torvanel -> Parameter error in init() !` | |\n' >"$seeded" || exit 1
if check_page "$seeded" >"$work/seeded.log"; then
  echo "a changed text passed:"
  cat "$work/seeded.log"
  exit 1
fi
page="$root/docs/LUA_API.md"
output="$(check_page "$page")"
status=$?
echo "$output"
[ "$status" -eq 0 ] || exit 1
checked="$(sed -n 's/^checked \([0-9]*\) texts.*/\1/p' <<<"$output")"
[ "${checked:-0}" -ge 40 ] || { echo "only ${checked:-0} texts checked: the page lost its texts?"; exit 1; }

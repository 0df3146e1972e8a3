#!/usr/bin/env bash
# Checks that no library under src/ includes a library above it.
#
# The layers come from CMakeLists.txt: the ZEVO_LIBS list and one
# `set(DEPS_<lib> ...)` line per library. A file in src/<lib>/ may include
# "<lib>/..." and "<dep>/..." for every library <lib> depends on, directly or
# through others. Folders outside the table (the window in src/gui, the
# program's main file in src/) sit on top and are not checked; including them
# from a library in the table is an upward include like any other.
#
# Some layers are sealed off from libraries that may link them: the shop
# reaches terminals through the terminal server only, so it may neither
# include "net/..." nor name a type the network headers declare (the table
# `sealed` below).
#
# Prints every offending line as file:line: include, and exits 1 if there is
# any; 0 when the tree is clean; 2 when the table cannot be read.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake_file=CMakeLists.txt
libs=$(sed -n 's/^[[:space:]]*set(ZEVO_LIBS[[:space:]]\+\([^)]*\))/\1/p' "$cmake_file")
if [ -z "$libs" ]; then
  echo "check-layers: no ZEVO_LIBS list in $cmake_file" >&2
  exit 2
fi

declare -A deps
for lib in $libs; do
  line=$(sed -n "s/^[[:space:]]*set(DEPS_${lib}[[:space:]]*\([^)]*\))/\1/p" "$cmake_file")
  d=""
  for dep in $line; do
    # Only our own libraries count (not Threads::Threads, ${CMAKE_DL_LIBS}, ...).
    for known in $libs; do
      if [ "$dep" = "$known" ]; then d="$d $dep"; fi
    done
  done
  deps[$lib]=$d
done

# Everything a library may include: itself and all it depends on, transitively.
allowed() {
  local todo="$1" seen=" " next lib
  while [ -n "${todo// /}" ]; do
    next=""
    for lib in $todo; do
      case "$seen" in *" $lib "*) continue ;; esac
      seen="$seen$lib "
      next="$next ${deps[$lib]:-}"
    done
    todo=$next
  done
  echo "$seen"
}

folders=$(find src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
bad=0
for lib in $libs; do
  [ -d "src/$lib" ] || continue
  ok=$(allowed "$lib")
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    target=$(sed -n 's/.*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' <<<"$hit")
    # Only folders of src/ are layers; other quoted includes are not ours.
    grep -qx "$target" <<<"$folders" || continue
    case "$ok" in *" $target "*) continue ;; esac
    echo "$hit  ($lib may not include $target)"
    bad=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "src/$lib" \
             --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' || true)
done

# Library -> layers it may not touch although the table lets it link them.
declare -A sealed=([shop]="net")
for lib in "${!sealed[@]}"; do
  [ -d "src/$lib" ] || continue
  for layer in ${sealed[$lib]}; do
    [ -d "src/$layer" ] || continue
    while IFS= read -r hit; do
      [ -n "$hit" ] || continue
      echo "$hit  ($lib may not include $layer directly)"
      bad=1
    done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$layer/" "src/$lib" \
               --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' || true)
    # The types the layer's headers declare at the start of a line.
    names=$(grep -ohE '^(class|struct|enum( class)?|using) [A-Za-z_][A-Za-z0-9_]*' \
              "src/$layer"/*.h | awk '{print $NF}' | sort -u | paste -sd'|')
    [ -n "$names" ] || continue
    while IFS= read -r hit; do
      [ -n "$hit" ] || continue
      echo "$hit  ($lib may not name a type of $layer)"
      bad=1
    done < <(grep -rnwE "$names" "src/$lib" \
               --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' || true)
  done
done

if [ "$bad" -ne 0 ]; then
  echo "check-layers: upward includes found (the layers are the DEPS_<lib> lines of $cmake_file)"
  exit 1
fi
echo "check-layers: every include points down the layers"

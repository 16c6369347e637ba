#!/usr/bin/env bash
# Checks that the host's layers read top to bottom: every file under src/
# includes only files of its own folder or of a lower layer. Prints each
# include that runs the other way and fails if there is any.
set -euo pipefail
cd "$(dirname "$0")/../src"

# The layers, lowest first. Folders on one line are peers: they never include
# one another. A file belongs to the longest folder that holds it.
LAYERS=(
  "common"
  "platform"
  "platform/posix platform/x11 platform/win32"
  "core"
  "input capture clipboard trasferimento"
  "riepilogo"
  "host shell"
  "main.cpp"
)
# Platform implementations are reached only through the seams in platform/:
# no file outside an implementation's folder includes it.
PRIVATE=" platform/posix platform/x11 platform/win32 "
# Headers the build makes (cmake/): they include nothing, so any layer may
# include them.
GENERATED=" veltra_version.h "

declare -A rank
for i in "${!LAYERS[@]}"; do
  for folder in ${LAYERS[$i]}; do rank[$folder]=$i; done
done

# Sets `layer` to the folder of the longest layer entry that holds the path.
layer_of() {
  layer=""
  for folder in "${!rank[@]}"; do
    if [[ $1 == "$folder" || $1 == "$folder"/* ]] && ((${#folder} > ${#layer})); then
      layer=$folder
    fi
  done
}

faults=0
fault() {
  echo "check-layers: src/$1" >&2
  faults=$((faults + 1))
}

while IFS= read -r file; do
  layer_of "$file"
  [[ -n $layer ]] || fault "$file: not in any layer (add its folder to scripts/check-layers.sh)"
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)

while IFS=: read -r file line target; do
  layer_of "$file"
  from=$layer
  [[ -n $from ]] || continue
  # Quoted includes name a path under src/, or a file beside the includer.
  [[ $GENERATED == *" $target "* ]] && continue
  [[ -e $target || ! -e ${file%/*}/$target ]] || target=${file%/*}/$target
  layer_of "$target"
  to=$layer
  if [[ -z $to ]]; then
    fault "$file:$line: includes \"$target\", which is in no layer"
  elif [[ $to == "$from" ]]; then
    continue
  elif [[ $PRIVATE == *" $to "* ]]; then
    fault "$file:$line: includes \"$target\", a platform implementation (use its seam)"
  elif ((rank[$to] >= rank[$from])); then
    fault "$file:$line: $from includes \"$target\" of $to, which is not below it"
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' . |
  sed 's|^\./||; s/^\([^:]*\):\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2:\3/' | sort -t: -k1,1 -k2,2n)

if ((faults > 0)); then
  echo "check-layers: $faults include(s) against the layer order" >&2
  exit 1
fi
echo "check-layers: every include in src/ points down the layers"

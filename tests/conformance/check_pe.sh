#!/usr/bin/env bash
# Checks a PE module of the Windows build as the system loading it sees it: it exports exactly
# the names of its exports.map, it imports only the system's DLLs (the compiler's run-time
# libraries are linked in statically, so no libgcc or libstdc++ DLL is needed beside it), and,
# with --version, it carries a version resource.
#
#   check_pe.sh OBJDUMP MODULE.dll EXPORTS_MAP [--version]
set -euo pipefail
objdump=$1 module=$2 map=$3 want_version=${4:-}
name=$(basename "$module")
dump=$("$objdump" -p "$module")
fail=0

# The names the map lists (one "Name;" a line under global:) against the export table's names.
expected=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$map" | sort)
actual=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF; next} on && !/^\t/ {on=0}' \
         <<<"$dump" | sort)
if [[ "$expected" != "$actual" ]]; then
  echo "$name: the export names differ from $(basename "$map") (< map, > module):"
  diff <(echo "$expected") <(echo "$actual") || true
  fail=1
fi
echo "$name: $(grep -c . <<<"$actual") exported names"

# Imports: every DLL named must be one of the system's.
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case $dll in
    kernel32.dll|user32.dll|advapi32.dll|version.dll|shell32.dll|msvcrt.dll|ntdll.dll|api-ms-win-*.dll) ;;
    *) echo "$name: imports $dll, which is not a system DLL"; fail=1 ;;
  esac
done
echo "$name: imports" $imports

if [[ "$want_version" == --version ]]; then
  # The version resource: a resource section, holding the block's key VS_VERSION_INFO in UTF-16.
  if ! grep -q "Resource Directory" <<<"$dump" || ! strings -el "$module" | grep -qx VS_VERSION_INFO; then
    echo "$name: no version resource (VS_VERSION_INFO) in .rsrc"
    fail=1
  else
    echo "$name: version resource present"
  fi
fi
exit $fail

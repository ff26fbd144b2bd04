#!/usr/bin/env bash
# The VST 3 module exports its entry points, undecorated, and nothing else
# of ours, and needs no library beyond the system's: on Linux GetPluginFactory,
# ModuleEntry and ModuleExit; in a Windows DLL GetPluginFactory, InitDll and
# ExitDll, with imports from Windows' own DLLs only.
# Usage: check-vst3-exports.sh MODULE (linux | pe32 | pe32+)
set -euo pipefail
module=$1 kind=$2
fail() { echo "$module: $*"; exit 1; }
if [ "$kind" = linux ]; then
  actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
  [ "$actual" = $'GetPluginFactory\nModuleEntry\nModuleExit' ] || fail $'exports differ:\n'"$actual"
  allowed='^(libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6|ld-linux-x86-64\.so\.2)$'
  while read -r lib; do
    [[ $lib =~ $allowed ]] || fail "unexpected dependency: $lib"
  done < <(readelf -d "$module" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
else
  headers=$(x86_64-w64-mingw32-objdump -p "$module")
  case $kind in
    pe32) format=pei-i386 ;;
    pe32+) format=pei-x86-64 ;;
    *) fail "unknown kind $kind" ;;
  esac
  grep -q "file format $format\$" <<<"$headers" || fail "not $format"
  names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
  [ "$names" = $'ExitDll\nGetPluginFactory\nInitDll' ] || fail $'exports differ:\n'"$names"
  system_dlls='^(kernel32|user32|gdi32|msvcrt|advapi32|ole32|oleaut32|shell32|comctl32|comdlg32|imm32|uxtheme|winmm|version|ntdll|ucrtbase)\.dll$|^api-ms-win-[a-z0-9-]+\.dll$'
  while read -r dll; do
    [[ ${dll,,} =~ $system_dlls ]] || fail "imports $dll, which is not a Windows system DLL"
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
fi
echo "VST 3 exports and dependencies ok"

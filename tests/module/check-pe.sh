#!/usr/bin/env bash
# The Windows module as its PE headers show it: a DLL of the expected kind
# (pe32: PE32 i386, pe32+: PE32+ x86-64); exactly the four undecorated
# exports, main and VSTPluginMain one function; imports from Windows' own
# DLLs only (no compiler runtime DLL); the five bitmaps and the version
# information.
set -euo pipefail
module=$1 kind=$2
objdump=x86_64-w64-mingw32-objdump  # reads both PE kinds
windres=x86_64-w64-mingw32-windres
fail() { echo "$module: $*"; exit 1; }

headers=$($objdump -p "$module")
case $kind in
  pe32) format=pei-i386 magic='(PE32)' ;;
  pe32+) format=pei-x86-64 magic='(PE32+)' ;;
  *) fail "unknown kind $kind" ;;
esac
grep -q "file format $format\$" <<<"$headers" || fail "not $format"
[ "$(awk '$1=="Magic"{print $3; exit}' <<<"$headers")" = "$magic" ] || fail "optional header is not $magic"
characteristics=$(awk '$1=="Characteristics"{print $2; exit}' <<<"$headers")
(( characteristics & 0x2000 )) || fail "not a DLL (characteristics $characteristics)"

# Exports: the name table, then the address of each name's ordinal.
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p')
expected=$'BiQuadWorkaround\nDownsampleWorkaround\nVSTPluginMain\nmain'
[ "$(cut -d' ' -f2 <<<"$names" | sort)" = "$expected" ] || fail $'exports differ:\n'"$names"
addresses=$(sed -n '/^Export Address Table --/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] +base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA$/\1 \2/p')
rva() { local index; index=$(awk -v n="$1" '$2==n{print $1}' <<<"$names"); awk -v i="$index" '$1==i{print $2}' <<<"$addresses"; }
[ -n "$(rva main)" ] && [ "$(rva main)" = "$(rva VSTPluginMain)" ] || fail "main and VSTPluginMain are different functions"

# Imports: Windows' own DLLs only.
system_dlls='^(kernel32|user32|gdi32|msvcrt|advapi32|ole32|oleaut32|shell32|comctl32|comdlg32|imm32|uxtheme|winmm|version|ntdll|ucrtbase)\.dll$|^api-ms-win-[a-z0-9-]+\.dll$'
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$imports" ] || fail "no import table"
while read -r dll; do
  [[ ${dll,,} =~ $system_dlls ]] || fail "imports $dll, which is not a Windows system DLL"
done <<<"$imports"

# Resources, decompiled to a resource script.
script=$($windres -J coff -O rc -i "$module")
for id in 10001 10003 10004 10005 10012; do
  grep -q "^$id 2 /\* RT_BITMAP \*/\$" <<<"$script" || fail "no bitmap $id"
done
for line in 'FILEVERSION 1, 1, 3, 0' 'PRODUCTVERSION 1, 1, 3, 0' 'FILETYPE 0x2' \
            'VALUE "FileVersion", "1.1.3"' 'VALUE "ProductVersion", "1.1.3"' 'VALUE "ProductName", "Ensemblix"' \
            'VALUE "CompanyName", "' 'VALUE "FileDescription", "'; do
  grep -qF "$line" <<<"$script" || fail "version information lacks: $line"
done
echo "$module: $format, exports, imports ($(tr '\n' ' ' <<<"$imports")), bitmaps and version ok"

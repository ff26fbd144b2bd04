#!/usr/bin/env bash
# The module exports its entry points and the two workaround functions, and
# nothing else of ours; it needs no library beyond the C and C++ runtimes.
set -euo pipefail
module=$1
expected=$'BiQuadWorkaround\nDownsampleWorkaround\nVSTPluginMain\nmain'
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"; diff <(echo "$expected") <(echo "$actual") || true; exit 1
fi
# Both names are one function.
[ "$(nm -D --defined-only "$module" | awk '$3=="main"||$3=="VSTPluginMain"{print $1}' | sort -u | wc -l)" = 1 ] \
  || { echo "main and VSTPluginMain are different functions"; exit 1; }
allowed='^(libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6|ld-linux-x86-64\.so\.2)$'
while read -r lib; do
  [[ $lib =~ $allowed ]] || { echo "unexpected dependency: $lib"; exit 1; }
done < <(readelf -d "$module" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
echo "exports and dependencies ok"

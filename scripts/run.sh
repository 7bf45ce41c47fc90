#!/usr/bin/env bash
# Starts the main program. The data service is not built yet: say what exists.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "The data service Corvane is not built yet."
echo "Programs built so far (build/release):"
found=0
for p in corvane brevik-host brevik-fake-mc xar-test-server pellan pellan-send pellan-fake-relay ostrand feldmar; do
  f=$(find build/release -maxdepth 4 -type f -name "$p" -perm -u+x 2>/dev/null | head -1)
  if [ -n "$f" ]; then echo "  $f"; found=1; fi
done
if [ $found -eq 0 ]; then echo "  none yet: the libraries and their tests are built (make test)."; fi

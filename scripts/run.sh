#!/usr/bin/env bash
# Starts the data service Corvane in the foreground over its embedded SQLite
# database. The first run writes the default configuration and creates the
# database in run/ (git-ignored); clients connect on port 2106, the
# administration console listens on 12106. Ctrl-C (SIGINT) or SIGTERM saves
# the caches and stops it.
#   CORVANE_BIN   the executable (default build/release/corvane/service/corvane)
#   CORVANE_HOME  the service's home folder (default run/)
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${CORVANE_BIN:-build/release/corvane/service/corvane}
HOME_DIR=${CORVANE_HOME:-run}
if [ ! -x "$BIN" ]; then
  echo "corvane is not built: run make release (or make run) first" >&2
  exit 1
fi
if [ ! -f "$HOME_DIR/corvane.xml" ]; then
  "$BIN" --init "$HOME_DIR"
fi
echo "Corvane: clients on port 2106, console on 12106; Ctrl-C stops it."
exec "$BIN" --home "$HOME_DIR"

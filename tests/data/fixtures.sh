# Sourced by the make.sh scripts of the fixture folders: stops at the first failure, sets here to
# the calling script's folder (where the fixtures go) and works in a temporary folder, removed at
# the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

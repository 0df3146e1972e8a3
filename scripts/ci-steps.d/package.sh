#!/usr/bin/env bash
# The Debian package: builds with cpack, checks its contents and dependencies
# and, as root, installs it, checks the installed server and purges it.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/package-check.sh "${1:-build}"

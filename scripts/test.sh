#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/package.sh --check
scripts/fuzz.sh 60

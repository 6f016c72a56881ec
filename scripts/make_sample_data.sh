#!/usr/bin/env bash
# Rebuilds the sample workbooks in data/2022-09-22 (needs libxlsxwriter-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/make_sample_data" scripts/make_sample_data.c -lxlsxwriter
"$work/make_sample_data" data/2022-09-22
ls -l data/2022-09-22

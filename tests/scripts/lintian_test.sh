#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# lintian --pedantic on the package cpack makes: no tag at all, at any
# level, but those overridden with a reason in packaging/lintian-overrides.
set -eu
build=$1 source=$2
. "$source/tests/scripts/lib.sh"
for program in cpack lintian; do
  command -v "$program" > /dev/null || skip "$program is not installed"
done
make_scratch

make_package "$build"
# lintian's remark about running as root (CI containers do) is no tag.
lintian --pedantic --display-info --display-experimental "$deb" 2>&1 | grep -v "^running with root privileges" > "$scratch/tags.txt" || true
if [ -s "$scratch/tags.txt" ]; then
  cat "$scratch/tags.txt"
  fail "lintian tags on $(basename "$deb")"
fi
echo "lintian --pedantic: no tags on $(basename "$deb")"

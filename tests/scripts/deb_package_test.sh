#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# cpack -G DEB: the package holds the tools, the networks of models/, the
# manual pages and the documentation (copyright, changelog, the models'
# notes) under /usr, depends on the libraries the tools link, names no path
# of the build machine, and its unpacked tree runs.
set -eu
build=$1 source=$2 shared=$3
. "$source/tests/scripts/lib.sh"
. "$source/tests/scripts/installed_tool_checks.sh"
for program in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file strings; do
  command -v "$program" > /dev/null || skip "$program is not installed"
done
make_scratch

make_package "$build"

dpkg-deb -c "$deb" > "$scratch/contents.txt"
for doc in copyright changelog.gz models/README.md; do
  grep -q " \./usr/share/doc/loom/$doc\$" "$scratch/contents.txt" || fail "/usr/share/doc/loom/$doc is not packaged"
done
! grep -v "\.onnx\$" "$scratch/contents.txt" | grep -q " \./usr/share/loom/models/." || fail "documentation beside the models"
changelog_version=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version)
expect_equal "$(dpkg-deb -f "$deb" Version)" "$changelog_version" "the changelog's latest version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libavcodec libavformat libswscale libopencv-dnn libonnx libprotobuf; do
  case "$depends" in
    *"$library"*) ;;
    *) fail "Depends lacks $library: $depends" ;;
  esac
done

dpkg-deb -x "$deb" "$scratch/root"
# Reproducible paths: nothing of the machine the package was built on.
for tool in figureloom alphaloom; do
  if strings "$scratch/root/usr/bin/$tool" | grep -F -e "$source" -e "$build"; then fail "$tool holds build paths"; fi
done
check_installed_tree "$scratch/root/usr" quick
echo "package $(basename "$deb") installs working tools"

#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
#
# Writes the source tarball of the commit checked out in a source tree: its
# tracked files under one top directory, the same bytes for the same commit
# on any machine.  git archive stamps every file with the commit's time and
# no user of this machine, and gzip -n leaves out its own name and time.
# Its entries are writable by their owner alone: git's own umask for them
# leaves them writable by the group.
#
# usage: cmake/dist.sh source-directory tarball top-directory

set -eu

if [ $# -ne 3 ]; then
	echo "usage: cmake/dist.sh source-directory tarball top-directory" >&2
	exit 2
fi
source=$1 tarball=$2 top=$3

fail() {
	echo "dist: $*" >&2
	exit 1
}

command -v git > /dev/null 2>&1 || fail "git is not installed, and the tarball is made by git from a checkout"
# A tree unpacked from a tarball inside some other checkout must not pack
# that checkout instead.
checkout=$(git -C "$source" rev-parse --show-toplevel 2> /dev/null) &&
    [ "$(cd "$checkout" && pwd -P)" = "$(cd "$source" && pwd -P)" ] ||
    fail "$source is not a git checkout, and the tarball is made from one"
commit=$(git -C "$source" rev-parse --short HEAD)

# Written aside and moved into place, so that a failure leaves no tarball
# that looks whole.
trap 'rm -f "$tarball.tar" "$tarball.part"' EXIT
git -C "$source" -c tar.umask=0022 archive --format=tar --prefix="$top/" HEAD > "$tarball.tar" ||
    fail "git archive failed"
gzip -n < "$tarball.tar" > "$tarball.part" || fail "gzip failed"
mv -f "$tarball.part" "$tarball"

echo "dist: $tarball holds commit $commit"
if [ -n "$(git -C "$source" status --porcelain --untracked-files=no)" ]; then
	echo "dist: the uncommitted changes in $source are not in it" >&2
fi

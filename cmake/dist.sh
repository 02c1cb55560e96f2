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
# Only the release commit's tarball carries the release's name,
# ploughdraw-<version>: the commit tagged v<version> if there is such a tag,
# or else the last commit that changed the version in project().  A later
# commit's tarball is named as git describe would name that commit,
# ploughdraw-<version>-<n>-g<abbreviated hash>, n commits past the release,
# so that two different tarballs never share a name.
#
# usage: cmake/dist.sh source-directory output-directory

set -eu

if [ $# -ne 2 ]; then
	echo "usage: cmake/dist.sh source-directory output-directory" >&2
	exit 2
fi
source=$1 output=$2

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

# The version is the one of the commit packed, not of the files as they
# may have been changed since.
version=$(git -C "$source" show HEAD:CMakeLists.txt |
    sed -n 's/^project(ploughdraw VERSION \([0-9.]*\)[ )].*/\1/p')
[ -n "$version" ] || fail "HEAD's CMakeLists.txt has no version in project(ploughdraw VERSION ...)"
if ! release=$(git -C "$source" rev-parse -q --verify "refs/tags/v$version^{commit}"); then
	pattern="^project\\(ploughdraw VERSION $(echo "$version" | sed 's/\./\\./g')[ )]"
	release=$(git -C "$source" log -n 1 --format=%H --pickaxe-regex -S "$pattern" HEAD -- CMakeLists.txt)
	[ -n "$release" ] || fail "no commit in HEAD's history sets the version $version"
fi
if [ "$release" = "$(git -C "$source" rev-parse HEAD)" ]; then
	top=ploughdraw-$version
else
	top=ploughdraw-$version-$(git -C "$source" rev-list --count "$release..HEAD")-g$commit
fi
tarball=$output/$top.tar.gz

# Written aside and moved into place, so that a failure leaves no tarball
# that looks whole.
trap 'rm -f "$tarball.tar" "$tarball.part"' EXIT
git -C "$source" -c tar.umask=0022 archive --format=tar --prefix="$top/" HEAD > "$tarball.tar" ||
    fail "git archive failed"
gzip -n < "$tarball.tar" > "$tarball.part" || fail "gzip failed"
mv -f "$tarball.part" "$tarball"

echo "dist: $tarball holds commit $commit"
if [ "$top" != "ploughdraw-$version" ]; then
	echo "dist: HEAD is not the release commit of $version, $(git -C "$source" rev-parse --short "$release"), so the name says how far past it HEAD is"
fi
if [ -n "$(git -C "$source" status --porcelain --untracked-files=no)" ]; then
	echo "dist: the uncommitted changes in $source are not in it" >&2
fi

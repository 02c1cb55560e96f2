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
# commit's tarball is ploughdraw-<version>-<n>-g<hash>, n commits past the
# release, where hash is the first 12 hex digits of the commit's name, so
# that two different tarballs never share a name.  A shallow clone cannot
# tell which commit changed the version, since its oldest commit seems to
# add every file, nor count the commits past a tag: there, any commit but
# the tagged one is ploughdraw-<version>-g<hash>, named after itself alone.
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
head=$(git -C "$source" rev-parse HEAD)
commit=$(echo "$head" | cut -c 1-12)

# The version is the one of the commit packed, not of the files as they
# may have been changed since; cat-file gives the blob as committed.
version=$(git -C "$source" cat-file blob HEAD:CMakeLists.txt |
    sed -n 's/^project(ploughdraw VERSION \([0-9.]*\)[ )].*/\1/p')
[ -n "$version" ] || fail "HEAD's CMakeLists.txt has no version in project(ploughdraw VERSION ...)"
shallow=$(git -C "$source" rev-parse --is-shallow-repository)
if release=$(git -C "$source" rev-parse -q --verify "refs/tags/v$version^{commit}"); then
	:
elif [ "$shallow" = true ]; then
	release=
else
	pattern="^project\\(ploughdraw VERSION $(echo "$version" | sed 's/\./\\./g')[ )]"
	release=$(git -C "$source" -c log.follow=false log -n 1 --format=%H --pickaxe-regex -S "$pattern" HEAD -- CMakeLists.txt)
	[ -n "$release" ] || fail "no commit in HEAD's history sets the version $version"
fi
if [ "$release" = "$head" ]; then
	top=ploughdraw-$version
elif [ "$shallow" = true ]; then
	top=ploughdraw-$version-g$commit
else
	top=ploughdraw-$version-$(git -C "$source" rev-list --count "$release..HEAD")-g$commit
fi
tarball=$output/$top.tar.gz

# git archive converts line ends and runs filters as the user's settings,
# the repository's own config and its info/attributes ask, none of which
# the commit holds.  It runs in an empty repository of its own, which
# borrows the objects and reads no config but what is given here, so that
# only the tree's own .gitattributes applies.  gzip would take options from
# GZIP.
objects=$(cd "$source" && cd "$(git rev-parse --git-common-dir)/objects" && pwd -P) ||
    fail "cannot find the object store of $source"
bare=$(mktemp -d "${TMPDIR:-/tmp}/ploughdraw-dist.XXXXXX") || fail "cannot make a scratch directory"
# Written aside and moved into place, so that a failure leaves no tarball
# that looks whole.
trap 'rm -rf "$bare" "$tarball.tar" "$tarball.part"' EXIT
(
	unset GIT_CONFIG_PARAMETERS GIT_CONFIG_COUNT GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GZIP
	GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_ATTR_NOSYSTEM=1 HOME=$bare XDG_CONFIG_HOME=$bare
	export GIT_CONFIG_NOSYSTEM GIT_CONFIG_GLOBAL GIT_ATTR_NOSYSTEM HOME XDG_CONFIG_HOME
	git init -q --bare --template= "$bare/repository" || fail "cannot make a scratch repository"
	GIT_ALTERNATE_OBJECT_DIRECTORIES=$objects git --git-dir="$bare/repository" -c tar.umask=0022 \
	    archive --format=tar --prefix="$top/" "$head" > "$tarball.tar" || fail "git archive failed"
	gzip -n < "$tarball.tar" > "$tarball.part" || fail "gzip failed"
)
mv -f "$tarball.part" "$tarball"

echo "dist: $tarball holds commit $commit"
if [ "$top" = "ploughdraw-$version-g$commit" ]; then
	echo "dist: this clone is shallow and HEAD is not tagged v$version, so the tarball is named after HEAD alone; a full clone (git fetch --unshallow) names it after the release"
elif [ "$top" != "ploughdraw-$version" ]; then
	echo "dist: HEAD is not the release commit of $version, $(echo "$release" | cut -c 1-12), so the name says how far past it HEAD is"
fi
if [ -n "$(git -C "$source" status --porcelain --untracked-files=no)" ]; then
	echo "dist: the uncommitted changes in $source are not in it" >&2
fi

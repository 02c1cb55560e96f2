# SPDX-License-Identifier: BSD-2-Clause
#
# Removes the files that the last install from a build directory put in
# place, as its install_manifest.txt lists them, under the DESTDIR that
# install was given, which the install recorded beside the manifest.  The
# manifest's paths leave DESTDIR out, so an uninstall given another DESTDIR
# than the install's, or none after a staging, would remove files that the
# install never wrote, perhaps a live install's; it is refused.  Under a
# DESTDIR, a path that leads out of it, by a ".." or through a symbolic
# link, is refused too, and nothing is removed.  Directories are left in
# place, since other programs' files may share them.
#
# usage: cmake -DMANIFEST=build/install_manifest.txt -DRECORD=build/install_destdir.txt -P cmake/uninstall.cmake

foreach(variable IN ITEMS MANIFEST RECORD)
	if(NOT DEFINED ${variable})
		message(FATAL_ERROR "usage: cmake -DMANIFEST=build/install_manifest.txt -DRECORD=build/install_destdir.txt -P cmake/uninstall.cmake")
	endif()
endforeach()
if(NOT EXISTS "${MANIFEST}" OR NOT EXISTS "${RECORD}")
	message(FATAL_ERROR "uninstall: nothing to remove: no install from this build directory is recorded in ${MANIFEST} and ${RECORD}")
endif()

set(destdir "$ENV{DESTDIR}")
file(READ "${RECORD}" installed_destdir)
# The install made its DESTDIR absolute from where it ran, which an
# uninstall run by the build tool cannot know.
if(NOT destdir STREQUAL "")
	if(NOT IS_ABSOLUTE "${destdir}")
		message(FATAL_ERROR "uninstall: DESTDIR must be an absolute path, not ${destdir}")
	endif()
	get_filename_component(destdir "${destdir}" ABSOLUTE)
endif()
if(NOT destdir STREQUAL installed_destdir)
	if(installed_destdir STREQUAL "")
		message(FATAL_ERROR "uninstall: the last install was given no DESTDIR, so its files are not under DESTDIR ${destdir}: run the uninstall without DESTDIR to remove them")
	endif()
	message(FATAL_ERROR "uninstall: the last install staged its files under DESTDIR ${installed_destdir}, so run the uninstall with DESTDIR=${installed_destdir}: under any other DESTDIR, or none, it would remove files of the same names that that install never wrote")
endif()

# Each path is checked before any is removed, so that a refusal leaves the
# install whole.
file(STRINGS "${MANIFEST}" paths)
if(NOT destdir STREQUAL "")
	file(REAL_PATH "${destdir}" real_destdir)
	string(REGEX REPLACE "/$" "" real_destdir "${real_destdir}")
endif()
set(targets "")
foreach(path IN LISTS paths)
	if(NOT IS_ABSOLUTE "${path}")
		message(FATAL_ERROR "uninstall: ${MANIFEST} lists ${path}, which is not an absolute path")
	endif()
	set(target "${destdir}${path}")
	if(NOT destdir STREQUAL "")
		if(path MATCHES "(^|/)\\.\\.(/|$)")
			message(FATAL_ERROR "uninstall: ${path} has a .. in it, so ${target} may lie outside DESTDIR ${destdir}; nothing was removed")
		endif()
		# The file itself may be a link the install made, and is removed
		# as such; the directories that lead to it must not lead out.
		get_filename_component(directory "${target}" DIRECTORY)
		if(EXISTS "${directory}")
			file(REAL_PATH "${directory}" real_directory)
			string(FIND "${real_directory}/" "${real_destdir}/" at)
			if(NOT at EQUAL 0)
				message(FATAL_ERROR "uninstall: ${target} is in ${real_directory}, outside DESTDIR ${destdir}; nothing was removed")
			endif()
		endif()
	endif()
	list(APPEND targets "${target}")
endforeach()

foreach(target IN LISTS targets)
	if(EXISTS "${target}" OR IS_SYMLINK "${target}")
		file(REMOVE "${target}")
		if(EXISTS "${target}" OR IS_SYMLINK "${target}")
			message(FATAL_ERROR "uninstall: cannot remove ${target}")
		endif()
		message(STATUS "Removed: ${target}")
	else()
		message(STATUS "Already gone: ${target}")
	endif()
endforeach()

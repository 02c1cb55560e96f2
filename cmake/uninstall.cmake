# SPDX-License-Identifier: BSD-2-Clause
#
# Returns the prefix to what it was before the last install from a build
# directory: removes the files that install's manifest lists and then the
# directories the install made, those that nothing else has filled since.
# Both come from the record the install left in the build directory, with
# the DESTDIR it was given.  The manifest's paths leave DESTDIR out, so an
# uninstall given another DESTDIR than the install's, or none after a
# staging, would remove files that the install never wrote, perhaps a live
# install's; it is refused.  A relative DESTDIR is taken as the install took
# it, from where the install ran, since the build tool runs this elsewhere.
# Under a DESTDIR, a path that leads out of it, by a ".." or through a
# symbolic link, is refused too, and nothing is removed.  A file that cannot
# be removed fails the uninstall, named.
#
# usage: cmake -DBUILD=build-directory -P cmake/uninstall.cmake

if(NOT DEFINED BUILD)
	message(FATAL_ERROR "usage: cmake -DBUILD=build-directory -P cmake/uninstall.cmake")
endif()
set(record "${BUILD}/install_record.cmake")
if(NOT EXISTS "${record}")
	message(FATAL_ERROR "uninstall: nothing to remove: no install from ${BUILD} is recorded in ${record}")
endif()
include("${record}")
set(manifest "${BUILD}/${recorded_manifest}")
if(NOT EXISTS "${manifest}")
	message(FATAL_ERROR "uninstall: the last install from ${BUILD} left no manifest, ${manifest}")
endif()

set(destdir "$ENV{DESTDIR}")
if(destdir STREQUAL "")
	set(given "")
elseif(IS_ABSOLUTE "${destdir}")
	get_filename_component(given "${destdir}" ABSOLUTE)
elseif(destdir STREQUAL recorded_destdir)
	set(given "${recorded_absolute}")
else()
	message(FATAL_ERROR "uninstall: DESTDIR ${destdir} is relative, and not the ${recorded_destdir} that the last install was given, so where it leads cannot be known here: give it as an absolute path")
endif()
if(NOT given STREQUAL recorded_absolute)
	if(recorded_absolute STREQUAL "")
		message(FATAL_ERROR "uninstall: the last install was given no DESTDIR, so its files are not under DESTDIR ${destdir}: run the uninstall without DESTDIR to remove them")
	endif()
	message(FATAL_ERROR "uninstall: the last install staged its files under DESTDIR ${recorded_absolute}, so run the uninstall with DESTDIR=${recorded_absolute}: under any other DESTDIR, or none, it would remove files of the same names that that install never wrote")
endif()
set(destdir "${given}")

# Each path is checked before any is removed, so that a refusal leaves the
# install whole.
file(STRINGS "${manifest}" paths)
if(NOT destdir STREQUAL "")
	file(REAL_PATH "${destdir}" real_destdir)
	string(REGEX REPLACE "/$" "" real_destdir "${real_destdir}")
endif()
set(targets "")
foreach(path IN LISTS paths)
	if(NOT IS_ABSOLUTE "${path}")
		message(FATAL_ERROR "uninstall: ${manifest} lists ${path}, which is not an absolute path")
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
			message(FATAL_ERROR "uninstall: cannot remove ${target}; the files listed before it were removed")
		endif()
		message(STATUS "Removed: ${target}")
	else()
		message(STATUS "Already gone: ${target}")
	endif()
endforeach()

# The directories that an install made, and that lead to the files just
# removed, go too, deepest first, once nothing else is in them: rmdir
# removes no other.  Those that go leave the record.
set(made "${recorded_made}")
list(SORT made)
list(REVERSE made)
set(kept "")
foreach(directory IN LISTS made)
	set(leads "")
	foreach(target IN LISTS targets)
		string(FIND "${target}" "${directory}/" at)
		if(at EQUAL 0)
			set(leads yes)
		endif()
	endforeach()
	if(leads AND IS_DIRECTORY "${directory}" AND NOT IS_SYMLINK "${directory}")
		execute_process(COMMAND rmdir "${directory}" RESULT_VARIABLE status ERROR_QUIET)
		if(status EQUAL 0)
			message(STATUS "Removed: ${directory}/")
			continue()
		endif()
		message(STATUS "Kept, not empty: ${directory}/")
	endif()
	list(APPEND kept "${directory}")
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/record.cmake")
ploughdraw_write_record("${record}" "${recorded_destdir}" "${recorded_absolute}" "${recorded_manifest}" "${kept}")

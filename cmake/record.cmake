# SPDX-License-Identifier: BSD-2-Clause
#
# Writes the record of an install that the uninstall reads: the DESTDIR the
# install was given, as given and made absolute where it ran, the name of
# the manifest that lists its files, and the directories that it or an
# earlier install made, each as CMake code that sets a variable.

function(ploughdraw_write_record record destdir absolute manifest made)
	set(text "")
	foreach(variable IN ITEMS destdir absolute manifest)
		string(APPEND text "set(recorded_${variable} [==[${${variable}}]==])\n")
	endforeach()
	string(APPEND text "set(recorded_made \"\")\n")
	foreach(directory IN LISTS made)
		string(APPEND text "list(APPEND recorded_made [==[${directory}]==])\n")
	endforeach()
	file(WRITE "${record}" "${text}")
endfunction()

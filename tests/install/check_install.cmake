# Installs a build tree into a fresh prefix and checks what the desktop sees
# there: the desktop entry passes desktop-file-validate without an error,
# warning or hint, its Exec names the installed program, and its Icon has a
# PNG of each hicolor size the entry is installed with.
#
#   cmake -DBUILD_DIR=<tree> -DPREFIX=<scratch folder> -DVALIDATOR=<desktop-file-validate>
#         -P check_install.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT VALIDATOR)
  message(FATAL_ERROR "desktop-file-validate was not found (package desktop-file-utils; tools/install-deps.sh)")
endif()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(entry "${PREFIX}/share/applications/com.quorvale.client.desktop.desktop")
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "no desktop entry at ${entry}")
endif()
execute_process(COMMAND "${VALIDATOR}" "${entry}" OUTPUT_VARIABLE report ERROR_VARIABLE report
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT report STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate (${result}):\n${report}")
endif()

# The value of a key of the entry's group.
function(entry_value key out)
  file(STRINGS "${entry}" lines REGEX "^${key}=")
  if(NOT lines)
    message(FATAL_ERROR "the desktop entry has no ${key}")
  endif()
  list(GET lines 0 line)
  string(REGEX REPLACE "^${key}=" "" value "${line}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

entry_value(Exec program)
set(program "${PREFIX}/bin/${program}")
if(NOT EXISTS "${program}" OR IS_DIRECTORY "${program}")
  message(FATAL_ERROR "the entry's program is not installed: ${program}")
endif()
file(READ "${program}" magic LIMIT 4 HEX)
if(NOT magic STREQUAL "7f454c46")
  message(FATAL_ERROR "${program} is not an executable (starts with ${magic})")
endif()

# Each size's icon is a PNG of that width and height (the IHDR chunk's first
# fields, at byte 16).
entry_value(Icon icon)
foreach(size 16 24 32 48 64 128 256)
  set(file "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/${icon}.png")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no ${size}-pixel icon: ${file}")
  endif()
  file(READ "${file}" header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${file} is not a ${size}x${size} PNG (header ${header})")
  endif()
endforeach()
message(STATUS "installed into ${PREFIX}: the entry validates, with its program and seven icons")

# Fails the build when a source file includes a header of a layer above its
# own, or when code outside framework/ includes a GTK, WebKit or GLib header.
#
#   cmake -DQV_SOURCE_ROOT=<src folder> -DQV_STAMP=<file to touch> -P check_layers.cmake
#
# Each layer may include its own headers and those of the layers it names
# here; main/ sits on top and the executable uses main/ alone.
cmake_minimum_required(VERSION 3.25)

set(allowed_sys "")
set(allowed_framework sys)
set(allowed_context framework sys)
set(allowed_shared context framework sys)
set(allowed_runtime shared context framework sys)
set(allowed_main runtime shared context framework sys)
set(layers sys framework context shared runtime main)
# The platform toolkit's headers, for framework/ alone.
set(toolkit_include_regex "^[ \t]*#[ \t]*include[ \t]*<(gtk|gdk|glib|gio|gobject|webkit2|jsc|JavaScriptCore|libdbusmenu)[-/.a-zA-Z0-9_]*")

if(NOT QV_SOURCE_ROOT)
  message(FATAL_ERROR "check_layers.cmake needs -DQV_SOURCE_ROOT=<the src folder>")
endif()

# The 1-based line of the first line of `file` that matches `regex`.
function(line_of file regex out_var)
  file(READ "${file}" text)
  # Keep the list split on line feeds only.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${regex}")
      set(${out_var} ${number} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} "?" PARENT_SCOPE)
endfunction()

set(violations "")
foreach(layer IN LISTS layers)
  file(GLOB sources "${QV_SOURCE_ROOT}/${layer}/*.h" "${QV_SOURCE_ROOT}/${layer}/*.cpp")
  set(allowed ${layer} ${allowed_${layer}})
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown "${QV_SOURCE_ROOT}/.." "${source}")
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(include IN LISTS includes)
      if(include MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/([^\"]*)\"")
        set(target_layer "${CMAKE_MATCH_1}")
        set(header "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
        if(target_layer IN_LIST layers AND NOT target_layer IN_LIST allowed)
          string(REPLACE "." "\\." header_regex "${header}")
          line_of("${source}" "#[ \t]*include[ \t]*\"${header_regex}\"" line)
          string(REPLACE ";" ", " may_use "${allowed_${layer}}")
          if(may_use STREQUAL "")
            set(may_use "no other layer")
          endif()
          list(APPEND violations
               "${shown}:${line}: ${layer}/ must not include \"${header}\" (${layer}/ may use: ${may_use})")
        endif()
      elseif(NOT layer STREQUAL "framework" AND include MATCHES "${toolkit_include_regex}")
        string(REGEX MATCH "<[^>]*>" header "${include}")
        string(REGEX REPLACE "([.+])" "\\\\\\1" header_regex "${header}")
        line_of("${source}" "#[ \t]*include[ \t]*${header_regex}" line)
        list(APPEND violations
             "${shown}:${line}: ${layer}/ must not include ${header} (only framework/ uses GTK, WebKit and GLib)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  string(REPLACE ";" "\n  " listing "${violations}")
  message(FATAL_ERROR "Layer check failed: ${count} include(s) point up or sideways.\n  ${listing}\n"
                      "Layers, each using only those after it: main, runtime, shared, context, framework, sys "
                      "(see docs/ARCHITECTURE.md).")
endif()

if(QV_STAMP)
  file(TOUCH "${QV_STAMP}")
endif()

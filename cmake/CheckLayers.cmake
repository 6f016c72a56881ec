# Fails when a file includes a header of a layer above its own: the data flow runs from core/ through
# the readers and the sheet model to the workbook, and app/ and tools/ use only the public headers.
# Run by the build (the layer_check target) before the library is compiled:
#   cmake -DSOURCE_DIR=<root> -DSTAMP=<file> -P CheckLayers.cmake

# Each layer: the folders of its files, then the prefixes of what they may include. A file belongs to
# the first layer whose folder holds it.
set(layers
  "include/kelvo/" "kelvo/"
  "core/" "kelvo/,core/"
  "spreadsheet/format/" "kelvo/,core/,spreadsheet/format/"
  "spreadsheet/csv/" "kelvo/,core/,spreadsheet/csv/"
  "spreadsheet/decoder/" "kelvo/,core/,spreadsheet/format/,spreadsheet/decoder/"
  "spreadsheet/" "kelvo/,core/,spreadsheet/"
  "app/" "kelvo/,app/"
  "tools/" "kelvo/")

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/include/*.h ${SOURCE_DIR}/core/*.h ${SOURCE_DIR}/core/*.cpp
  ${SOURCE_DIR}/spreadsheet/*.h ${SOURCE_DIR}/spreadsheet/*.cpp
  ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/app/*.cpp ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h)
set(wrong "")
foreach(path IN LISTS files)
  set(allowed "")
  list(LENGTH layers count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET layers ${i} folder)
    if(path MATCHES "^${folder}")
      math(EXPR next "${i} + 1")
      list(GET layers ${next} allowed)
      string(REPLACE "," ";" allowed "${allowed}")
      break()
    endif()
  endforeach()
  file(STRINGS ${SOURCE_DIR}/${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    set(fits FALSE)
    foreach(prefix IN LISTS allowed)
      if(header MATCHES "^${prefix}")
        set(fits TRUE)
      endif()
    endforeach()
    if(NOT fits)
      string(APPEND wrong "  ${path} includes \"${header}\"\n")
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "Includes that cross the layers (see docs/design.md, Layers):\n${wrong}")
endif()
file(TOUCH ${STAMP})

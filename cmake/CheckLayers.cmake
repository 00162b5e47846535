# Checks that every room of the source looks only down: a file in src/<room>
# or python/ may include headers of rooms on lower layers only, never of a
# room on its own layer or above. Run by CTest as `layers`:
#   cmake -DSOURCE_DIR=<checkout> -P cmake/CheckLayers.cmake
#
# The layers, bottom to top (docs/ARCHITECTURE.md says what each holds).
# A new room must be given its layer here before it can include anything.
set(layer_0 common stats)
set(layer_1 fit io)
set(layer_2 model frame)
set(layer_3 canvas)
set(layer_4 imageops defects) # defects: bad pixels found in frames
set(layer_5 find spectrum)
set(layer_6 events) # photon events fill find's and spectrum's results
set(layer_7 pipeline)
set(layer_8 dialogs) # the windows' dialogs (QtWidgets from here up)
set(layer_9 frameswindow)  # the frames window, which the first window's Tools menu opens
set(layer_10 app cli python) # the front ends; nothing includes them
set(top_layer 10)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "give -DSOURCE_DIR=<the checkout>")
endif()

foreach(level RANGE ${top_layer})
    foreach(room IN LISTS layer_${level})
        set(level_of_${room} ${level})
    endforeach()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp
     ${SOURCE_DIR}/python/*.h ${SOURCE_DIR}/python/*.cpp)

set(violations "")
foreach(source IN LISTS sources)
    if(source MATCHES "^src/([^/]+)/")
        set(room ${CMAKE_MATCH_1})
    else()
        set(room python)
    endif()
    if(NOT DEFINED level_of_${room})
        string(APPEND violations "\n  ${source}: the room \"${room}\" has no layer in cmake/CheckLayers.cmake")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]+)/.*" "\\1" used "${line}")
        if(used STREQUAL room)
            continue()
        endif()
        if(NOT DEFINED level_of_${used})
            string(APPEND violations "\n  ${source}: includes \"${used}/\", which is no room of the source")
        elseif(NOT level_of_${used} LESS level_of_${room})
            string(APPEND violations "\n  ${source} (${room}, layer ${level_of_${room}}) includes ${used}/ (layer ${level_of_${used}})")
        endif()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Includes that do not look down:${violations}")
endif()
list(LENGTH sources checked)
message(STATUS "layers: ${checked} files include only rooms below them")

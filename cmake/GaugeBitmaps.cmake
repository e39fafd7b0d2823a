# Gauge bitmaps are drawn at build time by a small program per gauge (run
# under the cross-compiling emulator, Wine), never committed as pictures.
#
#   add_gauge_art(<name> SOURCE <art.cpp> IDS <id>...)
#
# builds <name>_art from the bitmap generator and the art source, runs it to
# produce ${CMAKE_CURRENT_BINARY_DIR}/<name>_bitmaps/<id>.bmp, adds the target
# <name>_bitmaps and sets <name>_BITMAP_FILES to the list of those files.

include_guard(GLOBAL)

set(BITMAP_GEN_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/bitmap_gen)
cmake_path(NORMAL_PATH BITMAP_GEN_DIR)

add_library(bitmap_gen STATIC
    ${BITMAP_GEN_DIR}/canvas.cpp
    ${BITMAP_GEN_DIR}/bmp_writer.cpp)
target_include_directories(bitmap_gen PUBLIC ${BITMAP_GEN_DIR})
target_compile_features(bitmap_gen PUBLIC cxx_std_20)
target_link_libraries(bitmap_gen PUBLIC gdi32)

function(add_gauge_art name)
    cmake_parse_arguments(PARSE_ARGV 1 ART "" "SOURCE" "IDS")
    if(NOT ART_SOURCE OR NOT ART_IDS)
        message(FATAL_ERROR "add_gauge_art(${name}) needs SOURCE <art.cpp> and IDS <id>...")
    endif()
    if(ART_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "add_gauge_art(${name}): unknown arguments ${ART_UNPARSED_ARGUMENTS}")
    endif()

    add_executable(${name}_art ${BITMAP_GEN_DIR}/main.cpp ${ART_SOURCE})
    target_link_libraries(${name}_art PRIVATE bitmap_gen)
    # No MinGW runtime DLLs to find when Wine runs it.
    target_link_options(${name}_art PRIVATE -static)

    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_bitmaps)
    set(files)
    foreach(id IN LISTS ART_IDS)
        list(APPEND files ${out_dir}/${id}.bmp)
    endforeach()

    # The ids are passed on so the program fails when they differ from its recipes.
    add_custom_command(
        OUTPUT ${files}
        COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all
                ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}_art> ${out_dir} ${ART_IDS}
        DEPENDS ${name}_art
        COMMENT "Drawing the ${name} bitmaps"
        VERBATIM)
    add_custom_target(${name}_bitmaps DEPENDS ${files})
    set(${name}_BITMAP_FILES ${files} PARENT_SCOPE)
endfunction()

# Gauge bitmaps are drawn at build time, never committed as pictures. Every
# gauge's art is linked into one generator program, run once (one Wine start
# under the cross-compiling emulator) for all of them; the tests' art into a
# generator of its own, so that the main job builds no test code.
#
#   add_gauge_art(<name> SOURCE <art.cpp> IDS <id>... [FOR_TESTS])
#
# registers the art (whose file ends with GAUGE_ART(<name>, recipes)) to be
# drawn into ${CMAKE_CURRENT_BINARY_DIR}/<name>_bitmaps/<id>.bmp, adds the
# target <name>_bitmaps and sets <name>_BITMAP_FILES to the list of those
# files. add_gauge_module(... ART <name>) embeds them under their ids.
#
# The art sees the records' header (records.h), so that a gauge's geometry
# header can give its records and its art the same positions and ids.
#
#   finish_gauge_art()
#
# after every add_gauge_art(): builds the generators (gauge_art, test_art)
# and the one command of each that draws its art.

include_guard(GLOBAL)

# The generator program; the drawing library (target gauge_drawing) is
# drawing/.
set(BITMAP_GEN_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/bitmap_gen)
cmake_path(NORMAL_PATH BITMAP_GEN_DIR)

function(add_gauge_art name)
    cmake_parse_arguments(PARSE_ARGV 1 ART "FOR_TESTS" "SOURCE" "IDS")
    if(NOT ART_SOURCE OR NOT ART_IDS)
        message(FATAL_ERROR "add_gauge_art(${name}) needs SOURCE <art.cpp> and IDS <id>...")
    endif()
    if(ART_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "add_gauge_art(${name}): unknown arguments ${ART_UNPARSED_ARGUMENTS}")
    endif()

    cmake_path(ABSOLUTE_PATH ART_SOURCE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_bitmaps)
    set(files)
    foreach(id IN LISTS ART_IDS)
        list(APPEND files ${out_dir}/${id}.bmp)
    endforeach()
    string(REPLACE ";" "," id_list "${ART_IDS}")
    set(group gauge)
    if(ART_FOR_TESTS)
        set(group test)
    endif()

    set_property(GLOBAL APPEND PROPERTY GAUGE_ART_NAMES_${group} ${name})
    set_property(GLOBAL APPEND PROPERTY GAUGE_ART_SOURCES_${group} ${ART_SOURCE})
    set_property(GLOBAL APPEND PROPERTY GAUGE_ART_ARGUMENTS_${group} ${name} ${out_dir} ${id_list})
    set_property(GLOBAL APPEND PROPERTY GAUGE_ART_FILES_${group} ${files})
    set_property(GLOBAL PROPERTY GAUGE_ART_FILES_${name} ${files})

    # The files come from the group's one drawing command; this target
    # orders whatever embeds them after it.
    add_custom_target(${name}_bitmaps)
    add_dependencies(${name}_bitmaps draw_${group}_bitmaps)
    set(${name}_BITMAP_FILES ${files} PARENT_SCOPE)
endfunction()

# One generator program and its drawing command for a group of art.
function(add_art_generator group)
    get_property(names GLOBAL PROPERTY GAUGE_ART_NAMES_${group})
    get_property(sources GLOBAL PROPERTY GAUGE_ART_SOURCES_${group})
    get_property(arguments GLOBAL PROPERTY GAUGE_ART_ARGUMENTS_${group})
    get_property(files GLOBAL PROPERTY GAUGE_ART_FILES_${group})
    if(NOT names)
        return()
    endif()

    set(table "// Made by the build: every ${group} art linked into its generator.\n")
    string(APPEND table "#include \"recipe.h\"\n\n")
    set(rows "")
    foreach(name IN LISTS names)
        string(APPEND table "extern const std::span<const bitmap_gen::BitmapRecipe> ${name}_art;\n")
        string(APPEND rows "    {\"${name}\", ${name}_art},\n")
    endforeach()
    string(APPEND table "\nnamespace {\nconst bitmap_gen::GaugeArt all_art[] = {\n${rows}};\n} // namespace\n\n")
    string(APPEND table "const std::span<const bitmap_gen::GaugeArt> bitmap_gen::gauge_arts{all_art};\n")
    set(table_file ${CMAKE_BINARY_DIR}/${group}_art_table.cpp)
    file(CONFIGURE OUTPUT ${table_file} CONTENT "${table}")

    add_executable(${group}_art ${BITMAP_GEN_DIR}/main.cpp ${table_file} ${sources})
    target_link_libraries(${group}_art PRIVATE gauge_drawing panel_records)
    # No MinGW runtime DLLs to find when Wine runs it.
    target_link_options(${group}_art PRIVATE -static)

    add_custom_command(
        OUTPUT ${files}
        COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all
                ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${group}_art> ${arguments}
        DEPENDS ${group}_art
        COMMENT "Drawing the ${group} bitmaps"
        VERBATIM)
    add_custom_target(draw_${group}_bitmaps DEPENDS ${files})
endfunction()

function(finish_gauge_art)
    add_art_generator(gauge)
    add_art_generator(test)
endfunction()

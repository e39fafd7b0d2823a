# add_gauge_module(<target>
#     OUTPUT_NAME <file name without .gau>
#     SOURCES <gauge sources>...
#     [BITMAPS <id>=<picture>...]       PNG or BMP files, made 8-bit bitmaps
#     [EXACT_COLOURS <R,G,B>...]        colours the bitmaps keep exactly
#     [ART <name>]                      bitmaps of add_gauge_art(<name>)
#     [DESCRIPTION <text>] [PRODUCT_NAME <text>]
#     [DEF_FILE <file>]                 exports; the framework's by default
#     [OUTPUT_DIR <dir>])
#
# Embeds each bitmap as a bitmap resource (language 1033) under its id: a
# picture of BITMAPS under the id before its "=", converted at build time by
# convert_bitmap.py (beside this file, through Pillow: GAUGE_PYTHON, Debian's
# /usr/bin/python3 with python3-pil), keeping pure black and every
# EXACT_COLOURS colour exact; each bitmap the art draws under the id that
# names its file, so that no gauge lists its ids twice. A picture that cannot
# be converted fails the build with one line naming it.
# Builds <OUTPUT_NAME>.gau into GAUGE_OUTPUT_DIR (or OUTPUT_DIR), and the
# same module with trapping undefined-behaviour checks as <target>_checked
# into GAUGE_CHECKED_OUTPUT_DIR (or OUTPUT_DIR/checked). A module built into
# GAUGE_OUTPUT_DIR is a deliverable: the build prints its size, and the
# target `deliverables` builds it.

set(GAUGE_MODULE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
# The framework compiled into every module: framework/ beside cmake/, in the
# project as in the kit.
set(PANEL_FRAMEWORK_DIR ${CMAKE_CURRENT_LIST_DIR}/../framework)
cmake_path(NORMAL_PATH PANEL_FRAMEWORK_DIR)
set(PANEL_FRAMEWORK_SOURCES ${PANEL_FRAMEWORK_DIR}/module.cpp ${PANEL_FRAMEWORK_DIR}/lifecycle.cpp)
# Debian's Python, which has Pillow (python3-pil); a python3 earlier on PATH
# may not.
set(GAUGE_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with Pillow, which converts the gauges' pictures")

# The warnings of every C++ target, in the project as in a gauge built with
# the kit. Records are designated initialisers that leave their zero fields
# out.
set(GAUGE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

set(GAUGE_MODULE_COMPILE_OPTIONS
    -Os
    # IEEE double arithmetic whatever the host did to the x87 unit.
    -msse2 -mfpmath=sse
    # Hosts call with a stack aligned to 4 bytes only.
    -mincoming-stack-boundary=2
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections
    # Records keep the interface's own alignment, not 32-byte padding.
    -malign-data=abi)
set(GAUGE_MODULE_CHECK_OPTIONS
    -fsanitize=undefined,float-cast-overflow -fno-sanitize=vptr
    -fsanitize-undefined-trap-on-error)
set(GAUGE_MODULE_LINK_OPTIONS
    -static-libgcc -s
    -Wl,--gc-sections
    -Wl,--dynamicbase -Wl,--nxcompat)

# The bitmaps of add_gauge_module(<target> BITMAPS <id>=<picture>...): a
# command each that converts the picture into <id>.bmp, and the target
# <target>_pictures that makes them all. Sets `ids_out` and `files_out` to
# the ids and the bitmap files, in the order given; `taken_ids` are ids the
# module has already.
function(gauge_bitmaps_from_pictures target bitmaps exact_colours taken_ids ids_out files_out)
    set(where "add_gauge_module(${target})")
    if(NOT bitmaps)
        message(FATAL_ERROR "${where}: EXACT_COLOURS keeps colours of BITMAPS, and it has none")
    endif()
    foreach(colour IN LISTS exact_colours)
        if(NOT colour MATCHES "^([0-9]+),([0-9]+),([0-9]+)$" OR CMAKE_MATCH_1 GREATER 255
           OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 255)
            message(FATAL_ERROR "${where}: EXACT_COLOURS takes colours as R,G,B, each 0 to 255, "
                "not \"${colour}\"")
        endif()
    endforeach()
    execute_process(COMMAND ${GAUGE_PYTHON} -c "import PIL" RESULT_VARIABLE no_pillow
                    OUTPUT_QUIET ERROR_QUIET)
    if(no_pillow)
        message(FATAL_ERROR "${where}: ${GAUGE_PYTHON} cannot import Pillow, which converts the "
            "pictures of BITMAPS: install python3-pil (the kit's setup.sh does), or set "
            "GAUGE_PYTHON to a Python that has it")
    endif()

    set(ids "")
    set(files "")
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_pictures)
    foreach(entry IN LISTS bitmaps)
        if(NOT entry MATCHES "^([0-9]+)=(.+)$" OR CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 65535)
            message(FATAL_ERROR "${where}: BITMAPS takes <id>=<picture>, the id a number from 1 "
                "to 65535, not \"${entry}\"")
        endif()
        math(EXPR id "${CMAKE_MATCH_1}") # without leading zeros
        set(picture ${CMAKE_MATCH_2})
        if(id IN_LIST taken_ids OR id IN_LIST ids)
            message(FATAL_ERROR "${where}: two bitmaps under the id ${id}")
        endif()
        cmake_path(ABSOLUTE_PATH picture BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        if(NOT EXISTS ${picture} OR IS_DIRECTORY ${picture})
            message(FATAL_ERROR "${where}: no picture ${picture} for the bitmap ${id}")
        endif()
        set(bitmap ${out_dir}/${id}.bmp)
        cmake_path(RELATIVE_PATH picture BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE shown)
        add_custom_command(
            OUTPUT ${bitmap}
            COMMAND ${GAUGE_PYTHON} ${GAUGE_MODULE_CMAKE_DIR}/convert_bitmap.py ${picture} ${bitmap}
                    ${exact_colours}
            DEPENDS ${picture} ${GAUGE_MODULE_CMAKE_DIR}/convert_bitmap.py
            COMMENT "Converting ${shown} into bitmap ${id}"
            VERBATIM)
        list(APPEND ids ${id})
        list(APPEND files ${bitmap})
    endforeach()
    add_custom_target(${target}_pictures DEPENDS ${files})
    set(${ids_out} ${ids} PARENT_SCOPE)
    set(${files_out} ${files} PARENT_SCOPE)
endfunction()

function(add_gauge_module target)
    cmake_parse_arguments(PARSE_ARGV 1 GM ""
                          "OUTPUT_NAME;ART;DESCRIPTION;PRODUCT_NAME;DEF_FILE;OUTPUT_DIR"
                          "SOURCES;BITMAPS;EXACT_COLOURS")
    if(GM_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "add_gauge_module(${target}): unknown arguments ${GM_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT GM_DEF_FILE)
        set(GM_DEF_FILE ${PANEL_FRAMEWORK_DIR}/module.def)
    endif()

    set(GAUGE_VERSION_STRINGS "")
    if(GM_DESCRIPTION)
        string(APPEND GAUGE_VERSION_STRINGS "            VALUE \"FileDescription\", \"${GM_DESCRIPTION}\"\n")
    endif()
    if(GM_PRODUCT_NAME)
        string(APPEND GAUGE_VERSION_STRINGS "            VALUE \"ProductName\", \"${GM_PRODUCT_NAME}\"\n")
    endif()
    set(GAUGE_BITMAP_LINES "")
    set(bitmap_files "")
    if(GM_ART)
        get_property(bitmap_files GLOBAL PROPERTY GAUGE_ART_FILES_${GM_ART})
        if(NOT bitmap_files)
            message(FATAL_ERROR "add_gauge_module(${target}): no art ${GM_ART}; "
                "call add_gauge_art(${GM_ART}) first")
        endif()
    endif()
    set(ids "")
    foreach(file IN LISTS bitmap_files)
        cmake_path(GET file STEM id)
        list(APPEND ids ${id})
    endforeach()
    if(GM_BITMAPS OR GM_EXACT_COLOURS)
        gauge_bitmaps_from_pictures(${target} "${GM_BITMAPS}" "${GM_EXACT_COLOURS}" "${ids}"
                                    picture_ids picture_bitmaps)
        list(APPEND ids ${picture_ids})
        list(APPEND bitmap_files ${picture_bitmaps})
    endif()
    foreach(id file IN ZIP_LISTS ids bitmap_files)
        string(APPEND GAUGE_BITMAP_LINES "${id} BITMAP \"${file}\"\n")
    endforeach()
    set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${GAUGE_MODULE_CMAKE_DIR}/module.rc.in ${rc_file} @ONLY)
    if(bitmap_files)
        set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS "${bitmap_files}")
    endif()

    set(release_dir ${GAUGE_OUTPUT_DIR})
    set(checked_dir ${GAUGE_CHECKED_OUTPUT_DIR})
    if(GM_OUTPUT_DIR)
        set(release_dir ${GM_OUTPUT_DIR})
        set(checked_dir ${GM_OUTPUT_DIR}/checked)
    endif()
    foreach(flavour IN ITEMS release checked)
        if(flavour STREQUAL release)
            set(name ${target})
            set(out_dir ${release_dir})
        else()
            set(name ${target}_checked)
            set(out_dir ${checked_dir})
        endif()
        add_library(${name} SHARED ${GM_SOURCES} ${PANEL_FRAMEWORK_SOURCES} ${rc_file} ${GM_DEF_FILE})
        target_include_directories(${name} PRIVATE ${PANEL_FRAMEWORK_DIR})
        # The records are designated initialisers.
        target_compile_features(${name} PRIVATE cxx_std_20)
        target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_MODULE_COMPILE_OPTIONS}>)
        if(flavour STREQUAL checked)
            target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_MODULE_CHECK_OPTIONS}>)
        endif()
        target_link_options(${name} PRIVATE ${GAUGE_MODULE_LINK_OPTIONS})
        # Linked by the C driver: the modules need no C++ runtime library.
        set_target_properties(${name} PROPERTIES
            LINKER_LANGUAGE C
            PREFIX ""
            OUTPUT_NAME ${GM_OUTPUT_NAME}
            SUFFIX ".gau"
            RUNTIME_OUTPUT_DIRECTORY ${out_dir}
            LIBRARY_OUTPUT_DIRECTORY ${out_dir}
            ARCHIVE_OUTPUT_NAME ${name})
        target_link_libraries(${name} PRIVATE user32)
        if(GM_ART)
            add_dependencies(${name} ${GM_ART}_bitmaps)
        endif()
        if(GM_BITMAPS)
            add_dependencies(${name} ${target}_pictures)
        endif()
    endforeach()

    if(GM_OUTPUT_DIR)
        return() # a test-only module: neither delivered nor reported
    endif()
    set_property(GLOBAL APPEND PROPERTY GAUGE_DELIVERABLES ${target})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> "-DBITMAPS=${bitmap_files}"
                -P ${GAUGE_MODULE_CMAKE_DIR}/ReportModuleSize.cmake
        VERBATIM)
endfunction()

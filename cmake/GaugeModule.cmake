# add_gauge_module(<target>
#     OUTPUT_NAME <file name without .gau>
#     SOURCES <gauge sources>...
#     [BITMAPS <id>=<bmp path>...]      bitmap resources, language 1033
#     [DESCRIPTION <text>] [PRODUCT_NAME <text>]
#     [DEF_FILE <file>]                 exports; the framework's by default
#     [BITMAP_DEPENDS <target>...]
#     [OUTPUT_DIR <dir>])
#
# Builds <OUTPUT_NAME>.gau into GAUGE_OUTPUT_DIR (or OUTPUT_DIR), and the
# same module with trapping undefined-behaviour checks as <target>_checked
# into GAUGE_CHECKED_OUTPUT_DIR (or OUTPUT_DIR/checked). A module built into
# GAUGE_OUTPUT_DIR is a deliverable: the build prints its size, and the
# target `deliverables` builds it.

set(GAUGE_MODULE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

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

function(add_gauge_module target)
    cmake_parse_arguments(PARSE_ARGV 1 GM "" "OUTPUT_NAME;DESCRIPTION;PRODUCT_NAME;DEF_FILE;OUTPUT_DIR"
                          "SOURCES;BITMAPS;BITMAP_DEPENDS")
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
    foreach(entry IN LISTS GM_BITMAPS)
        string(REPLACE "=" ";" pair "${entry}")
        list(GET pair 0 id)
        list(GET pair 1 file)
        string(APPEND GAUGE_BITMAP_LINES "${id} BITMAP \"${file}\"\n")
        list(APPEND bitmap_files ${file})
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
        if(GM_BITMAP_DEPENDS)
            add_dependencies(${name} ${GM_BITMAP_DEPENDS})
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

# add_gauge_module(<target>
#     OUTPUT_NAME <file name without .gau>
#     SOURCES <gauge sources>...
#     [ART <name>]                      bitmaps of add_gauge_art(<name>)
#     [DESCRIPTION <text>] [PRODUCT_NAME <text>]
#     [DEF_FILE <file>]                 exports; the framework's by default
#     [OUTPUT_DIR <dir>])
#
# Embeds each bitmap the art draws as a bitmap resource (language 1033)
# under its id, which names the file, so that no gauge lists its ids twice.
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
    cmake_parse_arguments(PARSE_ARGV 1 GM ""
                          "OUTPUT_NAME;ART;DESCRIPTION;PRODUCT_NAME;DEF_FILE;OUTPUT_DIR" "SOURCES")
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
    foreach(file IN LISTS bitmap_files)
        cmake_path(GET file STEM id)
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

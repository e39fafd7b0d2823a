# The release archive, from one command:
#
#     cmake --build --preset default --target package
#
# builds what the archive holds, and only that (the modules and the host
# tool), and writes build/panel_gauges-<version>-win32.zip: the four modules,
# the host tool with its launcher for Linux, the sample panel naming the
# modules where they lie in the archive, the gauge kit, the archive's own
# README (packaging/README.md) and the manuals under docs/, the
# licence, and SHA256SUMS over all of these (`sha256sum -c SHA256SUMS` in the
# unpacked folder). `cmake --install` lays out the same folder.
#
# The kit (kit/ in the archive) is what a gauge project outside this one
# builds with: the framework's headers and sources, the CMake functions with
# the picture converter, the MinGW-w64 toolchain file, GaugeKitConfig.cmake
# with its version (the project's), and the Debian set-up script.
#
# CPack's own `package` target would build everything first, tests included:
# its configuration has another name, so that the target here is the one.

include_guard(GLOBAL)

get_property(release_modules GLOBAL PROPERTY GAUGE_DELIVERABLES)
foreach(module IN LISTS release_modules)
    install(FILES $<TARGET_FILE:${module}> DESTINATION modules)
endforeach()
install(FILES $<TARGET_FILE:gauge_host_tool> DESTINATION .)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/gauge-host DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
# The manuals, their pictures and the sample record.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs)

# In the tree the sample panel names the modules in the build folder; in the
# archive they lie in modules/ beside panels/.
set(tree_panel ${PROJECT_SOURCE_DIR}/panels/pedestal.panel)
set(release_panel ${CMAKE_BINARY_DIR}/release/pedestal.panel)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tree_panel})
file(READ ${tree_panel} panel_text)
string(REPLACE "../build/modules/" "../modules/" release_panel_text "${panel_text}")
if(release_panel_text STREQUAL panel_text OR release_panel_text MATCHES "build/")
    message(FATAL_ERROR "${tree_panel} must name its modules as ../build/modules/<file>.gau")
endif()
file(CONFIGURE OUTPUT ${release_panel} CONTENT "${release_panel_text}" @ONLY)
install(FILES ${release_panel} ${PROJECT_SOURCE_DIR}/panels/pedestal.bmp DESTINATION panels)

# The kit.
include(CMakePackageConfigHelpers)
set(kit_version_file ${CMAKE_BINARY_DIR}/release/GaugeKitConfigVersion.cmake)
write_basic_package_version_file(${kit_version_file} VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_LIST_DIR}/GaugeKitConfig.cmake
    ${kit_version_file}
    ${CMAKE_CURRENT_LIST_DIR}/GaugeModule.cmake
    ${CMAKE_CURRENT_LIST_DIR}/module.rc.in
    ${CMAKE_CURRENT_LIST_DIR}/ReportModuleSize.cmake
    ${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake
    DESTINATION kit/cmake)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/convert_bitmap.py DESTINATION kit/cmake)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/ DESTINATION kit/framework
        FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp" PATTERN "*.def")
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/kit/setup.sh ${PROJECT_SOURCE_DIR}/tools/as-root.sh
        DESTINATION kit)

# Last of all the install rules, so that it sums every file they laid down.
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WriteChecksums.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_SOURCE_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
set(CPACK_VERBATIM_VARIABLES ON)
set(RELEASE_CPACK_CONFIG ${CMAKE_BINARY_DIR}/release/CPackConfig.cmake)
set(CPACK_OUTPUT_CONFIG_FILE ${RELEASE_CPACK_CONFIG})
include(CPack)
# CMake reserves the name while the default configuration is there, as an
# earlier configure of the build folder may have left it.
file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
add_custom_target(package
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${RELEASE_CPACK_CONFIG}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Writing the release archive"
    VERBATIM)
add_dependencies(package deliverables)

# The release archive, from one command:
#
#     cmake --build --preset default --target package
#
# writes build/panel_gauges-<version>-win32.zip: the four modules, the host
# tool with its launcher for Linux, the sample panel naming the modules where
# they lie in the archive, the README, the notes on running it, the licence,
# and SHA256SUMS over all of these (`sha256sum -c SHA256SUMS` in the unpacked
# folder). `cmake --install` lays out the same folder.

include_guard(GLOBAL)

get_property(release_modules GLOBAL PROPERTY GAUGE_DELIVERABLES)
foreach(module IN LISTS release_modules)
    install(FILES $<TARGET_FILE:${module}> DESTINATION modules)
endforeach()
install(FILES $<TARGET_FILE:gauge_host_tool> DESTINATION .)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/gauge-host DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/packaging/RUNNING.txt
        DESTINATION .)
# The README's pictures.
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

# Last of all the install rules, so that it sums every file they laid down.
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WriteChecksums.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_SOURCE_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)

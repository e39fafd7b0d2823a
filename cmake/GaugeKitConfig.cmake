# The gauge kit: what a gauge project outside this one builds its module
# with. In the release archive it is kit/: this folder (kit/cmake/) and the
# framework beside it (kit/framework/). A project configured with the kit's
# toolchain file finds it by
#
#     find_package(GaugeKit REQUIRED)
#
# (GaugeKitConfigVersion.cmake, written with the archive, carries the
# archive's version), which gives it add_gauge_module() (GaugeModule.cmake),
# the project's warnings, and modules built into its build folder: <name>.gau,
# and the checked build in checked/.

include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4 OR NOT WIN32)
    message(FATAL_ERROR "A gauge module is a 32-bit Windows DLL: configure with the kit's toolchain, "
        "--toolchain ${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake")
endif()

if(NOT DEFINED GAUGE_OUTPUT_DIR)
    set(GAUGE_OUTPUT_DIR ${CMAKE_BINARY_DIR})
endif()
if(NOT DEFINED GAUGE_CHECKED_OUTPUT_DIR)
    set(GAUGE_CHECKED_OUTPUT_DIR ${CMAKE_BINARY_DIR}/checked)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/GaugeModule.cmake)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${GAUGE_WARNINGS}>")

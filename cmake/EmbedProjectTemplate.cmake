# Run by the build (cmake -P): writes OUTPUT, a C++ file that holds every
# file below TEMPLATE_DIR as bytes, for `gauge-host new` to write out. Each
# file's path is relative to TEMPLATE_DIR with "/" between folders; files
# that are not pictures (.png, .bmp) are text, in which `new` names the gauge.
#
#   cmake -DTEMPLATE_DIR=<dir> -DOUTPUT=<file.cpp> -P EmbedProjectTemplate.cmake

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${TEMPLATE_DIR} ${TEMPLATE_DIR}/*)
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "no files in ${TEMPLATE_DIR}")
endif()

set(arrays "")
set(rows "")
set(index 0)
foreach(file IN LISTS files)
    file(READ ${TEMPLATE_DIR}/${file} hex HEX)
    if(hex STREQUAL "")
        message(FATAL_ERROR "${TEMPLATE_DIR}/${file} is empty")
    endif()
    # Sixteen bytes a line.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes ${hex})
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes ${bytes})
    string(APPEND arrays "constexpr unsigned char file_${index}[] = {\n    ${bytes}\n};\n")
    set(text true)
    if(file MATCHES "\\.(png|bmp)$")
        set(text false)
    endif()
    string(APPEND rows "    {\"${file}\", file_${index}, ${text}},\n")
    math(EXPR index "${index} + 1")
endforeach()

file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "// Made by the build from the project template: every file `gauge-host new` writes.
#include \"new_project.h\"

namespace {

// clang-format off
${arrays}
const gauge_tool::TemplateFile files[] = {
${rows}};
// clang-format on

} // namespace

const std::span<const gauge_tool::TemplateFile> gauge_tool::project_template_files{files};
" @ONLY)

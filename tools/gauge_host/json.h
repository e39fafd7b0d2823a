// The tool's reports are nlohmann::ordered_json documents (members in the
// order they are set), printed either as JSON or as indented readable text,
// so that both outputs come from one description.
#pragma once

#include <cstdint>
#include <string>

#include "hex.h"
#include "report.h"

namespace gauge_tool {

using host::Report;

// One line of JSON, in ASCII. Strings are read as UTF-8 where they are valid
// UTF-8 and in the Windows code page otherwise; NaN
// and infinities, which JSON lacks, become the strings "nan", "inf", "-inf".
std::string json_text(const Report& report);
// Objects as "key: value" lines, nested by two spaces; arrays of scalars on
// one line; other arrays as "-" items.
std::string readable_text(const Report& report);
// The report on stdout, as JSON or as readable text.
void print(const Report& report, bool json);

using host::hex;
// The shortest text that reads back as the same double; "nan", "inf", "-inf".
std::string number_text(double value);

} // namespace gauge_tool

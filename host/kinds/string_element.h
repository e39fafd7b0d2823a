// Strings: text the module's callback writes into a buffer the host lends,
// drawn in a box filled with its background colour, with the element's face,
// weight, character set, colour and flags. The font's cell height is the box
// height, reduced until character-count digits fit the box width.
#pragma once

#include "element_kinds.h"

namespace host {

extern const ElementKind string_kind;

} // namespace host

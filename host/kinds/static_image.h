// Static images: a bitmap drawn where the element stands; the root of every
// element tree is one.
#pragma once

#include "element_kinds.h"

namespace host {

extern const ElementKind static_image_kind;

} // namespace host

/*
 * Words how warnings name a module function: by its element if set, else by its mouse area's
 * position, else by role alone.
 */
#include "element_host.h"

#include "element_tree.h"

namespace host {

std::string Callee::name() const {
    if (element)
        return std::string("the ") + role + " of the " + describe_element(*element);
    if (area)
        return std::string("the ") + role + " of the mouse area at (" +
               std::to_string(area->box.x) + ", " + std::to_string(area->box.y) + ")";
    return std::string("the ") + role;
}

} // namespace host

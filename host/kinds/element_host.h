// What the element kinds ask of the host that serves a module (GaugeHost,
// serving/, is the one): what it lends an element, the variables it
// refreshes, the callbacks it calls; and what an element showed after an
// update.
#pragma once

#include <cstddef>
#include <string>

#include "page_guarded_bytes.h"
#include "records.h"

namespace host {

class GaugeModule;
struct TreeNode;

// What an element showed after the host's last update.
struct ElementState {
    double value = 0.0;   // the callback's result, or the variable's value without one
    double x_value = 0.0; // sliders: the x axis, worked out like the y axis
    std::string text;     // what a text callback wrote
};

// The text buffer the host lends an element: the element's character
// count and a terminating NUL, followed by guard bytes that catch overruns
// and then by an inaccessible page that stops overruns beyond them.
struct TextBuffer {
    static constexpr std::size_t kGuardBytes = 64;
    static constexpr unsigned char kGuardByte = 0xA5;
    std::size_t capacity = 0;
    PageGuardedBytes bytes;
};

// A function of the module that the host calls, as warnings name it: a
// lifecycle routine, an element's callback or an area's mouse handler. Made
// into text only when there is something to say.
struct Callee {
    const char* role; // "gauge_update routine", "callback", "mouse handler"
    const panel::ElementHeader* element = nullptr;
    const panel::MouseRect* area = nullptr;
    std::string name() const;
};

// Each step of a kind is given the node of a walk: the record as checked,
// and where the host writes into it.
class ElementHost {
  public:
    virtual GaugeModule& module() const = 0;
    // Sets the static image's image record: its bitmap's size.
    virtual void lend_image(const TreeNode& node) = 0;
    // A text buffer of the element's character count, cleared, with fresh
    // guard bytes.
    virtual TextBuffer& lend_text_buffer(const TreeNode& node) = 0;
    // The variable's value from the store; a variable without a token keeps
    // its own.
    virtual void refresh(panel::ModuleVar& var) const = 0;
    // Throws ModuleFault for a callback outside the module.
    virtual void check_callback(const void* callback,
                                const panel::ElementHeader& element) const = 0;
    // The callback's result for the refreshed variable, or the variable's
    // value without a callback. The callback is the checked copy's; the
    // variable is the module's own, which the callback is handed.
    virtual double callback_value(const panel::ElementHeader& element,
                                  panel::ElementCallback callback, panel::ModuleVar& var) = 0;
    // The callback's result for `value`, outside an update, run as module
    // code of its own; the variable keeps the value it had. Throws
    // ModuleFault where the callback faults.
    virtual double probe_callback(const panel::ElementHeader& element,
                                  panel::ElementCallback callback, panel::ModuleVar& var,
                                  double value) = 0;

  protected:
    ~ElementHost() = default;
};

} // namespace host

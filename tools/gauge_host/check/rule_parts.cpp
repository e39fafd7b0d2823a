/*
 * Gives the check rules their shared steps: walking the element tree and naming places in it,
 * starting a gauge, and driving its variables through a list of values. Faults of the module are
 * caught here and turned into results, such as an empty list, false or a SweepFault, so that a
 * rule can carry on. A sweep takes its variables from swept_tokens and usually its values from
 * swept_values, and calls back after each update.
 */
#include "rule_parts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

#include "describe.h"
#include "errors.h"
#include "hex.h"
#include "json.h"
#include "watched_variables.h"

namespace gauge_tool::check {

// A fault gives an empty list, and its text goes to problem if the caller passed one.
std::vector<host::TreeNode> tree_of(host::GaugeModule& module, std::string* problem) {
    try {
        return host::walk_element_tree(module, &module.root()->header);
    } catch (const host::ModuleFault& fault) {
        if (problem)
            *problem = fault.what();
        return {};
    }
}

std::string element_place(const host::GaugeModule& module, const host::TreeNode& node,
                          const std::string& path) {
    return path + ": " + host::describe_element(node.checked()) + ", " +
           host::hex(module.relative_address(node.element));
}

// Place i belongs to nodes[i], so callers can index both lists with the same number. The paths are
// replaced in their own list by the full places.
std::vector<std::string> element_places(const host::GaugeModule& module,
                                        const std::vector<host::TreeNode>& nodes) {
    std::vector<std::string> places = element_paths(nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        places[i] = element_place(module, nodes[i], places[i]);
    return places;
}

// Runs the start in its fixed order up to a first update. The first fault ends it, and the later
// steps do not run.
bool started(host::GaugeHost& host) {
    try {
        host.query();
        host.install();
        host.initialize();
        host.update();
        return true;
    } catch (const host::ModuleFault&) {
        return false;
    }
}

std::vector<host::MouseArea> handler_areas(const host::GaugeHost& host) {
    std::vector<host::MouseArea> found;
    if (!host.has_mouse_areas())
        return found;
    try {
        // The areas live only in this block, so those found are copied out.
        const host::MouseAreas areas = host.mouse_areas();
        for (const host::MouseArea& area : areas.areas())
            if (!area.is_group() && area.row.handler)
                found.push_back(area);
    } catch (const host::HostError&) {
        // mouse.list tells of it
    }
    return found;
}

// The fixed edge values come first, then the random ones: 24 and 32 make 56 at the lowest level.
// The seed settles the random part, so a run can be repeated.
std::vector<double> swept_values(const CheckOptions& options) {
    using limits = std::numeric_limits<double>;
    // The largest 64-bit integers have no exact double and round up to 2^63 and 2^64, one beyond
    // what their types hold.
    std::vector<double> values = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        limits::infinity(),
        -limits::infinity(),
        limits::quiet_NaN(),
        -limits::quiet_NaN(),
        limits::max(),
        -limits::max(),
        limits::min(),
        limits::denorm_min(),
        double(std::numeric_limits<std::int8_t>::min()),
        double(std::numeric_limits<std::int8_t>::max()),
        double(std::numeric_limits<std::uint8_t>::max()),
        double(std::numeric_limits<std::int16_t>::min()),
        double(std::numeric_limits<std::int16_t>::max()),
        double(std::numeric_limits<std::uint16_t>::max()),
        double(std::numeric_limits<std::int32_t>::min()),
        double(std::numeric_limits<std::int32_t>::max()),
        double(std::numeric_limits<std::uint32_t>::max()),
        double(std::numeric_limits<std::int64_t>::min()),
        double(std::numeric_limits<std::int64_t>::max()),
        double(std::numeric_limits<std::uint64_t>::max()),
    };
    const int random = options.level >= 3 ? 4096 : options.level == 2 ? 512 : 32;
    std::mt19937_64 generator(options.seed);
    std::uniform_real_distribution<double> moderate(-65536.0, 65536.0);
    for (int i = 0; i < random; ++i) {
        // Half near the ranges gauges read, half any bit pattern.
        if (i % 2 == 0) {
            values.push_back(moderate(generator));
        } else {
            // Copying the bits reaches NaNs, infinities and denormals too, which a uniform
            // distribution would not give.
            const std::uint64_t bits = generator();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            values.push_back(value);
        }
    }
    return values;
}

std::string variable_place(std::uint32_t token, double value) {
    return "variable " + std::to_string(token) + " = " + number_text(value);
}

// Sets one variable at a time and updates after each value. Gives nothing if the whole sweep and
// the final kill pass, otherwise the fault with the variable and value in use.
std::optional<SweepFault>
sweep_updates(host::GaugeHost& host, const std::vector<double>& values,
              const std::function<void(std::uint32_t token, double value)>& after_update) {
    // Kept outside the try block so that the handler can still name them.
    std::uint32_t token = 0;
    double value = 0;
    try {
        for (std::uint32_t each : swept_tokens(host)) {
            token = each;
            for (double v : values) {
                value = v;
                host.set_variable(token, value);
                host.update();
                if (after_update)
                    after_update(token, value);
            }
            // Back to 0, so that the next variable is not swept with this one at its last, perhaps
            // extreme, value.
            host.set_variable(token, 0.0);
        }
        // Reached only when no update faulted. A fault in it is told with the last variable and
        // value swept.
        host.kill();
    } catch (const host::ModuleFault& fault) {
        return SweepFault{variable_place(token, value), fault.what()};
    }
    return std::nullopt;
}

// The elements' own variables come first, then those the gauge looked up that are not yet in the
// list.
std::vector<std::uint32_t> swept_tokens(host::GaugeHost& host) {
    std::vector<std::uint32_t> tokens;
    for (const host::WatchedVariable& variable : host::element_variables(host))
        tokens.push_back(variable.token);
    for (std::uint32_t token : host::looked_up_tokens(host))
        if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
            tokens.push_back(token);
    return tokens;
}

// One string per node, in the same order, for comparing what is shown at two moments.
std::vector<std::string> shown(host::GaugeHost& host, const std::vector<host::TreeNode>& nodes) {
    std::vector<std::string> states;
    for (const host::TreeNode& node : nodes) {
        const host::ElementState* state = host.state(node.element);
        std::string bits = state ? state->text : std::string();
        if (state) {
            // Raw bytes rather than numbers: a NaN then equals the same NaN, and -0.0 differs from
            // 0.0. An element without a state gives an empty string, which one with a state
            // cannot.
            bits.append(reinterpret_cast<const char*>(&state->value), sizeof state->value);
            bits.append(reinterpret_cast<const char*>(&state->x_value), sizeof state->x_value);
        }
        states.push_back(std::move(bits));
    }
    return states;
}

} // namespace gauge_tool::check

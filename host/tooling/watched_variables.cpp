#include "watched_variables.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "element_tree.h"
#include "errors.h"
#include "known_names.h"

namespace host {

namespace {

constexpr int kBisections = 60;
constexpr int kLargestPower = 30;

// Bisects [inside, outside] to where `holds` stops being true.
double boundary(const std::function<bool(double)>& holds, double inside, double outside) {
    for (int i = 0; i < kBisections; ++i) {
        const double middle = inside + (outside - inside) / 2;
        (holds(middle) ? inside : outside) = middle;
    }
    return inside;
}

// Rounds a probed boundary to 1/1024, which the bisection reaches exactly.
double tidy(double value) {
    return std::round(value * 1024.0) / 1024.0;
}

// Runs an element callback on its own variable at chosen values, putting the
// variable's value back afterwards.
std::function<double(double)> callback_probe(GaugeHost& host, const panel::ElementHeader& element,
                                             panel::ElementCallback callback,
                                             panel::ModuleVar& var) {
    return [&host, callee = Callee{"callback", &element}, callback, &var](double value) {
        const double kept = var.value;
        double result = 0.0;
        host.store_value(var, value);
        try {
            result = host.run_module_code(callee, callback, &var);
        } catch (...) {
            host.store_value(var, kept);
            throw;
        }
        host.store_value(var, kept);
        return result;
    };
}

// The needle's fields as the walk checked them; the probe runs on the
// module's own variable.
WatchedVariable needle_range(GaugeHost& host, const TreeNode& node) {
    const panel::NeedleElement& needle = node.record.needle;
    WatchedVariable watched{needle.var.token, kDefaultLow, kDefaultHigh, "default"};
    if (needle.row_count == 0 ||
        !host.module().contains(needle.table, needle.row_count * sizeof *needle.table))
        return watched;
    const double first = needle.table[0].value;
    const double last = needle.table[needle.row_count - 1].value;
    if (!needle.callback) {
        watched.low = std::min(first, last);
        watched.high = std::max(first, last);
        watched.range_source = "needle table";
    } else {
        try {
            host.check_callback(reinterpret_cast<const void*>(needle.callback), needle.header);
            const auto range =
                probe_range(callback_probe(host, needle.header, needle.callback,
                                           element_as<panel::NeedleElement>(node.element).var),
                            first, last);
            if (range) {
                std::tie(watched.low, watched.high) = *range;
                watched.range_source = "needle table, through the callback";
            }
        } catch (const ModuleFault& fault) {
            // A callback that faults on some values still gets a range.
            watched.range_source = std::string("default (probing faulted: ") + fault.what() + ")";
        }
    }
    return watched;
}

WatchedVariable slider_range(GaugeHost& host, const panel::SliderElement& slider) {
    WatchedVariable watched{slider.y.var.token, kDefaultLow, kDefaultHigh, "default"};
    const auto bitmap = host.module().bitmap_resource(slider.header.bitmap_id);
    const auto background = host.module().bitmap_resource(host.module().root()->header.bitmap_id);
    const double scale = slider.y.scale;
    if (!bitmap || !background || scale == 0.0 || !std::isfinite(scale))
        return watched;
    const double top = slider.header.position.y - slider.header.offset.y;
    const double up = -top / scale;
    const double down = (background->height - std::abs(bitmap->height) - top) / scale;
    watched.low = std::floor(std::min(up, down));
    watched.high = std::ceil(std::max(up, down));
    watched.range_source = "slider travel";
    return watched;
}

} // namespace

std::optional<std::pair<double, double>> probe_range(const std::function<double(double)>& f,
                                                     double first_end, double last_end) {
    const double at_zero = f(0.0);
    auto is_end = [&](double y) { return y == first_end || y == last_end; };
    for (double direction : {1.0, -1.0}) {
        double before = 0.0;
        for (int power = 0; power <= kLargestPower; ++power) {
            const double x = direction * std::ldexp(1.0, power);
            const double far_end = f(x);
            if (!is_end(far_end) || far_end == at_zero) {
                before = x;
                continue;
            }
            const double far_side = boundary([&](double v) { return f(v) != far_end; }, before, x);
            double near_side = 0.0;
            if (is_end(at_zero))
                near_side = boundary([&](double v) { return f(v) == at_zero; }, 0.0, far_side);
            return std::pair{tidy(std::min(near_side, far_side)),
                             tidy(std::max(near_side, far_side))};
        }
    }
    return std::nullopt;
}

WatchedVariable watched_variable(std::uint32_t token) {
    if (const auto terms = variable_terms(token))
        return {token, terms->low, terms->high, "names table"};
    return {token, kDefaultLow, kDefaultHigh, "default"};
}

std::vector<WatchedVariable> element_variables(GaugeHost& host) {
    std::vector<WatchedVariable> variables;
    std::set<std::uint32_t> seen;
    // The gauge is asked only about tokens the names table does not know.
    auto add = [&](std::uint32_t token, const std::function<WatchedVariable()>& learn) {
        if (token != 0 && seen.insert(token).second)
            variables.push_back(variable_terms(token) ? watched_variable(token) : learn());
    };
    for (TreeNode& node : walk_element_tree(host.module(), &host.module().root()->header)) {
        const auto bindings = element_kind(node.checked().kind).bindings;
        if (!bindings)
            continue;
        // A variable the element bounds takes that range before any other
        // use of its token takes the default. Tokens are read from the copy.
        const ElementBindings bound = bindings(node.record.header);
        for (const ElementBinding& binding : bound) {
            if (binding.travel == ValueTravel::dial)
                add(node.record.needle.var.token, [&] { return needle_range(host, node); });
            else if (binding.travel == ValueTravel::vertical_slide)
                add(node.record.slider.y.var.token,
                    [&] { return slider_range(host, node.record.slider); });
        }
        for (const ElementBinding& binding : bound)
            if (binding.travel == ValueTravel::free)
                for (int i = 0; i < binding.var_count; ++i)
                    add(binding.vars[i].token,
                        [&, token = binding.vars[i].token] { return watched_variable(token); });
    }
    return variables;
}

std::set<std::uint32_t> element_tokens(GaugeHost& host) {
    std::set<std::uint32_t> tokens;
    for (TreeNode& node : walk_element_tree(host.module(), &host.module().root()->header))
        if (const auto bindings = element_kind(node.checked().kind).bindings)
            for (const ElementBinding& binding : bindings(node.record.header))
                for (int i = 0; i < binding.var_count; ++i)
                    tokens.insert(binding.vars[i].token);
    tokens.erase(0);
    return tokens;
}

std::vector<std::uint32_t> looked_up_tokens(const GaugeHost& host) {
    std::vector<std::uint32_t> tokens;
    for (const HostCall& call : host.calls()) {
        if (call.operation != Operation::var_initialize && call.operation != Operation::var_lookup)
            continue;
        const auto* var = reinterpret_cast<const panel::ModuleVar*>(
            static_cast<std::uintptr_t>(call.arguments.at(0)));
        if (host.module().contains(var, sizeof *var) && var->token != 0 &&
            std::ranges::find(tokens, var->token) == tokens.end())
            tokens.push_back(var->token);
    }
    return tokens;
}

} // namespace host

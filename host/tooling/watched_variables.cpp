/*
 * Gathers the tokens a gauge uses from two sources: the bindings of its element records and the
 * host's log of variable calls. element_variables also gives each token a range, trying the names
 * table, then the element's own bounds, then the default. element_tokens walks the same tree but
 * asks for no range, and looked_up_tokens sees just the calls still in the log when it runs.
 */
#include "watched_variables.h"

#include <set>

#include "element_kinds.h"
#include "element_tree.h"
#include "known_names.h"

namespace host {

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
        // The insert tests and marks the token in one step, so `learn`, which may probe the
        // module, runs at most once per token. Token 0 is left out.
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
        // This order holds within one element: a token met in an earlier element keeps the range
        // it got there.
        for (const ElementBinding& binding : bound)
            if (binding.range && binding.var_count > 0)
                add(binding.vars[0].token, [&] {
                    WatchedVariable watched = watched_variable(binding.vars[0].token);
                    const ValueRange range = binding.range(host, node);
                    if (range.bounds) {
                        std::tie(watched.low, watched.high) = *range.bounds;
                        watched.range_source = range.source;
                    } else if (!range.source.empty()) {
                        // The default range stays, and the reason is added to its source, as in
                        // "default (reason)".
                        watched.range_source += " (" + range.source + ")";
                    }
                    return watched;
                });
        // A binding with a range starts at 1, because the pass above has already offered its
        // vars[0].
        for (const ElementBinding& binding : bound)
            for (int i = binding.range ? 1 : 0; i < binding.var_count; ++i)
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
        // The log keeps the pointer as a number, so the token read through it is the one the
        // record holds now, not at the time of the call.
        const auto* var = reinterpret_cast<const panel::ModuleVar*>(
            static_cast<std::uintptr_t>(call.arguments.at(0)));
        // The bounds check has to come before the read of var->token. The linear search keeps the
        // tokens in the order of their first call.
        if (host.module().contains(var, sizeof *var) && var->token != 0 &&
            std::ranges::find(tokens, var->token) == tokens.end())
            tokens.push_back(var->token);
    }
    return tokens;
}

} // namespace host

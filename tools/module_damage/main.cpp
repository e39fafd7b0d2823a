// damage-modules SEED FIRST COUNT OUTDIR MODULE...: writes the damaged copies
// FIRST to FIRST + COUNT - 1 of series SEED into OUTDIR, copy n made from
// the (n mod number of modules)th module, as <module>-<seed>-<n>.gau, and
// prints one line for each: the file's name, a tab and what was damaged.
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "module_damage.h"

namespace {

std::uint32_t number(const wchar_t* text) {
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text, &end, 10);
    if (!*text || *end)
        throw std::invalid_argument("not a number");
    return static_cast<std::uint32_t>(value);
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 6) {
        std::fputs("usage: damage-modules SEED FIRST COUNT OUTDIR MODULE...\n", stderr);
        return 2;
    }
    try {
        const std::uint32_t seed = number(argv[1]);
        const std::uint32_t first = number(argv[2]);
        const std::uint32_t count = number(argv[3]);
        const std::filesystem::path out = argv[4];
        std::vector<std::filesystem::path> modules(argv + 5, argv + argc);
        std::vector<std::string> originals;
        for (const auto& module : modules)
            originals.push_back(read_file(module));
        std::filesystem::create_directories(out);
        for (std::uint32_t n = first; n < first + count; ++n) {
            const std::size_t which = n % modules.size();
            const auto copy = module_damage::damaged_copy(originals[which], seed, n);
            const std::string name = modules[which].stem().string() + "-" + std::to_string(seed) +
                                     "-" + std::to_string(n) + ".gau";
            std::ofstream(out / name, std::ios::binary) << copy.bytes;
            std::printf("%s\t%s\n", name.c_str(), copy.description.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "damage-modules: %s\n", error.what());
        return 1;
    }
    return 0;
}

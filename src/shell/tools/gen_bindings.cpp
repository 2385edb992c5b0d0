// Build step: writes ui/src/generated/commands.ts from the backend's command
// table (app::command_specs) and, when the backend declares them, its record
// declarations (app::record_specs).
//   gen_bindings <output .ts>        write the file
//   gen_bindings --check <file .ts>  exit 1 when the file differs
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "app/dispatcher.hpp"
#include "shell/bindings.hpp"

namespace bindings = quillnest::shell::bindings;

int main(int argc, char** argv) {
    bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!(argc == 2 || check)) {
        std::cerr << "usage: gen_bindings [--check] <commands.ts>\n";
        return 2;
    }
    std::vector<bindings::Command> commands;
    for (const auto& spec : quillnest::app::command_specs()) {
        bindings::Command c{std::string(spec.name), {}, std::string(spec.result_ts)};
        for (const auto& a : spec.args) c.args.push_back({std::string(a.key), std::string(a.ts_type), a.may_omit});
        commands.push_back(std::move(c));
    }
    std::vector<bindings::Record> records;
#ifdef QUILLNEST_HAVE_RECORD_SPECS
    for (const auto& r : quillnest::app::record_specs()) records.push_back({std::string(r.name), std::string(r.ts_type)});
#endif
    std::string text = bindings::render(commands, records);

    const char* path = argv[argc - 1];
    if (check) {
        std::ifstream in(path, std::ios::binary);
        std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (committed != text) {
            std::cerr << path << " differs from what gen_bindings writes: build the 'bindings' target and commit it\n";
            return 1;
        }
        return 0;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
}

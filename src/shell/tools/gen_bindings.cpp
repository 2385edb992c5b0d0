// Build step: writes ui/src/generated/commands.ts from the backend's command
// table (lib::command_specs) and its record declarations (lib::record_specs).
//   gen_bindings <output .ts>        write the file
//   gen_bindings --check <file .ts>  exit 1 when the file differs
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "lib.hpp"
#include "shell/bindings.hpp"

int main(int argc, char** argv) {
    bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!(argc == 2 || check)) {
        std::cerr << "usage: gen_bindings [--check] <commands.ts>\n";
        return 2;
    }
    const char* path = argv[argc - 1];
    std::string text = quillnest::shell::bindings::render(quillnest::lib::command_specs(),
                                                          quillnest::lib::record_specs());
    if (check) {
        std::ifstream in(path, std::ios::binary);
        std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (committed != text) {
            std::cerr << path << " differs from what gen_bindings writes; run the gen_bindings target and commit\n";
            return 1;
        }
        return 0;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
}

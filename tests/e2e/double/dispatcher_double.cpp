// Stands in for the backend's command dispatcher while it is not in the tree,
// so the window can be driven end to end. Only "echo" exists.
#include "lib.hpp"

namespace quillnest::lib {

bool invoke_handler(Services&, std::string_view name, const json::Value& args, Respond respond) {
    if (name != "echo") return false;
    respond({true, args.dump()});
    return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool runs_at_once(std::string_view name) { return name == "echo"; }

}  // namespace quillnest::lib

// The wrappers of the two synchronous import planners. Each reads its seven
// arguments in order (the first missing or undecodable one rejects the
// call) and answers with the plan's JSON text. The text form reads the
// arguments straight from the call's JSON text, so a large file is decoded
// once and never held as a tree.
#pragma once

#include <string_view>

#include "app/call.hpp"

namespace quillnest::app {

Answer build_import_plan_call(Call& c);
Answer build_collection_import_plan_call(Call& c);

Answer build_import_plan_text(const CommandSpec& spec, std::string_view args_text);
Answer build_collection_import_plan_text(const CommandSpec& spec, std::string_view args_text);

}  // namespace quillnest::app

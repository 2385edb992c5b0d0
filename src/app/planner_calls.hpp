// The wrappers of the two synchronous import planners. Each reads its
// arguments in order (the first missing or undecodable one rejects the
// call) and answers with the plan's JSON text. The text form reads the
// arguments straight from the call's JSON text, so a large file is decoded
// once and never held as a tree.
#pragma once

#include <string_view>

#include "core/call.hpp"

namespace quillnest::app {

core::call::Answer build_import_plan_call(core::call::Call& c);
core::call::Answer build_collection_import_plan_call(core::call::Call& c);

core::call::Answer build_import_plan_text(const core::call::CommandSpec& spec, std::string_view args_text);
core::call::Answer build_collection_import_plan_text(const core::call::CommandSpec& spec, std::string_view args_text);

}  // namespace quillnest::app

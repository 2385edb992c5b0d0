// The wrappers of the two synchronous import planners. Each reads its
// arguments in order (the first missing or undecodable one rejects the
// call) and answers with the plan's JSON text. The text form reads the
// arguments straight from the call's JSON text, so a large file is decoded
// once and never held as a tree. With `domain` the wrapper looks up each
// row's base among the kept exports itself, so kept rows never cross the
// bridge; an export it cannot read is no base (logged), and the plan says
// which rows were compared with the store only. `sendRewritten` sends the
// cells a spreadsheet could have rewritten as the file has them.
#pragma once

#include <string_view>

#include "core/call.hpp"

namespace quillnest::app {

core::call::Answer build_import_plan_call(core::call::Call& c);
core::call::Answer build_collection_import_plan_call(core::call::Call& c);

core::call::Answer build_import_plan_text(core::call::Services& services, const core::call::CommandSpec& spec,
                                          std::string_view args_text);
core::call::Answer build_collection_import_plan_text(core::call::Services& services,
                                                     const core::call::CommandSpec& spec, std::string_view args_text);

// The translations plan reads its arguments the same ways, and runs as a
// task: it reads the store.
core::call::Answer build_translation_import_plan_call(core::call::Call& c);
core::call::Answer build_translation_import_plan_text(core::call::Services& services,
                                                      const core::call::CommandSpec& spec, std::string_view args_text);

}  // namespace quillnest::app

// Lookups into a parsed reply of any shape: a key of a value that is not an
// object, or a member of another kind than asked for, is simply not there.
#pragma once

#include <string>
#include <string_view>

#include "json/json.hpp"

namespace quillnest::json {

// The member under `key`, or null.
inline const Value* member(const Value& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// The member's text, or null when it is absent or not a string.
inline const std::string* text_member(const Value& v, std::string_view key) {
    const Value* m = member(v, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// A copy of the member's text, or "" when it is absent or not a string.
inline std::string string_member(const Value& v, std::string_view key) {
    const std::string* s = text_member(v, key);
    return s ? *s : std::string();
}

// The member's boolean, or false when it is absent or not a boolean.
inline bool flag_member(const Value& v, std::string_view key) {
    const Value* m = member(v, key);
    return m && m->is_boolean() && m->get<bool>();
}

}  // namespace quillnest::json

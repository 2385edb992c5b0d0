// TypeScript spellings of the types that cross the bridge, derived from the
// same field tables that decode and encode them (for the generated bindings).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace quillnest::json {

template <class T>
struct TsType;

template <>
struct TsType<std::string> {
    static std::string name() { return "string"; }
};
template <>
struct TsType<bool> {
    static std::string name() { return "boolean"; }
};
template <class T>
    requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
struct TsType<T> {
    static std::string name() { return "number"; }
};
template <>
struct TsType<Value> {
    static std::string name() { return "unknown"; }
};
template <class T>
struct TsType<std::optional<T>> {
    static std::string name() { return TsType<T>::name() + " | null"; }
};
template <class T>
struct TsType<std::vector<T>> {
    static std::string name() {
        const std::string inner = TsType<T>::name();
        return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
    }
};
template <class T>
struct TsType<std::map<std::string, T>> {
    static std::string name() { return "Record<string, " + TsType<T>::name() + ">"; }
};
// A record is referred to by its name; ts_definition gives its shape.
template <class T>
    requires detail::is_record<T>::value
struct TsType<T> {
    static std::string name() { return std::string(Record<T>::name); }
};

// "{ id: string; handle: string | null; meta?: JobMeta }" in declared order.
template <class T>
std::string ts_definition() {
    std::string out = "{ ";
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fd) {
                using M = std::remove_cvref_t<decltype(std::declval<T>().*(fd.member))>;
                out += std::string(fd.key);
                std::string type = TsType<M>::name();
                if constexpr (detail::is_optional<M>::value) {
                    if (fd.omit_if_absent) {
                        out += "?";
                        type = TsType<typename M::value_type>::name();
                    }
                } else if (fd.omit_if_absent) {
                    out += "?";  // left out when it holds its default
                }
                out += ": " + type + "; ";
            };
            (one(f), ...);
        },
        Record<T>::fields);
    out += "}";
    return out;
}

}  // namespace quillnest::json

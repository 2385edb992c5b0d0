// One command call as its wrapper sees it: the arguments read in order by
// key (the first missing or undecodable one rejects the call), the span the
// body runs in, and the answer built from the body's result.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "core/error.hpp"
#include "json/record.hpp"
#include "log/log.hpp"

namespace quillnest::app {

class Call {
public:
    Call(Services& services, const CommandSpec& spec, const json::Value& args)
        : services_(services), spec_(spec), args_(args) {}

    // Absent keys are fine for std::optional types; null decodes as absent there.
    template <class T>
    std::optional<T> arg(std::string_view key) {
        if (rejection_) return std::nullopt;
        const json::Value* v = nullptr;
        if (args_.is_object()) {
            auto it = args_.find(key);
            if (it != args_.end()) v = &*it;
        }
        if (!v) {
            if constexpr (json::detail::is_optional<T>::value) return T{};
            rejection_ = "command " + std::string(spec_.name) + " missing required key " + std::string(key);
            return std::nullopt;
        }
        auto decoded = json::decode_value<T>(*v);
        if (!decoded) {
            rejection_ = "invalid args `" + std::string(key) + "` for command `" + std::string(spec_.name) +
                         "`: " + decoded.error().display();
            return std::nullopt;
        }
        return std::move(*decoded);
    }

    bool rejected() const { return rejection_.has_value(); }
    Answer rejection() const { return Answer{false, json::quote(*rejection_)}; }

    Services& services() { return services_; }
    const CommandSpec& spec() const { return spec_; }
    std::string target() const { return "quillnest_lib::commands::" + std::string(spec_.module); }

    // The INFO span named after the command, with the given fields.
    log::Span span(log::Fields fields) const { return log::Span(log::Level::Info, target(), spec_.name, std::move(fields)); }

private:
    Services& services_;
    const CommandSpec& spec_;
    const json::Value& args_;
    std::optional<std::string> rejection_;
};

// The body's result as the call's answer: the value in compact JSON, or the
// error's display text as a JSON string.
template <class T>
Answer answer(const std::expected<T, core::error::AppError>& r) {
    if (!r) return Answer{false, r.error().to_json()};
    if constexpr (std::is_void_v<T>) {
        return Answer{true, "null"};
    } else {
        return Answer{true, json::encode(*r)};
    }
}

using Wrapper = Answer (*)(Call&);

}  // namespace quillnest::app

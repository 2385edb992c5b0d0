// The top-level members of one JSON object's text, found by one strict scan
// that builds no tree: where each member's value lies, so that a caller
// decodes only the values it wants, each from its own span. Reader errors
// keep their positions in the whole text.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace quillnest::json {

class Members {
public:
    // Reads the value at the reader's position as part of the scan; false
    // when it could not, and the reader is then left anywhere.
    using ValueReader = std::function<bool(Reader&)>;

    // The text must be one JSON object; a repeated key keeps its last value,
    // and the first repeat is kept for repeated(), at this level or (unless
    // `inside` is false) inside any member's value. The value of `key`, when
    // given, is read by `read` instead of being skipped (and is not searched
    // for repeats); when that fails, the text is scanned again without it, so
    // every failure is the plain scan's.
    static std::expected<Members, Error> scan(std::string_view text, std::string_view key = {},
                                              const ValueReader& read = {}, bool inside = true);

    // The value text of a member, if present.
    std::optional<std::string_view> find(std::string_view key) const;

    // The first key that the object, or an object inside one of its
    // members, names a second time: the member it lies in, with the reader's
    // "duplicate field" failure placed after that second key.
    struct Repeat {
        std::string key;
        Error error;
    };
    const std::optional<Repeat>& repeated() const { return repeated_; }

    template <class T>
    std::expected<T, Error> decode(std::string_view value) const {
        auto r = json::decode<T>(value);
        if (!r) return std::unexpected(place(r.error(), value));
        return r;
    }

    // An error of a reader run over `value` with its position in the text.
    Error place(Error e, std::string_view value) const;

private:
    std::string_view text_;
    std::vector<std::pair<std::string, std::string_view>> members_;
    std::optional<Repeat> repeated_;
};

}  // namespace quillnest::json

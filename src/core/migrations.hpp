// The application database's schema migrations. They are registered at
// start-up and applied by nothing in the program; the texts are fixed to the
// byte because an applied migration is recognised by its text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillnest::core::migrations {

inline constexpr std::string_view kDatabaseUrl = "sqlite:quillnest.db";

struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;
};

const std::array<Migration, 3>& all();

}  // namespace quillnest::core::migrations

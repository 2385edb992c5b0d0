/*
 * Assembles the shell's start-up context from literals, a drawn icon and the caller's table of
 * embedded files.
 */
#include "shell/app_context.hpp"

#include <algorithm>
#include <cmath>

namespace quillnest::shell {

namespace {

// A rounded square in the interface's accent colours, drawn at start-up.
std::vector<std::uint8_t> draw_icon() {
    constexpr int size = 32;
    std::vector<std::uint8_t> px(size * size * 4, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The nearest point of the inner square from 6 to 26. Pixels inside it are at distance
            // 0, and those outside measure from its edge or corner, which rounds the corners.
            double cx = std::clamp(x + 0.5, 6.0, 26.0), cy = std::clamp(y + 0.5, 6.0, 26.0);
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Fades over one pixel to smooth the edge: pixel (0,16) is 5.5 away and opaque, (1,1)
            // is about 6.36 away and gets 0.14, (0,0) is about 7.78 away and clear.
            double alpha = std::clamp(6.5 - d, 0.0, 1.0);
            // Runs from 0 at the top left to 1 at the bottom right, since 31 + 31 = 62; the colour
            // goes from (79,70,229) to (124,58,237).
            double t = (x + y) / 62.0;
            std::uint8_t* p = &px[(y * size + x) * 4];
            p[0] = static_cast<std::uint8_t>(79 + t * (124 - 79));
            p[1] = static_cast<std::uint8_t>(70 + t * (58 - 70));
            p[2] = static_cast<std::uint8_t>(229 + t * (237 - 229));
            p[3] = static_cast<std::uint8_t>(alpha * 255);
        }
    }
    return px;
}

}  // namespace

AppContext build_app_context(std::span<const EmbeddedFile> files) {
    AppContext ctx;
    ctx.windows.push_back(WindowConfig{});
    ctx.plugins = nlohmann::json::object();
    ctx.plugins["quillnest-bridge"] = {
        {"base", "https://bridge.quillnest.app"},
        {"callbackPath", "/cb"},
        {"timeoutSeconds", 300},
    };
    ctx.plugins["typegen"] = {
        {"output_path", "../src/generated"},
        {"project_path", "."},
        {"type_mappings",
         {{"JobMeta", "unknown"}, {"TokenMap", "Record<string, string>"}, {"Value", "unknown"},
          {"json::Value", "unknown"}}},
        {"validation_library", "none"},
    };
    ctx.plugins["updater"] = {
        {"endpoints", nlohmann::json::array({"https://quillnest.app/updates.json"})},
        {"pubkey",
         "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IENBNjJFNTIxMDE2Njk2M0IKUldRN2xtWUJJZVZpeWhBbFpXL3BaSm"
         "taZnRnSVlqa3ZhNzVzcEh6ZkZ6S3RNam9KVTNNVC9xMFMK"},
    };
    ctx.icon_rgba = draw_icon();
    // Only the span is copied, so the table must outlive the context.
    ctx.files = files;
    return ctx;
}

}  // namespace quillnest::shell

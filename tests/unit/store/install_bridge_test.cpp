/*
 * Checks how the bridge settings are read from the plugin section of the application
 * configuration. An entry is either accepted, with a missing timeout filled in as 300, or dropped
 * entirely in favour of the defaults. The log tells the two apart: accepted entries log nothing,
 * while a fallback logs exactly one warning. Each table row is parsed, loaded and compared under
 * its own log capture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/install_bridge.hpp"

namespace quillnest::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Joins the three fields with bars, so an empty callback path shows up as two spaces between them.
std::string shown(const store::install_bridge::BridgeConfig& c) {
    return c.base + " | " + c.callbackPath + " | " + std::to_string(c.timeoutSeconds);
}

TEST(BridgeConfig, TakesAnAcceptedEntryWholeAndOtherwiseTheDefaultsWithOneWarning) {
    const std::string defaults = "https://bridge.quillnest.app | /cb | 300";
    struct Case {
        const char* plugins;  // the plugin sections; "null" for none at all
        std::string expected;
        bool warns;
    };
    // The timeout must be written as a non-negative integer: 0 and 18446744073709551615, the
    // largest 64-bit value, are kept, but 300.0 and 3e2 are refused although they equal 300.
    // Leaving it out is fine, whereas null is not. An array is read by position as base, path and
    // optional timeout. An unknown object key is ignored, but a fourth array element rejects the
    // entry.
    const Case cases[] = {
        {"null", defaults, true},
        {R"({"updater":{}})", defaults, true},
        {R"({"quillnest-bridge":{"base":"https://b.example","callbackPath":"/cb2"}})", "https://b.example | /cb2 | 300",
         false},
        {R"({"quillnest-bridge":{"base":"https://b.example","callbackPath":"/x","timeoutSeconds":0}})",
         "https://b.example | /x | 0", false},
        {R"({"quillnest-bridge":{"base":"https://b.example/","callbackPath":"","timeoutSeconds":18446744073709551615,"x":1}})",
         "https://b.example/ |  | 18446744073709551615", false},
        // Rejected whole: nothing of a bad entry is kept.
        {R"({"quillnest-bridge":{"base":"https://b.example"}})", defaults, true},
        {R"({"quillnest-bridge":{"base":"https://b.example","callbackPath":"/cb","timeoutSeconds":300.0}})", defaults, true},
        {R"({"quillnest-bridge":{"base":"https://b.example","callbackPath":"/cb","timeoutSeconds":"300"}})", defaults, true},
        {R"({"quillnest-bridge":{"base":"https://b.example","callbackPath":"/cb","timeoutSeconds":-1}})", defaults, true},
        {R"({"quillnest-bridge":{"base":"https://b.example","callbackPath":"/cb","timeoutSeconds":null}})", defaults, true},
        {R"({"quillnest-bridge":{"base":"https://b.example","callbackPath":"/cb","timeoutSeconds":3e2}})", defaults, true},
        {R"({"quillnest-bridge":{"base":5,"callbackPath":"/cb"}})", defaults, true},
        {R"({"quillnest-bridge":["https://b.example","/cb",60]})", "https://b.example | /cb | 60", false},
        {R"({"quillnest-bridge":["https://b.example","/cb"]})", "https://b.example | /cb | 300", false},
        {R"({"quillnest-bridge":["https://b.example","/cb",60,1]})", defaults, true},
        {R"({"quillnest-bridge":["https://b.example"]})", defaults, true},
        {R"({"quillnest-bridge":"https://b.example"})", defaults, true},
        {R"({"quillnest-bridge":null})", defaults, true},
    };
    for (const auto& c : cases) {
        // Created anew for each row, so warnings from earlier rows cannot add to this one's count.
        log::Capture capture;
        EXPECT_EQ(shown(store::install_bridge::load_bridge_config(*json::parse(c.plugins))), c.expected) << c.plugins;
        auto events = capture.events();
        if (!c.warns) {
            EXPECT_THAT(events, IsEmpty()) << c.plugins;
            continue;
        }
        // Stops the test when the count is wrong, because the checks below index the first event.
        ASSERT_EQ(events.size(), 1u) << c.plugins;
        EXPECT_EQ(events[0].level, log::Level::Warn);
        EXPECT_EQ(events[0].target, "quillnest_lib::bridge");
        EXPECT_EQ(events[0].message, "no bridge config in the application configuration, using defaults");
        EXPECT_EQ(text_field(events[0], "plugin"), "quillnest-bridge");
    }
}

}  // namespace
}  // namespace quillnest::test

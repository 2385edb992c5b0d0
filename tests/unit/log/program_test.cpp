// The logging the window and the command tool install: the filter from the
// environment (and a line when it is invalid), the hourly files, and what
// GLib-based libraries log.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/glib_writer.hpp"
#include "log/log.hpp"
#include "log/program.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = quillnest::log;
using log::Level;
using testing::HasSubstr;
using testing::Not;

// The filter comes from the process environment, so each test sets or unsets QUILLNEST_LOG before
// installing, and the fixture puts the earlier value back.
class ProgramLogging : public testing::Test {
protected:
    void SetUp() override {
        // The value is copied because setenv may invalidate getenv's pointer. An empty optional
        // means the variable was not set, which differs from set but empty.
        if (const char* v = std::getenv("QUILLNEST_LOG")) saved_ = v;
        // Tests in one process share this name, so clearing the folder before and after keeps one
        // test's lines out of the next.
        dir_ = fs::temp_directory_path() / ("quillnest-program-log-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override {
        if (saved_) ::setenv("QUILLNEST_LOG", saved_->c_str(), 1);
        else ::unsetenv("QUILLNEST_LOG");
        log::Options off;
        off.filter = log::Filter::parse("off").value();
        log::install(std::move(off));
        fs::remove_all(dir_);
    }
    // Everything written to the folder's files.
    std::string written() {
        // These tests run on the real time, so the file name is not known and a run may span two
        // hours. Reading every file covers both, but in no fixed order: look for substrings, and
        // only after the guard is gone.
        std::string all;
        for (const auto& e : fs::directory_iterator(dir_)) {
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }
    std::optional<std::string> saved_;
    fs::path dir_;
};

TEST_F(ProgramLogging, InvalidFilterIsSaidInTheLogAndTheDefaultApplies) {
    ::setenv("QUILLNEST_LOG", "warn,quillnest_lib=loud", 1);
    {
        // One bad directive discards the whole filter: had the valid "warn" been kept, "backend
        // debug" would not appear below.
        std::optional<log::Guard> guard = log::install_program_logging(dir_);
        ASSERT_TRUE(guard.has_value());
        log::debug("quillnest_lib::graphql", "backend debug");
        log::debug("other", "other debug");
    }
    const std::string text = written();
    EXPECT_THAT(text, HasSubstr(" WARN quillnest_lib: QUILLNEST_LOG is not a valid filter: it is ignored and the default "
                                "applies invalid=\"quillnest_lib=loud\" default=\"info,quillnest_lib=debug\"\n"));
    EXPECT_THAT(text, HasSubstr("DEBUG quillnest_lib::graphql: backend debug\n"));
    EXPECT_THAT(text, Not(HasSubstr("other debug")));
}

TEST_F(ProgramLogging, ValidFilterIsUsedWithoutAWord) {
    ::setenv("QUILLNEST_LOG", "quillnest_lib", 1);
    {
        // A target without a level lets everything through for it and for targets under it, even
        // trace. Other targets are shut out, errors included.
        std::optional<log::Guard> guard = log::install_program_logging(dir_);
        log::event(Level::Trace, "quillnest_lib::download", "row");
        log::error("other", "not ours");
    }
    EXPECT_EQ(written().find("WARN"), std::string::npos);
    EXPECT_THAT(written(), HasSubstr("TRACE quillnest_lib::download: row\n"));
    EXPECT_THAT(written(), Not(HasSubstr("not ours")));
}

TEST_F(ProgramLogging, GlibMessagesReachTheFilesUnderTheirDomain) {
    ::unsetenv("QUILLNEST_LOG");
    {
        std::optional<log::Guard> guard = log::install_program_logging(dir_);
        // Installing the program's logging also routes GLib's messages. The domain becomes the
        // target, "glib" when it is null, and MESSAGE is logged as INFO.
        g_log("Gtk", G_LOG_LEVEL_WARNING, "widget %s has no parent", "box");
        g_log("libsecret", G_LOG_LEVEL_DEBUG, "filtered out at the default filter");
        g_log(nullptr, G_LOG_LEVEL_MESSAGE, "no domain");
    }
    const std::string text = written();
    EXPECT_THAT(text, HasSubstr(" WARN Gtk: widget box has no parent\n"));
    EXPECT_THAT(text, HasSubstr(" INFO glib: no domain\n"));
    EXPECT_THAT(text, Not(HasSubstr("filtered out")));
}

TEST(GlibWriter, LevelsFieldsAndTargets) {
    log::route_glib_messages();
    log::route_glib_messages();  // a second call must not install twice (GLib would abort)
    // Collects events in memory, so no files or environment are involved. The directive for
    // GLib-GIO overrides the general debug level.
    log::Capture cap(log::Filter::parse("debug,GLib-GIO=warn").value());
    g_log("WebKit", G_LOG_LEVEL_CRITICAL, "critical");
    g_log("libsecret", G_LOG_LEVEL_INFO, "info");
    g_log("libsecret", G_LOG_LEVEL_DEBUG, "debug");
    // A message counts as info, below warn, so four of the five logged events remain.
    g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "below its directive");
    // A length of -1 marks a null-terminated value. This route takes the domain from a field
    // instead of an argument.
    const GLogField fields[] = {{"MESSAGE", "structured", -1}, {"GLIB_DOMAIN", "my domain", -1}};
    g_log_structured_array(G_LOG_LEVEL_WARNING, fields, 2);

    const auto events = cap.events();
    ASSERT_EQ(events.size(), 4u) << cap.text();
    EXPECT_EQ(events[0].level, Level::Error);
    EXPECT_EQ(events[0].target, "WebKit");
    ASSERT_NE(events[0].find("glib_level"), nullptr);
    // Critical shares the Error level, so the field keeps GLib's own name for it.
    EXPECT_EQ(std::get<std::string>(*events[0].find("glib_level")), "critical");
    EXPECT_EQ(events[1].level, Level::Info);
    EXPECT_EQ(events[2].level, Level::Debug);
    EXPECT_EQ(events[2].target, "libsecret");
    // The space in the domain is replaced by an underscore in the target.
    EXPECT_EQ(events[3].target, "my_domain");
    EXPECT_EQ(events[3].message, "structured");
}

}  // namespace

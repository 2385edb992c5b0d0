/*
 * Checks the exact text the logger produces, in its hourly files and on standard output. Each test
 * stores a time in the fixture, hands install() a clock that reads it, logs, and compares. Files
 * are read only after the guard's scope has ended, since queued lines are written when the guard
 * is destroyed. Where install() returns no guard, the lines are expected on standard output. The
 * installed configuration outlives a test, so the fixture replaces it at the end.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "log/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = quillnest::log;
using namespace std::chrono;
using log::Level;

// Sets a time on 1 April 2026 in UTC, whatever the machine's time zone: 13h gives the file name
// ending in 2026-04-01-13.
system_clock::time_point at(hours h, minutes m, seconds s) {
    return system_clock::time_point(sys_days{2026y / April / 1} + h + m + s);
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The set makes comparisons independent of the order in which the folder is listed. A folder that
// does not exist throws.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class LogOutput : public testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // The process id separates test programs running at once, the counter the tests within
        // one. The folder is cleared but not made, so that install() has to make it.
        dir_ = fs::temp_directory_path() /
               ("quillnest-log-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
    }
    void TearDown() override {
        // Leave nothing of this test's configuration behind.
        log::Options off;
        off.filter = log::Filter::parse("off").value();
        // The clock from clock() captures this fixture, so another configuration has to take its
        // place before the fixture is destroyed.
        log::install(std::move(off));
        fs::remove_all(dir_);
    }
    log::Options options(log::Clock clock) {
        log::Options o;
        o.filter = log::Filter::default_filter();
        o.directory = dir_ / "app" / "logs";  // neither folder exists yet
        o.clock = std::move(clock);
        return o;
    }
    fs::path dir_;
    std::atomic<system_clock::rep> now_{0};
    log::Clock clock() {
        // Reads now_ at each call, so set_now() also moves the time of a logger that is already
        // installed.
        return [this] { return system_clock::time_point(system_clock::duration(now_.load())); };
    }
    void set_now(system_clock::time_point t) { now_ = t.time_since_epoch().count(); }
};

TEST_F(LogOutput, OneFilePerUtcHourAppendedNeverColoured) {
    const fs::path logs = dir_ / "app" / "logs";
    set_now(at(13h, 59min, 59s));
    {
        std::optional<log::Guard> guard = log::install(options(clock()));
        ASSERT_TRUE(guard.has_value());
        log::info("quillnest_lib", "quillnest starting", {log::field("version", "0.1.8")});
        log::debug("hyper", "not for the default filter");
        // Two seconds later but in the next hour: the same installation has to change files
        // without a new install().
        set_now(at(14h, 0min, 1s));
        // The span writes no line of its own. Its name and fields appear in front of the lines
        // logged while it lives, and it ends before the guard does.
        log::Span span(Level::Info, "quillnest_lib::commands", "verify_store", {log::field("domain", "a")});
        log::debug("quillnest_lib::graphql", "raw reply", {log::field("body", "{\"x\":1}")});
    }  // the guard writes what is queued
    EXPECT_EQ(names_in(logs), (std::set<std::string>{"quillnest.2026-04-01-13", "quillnest.2026-04-01-14"}));
    // Levels are padded to five characters, hence two spaces before INFO here and one before DEBUG
    // below.
    EXPECT_EQ(read(logs / "quillnest.2026-04-01-13"),
              "2026-04-01T13:59:59.000000Z  INFO quillnest_lib: quillnest starting version=\"0.1.8\"\n");
    const std::string hour14 =
        "2026-04-01T14:00:01.000000Z DEBUG verify_store{domain=\"a\"}: quillnest_lib::graphql: raw reply "
        "body=\"{\\\"x\\\":1}\"\n";
    EXPECT_EQ(read(logs / "quillnest.2026-04-01-14"), hour14);

    // A later run in the same hour appends; the earlier hour's file stays.
    {
        // The clock still says 14:00:01, so this run gets the same file name and must add to
        // hour14, not truncate it.
        std::optional<log::Guard> guard = log::install(options(clock()));
        ASSERT_TRUE(guard.has_value());
        log::warn("quillnest_lib", "again");
    }
    EXPECT_EQ(read(logs / "quillnest.2026-04-01-14"), hour14 + "2026-04-01T14:00:01.000000Z  WARN quillnest_lib: again\n");
    EXPECT_EQ(names_in(logs).size(), 2u);
    for (const auto& name : names_in(logs)) EXPECT_EQ(read(logs / name).find('\x1b'), std::string::npos) << name;
}

TEST_F(LogOutput, LinesAfterTheGuardIsGoneAreDropped) {
    set_now(at(9h, 0min, 0s));
    {
        std::optional<log::Guard> guard = log::install(options(clock()));
        ASSERT_TRUE(guard.has_value());
        log::info("quillnest_lib", "kept");
    }
    // Logged with the file configuration still in place but its guard destroyed: the call must be
    // harmless and the file must hold "kept" alone.
    log::info("quillnest_lib", "after");
    EXPECT_EQ(read(dir_ / "app" / "logs" / "quillnest.2026-04-01-09"),
              "2026-04-01T09:00:00.000000Z  INFO quillnest_lib: kept\n");
}

TEST_F(LogOutput, StandardOutputIsColoured) {
    // The extra microseconds fill all six decimals, giving .123456 where whole seconds give
    // .000000.
    set_now(at(13h, 0min, 0s) + 123456us);
    log::Options o;
    o.filter = log::Filter::default_filter();
    o.clock = clock();
    // No directory is set, so there is no file writer to guard and install() returns nothing.
    EXPECT_FALSE(log::install(std::move(o)).has_value());
    testing::internal::CaptureStdout();
    {
        log::Span span(Level::Info, "quillnest_lib::commands", "verify_store", {log::field("domain", "a")});
        log::warn("quillnest_lib", "slow", {log::field("ms", 1500)});
    }
    log::debug("hyper", "filtered");
    // The escapes are dim for the time, yellow for the level with its padding, and bold for the
    // span's name and braces; each run is reset. The number 1500 has no quotes, unlike the string
    // "a".
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\x1b[2m2026-04-01T13:00:00.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
              "\x1b[1mverify_store\x1b[0m\x1b[1m{\x1b[0mdomain=\"a\"\x1b[1m}\x1b[0m: quillnest_lib: slow ms=1500\n");
}

TEST_F(LogOutput, FolderWhereNoFileCanBeOpenedFallsBackToStandardOutput) {
    fs::create_directories(dir_);
    // A plain file where a parent folder should be stops even root from making app/logs, which
    // permissions alone would not.
    std::ofstream(dir_ / "app") << "a file, not a folder";
    set_now(at(13h, 0min, 0s));
    EXPECT_FALSE(log::install(options(clock())).has_value());
    testing::internal::CaptureStdout();
    log::error("quillnest_lib", "to stdout");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quillnest_lib: to stdout\n"), std::string::npos) << out;
    EXPECT_NE(out.find('\x1b'), std::string::npos);
}

TEST_F(LogOutput, AnotherUsersLinkInASharedFolderIsNotFollowedToTheLogs) {
    // As root, links really given to another user in a sticky folder everyone may write to: one used as the
    // logs' folder on the way, one at the hour file's own name. Neither the user's file is written nor one made.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    const fs::path shared = dir_ / "shared";
    const fs::path home = dir_ / "home";
    fs::create_directories(shared);
    fs::create_directories(home);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    std::ofstream(home / ".bashrc") << "the user's own\n";
    fs::create_symlink(home, shared / "d");
    // lchown changes the owner of the link itself; chown would follow it and give away the home
    // folder.
    ASSERT_EQ(::lchown((shared / "d").c_str(), 65534, 65534), 0);
    fs::create_directories(shared / "logs");
    // The name must match the hour set below, 13, or the logger would open another file and never
    // meet this link.
    fs::create_symlink(home / ".bashrc", shared / "logs" / "quillnest.2026-04-01-13");
    ASSERT_EQ(::lchown((shared / "logs" / "quillnest.2026-04-01-13").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((shared / "logs").c_str(), 01777), 0);
    set_now(at(13h, 0min, 0s));
    for (const fs::path& folder : {shared / "d" / "logs", shared / "logs"}) {
        SCOPED_TRACE(folder.string());
        log::Options o = options(clock());
        o.directory = folder;
        EXPECT_FALSE(log::install(std::move(o)).has_value());
    }
    EXPECT_EQ(read(home / ".bashrc"), "the user's own\n");
    // Had shared/d been followed, a logs folder would now stand in home beside .bashrc.
    EXPECT_EQ(names_in(home), std::set<std::string>{".bashrc"});
}

}  // namespace

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"

namespace quillnest::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("quillnest-atomic-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    // Every name in the folder, the hidden ones too.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir_;
};

TEST_F(AtomicFileTest, DestinationsThatCannotBeAFileAreRefusedBeforeAnythingIsMade) {
    fs::create_directories(dir_ / "folder");
    put(dir_ / "plain", "x");
    struct Case {
        fs::path path;
        std::errc error;
    };
    const Case cases[] = {
        {"", std::errc::no_such_file_or_directory},
        {dir_ / "folder", std::errc::is_a_directory},
        {(dir_ / "folder").string() + "/", std::errc::is_a_directory},
        {dir_ / "new.csv/", std::errc::is_a_directory},
        {dir_ / "missing" / "out.csv", std::errc::no_such_file_or_directory},
        {dir_ / "plain" / "out.csv", std::errc::not_a_directory},
        {dir_ / "folder" / "..", std::errc::is_a_directory},
        {"/dev/null", std::errc::invalid_argument},
    };
    for (const Case& c : cases) {
        auto checked = check_destination(c.path);
        ASSERT_FALSE(checked) << c.path;
        EXPECT_EQ(checked.error(), std::make_error_code(c.error)) << c.path << ": " << checked.error().message();
        auto file = AtomicFile::create(c.path);
        ASSERT_FALSE(file) << c.path;
        EXPECT_EQ(file.error(), std::make_error_code(c.error)) << c.path;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_TRUE(check_destination(dir_ / "plain"));
    EXPECT_TRUE(check_destination(dir_ / "new.csv"));
}

TEST_F(AtomicFileTest, PublishReplacesInOneStepAndKeepsTheModeOfTheReplacedFile) {
    const fs::path dest = dir_ / "export.csv";
    put(dest, "old contents\n");
    ::chmod(dest.c_str(), 0640);
    auto file = AtomicFile::create(dest);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write("new "));
    ASSERT_TRUE(file->write("contents\n"));
    // Until published the old file stands; the new one is hidden beside it.
    EXPECT_EQ(read(dest), "old contents\n");
    EXPECT_EQ(file->partial_path().parent_path(), dir_);
    EXPECT_EQ(file->partial_path().filename().string().rfind(".export.csv.partial-", 0), 0u);
    ASSERT_TRUE(file->publish());
    EXPECT_EQ(read(dest), "new contents\n");
    EXPECT_EQ(mode(dest), 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"export.csv"});
    // A spent file publishes nothing more.
    EXPECT_FALSE(file->publish());
}

TEST_F(AtomicFileTest, ANewFileGetsTheUsualModeAndAnAbandonedOneLeavesNothing) {
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(publish_file(dir_ / "new.csv", "a,b\n"));
    EXPECT_EQ(read(dir_ / "new.csv"), "a,b\n");
    EXPECT_EQ(mode(dir_ / "new.csv"), 0644u);
    ::umask(mask);

    put(dir_ / "kept.csv", "kept\n");
    {
        auto file = AtomicFile::create(dir_ / "kept.csv");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("half a fi"));
    }  // a failed download drops its file here
    EXPECT_EQ(read(dir_ / "kept.csv"), "kept\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"kept.csv", "new.csv"}));
}

TEST_F(AtomicFileTest, ALargeFileWrittenBackInStepsIsPublishedWholeOrNotAtAll) {
    // Odd-sized pieces over several write-back steps, each byte telling its place.
    std::string contents(41u << 20, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    put(dir_ / "big.csv", "the earlier file\n");
    for (const bool publish : {false, true}) {
        auto file = AtomicFile::create(dir_ / "big.csv");
        ASSERT_TRUE(file);
        // Moved in the middle: the steps carry on from where they were.
        for (std::size_t at = 0; at < contents.size() / 2; at += 1234567)
            ASSERT_TRUE(file->write(std::string_view(contents).substr(at, std::min<std::size_t>(1234567, contents.size() / 2 - at))));
        AtomicFile moved = std::move(*file);
        for (std::size_t at = contents.size() / 2; at < contents.size(); at += 3000001)
            ASSERT_TRUE(moved.write(std::string_view(contents).substr(at, 3000001)));
        if (publish) {
            ASSERT_TRUE(moved.publish());
        }
    }
    EXPECT_EQ(read(dir_ / "big.csv"), contents);
    EXPECT_EQ(names(), std::vector<std::string>{"big.csv"});
}

TEST_F(AtomicFileTest, ALinkKeepsPointingAtTheReplacedFile) {
    fs::create_directories(dir_ / "real");
    put(dir_ / "real" / "data.csv", "old\n");
    ::chmod((dir_ / "real" / "data.csv").c_str(), 0600);
    fs::create_symlink(dir_ / "real" / "data.csv", dir_ / "link.csv");
    ASSERT_TRUE(publish_file(dir_ / "link.csv", "new\n"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
    EXPECT_EQ(read(dir_ / "real" / "data.csv"), "new\n");
    EXPECT_EQ(mode(dir_ / "real" / "data.csv"), 0600u);
}

}  // namespace
}  // namespace quillnest::platform

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"

namespace quillnest::platform {
namespace {

namespace fs = std::filesystem;

// The real calls, but the nth call of one step fails with the given error;
// with `unnamed` false, a file system without unnamed files.
class FailingCalls final : public FileCalls {
public:
    enum Step { Write, StartWriteBack, WaitWriteBack, Fsync, Link, Close, Rename, Steps };
    FailingCalls(Step step = Steps, int nth = 0, int error = 0, bool unnamed = true)
        : step_(step), nth_(nth), error_(error), unnamed_(unnamed) {}

    int open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_TMPFILE) == O_TMPFILE && !unnamed_) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return FileCalls::open(path, flags, mode);
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (fails(Write)) return -1;
        return FileCalls::write(fd, data, size);
    }
    int sync_file_range(int fd, off_t offset, off_t size, unsigned int flags) override {
        if (fails(flags & SYNC_FILE_RANGE_WAIT_BEFORE ? WaitWriteBack : StartWriteBack)) return -1;
        return FileCalls::sync_file_range(fd, offset, size, flags);
    }
    int fsync(int fd) override { return fails(Fsync) ? -1 : FileCalls::fsync(fd); }
    int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) override {
        return fails(Link) ? -1 : FileCalls::linkat(from_dir, from, to_dir, to, flags);
    }
    int close(int fd) override {
        if (fails(Close)) {
            FileCalls::close(fd);
            return -1;
        }
        return FileCalls::close(fd);
    }
    int rename(const char* from, const char* to) override { return fails(Rename) ? -1 : FileCalls::rename(from, to); }

    int calls(Step step) const { return count_[step]; }

private:
    bool fails(Step step) {
        if (++count_[step] != nth_ || step != step_) return false;
        errno = error_;
        return true;
    }
    Step step_;
    int nth_;
    int error_;
    bool unnamed_;
    int count_[Steps] = {};
};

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
    for (const bool unnamed : {true, false}) {
        put(dest, "old contents\n");
        ::chmod(dest.c_str(), 0640);
        FailingCalls calls(FailingCalls::Steps, 0, 0, unnamed);
        auto file = AtomicFile::create(dest, calls);
        ASSERT_TRUE(file) << file.error().message();
        ASSERT_TRUE(file->write("new "));
        ASSERT_TRUE(file->write("contents\n"));
        // Until published the old file stands; the new one has no name, or
        // a hidden one beside it.
        EXPECT_EQ(read(dest), "old contents\n");
        const auto during = names();
        if (unnamed) {
            EXPECT_EQ(during, std::vector<std::string>{"export.csv"});
        } else {
            ASSERT_EQ(during.size(), 2u);
            EXPECT_EQ(during[0].rfind(".export.csv.partial-", 0), 0u) << during[0];
        }
        ASSERT_TRUE(file->publish());
        EXPECT_EQ(read(dest), "new contents\n");
        EXPECT_EQ(mode(dest), 0640u);
        EXPECT_EQ(names(), std::vector<std::string>{"export.csv"});
        EXPECT_EQ(calls.calls(FailingCalls::Link), unnamed ? 1 : 0);
        // A spent file publishes nothing more.
        EXPECT_FALSE(file->publish());
    }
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

// Whatever step the disk refuses, nothing is published: the error is the
// step's own, the earlier file stays byte for byte and no partial is left.
TEST_F(AtomicFileTest, AnErrorAtAnyStepFailsThePublicationAndKeepsTheEarlierFile) {
    using S = FailingCalls;
    struct Case {
        const char* what;
        S::Step step;
        int nth;
        int error;
        bool synced_early = false;  // synced once more before the publication
    };
    // 26 MiB in 1 MiB pieces: write-back starts at 8, 16 and 24 MiB and
    // waits for the step before at 16 and 24.
    const Case cases[] = {
        {"first write", S::Write, 1, ENOSPC},
        {"a later write", S::Write, 20, EIO},
        {"first write-back start", S::StartWriteBack, 1, EIO},
        {"a later write-back start", S::StartWriteBack, 3, ENOSPC},
        {"first write-back wait", S::WaitWriteBack, 1, EIO},
        {"second write-back wait", S::WaitWriteBack, 2, ENOSPC},
        {"final sync", S::Fsync, 1, EIO},
        {"an early sync", S::Fsync, 1, EIO, true},
        {"final sync after an early one", S::Fsync, 2, ENOSPC, true},
        {"naming the unnamed file", S::Link, 1, EMLINK},
        {"close", S::Close, 1, EDQUOT},
        {"rename", S::Rename, 1, EACCES},
    };
    const std::string piece(1u << 20, 'r');
    put(dir_ / "out.csv", "the earlier file\n");
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            if (!unnamed && c.step == S::Link) continue;
            FailingCalls calls(c.step, c.nth, c.error, unnamed);
            std::error_code error;
            {
                auto file = AtomicFile::create(dir_ / "out.csv", calls);
                ASSERT_TRUE(file) << c.what;
                for (int i = 0; i < 26 && !error; ++i)
                    if (auto w = file->write(piece); !w) error = w.error();
                if (!error && c.synced_early) {
                    if (auto y = file->sync(); !y) error = y.error();
                }
                if (!error) {
                    if (auto p = file->publish(); !p) error = p.error();
                }
                // Nothing is left behind even while the object lives on.
                EXPECT_EQ(names(), std::vector<std::string>{"out.csv"}) << c.what;
                EXPECT_FALSE(file->publish()) << c.what;
            }
            EXPECT_EQ(error, std::error_code(c.error, std::generic_category())) << c.what << ": " << error.message();
            EXPECT_TRUE(read(dir_ / "out.csv") == "the earlier file\n") << c.what;
            EXPECT_EQ(calls.calls(S::Link), unnamed && c.step >= S::Link ? 1 : 0) << c.what;
        }
    }
}

// A file system or descriptor without ranged write-back ("not supported")
// publishes through the final sync alone.
TEST_F(AtomicFileTest, WriteBackThatIsNotSupportedFallsBackToTheFinalSync) {
    using S = FailingCalls;
    std::string contents(17u << 20, '\0');  // past the first wait, at 16 MiB
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('a' + i % 26);
    for (const int error : {EINVAL, ESPIPE, ENOSYS}) {
        for (const S::Step step : {S::StartWriteBack, S::WaitWriteBack}) {
            put(dir_ / "out.csv", "the earlier file\n");
            FailingCalls calls(step, 1, error);
            auto file = AtomicFile::create(dir_ / "out.csv", calls);
            ASSERT_TRUE(file);
            for (std::size_t at = 0; at < contents.size(); at += 1u << 20)
                ASSERT_TRUE(file->write(std::string_view(contents).substr(at, 1u << 20))) << error;
            ASSERT_TRUE(file->publish()) << error;
            EXPECT_TRUE(read(dir_ / "out.csv") == contents) << error;
            EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
            // No further ranged call once one was refused; the sync still ran.
            EXPECT_EQ(calls.calls(S::StartWriteBack) + calls.calls(S::WaitWriteBack), step == S::StartWriteBack ? 1 : 3)
                << error;
            EXPECT_EQ(calls.calls(S::Fsync), 1);
        }
    }
}

// A download killed midway: where the file system has unnamed files, the
// merchant's folder holds no trace of it.
TEST_F(AtomicFileTest, AWriterKilledMidwayLeavesNothingInTheFolder) {
    const int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "no unnamed files here: " << std::strerror(errno);
    ::close(probe);
    put(dir_ / "out.csv", "the earlier file\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = AtomicFile::create(dir_ / "out.csv");
        if (!file || !file->write(std::string(9u << 20, 'x'))) ::_exit(1);
        const char done = 1;
        (void)::write(ready[1], &done, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1) << "the writer failed";
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(read(dir_ / "out.csv"), "the earlier file\n");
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

TEST_F(AtomicFileTest, ALinkWhoseFileIsNotThereYetMakesIt) {
    // Absolute and relative links, and a link to a link; each stays a link to the new file.
    fs::create_directories(dir_ / "real");
    fs::create_symlink(dir_ / "real" / "a.csv", dir_ / "abs.csv");
    fs::create_symlink(fs::path("real") / "b.csv", dir_ / "rel.csv");
    fs::create_symlink("rel.csv", dir_ / "chain.csv");
    const std::pair<const char*, const char*> cases[] = {{"abs.csv", "a.csv"}, {"rel.csv", "b.csv"}, {"chain.csv", "b.csv"}};
    for (const auto& [link, file] : cases) {
        ASSERT_TRUE(publish_file(dir_ / link, std::string(link) + "\n")) << link;
        EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
        EXPECT_EQ(read(dir_ / "real" / file), std::string(link) + "\n") << link;
    }
    // A link into a folder that does not exist, and a loop, are refused and left as they are.
    fs::create_symlink(dir_ / "gone" / "c.csv", dir_ / "nowhere.csv");
    fs::create_symlink("loop2.csv", dir_ / "loop1.csv");
    fs::create_symlink("loop1.csv", dir_ / "loop2.csv");
    const std::pair<const char*, std::errc> refused[] = {{"nowhere.csv", std::errc::no_such_file_or_directory},
                                                        {"loop1.csv", std::errc::too_many_symbolic_link_levels}};
    for (const auto& [link, why] : refused) {
        auto r = publish_file(dir_ / link, "x\n");
        ASSERT_FALSE(r) << link;
        EXPECT_EQ(r.error(), std::make_error_code(why)) << link;
        EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    }
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

// The real calls, with the owners of some paths and the user told otherwise.
class OwnersCalls final : public FileCalls {
public:
    std::map<std::string, uid_t> owners;  // by path as asked
    std::optional<uid_t> user_id;

    int lstat(const char* path, struct stat* out) override { return told(FileCalls::lstat(path, out), path, out); }
    int stat(const char* path, struct stat* out) override { return told(FileCalls::stat(path, out), path, out); }
    uid_t user() override { return user_id.value_or(FileCalls::user()); }

private:
    int told(int rc, const char* path, struct stat* out) const {
        if (auto it = owners.find(path); rc == 0 && it != owners.end()) out->st_uid = it->second;
        return rc;
    }
};

uid_t another_user() { return ::geteuid() + 1000; }

// Whose link stands in a folder of which mode and owner, and whether the
// kernel would follow it: only another user's link in a sticky folder
// everyone may write to is not followed.
struct LinkRuleCase {
    const char* what;
    unsigned folder_mode;
    uid_t link_owner, folder_owner;
    bool followed;
};
std::vector<LinkRuleCase> link_rule_cases() {
    const uid_t me = ::geteuid(), other = another_user(), owner = me + 2000;
    return {
        {"another user's link in a sticky folder everyone may write to", 01777, other, me, false},
        {"the user's own link there", 01777, me, owner, true},
        {"a link of the folder's owner there", 01777, owner, owner, true},
        {"another user's link in a folder only its owner writes to", 01755, other, owner, true},
        {"another user's link in a folder everyone may write to, not sticky", 0777, other, owner, true},
    };
}

TEST_F(AtomicFileTest, ALinkInASharedFolderIsFollowedOnlyAsTheKernelFollowsIt) {
    // Another user's link in a shared folder (as /tmp is) aimed at the user's own files: one that exists and
    // one that does not yet.
    fs::create_directories(dir_ / "home");
    put(dir_ / "home" / ".bashrc", "the user's own\n");
    for (const auto& c : link_rule_cases()) {
        for (const char* target : {".bashrc", ".profile"}) {
            SCOPED_TRACE(std::string(c.what) + ", to " + target);
            const fs::path shared = dir_ / "shared";
            fs::create_directories(shared);
            ::chmod(shared.c_str(), c.folder_mode);
            fs::create_symlink(dir_ / "home" / target, shared / "out.csv");
            OwnersCalls calls;
            calls.owners = {{(shared / "out.csv").string(), c.link_owner}, {shared.string(), c.folder_owner}};
            auto file = AtomicFile::create(shared / "out.csv", calls);
            if (!c.followed) {
                ASSERT_FALSE(file);
                EXPECT_EQ(file.error(), make_error_code(Refusal::ForeignLink));
                EXPECT_EQ(file.error(), std::errc::permission_denied);
                EXPECT_EQ(file.error().message(),
                          "refused to follow a link that another user owns in a shared folder (sticky and writable by "
                          "everyone)");
                EXPECT_EQ(check_destination(shared / "out.csv", calls).error(), file.error());
            } else {
                ASSERT_TRUE(file) << file.error().message();
                ASSERT_TRUE(file->write("new\n"));
                ASSERT_TRUE(file->publish());
            }
            EXPECT_EQ(read(dir_ / "home" / ".bashrc"), c.followed && target == std::string(".bashrc") ? "new\n" : "the user's own\n");
            EXPECT_EQ(fs::exists(dir_ / "home" / ".profile"), c.followed && target == std::string(".profile"));
            EXPECT_TRUE(fs::is_symlink(shared / "out.csv"));
            fs::remove_all(shared);
            fs::remove(dir_ / "home" / ".profile");
            put(dir_ / "home" / ".bashrc", "the user's own\n");
        }
    }

    // Every link of a chain is held to the rule: the user's own link elsewhere that leads through another
    // user's link in the shared folder is refused too.
    fs::create_directories(dir_ / "shared");
    ::chmod((dir_ / "shared").c_str(), 01777);
    fs::create_symlink(dir_ / "home" / ".bashrc", dir_ / "shared" / "out.csv");
    fs::create_symlink(dir_ / "shared" / "out.csv", dir_ / "mine.csv");
    OwnersCalls calls;
    calls.owners = {{(dir_ / "shared" / "out.csv").string(), another_user()}};
    auto file = AtomicFile::create(dir_ / "mine.csv", calls);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), make_error_code(Refusal::ForeignLink));
    EXPECT_EQ(read(dir_ / "home" / ".bashrc"), "the user's own\n");
}

TEST_F(AtomicFileTest, ALinkUsedAsAFolderOnTheWayIsHeldToTheSameRule) {
    // Another user's link in a shared folder used as a folder of the path (shared/d -> the user's home), and
    // deeper down (shared/d/in -> sub of the home), to replace a file of the user's or make one there.
    fs::create_directories(dir_ / "home" / "sub");
    for (const auto& c : link_rule_cases()) {
        for (const bool deeper : {false, true}) {
            for (const char* name : {"victim.txt", "made.csv"}) {
                SCOPED_TRACE(std::string(c.what) + (deeper ? ", deeper, " : ", ") + name);
                const fs::path shared = dir_ / "shared";
                const fs::path home = deeper ? dir_ / "home" / "sub" : dir_ / "home";
                put(home / "victim.txt", "the user's own\n");
                fs::create_directories(shared);
                ::chmod(shared.c_str(), c.folder_mode);
                OwnersCalls calls;
                fs::path destination;
                if (!deeper) {
                    fs::create_symlink(home, shared / "d");
                    calls.owners = {{(shared / "d").string(), c.link_owner}, {shared.string(), c.folder_owner}};
                    destination = shared / "d" / name;
                } else {
                    // The user's own folder on the way, then the shared one with the other's link in it.
                    fs::create_directories(shared / "d");
                    ::chmod((shared / "d").c_str(), c.folder_mode);
                    ::chmod(shared.c_str(), 0755);
                    fs::create_symlink(home, shared / "d" / "in");
                    calls.owners = {{(shared / "d" / "in").string(), c.link_owner},
                                    {(shared / "d").string(), c.folder_owner}};
                    destination = shared / "d" / "in" / name;
                }
                auto file = AtomicFile::create(destination, calls);
                if (!c.followed) {
                    ASSERT_FALSE(file);
                    EXPECT_EQ(file.error(), make_error_code(Refusal::ForeignLink));
                    EXPECT_EQ(check_destination(destination, calls).error(), file.error());
                    EXPECT_EQ(walk_path(destination, false, calls).error(), file.error());
                } else {
                    ASSERT_TRUE(file) << file.error().message();
                    EXPECT_EQ(file->destination(), home / name);
                    ASSERT_TRUE(file->write("new\n"));
                    ASSERT_TRUE(file->publish());
                }
                const bool victim = name == std::string("victim.txt");
                EXPECT_EQ(read(home / "victim.txt"), c.followed && victim ? "new\n" : "the user's own\n");
                EXPECT_EQ(fs::exists(home / "made.csv"), c.followed && !victim);
                fs::remove_all(shared);
                fs::remove(home / "made.csv");
            }
        }
    }
}

TEST_F(AtomicFileTest, APathIsWalkedAsTheKernelWouldWalkIt) {
    // Links relative and absolute, "..", a chain, a loop, and a file where a folder should be.
    fs::create_directories(dir_ / "a" / "b");
    put(dir_ / "a" / "b" / "f.txt", "f\n");
    fs::create_symlink("a/b", dir_ / "rel");
    fs::create_symlink(dir_ / "a", dir_ / "abs");
    fs::create_symlink("../b", dir_ / "a" / "b" / "up");
    fs::create_symlink("rel", dir_ / "chain");
    fs::create_symlink("loop2", dir_ / "loop1");
    fs::create_symlink("loop1", dir_ / "loop2");
    fs::create_symlink("f.txt", dir_ / "a" / "b" / "to_f");
    const struct {
        fs::path path;
        bool follow_last;
        std::variant<fs::path, std::errc> want;
    } cases[] = {
        {dir_ / "rel" / "f.txt", false, dir_ / "a" / "b" / "f.txt"},
        {dir_ / "abs" / "b" / "new.csv", false, dir_ / "a" / "b" / "new.csv"},
        {dir_ / "rel" / "up" / "f.txt", false, dir_ / "a" / "b" / "f.txt"},
        {dir_ / "chain" / ".." / "b" / "." / "f.txt", false, dir_ / "a" / "b" / "f.txt"},
        {dir_ / "rel" / "to_f", false, dir_ / "a" / "b" / "to_f"},
        {dir_ / "rel" / "to_f", true, dir_ / "a" / "b" / "f.txt"},
        {dir_ / "loop1" / "x.csv", false, std::errc::too_many_symbolic_link_levels},
        {dir_ / "missing" / "x.csv", false, std::errc::no_such_file_or_directory},
        {dir_ / "a" / "b" / "f.txt" / "x.csv", false, std::errc::not_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto got = walk_path(c.path, c.follow_last);
        if (const auto* want = std::get_if<fs::path>(&c.want)) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, *want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), std::make_error_code(std::get<std::errc>(c.want)));
        }
    }
}

// The real calls, but the link is aimed elsewhere just before the kernel opens the file through it.
class SwappingCalls final : public FileCalls {
public:
    fs::path link, elsewhere;
    int open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_PATH) && path == link) {
            fs::remove(link);
            fs::create_symlink(elsewhere, link);
        }
        return FileCalls::open(path, flags, mode);
    }
};

TEST_F(AtomicFileTest, ALinkAimedElsewhereWhileItIsFollowedIsRefused) {
    // The link that passed the checks is not the one the kernel would follow: nothing is written, either file.
    fs::create_directories(dir_ / "home");
    put(dir_ / "home" / "report.csv", "checked\n");
    put(dir_ / "home" / ".bashrc", "the user's own\n");
    fs::create_symlink(dir_ / "home" / "report.csv", dir_ / "out.csv");
    SwappingCalls calls;
    calls.link = dir_ / "out.csv";
    calls.elsewhere = dir_ / "home" / ".bashrc";
    auto file = AtomicFile::create(dir_ / "out.csv", calls);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), make_error_code(Refusal::MovedLink));
    EXPECT_EQ(read(dir_ / "home" / "report.csv"), "checked\n");
    EXPECT_EQ(read(dir_ / "home" / ".bashrc"), "the user's own\n");
}

TEST_F(AtomicFileTest, AnotherUsersLinkInASharedFolderIsRefusedForReal) {
    // As root, the link is really given to another user; the folder is root's, as /tmp is.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "shared");
    ::chmod((dir_ / "shared").c_str(), 01777);
    put(dir_ / "home" / ".bashrc", "root's own\n");
    for (const char* target : {".bashrc", ".profile"}) {
        const fs::path link = dir_ / "shared" / (std::string(target) + ".csv");
        fs::create_symlink(dir_ / "home" / target, link);
        ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0) << std::strerror(errno);
        auto r = publish_file(link, "new\n");
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error(), make_error_code(Refusal::ForeignLink)) << target;
    }
    EXPECT_EQ(read(dir_ / "home" / ".bashrc"), "root's own\n");
    EXPECT_FALSE(fs::exists(dir_ / "home" / ".profile"));
    // Another user's link there used as a folder on the way, to a file there and to one not there yet.
    fs::create_symlink(dir_ / "home", dir_ / "shared" / "d");
    ASSERT_EQ(::lchown((dir_ / "shared" / "d").c_str(), 4242, 4242), 0) << std::strerror(errno);
    for (const char* target : {".bashrc", "made.csv"}) {
        auto r = publish_file(dir_ / "shared" / "d" / target, "new\n");
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error(), make_error_code(Refusal::ForeignLink)) << target;
    }
    EXPECT_EQ(read(dir_ / "home" / ".bashrc"), "root's own\n");
    EXPECT_FALSE(fs::exists(dir_ / "home" / "made.csv"));
    // Root's own link there is followed.
    fs::create_symlink(dir_ / "home" / ".bashrc", dir_ / "shared" / "mine.csv");
    ASSERT_TRUE(publish_file(dir_ / "shared" / "mine.csv", "new\n"));
    EXPECT_EQ(read(dir_ / "home" / ".bashrc"), "new\n");
}

}  // namespace
}  // namespace quillnest::platform

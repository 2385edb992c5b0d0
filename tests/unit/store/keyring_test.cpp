// The token commands against a real Secret Service. The outer test starts a
// private D-Bus session with its own gnome-keyring (in a temporary home, so
// no real keyring is touched) and runs the inner tests in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/credential_store_secret.hpp"
#include "store/secrets.hpp"

namespace quillnest::test {
namespace {

namespace secrets = quillnest::store::secrets;
namespace fs = std::filesystem;

// The item's secret, or "(none)", or the store's error.
std::string item(platform::CredentialStore& store, const std::string& service, const std::string& account) {
    // A missing item is a successful read that holds an empty optional, so the failure check comes
    // first and only a real store error gets the "error " prefix.
    auto r = store.read(service, account);
    if (!r) return "error " + r.error().message;
    return *r ? **r : "(none)";
}

// The test binary plays both roles. The script sets this variable for the second run, and its mere
// presence decides, whatever its value.
bool inside_private_keyring() { return std::getenv("QUILLNEST_KEYRING_INNER") != nullptr; }

// Looks through PATH entry by entry, as a shell would: with "/usr/bin:/bin" it tries
// /usr/bin/program, then /bin/program.
bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path dir(std::string(rest.substr(0, colon)));
        if (::access((dir / program).c_str(), X_OK) == 0) return true;
        // The last entry has no colon after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

TEST(Keyring, TokenCommandsWorkAgainstAPrivateSecretService) {
    // The inner run must not start another session, or the binary would keep launching itself.
    if (inside_private_keyring()) GTEST_SKIP() << "this is the inner run";
    for (const char* tool : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";

    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/quillnest-keyring-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const fs::path home = dir_template;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    {
        // The braces close the stream, which flushes the script to disk before the shell opens it.
        std::ofstream script(home / "run.sh");
        // The directories are exported before the daemon starts, so the daemon and the inner tests
        // share the temporary home. The loop asks the bus for the service name every 0.1 seconds
        // and gives up after about ten seconds with status 97. The test binary comes last, so its
        // status becomes the script's.
        script << "set -u\n"
                  "T='" << home.string() << "'\n"
                  "export HOME=\"$T\" XDG_DATA_HOME=\"$T/data\" XDG_CACHE_HOME=\"$T/cache\" "
                  "XDG_CONFIG_HOME=\"$T/config\" XDG_RUNTIME_DIR=\"$T/run\"\n"
                  "mkdir -p \"$T/data\" \"$T/cache\" \"$T/config\" \"$T/run\" && chmod 700 \"$T/run\"\n"
                  "printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets "
                  ">\"$T/daemon.log\" 2>&1 &\n"
                  "daemon=$!\n"
                  "trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null' EXIT\n"
                  "i=0\n"
                  "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do\n"
                  "  i=$((i+1)); [ $i -gt 100 ] && { echo 'keyring did not start'; cat \"$T/daemon.log\"; exit 97; }\n"
                  "  sleep 0.1\n"
                  "done\n"
                  "QUILLNEST_KEYRING_INNER=1 '" << self << "' --gtest_filter='PrivateKeyring.*' 2>&1\n";
    }
    const std::string command = "dbus-run-session -- sh '" + (home / "run.sh").string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    // The output is read to its end first, so the child can't block on a full pipe. The result is
    // a wait status and needs WIFEXITED before the exit code can be taken from it.
    const int status = ::pclose(pipe);
    std::error_code ec;
    // Runs before the assertions, because a failed ASSERT returns at once and would leave the
    // directory behind. The error_code overload keeps a failed removal from throwing.
    fs::remove_all(home, ec);

    ASSERT_TRUE(WIFEXITED(status)) << output;
    // 97 is the status run.sh uses when the service never appeared, so a machine that can't host
    // one skips instead of failing.
    if (WEXITSTATUS(status) == 97) GTEST_SKIP() << "no Secret Service could be started here:\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    // Exit status 0 isn't enough, since a run whose tests were all skipped or filtered out also
    // ends with 0. The count has to follow the number of PrivateKeyring tests.
    EXPECT_THAT(output, ::testing::HasSubstr("[  PASSED  ] 2 tests")) << output;
}

TEST(PrivateKeyring, TheStoreReadsWritesAndRemovesOneItem) {
    // In an ordinary run this test would reach the user's own keyring, so it only goes on when the
    // script's variable is set.
    if (!inside_private_keyring()) GTEST_SKIP() << "runs inside a private Secret Service";
    platform::SecretCredentialStore store;
    const std::string service = "quillnest-test", account = "item";
    ASSERT_EQ(item(store, service, account), "(none)");
    ASSERT_TRUE(store.write(service, account, R"({"a":"é"})"));
    ASSERT_TRUE(store.write(service, account, R"({"a":"b"})"));
    EXPECT_EQ(item(store, service, account), R"({"a":"b"})");
    // Another account is another item.
    EXPECT_EQ(item(store, service, "other"), "(none)");
    ASSERT_TRUE(store.remove(service, account));
    // Removing an item that is already gone counts as success.
    EXPECT_TRUE(store.remove(service, account));
    EXPECT_EQ(item(store, service, account), "(none)");
}

TEST(PrivateKeyring, TokenCommandsKeepTheMapInTheQuillnestItem) {
    if (!inside_private_keyring()) GTEST_SKIP() << "runs inside a private Secret Service";
    platform::SecretCredentialStore store;
    ASSERT_TRUE(secrets::save_token(store, "a.myshopify.com", "shpat_a"));
    ASSERT_TRUE(secrets::save_token(store, "b.myshopify.com", "shpat_b"));
    auto all = secrets::load_all_tokens(store);
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_EQ(*all, (secrets::TokenMap{{"a.myshopify.com", "shpat_a"}, {"b.myshopify.com", "shpat_b"}}));
    EXPECT_EQ(item(store, "quillnest", "tokens"), R"({"a.myshopify.com":"shpat_a","b.myshopify.com":"shpat_b"})");
    ASSERT_TRUE(secrets::delete_token(store, "a.myshopify.com"));
    ASSERT_TRUE(secrets::delete_token(store, "b.myshopify.com"));
    // Deleting the last token removes the item itself; an empty map "{}" is not left behind.
    EXPECT_EQ(item(store, "quillnest", "tokens"), "(none)");

    // A corrupted item blocks the commands until it is repaired outside.
    ASSERT_TRUE(store.write("quillnest", "tokens", "[1]"));
    // "[1]" is valid JSON but a list, so the load fails on the shape of the value and not on its
    // syntax.
    auto corrupted = secrets::load_all_tokens(store);
    ASSERT_FALSE(corrupted);
    EXPECT_THAT(corrupted.error().display(), ::testing::StartsWith("Corrupted keychain entry: "));
    ASSERT_TRUE(store.remove("quillnest", "tokens"));
}

}  // namespace
}  // namespace quillnest::test

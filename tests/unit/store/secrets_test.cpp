/*
 * Exercises the token commands, which keep all tokens as one JSON map in a single credential item,
 * against in-memory stores. A command takes the lock, reads the whole map and, if it changes
 * something, writes the map back or removes the item, so the tests check the stored text, the
 * count of writes and the log together. Further stores that sleep or throw show that the lock
 * covers the full read and write and that an exception leaves it poisoned. The last test goes
 * through the dispatcher instead of calling the functions directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "fixture.hpp"
#include "store/secrets.hpp"

namespace quillnest::test {
namespace {

namespace secrets = quillnest::store::secrets;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Log target used to pick out the events of the token commands; some failures are logged under
// "quillnest_lib::error" instead.
constexpr std::string_view kSecrets = "quillnest_lib::commands::secrets";
// Service and account, the key under which the fake store files the one item.
const std::pair<std::string, std::string> kItem{"quillnest", "tokens"};

// Bundles a fake store with a lock of its own, so a lock poisoned in one test can't affect
// another. The methods flatten each result to a string, which lets success and failure be compared
// in the same way.
struct Tokens {
    platform::FakeCredentialStore store;
    secrets::TokenStoreLock lock;

    std::string load(std::string_view id) {
        auto r = secrets::load_token(store, id, lock);
        if (!r) return "error " + r.error().display();
        // The outer check is for a failed command, the inner one for a store id without a token,
        // shown as "null".
        return *r ? **r : "null";
    }
    std::string save(std::string_view id, std::string token) {
        auto r = secrets::save_token(store, id, std::move(token), lock);
        return r ? "ok" : "error " + r.error().display();
    }
    std::string remove(std::string_view id) {
        auto r = secrets::delete_token(store, id, lock);
        return r ? "ok" : "error " + r.error().display();
    }
    std::string all() {
        auto r = secrets::load_all_tokens(store, lock);
        return r ? json::encode(*r) : "error " + r.error().display();
    }
    // The four commands' outcomes, for failures that hit all of them.
    std::vector<std::string> each() { return {load("a"), save("a", "t"), remove("a"), all()}; }
    // Looks at the stored text directly, past the commands. nullopt means there is no item at all,
    // which differs from an item holding "{}".
    std::optional<std::string> item() const {
        auto it = store.items.find(kItem);
        if (it == store.items.end()) return std::nullopt;
        return it->second;
    }
};

TEST(TokenStore, WithoutAnItemEverythingIsEmptyAndNothingIsWritten) {
    Tokens t;
    log::Capture capture;
    EXPECT_EQ(t.all(), "{}");
    EXPECT_EQ(t.load("test-store.myshopify.com"), "null");
    EXPECT_EQ(t.remove("test-store.myshopify.com"), "ok");
    EXPECT_EQ(t.store.writes + t.store.removes, 0);
    // Five messages from three calls: the map is read anew each time, so the "starting empty" line
    // comes three times. Loading all and loading one add a line each, and the delete adds none.
    EXPECT_THAT(messages(capture, kSecrets),
                ElementsAre("no token map in keychain yet, starting empty", "loaded all tokens from keychain",
                            "no token map in keychain yet, starting empty", "no token in keychain for store",
                            "no token map in keychain yet, starting empty"));
    EXPECT_EQ(text_field(event(capture, "loaded all tokens from keychain"), "count"), "0");
    EXPECT_EQ(text_field(event(capture, "no token in keychain for store"), "store_id"), "test-store.myshopify.com");
}

TEST(TokenStore, SavesReplacesLoadsAndDeletesTheLastTokenWithTheItem) {
    Tokens t;
    log::Capture capture;
    EXPECT_EQ(t.save("b.myshopify.com", "shpat_b"), "ok");
    EXPECT_EQ(t.item(), R"({"b.myshopify.com":"shpat_b"})");
    EXPECT_EQ(t.save("a.myshopify.com", "shpat_a1"), "ok");
    EXPECT_EQ(t.save("a.myshopify.com", "shpat_a2"), "ok");
    // The keys are stored in sorted order, not in the order of saving: b was saved first but comes
    // second.
    EXPECT_EQ(t.item(), R"({"a.myshopify.com":"shpat_a2","b.myshopify.com":"shpat_b"})");
    EXPECT_EQ(t.load("a.myshopify.com"), "shpat_a2");
    EXPECT_EQ(t.all(), R"({"a.myshopify.com":"shpat_a2","b.myshopify.com":"shpat_b"})");

    // A store id that is not there: nothing is rewritten.
    const int writes = t.store.writes;
    EXPECT_EQ(t.remove("c.myshopify.com"), "ok");
    // An unknown id leaves the map unchanged, so the write count must stand still.
    EXPECT_EQ(t.store.writes, writes);

    EXPECT_EQ(t.remove("a.myshopify.com"), "ok");
    EXPECT_EQ(t.item(), R"({"b.myshopify.com":"shpat_b"})");
    EXPECT_EQ(t.remove("b.myshopify.com"), "ok");
    // With b gone the map would be empty, and the item is removed instead of being rewritten as
    // "{}".
    EXPECT_EQ(t.item(), std::nullopt);
    EXPECT_EQ(t.all(), "{}");

    std::vector<std::string> counts;
    for (const auto& e : capture.events())
        if (e.message == "token saved to keychain" || e.message == "token removed from map")
            counts.push_back(e.message + " " + text_field(e, "count"));
    // The count is the size of the map after the change: b makes 1, a makes 2, replacing a keeps
    // 2, and removing a leaves 1. Removing b has a message of its own, checked next.
    EXPECT_THAT(counts, ElementsAre("token saved to keychain 1", "token saved to keychain 2",
                                    "token saved to keychain 2", "token removed from map 1"));
    EXPECT_TRUE(event(capture, "last token removed, keychain entry deleted"));
    // The replaced token shpat_a1 is looked for as well, since overwriting a token must not log
    // the old one.
    for (const char* token : {"shpat_a1", "shpat_a2", "shpat_b"}) EXPECT_THAT(capture.text(), Not(HasSubstr(token)));
}

TEST(TokenStore, ACorruptedItemBlocksAllFourCommandsAndIsNeverOverwritten) {
    struct Case {
        const char* secret;
        const char* reader_text;
    };
    // A scalar is reported at its last character, so the 1 in the third case is column 14 and the
    // quoted secret of 17 letters is column 19. A list or map is reported just before its opening
    // bracket: 0 for the outer list, 5 for the inner map whose brace is the sixth character.
    const Case cases[] = {
        {"[\"a\",\"b\"]", "invalid type: sequence, expected a map at line 1 column 0"},
        {"5", "invalid type: integer `5`, expected a map at line 1 column 1"},
        {R"({"a":"x","b":1})", "invalid type: integer `1`, expected a string at line 1 column 14"},
        {R"({"a":{"t":"x"}})", "invalid type: map, expected a string at line 1 column 5"},
        {"{\"a\":\"x\"", "EOF while parsing an object at line 1 column 8"},
        // A secret kept as a bare JSON string is not repeated in the text.
        {"\"shpat_lone_secret\"", "invalid type: string, expected a map at line 1 column 19"},
    };
    for (const auto& c : cases) {
        Tokens t;
        // Put straight into the fake's map, which bypasses the write counter checked below.
        t.store.items[kItem] = c.secret;
        log::Capture capture;
        const std::string failure = std::string("error Corrupted keychain entry: ") + c.reader_text;
        // The commands run in the order load, save, remove, load all. Save and remove must fail
        // too, because both start by reading the map they would change.
        EXPECT_THAT(t.each(), ElementsAre(failure, failure, failure, failure)) << c.secret;
        // The broken text stays byte for byte as it was, so whoever repairs it still has the
        // original.
        EXPECT_EQ(t.item(), c.secret);
        EXPECT_EQ(t.store.writes + t.store.removes, 0);
        auto logged = event(capture, "failed to decode token map");
        ASSERT_TRUE(logged) << c.secret;
        EXPECT_EQ(logged->target, "quillnest_lib::error");
        EXPECT_THAT(capture.text(), Not(HasSubstr("shpat_lone_secret")));
    }
}

TEST(TokenStore, KeyringFailuresCarryTheStoresText) {
    {
        Tokens t;
        t.store.read_failure = "The name org.freedesktop.secrets was not provided";
        log::Capture capture;
        const std::string failure = "error Could not read keychain: The name org.freedesktop.secrets was not provided";
        // All four commands read before doing anything else, so one read failure gives all of them
        // the same text, including save and remove.
        EXPECT_THAT(t.each(), ElementsAre(failure, failure, failure, failure));
        auto logged = event(capture, "failed to read keychain entry");
        ASSERT_TRUE(logged);
        EXPECT_EQ(logged->target, kSecrets);
        EXPECT_EQ(text_field(logged, "error"), "The name org.freedesktop.secrets was not provided");
    }
    {
        // A failed write leaves the earlier secret in place.
        Tokens t;
        // Two tokens, so that removing a leaves b and has to write the map back. With a alone the
        // removal would take the delete path and never meet the write failure.
        t.store.items[kItem] = R"({"a":"x","b":"y"})";
        t.store.write_failure = "collection is locked";
        log::Capture capture;
        EXPECT_EQ(t.save("c", "z"), "error Could not write keychain: collection is locked");
        EXPECT_EQ(t.remove("a"), "error Could not write keychain: collection is locked");
        EXPECT_EQ(t.item(), R"({"a":"x","b":"y"})");
        auto logged = event(capture, "failed to write keychain entry");
        ASSERT_TRUE(logged);
        EXPECT_EQ(logged->target, "quillnest_lib::error");
    }
    {
        Tokens t;
        // A single token, so this removal deletes the item and meets remove_failure.
        t.store.items[kItem] = R"({"a":"x"})";
        t.store.remove_failure = "permission denied";
        log::Capture capture;
        EXPECT_EQ(t.remove("a"), "error Could not delete keychain entry: permission denied");
        EXPECT_EQ(t.item(), R"({"a":"x"})");
        EXPECT_EQ(text_field(event(capture, "failed to delete keychain entry"), "error"), "permission denied");
    }
}

// Reads and writes slowly, so interleaved read-modify-writes would lose updates.
struct SlowStore final : platform::CredentialStore {
    // Does the actual storing. No locking is added around it here, so the lock inside the token
    // commands is what keeps the threads apart.
    platform::FakeCredentialStore inner;
    std::expected<std::optional<std::string>, platform::CredentialError> read(const std::string& s,
                                                                              const std::string& a) override {
        // The pause before each read and each write widens the gap between them. Without a lock
        // over both, two threads would read the same old map and the later write would drop the
        // other's token.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        return inner.read(s, a);
    }
    std::expected<void, platform::CredentialError> write(const std::string& s, const std::string& a,
                                                         const std::string& secret) override {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        return inner.write(s, a, secret);
    }
    std::expected<void, platform::CredentialError> remove(const std::string& s, const std::string& a) override {
        return inner.remove(s, a);
    }
};

// Four threads save 25 distinct ids each, from s0-0 to s3-24, so 100 tokens must remain; one lost
// update would leave fewer. No lock is passed, so the test covers the one save_token uses by
// default.
TEST(TokenStoreLock, ConcurrentSavesAreEachOneReadModifyWrite) {
    SlowStore store;
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        // k is captured by value because the loop goes on changing it. The store can be captured
        // by reference, as all threads are joined before it goes away.
        threads.emplace_back([&store, k] {
            for (int i = 0; i < 25; ++i)
                ASSERT_TRUE(secrets::save_token(store, "s" + std::to_string(k) + "-" + std::to_string(i), "t"));
        });
    }
    // Has to come before the final load, so that all saves are in, and before the vector is
    // destroyed, since destroying a joinable thread ends the program.
    for (auto& th : threads) th.join();
    auto all = secrets::load_all_tokens(store);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 100u);
}

// Throws out of a read, as a failure deep inside a command would.
struct ThrowingStore final : platform::CredentialStore {
    // Counted before the throw, so the test can tell that only the first command got as far as a
    // store.
    int reads = 0;
    std::expected<std::optional<std::string>, platform::CredentialError> read(const std::string&,
                                                                              const std::string&) override {
        ++reads;
        // An exception and not a returned error: only unwinding through the held lock poisons it.
        throw std::runtime_error("keyring exploded");
    }
    std::expected<void, platform::CredentialError> write(const std::string&, const std::string&,
                                                         const std::string&) override {
        return {};
    }
    std::expected<void, platform::CredentialError> remove(const std::string&, const std::string&) override {
        return {};
    }
};

TEST(TokenStoreLock, AFailureThatUnwindsThroughTheLockPoisonsItForGood) {
    secrets::TokenStoreLock lock;
    ThrowingStore throwing;
    // The exception isn't turned into an error result. It reaches the caller, and the lock stays
    // poisoned behind it.
    EXPECT_THROW((void)secrets::save_token(throwing, "a", "t", lock), std::runtime_error);

    // Every later command fails at once, without touching the store.
    platform::FakeCredentialStore healthy;
    const std::string poisoned = "token store lock poisoned: poisoned lock: another task failed inside";
    // The second round shows that a refused command does not clear the poison.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(secrets::load_token(healthy, "a", lock).error().display(), poisoned);
        EXPECT_EQ(secrets::save_token(healthy, "a", "t", lock).error().display(), poisoned);
        EXPECT_EQ(secrets::delete_token(healthy, "a", lock).error().display(), poisoned);
        EXPECT_EQ(secrets::load_all_tokens(healthy, lock).error().display(), poisoned);
    }
    // The lock is checked before the store is read, so a working store makes no difference.
    EXPECT_EQ(healthy.reads, 0);
    EXPECT_EQ(throwing.reads, 1);

    // An ordinary failure does not poison.
    secrets::TokenStoreLock other;
    healthy.read_failure = "down";
    // A failure that comes back as a value releases the lock normally, so the next command with
    // the same lock succeeds once the store recovers.
    EXPECT_FALSE(secrets::load_all_tokens(healthy, other));
    healthy.read_failure.reset();
    EXPECT_TRUE(secrets::load_all_tokens(healthy, other));
}

TEST(TokenCommands, RunAtOnceThroughTheDispatcherAndLogOnlyTheTokensLength) {
    FakeServices f;
    log::Capture capture;
    // Runs a command by name and returns its answer as "ok" or "rejected" followed by the JSON.
    // The callback writes to locals by reference, which works only because these commands answer
    // before invoke_handler returns.
    auto call = [&](std::string_view name, std::string_view args) {
        core::call::Answer out;
        bool answered = false;
        EXPECT_TRUE(app::invoke_handler(f.services, name, *json::parse(args), [&](core::call::Answer a) {
            out = std::move(a);
            answered = true;
        }));
        EXPECT_TRUE(answered) << name;  // before invoke_handler returned
        return (out.ok ? "ok " : "rejected ") + out.json;
    };
    EXPECT_EQ(call("save_token", R"({"storeId":"a.myshopify.com","token":"shpat_dispatched"})"), "ok null");
    EXPECT_EQ(call("load_token", R"({"storeId":"a.myshopify.com"})"), "ok \"shpat_dispatched\"");
    // A store id without a token is answered with null and is not a rejection.
    EXPECT_EQ(call("load_token", R"({"storeId":"b.myshopify.com"})"), "ok null");
    EXPECT_EQ(call("load_all_tokens", "{}"), R"(ok {"a.myshopify.com":"shpat_dispatched"})");
    EXPECT_EQ(call("delete_token", R"({"storeId":"a.myshopify.com"})"), "ok null");
    EXPECT_EQ(call("load_all_tokens", "{}"), "ok {}");
    // The arguments are checked before the command runs, and the missing key comes back as a JSON
    // string like other errors.
    EXPECT_EQ(call("save_token", R"({"storeId":"a"})"), "rejected \"command save_token missing required key token\"");

    f.credentials.failure = "no keyring";
    EXPECT_EQ(call("load_all_tokens", "{}"), "rejected \"Could not read keychain: no keyring\"");

    auto saved = event(capture, "token saved to keychain");
    ASSERT_TRUE(saved);
    EXPECT_THAT(saved->spans, ElementsAre("save_token"));
    // "shpat_dispatched" has 16 characters. The span carries this length in place of the token.
    EXPECT_THAT(saved->line, HasSubstr("save_token{store_id=\"a.myshopify.com\" token_len=16}"));
    EXPECT_THAT(capture.text(), Not(HasSubstr("shpat_dispatched")));
}

}  // namespace
}  // namespace quillnest::test

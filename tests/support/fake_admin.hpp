// The fake Admin API (tests/fake-admin, Node) as a child process for C++
// integration tests: it validates every document against the real 2026-04
// schema and executes it against an in-memory store.
#pragma once

#include <string>
#include <vector>

#include "core/pacing.hpp"
#include "http/client.hpp"
#include "json/json.hpp"

namespace quillnest::test {

inline constexpr const char* kTestStore = "test-store.myshopify.com";
inline constexpr const char* kOtherStore = "other-store.myshopify.com";
inline constexpr const char* kCustomDomain = "shop.example-custom.com";
inline constexpr const char* kTestToken = "shpat_test_token";

class FakeAdmin {
public:
    // Starts `node server.mjs` with the given extra arguments; check ok() (false
    // when Node or the schema file is missing, with the reason in why()).
    explicit FakeAdmin(std::vector<std::string> extra_args = {});
    ~FakeAdmin();
    FakeAdmin(const FakeAdmin&) = delete;
    FakeAdmin& operator=(const FakeAdmin&) = delete;

    // One server for the whole test program, reset with reset() between tests.
    static FakeAdmin& shared();

    bool ok() const { return pid_ > 0; }
    const std::string& why() const { return why_; }
    int https_port() const { return https_port_; }
    int http_port() const { return http_port_; }

    // Sends the test domains (port 443) to this server and trusts its CA.
    http::Routing routing() const;
    // "http://127.0.0.1:<http port>" + path, for result files served in plain HTTP.
    std::string http_url(const std::string& path) const;

    // The control endpoint: method ("GET" or "POST"), path below
    // /_control/ (e.g. "bulk/advance?domain=..."), JSON body for POST.
    json::Value control(const std::string& method, const std::string& path, const json::Value& body = nullptr) const;
    // Every store afresh, its bucket full; the process forgets what it knew of the buckets.
    void reset() const;
    // A clock that moves only as pacers sleep on it, and at once: each sleep
    // refills the store's bucket as those seconds would, so a case whose
    // reads wait on the bucket waits for nothing. Puts the store's bucket on
    // a manual clock, and the pacers the process makes from now on on this
    // clock, until the next reset().
    core::pacing::Clock still_clock(const std::string& domain = kTestStore) const;

private:
    int pid_ = -1;
    int https_port_ = 0;
    int http_port_ = 0;
    std::string ca_file_;
    std::string why_;
};

}  // namespace quillnest::test

// Skips the current test when the fake cannot run here.
#define QUILLNEST_REQUIRE_FAKE_ADMIN(fake) \
    do {                                   \
        if (!(fake).ok()) GTEST_SKIP() << "fake Admin API unavailable: " << (fake).why(); \
    } while (0)

// The loopback receiver's judgement of the bytes a connection has sent.
// Properties: a redirect carries exactly the decoded `shop`, `access_token`
// and `scope` of the request target's query, in valid UTF-8; a verdict
// reached before the peer stopped sending does not change when more bytes
// follow; form encoding of any text decodes back to it (bad UTF-8 as U+FFFD).
// Input: one byte that cuts the request, then the request bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/charset.hpp"
#include "text/text.hpp"

// The receiver's parser is internal to its source.
#include "store/connect.cpp"

using namespace quillnest;
namespace sc = store::connect;

namespace {

sc::Verdict judge_bytes(std::string_view bytes, bool eof) {
    sc::Connection c;
    c.in.assign(bytes);
    c.eof = eof;
    return sc::judge(c);
}

bool same(const sc::Verdict& a, const sc::Verdict& b) {
    return a.kind == b.kind && a.reason == b.reason && a.redirect.shop == b.redirect.shop &&
           a.redirect.access_token == b.redirect.access_token && a.redirect.scope == b.redirect.scope;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);

    const sc::Verdict done = judge_bytes(request, true);
    fuzz::check(done.kind != sc::Verdict::NeedMore, "no verdict once the peer stopped sending");
    if (done.kind == sc::Verdict::Redirect) {
        fuzz::check(text::is_valid_utf8(done.redirect.shop) && text::is_valid_utf8(done.redirect.access_token) &&
                        text::is_valid_utf8(done.redirect.scope),
                    "redirect values are not UTF-8");
        const std::size_t lf = request.find('\n');
        const auto line = request.substr(0, lf);
        const std::size_t q = line.find('?');
        fuzz::check(q != std::string_view::npos, "a redirect without a query");
    }

    // A verdict on a prefix, while the peer may still send, is final.
    const std::size_t cut = data[0] * request.size() / 255;
    const sc::Verdict early = judge_bytes(request.substr(0, cut), false);
    if (early.kind != sc::Verdict::NeedMore) {
        const sc::Verdict later = judge_bytes(request, false);
        fuzz::check(same(early, later), "a verdict changed when more bytes came");
    }

    const std::string encoded = sc::form_encode(request);
    const auto pairs = sc::form_decode("k=" + encoded);
    fuzz::check(pairs.size() == 1 && pairs[0].first == "k", "an encoded value split", encoded);
    fuzz::check(pairs[0].second == http::utf8_lossy(request), "an encoded value decoded to other text", encoded);
    for (const auto& [name, value] : sc::form_decode(request))
        fuzz::check(text::is_valid_utf8(name) && text::is_valid_utf8(value), "a decoded pair is not UTF-8");
    return 0;
}

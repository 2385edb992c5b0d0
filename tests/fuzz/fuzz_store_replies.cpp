// The typed decoding of the store's replies: product search, metafield
// definitions, bulk operation submission and staged upload. The first byte
// picks the reply, the rest is its body. Properties: decoding with the fast
// path gives what the strict reader alone gives (the same record, or the
// same failure text); a refusal carries a position inside the body; a
// decoded record encodes to JSON that decodes to the same record, and the
// tree decoder takes what the text decoder took; the rows made from a
// search reply and the operation records encode to valid JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"

// The reply records of these two live in their sources.
#include "bulk/staged_import.cpp"
#include "catalogue/metafields.cpp"
#include "catalogue/products.cpp"

#include "bulk/bulk_operation.hpp"
#include "catalogue/products.hpp"
#include "core/graphql.hpp"

using namespace quillnest;

namespace {

void check_position(const json::Error& e, std::string_view text) {
    fuzz::check(e.line >= 1, "refusal without a position", e.display());
    std::uint64_t line = 1;
    std::size_t start = 0;
    for (std::size_t k = 0; k < text.size() && line < e.line; ++k) {
        if (text[k] == '\n') ++line, start = k + 1;
    }
    fuzz::check(line == e.line && start + e.column <= text.size(), "refusal position past the input", e.display());
}

void check_json(const std::string& text, std::string_view what) {
    auto v = json::parse(text);
    fuzz::check(v.has_value(), what, text);
}

template <class T>
std::expected<T, json::Error> strict(std::string_view text) {
    json::Reader r(text);
    T out{};
    if (auto s = json::Codec<T>::read(r, out); !s) return std::unexpected(s.error());
    if (auto s = r.finish(); !s) return std::unexpected(s.error());
    return out;
}

// Checks one reply type; returns the decoded envelope's data when there is one.
template <class T>
std::optional<T> check_reply(std::string_view body) {
    using Reply = core::graphql::GraphQLResponse<T>;
    auto fast = json::decode<Reply>(body);
    auto slow = strict<Reply>(body);
    if (fast.has_value() != slow.has_value())
        fuzz::fail("the fast path and the strict reader disagree", fast ? slow.error().display() : fast.error().display());
    if (!slow) {
        check_position(slow.error(), body);
        fuzz::check(fast.error().display() == slow.error().display(), "the fast path changed the failure text",
                    fast.error().display() + " / " + slow.error().display());
        return std::nullopt;
    }
    const std::string encoded = json::encode(*slow);
    fuzz::check(json::encode(*fast) == encoded, "the fast path read another record", encoded);
    auto again = json::decode<Reply>(encoded);
    fuzz::check(again.has_value(), "its own encoding does not decode", encoded);
    fuzz::check(json::encode(*again) == encoded, "encoding does not round-trip", encoded);

    auto tree = json::parse(body);
    fuzz::check(tree.has_value(), "decoded a body that does not parse");
    auto from_tree = json::decode_value<Reply>(*tree);
    if (!from_tree) fuzz::fail("the tree decoder refused what the text decoder took", from_tree.error().display());
    return std::move(slow->data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            if (auto d = check_reply<catalogue::products::SearchData>(body)) {
                for (auto& edge : d->products.edges) {
                    for (bool variants : {false, true}) {
                        auto row = catalogue::products::build_product_row(edge.node, variants);
                        check_json(json::encode(row), "a search row does not encode to JSON");
                    }
                }
            }
            break;
        case 1: check_reply<catalogue::metafields::MetafieldDefsData>(body); break;
        case 2:
            if (auto d = check_reply<bulk::bulk_operation::RunBulkData>(body)) {
                if (const auto& node = d->bulk_operation_run_query.bulk_operation) {
                    auto op = bulk::bulk_operation::summarize_bulk_operation(*node);
                    check_json(json::encode(op), "an operation record does not encode to JSON");
                    if (op.status == "Cancelled") fuzz::check(!op.result_url, "a cancelled operation has a result URL");
                }
            }
            break;
        case 3: check_reply<bulk::staged_import::StagedUploadsData>(body); break;
        case 4: check_reply<bulk::staged_import::RunMutationData>(body); break;
    }
    return 0;
}

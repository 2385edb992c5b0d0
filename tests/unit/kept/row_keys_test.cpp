// Row keys as the writer packs them and a reader takes them back, however
// the decoded text is cut: every id and HASH as it was handed, of any form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kept/id_index.hpp"
#include "kept/row_keys.hpp"

namespace quillnest::kept {
namespace {

using exports::KeyView;
using exports::RowKey;

// Feeds the text in pieces of the given size to one reader and rebuilds the keys as owned strings.
// A piece may end in the middle of a key, so the reader has to carry the rest over to the next
// feed. Empty text leads to no feed at all and must still finish as whole.
std::vector<RowKey> read_back(const std::string& text, bool packed, std::size_t piece, bool* whole = nullptr) {
    row_keys::KeyReader reader(packed);
    std::vector<RowKey> out;
    // Buffers lent to id_text and hash_text for every key in turn. The results are copied into out
    // at once, before the next key can reuse them.
    std::string id, hash;
    for (std::size_t at = 0; at < text.size(); at += piece)
        reader.feed(std::string_view(text).substr(at, piece), [&](const KeyView& k) {
            out.push_back({std::string(row_keys::id_text(k, id)), std::string(row_keys::hash_text(k, hash))});
        });
    // True when the reader ends cleanly and its own count equals the number of keys it handed out.
    if (whole) *whole = reader.finish() && reader.count() == out.size();
    return out;
}

std::vector<RowKey> many_prefixes() {
    std::vector<RowKey> out;
    for (int i = 0; i < 70; ++i) out.push_back({"gid://shopify/T" + std::to_string(i) + "x/" + std::to_string(i), ""});
    return out;
}

TEST(RowKeys, PackedAndAsLinesReadBackAsHandedHoweverCut) {
    struct Case {
        const char* name;
        std::vector<RowKey> keys;
    };
    // An id may be packed as a prefix and a number only if the number prints back as the same
    // text. 007 would come back as 7, and an id with a trailing space would lose it, so such ids
    // must survive as text. The same holds for a HASH that is not sixteen lowercase hex digits:
    // the uppercase one must keep its case.
    const Case cases[] = {
        {"none", {}},
        {"an export's rows",
         {{"gid://shopify/Product/1001", "0123456789abcdef"},
          {"gid://shopify/ProductVariant/5001", "fedcba9876543210"},
          {"gid://shopify/ProductVariant/5002", "0000000000000000"},
          {"gid://shopify/Product/1002", "ffffffffffffffff"}}},
        {"numbers that fall, repeat and reach 19 digits",
         {{"gid://shopify/Product/900", ""},
          {"gid://shopify/Product/3", ""},
          {"gid://shopify/Product/3", ""},
          {"gid://shopify/Product/9999999999999999999", ""},
          {"gid://shopify/Product/0", ""}}},
        {"ids a number would not give again",
         {{"gid://shopify/Product/007", ""},
          {"gid://shopify/Product/12345678901234567890", ""},
          {"gid://shopify/Product/", ""},
          {"", ""},
          {"handle-only", ""},
          {"42", ""},
          {"gid://shopify/Product/1 ", ""}}},
        {"HASH cells of other forms",
         {{"gid://shopify/Product/1", "0123456789ABCDEF"},
          {"gid://shopify/Product/2", "0123456789abcde"},
          {"gid://shopify/Product/3", "0123456789abcdef0"},
          {"gid://shopify/Product/4", "not a hash at all"},
          {"gid://shopify/Product/5", "\xc3\xa9t\xc3\xa9"}}},
        {"more prefixes than a tag names", many_prefixes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Used twice: as the packer's input and as the text for a reader of the unpacked form, so
        // both forms are checked against the same keys.
        std::string lines;
        row_keys::append_lines(lines, c.keys);
        row_keys::Packer packer;
        std::string packed;
        // Handed in cuts that split lines, as a caller may.
        for (std::size_t at = 0; at < lines.size(); at += 5) ASSERT_TRUE(packer.add_lines(std::string_view(lines).substr(at, 5), packed));
        // Asked after the last cut, when the final line has been handed in completely.
        EXPECT_TRUE(packer.whole());
        EXPECT_EQ(packer.count(), c.keys.size());
        // One byte splits every longer item, three bytes move the cuts around, and 64 KiB is more
        // than these texts hold, so the last size reads them in one feed.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64 << 10}}) {
            SCOPED_TRACE(piece);
            bool whole = false;
            EXPECT_EQ(read_back(packed, true, piece, &whole), c.keys);
            EXPECT_TRUE(whole);
            EXPECT_EQ(read_back(lines, false, piece, &whole), c.keys);
            EXPECT_TRUE(whole);
        }
    }
}

// A key's id and HASH as a reader takes them, however they were kept.
TEST(RowKeys, ViewsGiveNumbersAndHashValuesOfEitherForm) {
    std::string packed;
    row_keys::Packer packer;
    // Sixteen lowercase hex digits are taken as a value, here 0xff. The "ABC" of the next key does
    // not have that form and stays text.
    packer.add("gid://shopify/ProductVariant/5000001", "00000000000000ff", packed);
    packer.add("gid://shopify/Collection/x", "ABC", packed);
    for (const bool is_packed : {true, false}) {
        SCOPED_TRACE(is_packed);
        std::vector<KeyView> seen;
        std::vector<std::string> texts;
        row_keys::KeyReader reader(is_packed);
        // The unpacked form is the id, a tab, the HASH and a newline for each key.
        reader.feed(is_packed ? packed : "gid://shopify/ProductVariant/5000001\t00000000000000ff\ngid://shopify/Collection/x\tABC\n",
                    [&](const KeyView& k) {
                        // The text parts are copied inside the callback. After feed only the flags
                        // and numbers of the stored views are read, since their texts need not
                        // outlive the call.
                        seen.push_back(k);
                        texts.push_back(std::string(k.prefix) + "|" + std::string(k.id) + "|" + std::string(k.hash));
                    });
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[0].is_numbered);
        EXPECT_EQ(seen[0].number, 5000001u);
        EXPECT_TRUE(seen[0].hashed);
        EXPECT_EQ(seen[0].hash_value, 0xffu);
        // A numbered key carries its prefix and number and leaves id empty, and a HASH held as a
        // value leaves hash empty. For the second key it is the reverse: no prefix, and the whole
        // id as text.
        EXPECT_EQ(texts[0], "gid://shopify/ProductVariant/||");
        EXPECT_FALSE(seen[1].is_numbered);
        EXPECT_FALSE(seen[1].hashed);
        EXPECT_EQ(texts[1], "|gid://shopify/Collection/x|ABC");
    }
}

// A file's ids found again by keys of either form, in the file's order or
// not, past the room first asked for; an id the file lacks is never found.
TEST(RowKeys, TheFilesIdsAreFoundByKeysOfEitherForm) {
    const std::vector<std::string> file = {"gid://shopify/Product/7",     "gid://shopify/ProductVariant/7",
                                           "gid://shopify/Product/007",   "handle-only",
                                           "gid://shopify/Product/7",     "42",
                                           "gid://shopify/Collection/x1", "gid://shopify/Product/8"};
    id_index::IdIndex index;
    index.reserve(2);  // grown as ids come
    std::vector<std::uint32_t> slots;
    for (const auto& id : file) slots.push_back(index.add(id));
    // Eight rows but seven ids, because Product/7 comes twice and gets its first slot again.
    // ProductVariant/7 and Product/007 are ids of their own although their number is also 7.
    EXPECT_EQ(index.size(), 7u);
    EXPECT_EQ(slots[4], slots[0]);
    for (std::size_t i = 0; i < file.size(); ++i) EXPECT_EQ(index.text(slots[i]), file[i]);
    std::vector<RowKey> asked;
    // Asked from last to first, so the finder cannot depend on meeting the ids in file order.
    for (auto it = file.rbegin(); it != file.rend(); ++it) asked.push_back({*it, ""});
    // Three near misses: an unknown number under a known prefix, a known number under an unknown
    // prefix, and 07, which must match neither 7 nor 007.
    asked.push_back({"gid://shopify/Product/9", ""});
    asked.push_back({"gid://shopify/Order/7", ""});
    asked.push_back({"gid://shopify/Product/07", ""});
    std::string lines, packed;
    row_keys::append_lines(lines, asked);
    row_keys::Packer packer;
    ASSERT_TRUE(packer.add_lines(lines, packed));
    for (const bool is_packed : {true, false}) {
        SCOPED_TRACE(is_packed);
        // A new Finder for each form, so nothing remembered from the packed pass can help the pass
        // over lines.
        id_index::IdIndex::Finder finder(index);
        std::vector<std::uint32_t> found;
        row_keys::KeyReader reader(is_packed);
        reader.feed(is_packed ? packed : lines, [&](const KeyView& k) { found.push_back(finder.find(k)); });
        ASSERT_EQ(found.size(), asked.size());
        // Undoes the reversal: asked[0] is Product/8, the last of eight, so it must be found at
        // slots[7].
        for (std::size_t i = 0; i < file.size(); ++i) EXPECT_EQ(found[i], slots[file.size() - 1 - i]) << asked[i].id;
        for (std::size_t i = file.size(); i < asked.size(); ++i) EXPECT_EQ(found[i], id_index::kNone) << asked[i].id;
    }
}

}  // namespace
}  // namespace quillnest::kept

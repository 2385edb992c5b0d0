#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/row_fingerprint.hpp"

using quillnest::download::row_fingerprint::Hasher;
using quillnest::download::row_fingerprint::row_fingerprint;

// Fixed vectors: the first 8 bytes of SHA-256 over the items joined by 0x1F.
TEST(RowFingerprint, KnownVectors) {
    EXPECT_EQ(row_fingerprint({"abc"}), "ba7816bf8f01cfea");
    EXPECT_EQ(row_fingerprint({"abc", ""}), "d5e9267952b38b25");
    EXPECT_EQ(row_fingerprint(std::vector<std::string>{}), "e3b0c44298fc1c14");
    EXPECT_EQ(row_fingerprint({""}), "e3b0c44298fc1c14");
    // "é" is hashed as its two UTF-8 bytes: sha256(C3 A9).
    EXPECT_EQ(row_fingerprint({"\xC3\xA9"}), "4a99557e4033c353");
}

TEST(RowFingerprint, SeparatorPlacement) {
    EXPECT_NE(row_fingerprint({"ab", "c"}), row_fingerprint({"a", "bc"}));
    EXPECT_EQ(row_fingerprint({"a\x1F" "b"}), row_fingerprint({"a", "b"}));
    EXPECT_NE(row_fingerprint({"x", ""}), row_fingerprint({"x"}));
    EXPECT_NE(row_fingerprint({"x "}), row_fingerprint({"x"}));
}

// One hasher reused across rows gives each row's own fingerprint.
TEST(RowFingerprint, ReusedHasherStartsAfreshEachRow) {
    Hasher h;
    h.add("abc");
    h.add("");
    EXPECT_EQ(h.finish(), "d5e9267952b38b25");
    h.add("abc");
    EXPECT_EQ(h.finish(), "ba7816bf8f01cfea");
    const std::vector<std::string> cells = {"Shirt", "shirt", "1"};
    std::vector<std::string_view> views(cells.begin(), cells.end());
    EXPECT_EQ(row_fingerprint(cells), row_fingerprint(std::span<const std::string_view>(views)));
}

// How a kept CSV is packed: a sequence of blocks, each an independent
// Brotli stream at the fastest quality behind a frame header, and the
// digests that check them. Decoding is bounded by what a stream's own size
// can hold at the format's worst ratio, never by a size a file states, and
// a block is checked against its digest as soon as it is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "kept/exports.hpp"
#include "kept/kept_files.hpp"

namespace quillnest::kept::blocks {

// The fastest: keeps up with the download.
inline constexpr int kQuality = 0;

// At quality 0 the most compressible text there is (runs of a pattern of
// one to a few hundred bytes) packs at most about 5,500 to 1; a stream
// that would expand further than this is none of ours.
inline constexpr std::uint64_t kWorstRatio = 8192;

// The most a packed stream of `packed` bytes can expand to.
std::uint64_t expansion_bound(std::uint64_t packed);

// FNV-1a over 8-byte words of the whole text, however it is cut into
// pieces (the whole CSV's digest of older records, and the digest of the
// blocks' digests).
class Digest {
public:
    void add(std::string_view bytes);
    std::uint64_t value() const;

private:
    void mix(const char* eight);
    std::uint64_t h_ = 0xcbf29ce484222325ULL;
    char word_[8] = {};
    std::size_t held_ = 0;
};

std::uint64_t digest_of(std::string_view bytes);

// A block's own digest: FNV-1a in four lanes, four times the speed of one chain.
std::uint64_t block_digest(std::string_view bytes);
// The digest of the blocks' digests, one more block's.
void add_block_digest(Digest& of_blocks, std::uint64_t block);

// `raw` compressed as one block, with its digest.
std::expected<exports::Piece, std::string> pack_block(std::string_view raw);

// The frame header: the block's index, its size and its packed size (4
// bytes each, little-endian) and, from the frames with digests on, the
// block's digest (8 bytes).
inline constexpr std::size_t kFrameHeader = 12;
inline constexpr std::size_t kFrameHeaderWithDigest = 20;
std::string frame_header(std::uint32_t index, const exports::Piece& piece);

// One Brotli stream of `packed` bytes read from `file`, decoded onto
// `out`: an error when it is damaged, does not end where its bytes do, or
// would pass `limit` bytes or what `packed` bytes can expand to. Memory that
// cannot be had is an error too.
std::expected<void, std::string> decode_stream(kept_files::File& file, std::uint64_t packed, std::string& out,
                                               std::uint64_t limit);
// The same, each decoded piece handed to `take` as it comes (a failure may
// come after some pieces were taken).
std::expected<void, std::string> decode_stream_each(kept_files::File& file, std::uint64_t packed,
                                                    std::uint64_t limit,
                                                    const std::function<void(std::string_view piece)>& take);

// Reads a kept CSV's blocks one after another, each decoded within the
// bounds and, where its frame carries its digest, checked as it comes.
class BlockReader {
public:
    struct Limits {
        std::uint64_t text_bytes = 0;  // as the record states it: never more is decoded
        std::uint64_t blocks = 0;      // as the record states it
        bool frame_digests = true;     // each frame carries its block's digest
    };

    BlockReader(kept_files::File& file, Limits limits) : file_(file), limits_(limits) {}

    // The next block's text appended to `out`; false after the last, when
    // every block the record counts was there.
    std::expected<bool, std::string> next(std::string& out);
    // The digest of the blocks' digests read so far.
    std::uint64_t blocks_digest() const { return of_blocks_.value(); }

private:
    kept_files::File& file_;
    Limits limits_;
    std::uint64_t index_ = 0;
    std::uint64_t text_read_ = 0;
    std::string header_;
    Digest of_blocks_;
};

}  // namespace quillnest::kept::blocks

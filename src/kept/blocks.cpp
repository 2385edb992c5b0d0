/*
 * Packs CSV text into separately compressed Brotli blocks and reads them back within limits. On
 * the way out, pack_block compresses and digests a piece and frame_header describes it in
 * fixed-width fields; on the way in, BlockReader::next reads those fields, holds them against the
 * record's limits, decodes through decode_stream and compares digests. Both directions take
 * block_digest over the uncompressed text, and add_block_digest chains the results in block order.
 * Failures come back as text in std::expected, and a failed decode_stream or next leaves the
 * caller's string at its earlier length.
 */
#include "kept/blocks.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>

namespace quillnest::kept::blocks {

namespace {

constexpr std::uint64_t kPrime = 0x100000001b3ULL;
// The same start value as Digest's h_; changing it or the prime makes the digests already stored
// stop matching.
constexpr std::uint64_t kBasis = 0xcbf29ce484222325ULL;
// Size of the output buffer and the most read from the file at once in decode_stream_each, so its
// own buffers stay small however large the stream is.
constexpr std::size_t kChunk = std::size_t{64} << 10;

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Goes from the highest byte down, so the bytes 01 02 00 00 give 0x0201, or 513, on any machine.
// `in` must hold at least `bytes` bytes; nothing checks it here.
std::uint64_t get_le(std::string_view in, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    return v;
}

struct DecoderFree {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::uint64_t expansion_bound(std::uint64_t packed) {
    // The product would overflow, so the bound stays at the largest value instead of wrapping
    // round to a small one.
    if (packed > std::numeric_limits<std::uint64_t>::max() / kWorstRatio) return std::numeric_limits<std::uint64_t>::max();
    return packed * kWorstRatio;
}

void Digest::add(std::string_view bytes) {
    // Tops up a word left unfinished by an earlier call before whole words are read straight from
    // the input. Adding abc and then defghijk mixes abcdefgh and holds ijk, just as adding the
    // eleven bytes at once does.
    while (!bytes.empty() && (held_ > 0 || bytes.size() < 8)) {
        word_[held_++] = bytes.front();
        bytes.remove_prefix(1);
        if (held_ == 8) mix(word_);
    }
    for (; bytes.size() >= 8; bytes.remove_prefix(8)) mix(bytes.data());
    while (!bytes.empty()) {
        word_[held_++] = bytes.front();
        bytes.remove_prefix(1);
    }
}

std::uint64_t Digest::value() const {
    // The held bytes are mixed one by one into a copy, so the digest can be asked for midway and
    // more text added afterwards.
    std::uint64_t h = h_;
    for (std::size_t i = 0; i < held_; ++i) {
        h ^= static_cast<unsigned char>(word_[i]);
        h *= kPrime;
    }
    return h;
}

void Digest::mix(const char* eight) {
    std::uint64_t w;
    // memcpy because the eight bytes may start at any address, aligned or not.
    std::memcpy(&w, eight, 8);
    h_ ^= w;
    h_ *= kPrime;
    held_ = 0;
}

std::uint64_t digest_of(std::string_view bytes) {
    Digest d;
    d.add(bytes);
    return d.value();
}

// Word k in lane k mod 4, the bytes past the last whole word in the first,
// then the four lanes digested together.
std::uint64_t block_digest(std::string_view bytes) {
    std::uint64_t lane[4] = {kBasis, kBasis, kBasis, kBasis};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 32; p += 32, left -= 32) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, p + 8 * k, 8);
            lane[k] = (lane[k] ^ w) * kPrime;
        }
    }
    // At most three whole words are left, and since each full round used all four lanes, counting
    // restarts at lane 0. For 45 bytes, the first 32 fill one round, the next 8 go to lane 0 and
    // the last 5 follow them there.
    for (int k = 0; left >= 8; p += 8, left -= 8, ++k) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        lane[k] = (lane[k] ^ w) * kPrime;
    }
    for (; left > 0; ++p, --left) lane[0] = (lane[0] ^ static_cast<unsigned char>(*p)) * kPrime;
    Digest of_lanes;
    of_lanes.add(std::string_view(reinterpret_cast<const char*>(lane), sizeof lane));
    return of_lanes.value();
}

void add_block_digest(Digest& of_blocks, std::uint64_t block) {
    std::string bytes;
    // Eight bytes each time keep the running digest on word boundaries, so each block's digest
    // enters as one word and the order of blocks matters.
    put_u64(bytes, block);
    of_blocks.add(bytes);
}

std::expected<exports::Piece, std::string> pack_block(std::string_view raw) {
    // The frame header stores the raw size in 4 bytes, and frame_header narrows it without a check
    // of its own.
    if (raw.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string("a piece too large for the kept export"));
    try {
        // Left uninitialised: only the pages the compressed bytes reach are touched.
        std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 64;
        const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        // `size` goes in as the room in `out` and comes back as the number of bytes written.
        if (!BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(),
                                   reinterpret_cast<const std::uint8_t*>(raw.data()), &size, out.get()))
            return std::unexpected(std::string("could not compress"));
        return exports::Piece{std::string(reinterpret_cast<const char*>(out.get()), size), raw.size(), block_digest(raw)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    }
}

std::string frame_header(std::uint32_t index, const exports::Piece& piece) {
    std::string header;
    // Fields in the order BlockReader::next reads them, at offsets 0, 4, 8 and 12: 20 bytes, which
    // is kFrameHeaderWithDigest.
    put_u32(header, index);
    put_u32(header, static_cast<std::uint32_t>(piece.raw_bytes));
    put_u32(header, static_cast<std::uint32_t>(piece.bytes.size()));
    put_u64(header, piece.digest);
    return header;
}

std::expected<void, std::string> decode_stream_each(kept_files::File& file, std::uint64_t packed,
                                                    std::uint64_t limit,
                                                    const std::function<void(std::string_view piece)>& take) {
    limit = std::min(limit, expansion_bound(packed));
    std::unique_ptr<BrotliDecoderState, DecoderFree> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::unexpected(std::string("out of memory"));
    // Covers `take` as well: memory that runs out while decode_stream grows its string ends as an
    // error here, not as an exception.
    try {
        std::string in, made(kChunk, '\0');
        std::uint64_t left = packed, decoded = 0;
        std::size_t avail_in = 0;
        const std::uint8_t* next_in = nullptr;
        BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
        while (true) {
            // Input is read only when the decoder asks for it. When it merely needs room for
            // output, the loop comes round with the rest of `in` still pending and `made` free
            // again. The starting value of `result` forces the first read.
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
                if (left == 0) return std::unexpected(std::string("a stream cut short"));
                in.clear();
                if (auto r = file.read_exact(in, static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk))); !r)
                    return std::unexpected(r.error());
                left -= in.size();
                avail_in = in.size();
                next_in = reinterpret_cast<const std::uint8_t*>(in.data());
            }
            std::size_t avail_out = made.size();
            auto* next_out = reinterpret_cast<std::uint8_t*>(made.data());
            result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
            const std::size_t n = made.size() - avail_out;
            // Checked before the piece is handed on, so `take` never sees a byte past the limit.
            if (decoded + n > limit) return std::unexpected("expands past " + std::to_string(limit) + " bytes");
            decoded += n;
            if (result == BROTLI_DECODER_RESULT_ERROR) return std::unexpected(std::string("a damaged stream"));
            if (n) take(std::string_view(made.data(), n));
            if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
        }
        // The stream must use up its packed bytes exactly; leftovers, whether in the buffer or
        // still unread, mean the packed size and the stream disagree.
        if (avail_in != 0 || left != 0) return std::unexpected(std::string("a stream that ends before its bytes do"));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    }
    return {};
}

std::expected<void, std::string> decode_stream(kept_files::File& file, std::uint64_t packed, std::string& out,
                                               std::uint64_t limit) {
    const std::size_t start = out.size();
    auto done = decode_stream_each(file, packed, limit, [&](std::string_view piece) { out.append(piece); });
    if (!done) {
        // Drops the pieces appended before the failure, keeping what the caller had.
        out.resize(start);
        // Matches the exact text decode_stream_each returns, so the two must change together.
        if (done.error() == "out of memory") out.shrink_to_fit();
    }
    return done;
}

std::expected<bool, std::string> BlockReader::next(std::string& out) {
    if (file_.left() == 0) {
        // The end of the file counts as the end of the CSV only if both the blocks and the text
        // add up to the record's figures.
        if (index_ != limits_.blocks || text_read_ != limits_.text_bytes)
            return std::unexpected(std::string("shorter than its recorded size"));
        return false;
    }
    if (index_ >= limits_.blocks) return std::unexpected(std::string("more blocks than its record counts"));
    header_.clear();
    if (!file_.read_exact(header_, limits_.frame_digests ? kFrameHeaderWithDigest : kFrameHeader))
        return std::unexpected(std::string("a block cut short"));
    const std::uint64_t at = get_le(header_, 4), size = get_le(std::string_view(header_).substr(4), 4),
                        packed = get_le(std::string_view(header_).substr(8), 4);
    if (at != index_) return std::unexpected(std::string("a block out of place"));
    if (packed > file_.left()) return std::unexpected(std::string("a block cut short"));
    // text_read_ never passes text_bytes, because this check comes before each addition to it, so
    // the subtraction cannot wrap.
    if (size > limits_.text_bytes - text_read_) return std::unexpected(std::string("longer than its recorded size"));
    const std::size_t start = out.size();
    if (auto d = decode_stream(file_, packed, out, size); !d) return std::unexpected("a damaged block: " + d.error());
    // Taken after decoding, since growing `out` may have moved its contents.
    const std::string_view text = std::string_view(out).substr(start);
    // The limit given to decode_stream stops a block that is too long; this catches one that is
    // too short.
    if (text.size() != size) {
        out.resize(start);
        return std::unexpected(std::string("a damaged block: shorter than its frame says"));
    }
    const std::uint64_t digest = block_digest(text);
    // The flag has to be tested first: without frame digests the header is 12 bytes and has
    // nothing at offset 12.
    if (limits_.frame_digests && digest != get_le(std::string_view(header_).substr(12), 8)) {
        out.resize(start);
        return std::unexpected(std::string("a block whose digest differs"));
    }
    // The running digest and counters advance only for a block that passed its checks, digest or
    // no digest in the frame.
    add_block_digest(of_blocks_, digest);
    text_read_ += size;
    ++index_;
    return true;
}

}  // namespace quillnest::kept::blocks

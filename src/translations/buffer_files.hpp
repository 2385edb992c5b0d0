// The buffer file of one translations export: its place in the private
// buffer folder, its publication (a partial file moved over the final name),
// the readiness test that lets later calls reuse it, and reading it back one
// resource at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/folders.hpp"

namespace quillnest::translations {

struct BufferedContent {
    std::string key;
    std::optional<std::string> value;
};

struct BufferedTranslation {
    std::string key;
    std::string value;
    bool outdated = false;
    std::optional<std::string> marketName;
};

struct BufferedResource {
    std::string resourceId;
    std::vector<BufferedContent> translatableContent;
    std::vector<BufferedTranslation> translations;
};

// "tarnwick-trans-" + the id with every character but ASCII letters and digits as "_" + ".jsonl".
std::string buffer_file_name(std::string_view op_id);

// The private folder, made (mode 0700) when missing and tightened to 0700
// when it is looser; refused when it is not a real directory owned by this user.
std::expected<std::filesystem::path, core::error::ChainedError> buffer_folder(const platform::Folders& folders);

// Opens a folder for work on its entries only when it is a real directory
// (never through a link) owned by this user; the descriptor, which the
// caller closes, or the refusal naming its cause.
std::expected<int, core::error::ChainedError> open_private_folder(const std::filesystem::path& dir);

std::expected<std::filesystem::path, core::error::ChainedError> translations_buffer_path(const platform::Folders& folders,
                                                                                  std::string_view op_id);

// The buffer path + ".partial." + pid + "." + a process-wide counter.
std::filesystem::path make_partial_path(const std::filesystem::path& buffer);

// A regular file (a link is not followed) and not empty.
bool translations_buffer_ready(const std::filesystem::path& buffer);

// The next block of the body, nullopt at its end, or the source's own failure.
using ChunkSource = std::function<std::expected<std::optional<std::string>, core::error::ChainedError>()>;

// Writes the blocks to the partial file (created new, 0600, never through a
// link; a name that is already taken gives way to the next counter value),
// makes it durable and moves it over the buffer. A failure before the move
// deletes the partial file; the buffer path is never touched.
std::expected<std::uint64_t, core::error::ChainedError> publish_translations_buffer(const std::filesystem::path& buffer,
                                                                             const std::filesystem::path& partial,
                                                                             const ChunkSource& source);

// One line of a buffer read as a resource; false when it is not one (not
// JSON, not an object, no text resourceId). `out` is reused from line to
// line; its lists hold the accepted entries only.
bool read_buffer_line(std::string_view line, BufferedResource& out);

// No buffer line is held whole beyond this.
inline constexpr std::size_t kMaxBufferLineBytes = std::size_t{64} << 20;

// Reads a buffer one resource at a time; blank lines are skipped. A line
// that cannot be read, is not UTF-8 or is too long fails the whole read
// ("read temp line"), and so does one that is not a resource ("Bad JSONL
// line N"): a sign-in page or a cut file must never read as a short export.
class BufferReader {
public:
    static std::expected<BufferReader, core::error::ChainedError> open(const std::filesystem::path& buffer,
                                                                       std::size_t max_line = kMaxBufferLineBytes);
    BufferReader(BufferReader&& other) noexcept;
    BufferReader& operator=(BufferReader&&) = delete;
    ~BufferReader();

    // The next resource (valid until the next call), nullptr at the end.
    std::expected<const BufferedResource*, core::error::ChainedError> next();

private:
    BufferReader(int fd, std::size_t max_line);
    std::expected<std::optional<std::string_view>, core::error::ChainedError> next_line();
    int fd_ = -1;
    std::size_t max_line_;
    std::uint64_t line_no_ = 0;
    std::string buf_;
    std::size_t start_ = 0, end_ = 0;
    bool eof_ = false;
    BufferedResource record_;
};

std::expected<std::vector<BufferedResource>, core::error::ChainedError> read_translations_buffer(
    const std::filesystem::path& buffer);

// A buffer that failed to read, or held no resource, is dropped, so that the
// next preparation fetches the result again instead of reusing it for a day.
void discard_buffer(const std::filesystem::path& buffer);

}  // namespace quillnest::translations

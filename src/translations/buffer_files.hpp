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

// The private folder, made (mode 0700) when missing; refused when it is not
// a real directory owned by this user.
std::expected<std::filesystem::path, core::error::ChainedError> buffer_folder(const platform::Folders& folders);

std::expected<std::filesystem::path, core::error::ChainedError> translations_buffer_path(const platform::Folders& folders,
                                                                                  std::string_view op_id);

// The buffer path + ".partial." + pid + "." + a process-wide counter.
std::filesystem::path make_partial_path(const std::filesystem::path& buffer);

// Present (through links) and not empty.
bool translations_buffer_ready(const std::filesystem::path& buffer);

// The next block of the body, nullopt at its end, or the source's own failure.
using ChunkSource = std::function<std::expected<std::optional<std::string>, core::error::ChainedError>()>;

// Writes the blocks to the partial file (created new, 0600, never through a
// link), makes it durable and moves it over the buffer. A failure before
// the move deletes the partial file; the buffer path is never touched.
std::expected<std::uint64_t, core::error::ChainedError> publish_translations_buffer(const std::filesystem::path& buffer,
                                                                             const std::filesystem::path& partial,
                                                                             const ChunkSource& source);

// One line of a buffer read as a resource; false when the line is skipped
// (not JSON, not an object, no text resourceId). `out` is reused from line
// to line; its lists hold the accepted entries only.
bool read_buffer_line(std::string_view line, BufferedResource& out);

// Reads a buffer one accepted line at a time. A line that is not UTF-8 or
// cannot be read fails the whole read ("read temp line").
class BufferReader {
public:
    static std::expected<BufferReader, core::error::ChainedError> open(const std::filesystem::path& buffer);
    BufferReader(BufferReader&& other) noexcept;
    BufferReader& operator=(BufferReader&&) = delete;
    ~BufferReader();

    // The next resource (valid until the next call), nullptr at the end.
    std::expected<const BufferedResource*, core::error::ChainedError> next();

private:
    explicit BufferReader(int fd);
    std::expected<std::optional<std::string_view>, core::error::ChainedError> next_line();
    int fd_ = -1;
    std::string buf_;
    std::size_t start_ = 0, end_ = 0;
    bool eof_ = false;
    BufferedResource record_;
};

std::expected<std::vector<BufferedResource>, core::error::ChainedError> read_translations_buffer(
    const std::filesystem::path& buffer);

}  // namespace quillnest::translations

/*
 * Keeps translatable resources in a private folder as one JSON object per line and reads them back
 * one at a time. On the writing side the folder is prepared first, then the chunks go to a partial
 * file that is renamed over the buffer once complete. On the reading side BufferReader cuts lines
 * out of a sliding buffer, checks and trims them, and parses each into a single record that the
 * next one overwrites. The JSON helpers skip unknown members and drop entries of the wrong shape,
 * while broken JSON fails the whole line.
 */
#include "translations/buffer_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "bulk/jsonl_lines.hpp"
#include "bulk/product_columns.hpp"
#include "json/reader.hpp"
#include "platform/atomic_file.hpp"
#include "text/text.hpp"

namespace quillnest::translations {

namespace fs = std::filesystem;

namespace {

// Shared by all threads of the process; together with the process id it keeps the names of partial
// files apart.
std::atomic<std::uint64_t> partial_counter{0};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

core::error::ChainedError errno_chain(std::string context, int err) {
    return core::error::chained(std::move(context), std::string_view(errno_text(err)));
}

// ---- one line --------------------------------------------------------------

bool take_string(json::Reader& r, std::string& out) {
    // Consumes the opening quote without looking at it, so the caller must have peeked a quote
    // first.
    r.eat();
    auto s = r.string_body();
    if (!s) return false;
    out.assign(*s);
    return true;
}

// A value at the reader: a text into `out` (true in `is_text`), else skipped.
bool text_or_skip(json::Reader& r, std::string& out, bool& is_text) {
    if (r.peek_ws() == '"') {
        is_text = true;
        return take_string(r, out);
    }
    // A value of another type is no error: the result is false just when the reader fails, and
    // is_text alone tells whether out was filled. When a key is repeated, the last value decides.
    is_text = false;
    return r.skip_value().has_value();
}

// The members of an object at the reader, each handed to `member` with its
// key (valid only until the member reads a string).
template <class Member>
bool read_object(json::Reader& r, Member&& member) {
    // The opening brace is eaten unchecked, so callers peek for it first. An early false leaves
    // the reader in the middle of the object without leave(), so the caller must give up on the
    // whole line.
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    while (true) {
        auto more = r.next_key(first);
        if (!more) return false;
        if (!*more) break;
        r.eat();
        auto k = r.string_body();
        if (!k) return false;
        const std::string_view key = *k;
        // member runs twice for each key. The first call, with -1, turns the key into a number
        // while its text is still valid; the second gets that number and must consume the value,
        // returning zero on failure. Reading the value's string may invalidate the key, so the two
        // steps cannot be merged.
        int which = member(key, -1);
        if (!r.colon()) return false;
        if (!member(std::string_view(), which)) return false;
    }
    r.eat();
    r.leave();
    return true;
}

template <class Element>
bool read_array(json::Reader& r, Element&& element) {
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    while (true) {
        auto more = r.next_element(first);
        if (!more) return false;
        if (!*more) break;
        // element must consume exactly one value, or the search for the next element starts in the
        // wrong place.
        if (!element()) return false;
    }
    r.eat();
    r.leave();
    return true;
}

bool read_content(json::Reader& r, BufferedContent& c, bool& accepted) {
    bool key_ok = false, value_ok = false;
    // An existing string is reused for its memory, so it may still hold the text of an entry that
    // was refused earlier. The reset below clears it unless this entry brought a text of its own.
    std::string& value = c.value ? *c.value : c.value.emplace();
    const bool ok = read_object(r, [&](std::string_view key, int which) -> int {
        if (which < 0) return key == "key" ? 1 : key == "value" ? 2 : 0;
        if (which == 1) return text_or_skip(r, c.key, key_ok);
        if (which == 2) return text_or_skip(r, value, value_ok);
        return r.skip_value().has_value();
    });
    if (!value_ok) c.value.reset();
    // An entry needs a text key to be kept; a missing or null value merely leaves the value empty.
    accepted = key_ok;
    return ok;
}

bool read_market_name(json::Reader& r, std::optional<std::string>& name) {
    // A market that is null or any other non-object counts as no market, and the translation
    // itself is still accepted.
    if (r.peek_ws() != '{') {
        name.reset();
        return r.skip_value().has_value();
    }
    bool name_ok = false;
    std::string& text = name ? *name : name.emplace();
    const bool ok = read_object(r, [&](std::string_view key, int which) -> int {
        if (which < 0) return key == "name" ? 1 : 0;
        if (which == 1) return text_or_skip(r, text, name_ok);
        return r.skip_value().has_value();
    });
    if (!name_ok) name.reset();
    return ok;
}

bool read_translation(json::Reader& r, BufferedTranslation& t, bool& accepted) {
    bool key_ok = false, value_ok = false;
    // The slot may hold what a refused entry left behind, so the optional members are cleared
    // first. key and value need no clearing: without both as texts the entry is not accepted.
    t.outdated = false;
    t.marketName.reset();
    const bool ok = read_object(r, [&](std::string_view key, int which) -> int {
        if (which < 0) return key == "key" ? 1 : key == "value" ? 2 : key == "outdated" ? 3 : key == "market" ? 4 : 0;
        if (which == 1) return text_or_skip(r, t.key, key_ok);
        if (which == 2) return text_or_skip(r, t.value, value_ok);
        if (which == 3) {
            t.outdated = false;
            // Just the literal true sets the flag. The reader stands on its t, which is eaten
            // before the remaining letters are matched; false, null, a number or the string "true"
            // is skipped and leaves it false.
            if (r.peek_ws() == 't') {
                r.eat();
                if (!r.ident("rue")) return false;
                t.outdated = true;
                return true;
            }
            return r.skip_value().has_value();
        }
        if (which == 4) return read_market_name(r, t.marketName);
        return r.skip_value().has_value();
    });
    accepted = key_ok && value_ok;
    return ok;
}

// A list of entries into `list`, reusing its elements; refused entries are dropped.
template <class T, class ReadOne>
bool read_entries(json::Reader& r, std::vector<T>& list, ReadOne&& read_one) {
    std::size_t n = 0;
    if (r.peek_ws() != '[') {
        list.clear();
        return r.skip_value().has_value();
    }
    const bool ok = read_array(r, [&] {
        if (r.peek_ws() != '{') return r.skip_value().has_value();
        // list[n] is the next free slot, and n moves on when an entry is accepted. With accepted,
        // refused, accepted, n goes 1, 1, 2: the third entry overwrites the refused one. The final
        // resize cuts off a refused entry left at the end.
        if (n == list.size()) list.emplace_back();
        bool accepted = false;
        if (!read_one(r, list[n], accepted)) return false;
        if (accepted) ++n;
        return true;
    });
    list.resize(n);
    return ok;
}

}  // namespace

std::string buffer_file_name(std::string_view op_id) {
    std::string name = "tarnwick-trans-";
    bulk::product_columns::sanitize_alias_chars(op_id, name);
    name += ".jsonl";
    return name;
}

// On success the caller owns the descriptor and must close it. The checks run on the open folder
// and not on its path, so swapping the path afterwards cannot change what was checked.
std::expected<int, core::error::ChainedError> open_private_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the lstat below may overwrite errno.
        const int err = errno;
        struct stat st{};
        // O_NOFOLLOW on a link and O_DIRECTORY on a file both end here.
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return std::unexpected(core::error::ChainedError("refuse buffer folder " + dir.string() + ": not a directory"));
        return std::unexpected(errno_chain("open folder " + dir.string(), err));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(errno_chain("open folder " + dir.string(), err));
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::unexpected(core::error::ChainedError("refuse buffer folder " + dir.string() + ": owned by another user"));
    }
    return fd;
}

std::expected<fs::path, core::error::ChainedError> buffer_folder(const platform::Folders& folders) {
    auto dir = folders.private_temp_dir();
    if (!dir)
        return std::unexpected(
            core::error::ChainedError("resolve buffer folder: neither XDG_CACHE_HOME nor HOME is set"));
    // The folders on the way are walked one at a time, each link met held to
    // the shared-folder rule, before anything is made through them and again after.
    const auto walked = [&]() -> std::expected<std::optional<fs::path>, core::error::ChainedError> {
        auto reached = platform::walk_path(*dir, false);
        if (reached) return std::optional<fs::path>(*reached);
        // A path that does not exist yet is a normal outcome, given as an empty optional; other
        // failures refuse the folder.
        if (reached.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return std::unexpected(core::error::chained("refuse buffer folder " + dir->string(), reached.error()));
    };
    if (auto before = walked(); !before) return std::unexpected(std::move(before.error()));
    std::error_code ec;
    // The error code is not looked at here: if the parent is still missing, the mkdir below fails
    // and reports it.
    fs::create_directories(dir->parent_path(), ec);
    auto reached = walked();
    if (!reached) return std::unexpected(std::move(reached.error()));
    if (*reached) dir = **reached;
    // An existing folder is fine at this point, since open_private_folder then refuses a link, a
    // plain file or a folder of another user.
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_chain("create folder " + dir->string(), errno));
    auto fd = open_private_folder(*dir);
    if (!fd) return std::unexpected(std::move(fd.error()));
    struct stat st{};
    int err = 0;
    // Permissions are changed only if group or others have some: 0755 & 077 is 055, so the folder
    // is set to 0700, while 0700 & 077 is 0 and it stays untouched. err is taken before close can
    // change errno.
    if (::fstat(*fd, &st) != 0 || ((st.st_mode & 077) != 0 && ::fchmod(*fd, 0700) != 0)) err = errno;
    ::close(*fd);
    if (err != 0) return std::unexpected(errno_chain("restrict folder " + dir->string(), err));
    return *dir;
}

std::expected<fs::path, core::error::ChainedError> translations_buffer_path(const platform::Folders& folders,
                                                                     std::string_view op_id) {
    // Asking for the path also creates the folder and restricts it, so this call can fail and
    // touches the disk.
    auto dir = buffer_folder(folders);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return *dir / buffer_file_name(op_id);
}

fs::path make_partial_path(const fs::path& buffer) {
    const std::uint64_t n = partial_counter.fetch_add(1);
    // The partial file sits beside the buffer, so the later rename stays within one folder and can
    // replace the buffer in a single step.
    return fs::path(buffer.string() + ".partial." + std::to_string(::getpid()) + "." + std::to_string(n));
}

bool translations_buffer_ready(const fs::path& buffer) {
    struct stat st{};
    // lstat does not follow links, so a link is not ready even if it points to a full buffer. An
    // empty file and a failed lookup are not ready either.
    return ::lstat(buffer.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0;
}

std::expected<std::uint64_t, core::error::ChainedError> publish_translations_buffer(const fs::path& buffer,
                                                                             const fs::path& partial,
                                                                             const ChunkSource& source) {
    // A leftover of an earlier process with the same id, or a planted name,
    // is never opened: the next counter value is tried instead.
    constexpr int kAttempts = 64;
    fs::path name = partial;
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        // O_EXCL makes open fail on a name that exists, so the file written is one created here.
        // After a retry, name differs from partial, and the unlink and rename below must use name.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        if (errno != EEXIST || attempt + 1 == kAttempts) return std::unexpected(errno_chain("create temp " + name.string(), errno));
        name = make_partial_path(buffer);
    }
    std::uint64_t bytes = 0;
    std::optional<core::error::ChainedError> failure;
    while (!failure) {
        auto chunk = source();
        if (!chunk) {
            failure = std::move(chunk.error());
            break;
        }
        if (!*chunk) break;
        // The chunk is written out completely before source is called again, so source may reuse
        // its memory.
        std::string_view rest = **chunk;
        bytes += rest.size();
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            // write may stop early or be interrupted: an interruption repeats the same bytes, a
            // short write continues after the n bytes taken. A result of 0 is reported as EIO,
            // since errno says nothing then.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure = errno_chain("write temp jsonl", n < 0 ? errno : EIO);
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Durable before it is published: a crash must not leave a short buffer that reads as ready.
    if (!failure && ::fdatasync(fd) != 0) failure = errno_chain("write temp jsonl", errno);
    // close runs after a failure too, so the descriptor is released, but its own error is recorded
    // only if there is no earlier one.
    if (::close(fd) != 0 && !failure) failure = errno_chain("write temp jsonl", errno);
    if (failure) {
        ::unlink(name.c_str());
        return std::unexpected(std::move(*failure));
    }
    if (::rename(name.c_str(), buffer.c_str()) != 0) return std::unexpected(errno_chain("publish temp " + buffer.string(), errno));
    return bytes;
}

bool read_buffer_line(std::string_view line, BufferedResource& out) {
    json::Reader r(line);
    if (r.peek_ws() != '{') return false;
    bool has_id = false;
    // out is reused between lines, and a line may lack either list, so both are emptied first.
    // resourceId keeps its old text, but has_id then makes the line fail. After a false result out
    // may be half filled.
    out.translatableContent.clear();
    out.translations.clear();
    const bool ok = read_object(r, [&](std::string_view key, int which) -> int {
        if (which < 0)
            return key == "resourceId" ? 1 : key == "translatableContent" ? 2 : key == "translations" ? 3 : 0;
        if (which == 1) return text_or_skip(r, out.resourceId, has_id);
        if (which == 2) return read_entries(r, out.translatableContent, read_content);
        if (which == 3) return read_entries(r, out.translations, read_translation);
        return r.skip_value().has_value();
    });
    return ok && r.finish().has_value() && has_id;
}

std::expected<BufferReader, core::error::ChainedError> BufferReader::open(const fs::path& buffer, std::size_t max_line) {
    // Only what the program published there is read: never through a link,
    // never waiting on a pipe put in its place.
    const int fd = ::open(buffer.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_chain("open temp " + buffer.string(), errno));
    struct stat st{};
    const char* refused = nullptr;
    if (::fstat(fd, &st) != 0) refused = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) refused = "not a regular file";
    else if (st.st_uid != ::geteuid()) refused = "owned by another user";
    if (refused) {
        // Copied before close, as the text from strerror may be overwritten by later calls.
        const std::string why = refused;
        ::close(fd);
        return std::unexpected(core::error::chained("open temp " + buffer.string(), std::string_view(why)));
    }
    return BufferReader(fd, max_line);
}

// The buffer starts at 1 MiB or less and grows on demand. The 2 extra bytes leave room for the CR
// and LF after a line of the full length.
BufferReader::BufferReader(int fd, std::size_t max_line)
    : fd_(fd), max_line_(max_line), buf_(std::min<std::size_t>(1 << 20, max_line + 2), '\0') {}

BufferReader::BufferReader(BufferReader&& o) noexcept
    : fd_(o.fd_),
      max_line_(o.max_line_),
      line_no_(o.line_no_),
      buf_(std::move(o.buf_)),
      start_(o.start_),
      end_(o.end_),
      eof_(o.eof_),
      record_(std::move(o.record_)) {
    // The moved-from reader gives up the descriptor, so its destructor does not close the one now
    // in use here.
    o.fd_ = -1;
}

BufferReader::~BufferReader() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string limit_text(std::size_t bytes) {
    // Whole multiples of 1 MiB are shown as such: 16777216 gives "16 MiB", while 1500 gives "1,500
    // bytes".
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return text::group_digits(bytes >> 20) + " MiB";
    return text::counted(bytes, "byte", "bytes");
}

// Why a line is not a resource, in the download's words for a bad line.
core::error::ChainedError bad_line(std::uint64_t line_no, std::string_view line) {
    const std::string context = "Bad JSONL line " + std::to_string(line_no);
    // The line is parsed a second time to get the parser's own message. If that succeeds, the JSON
    // was fine and the line merely lacks a text resourceId.
    auto parsed = json::parse_strict(line);
    if (!parsed) return core::error::ChainedError(context, core::error::ChainedError(parsed.error().display()));
    return core::error::ChainedError(context, core::error::ChainedError("not a translatable resource (no text resourceId)"));
}

}  // namespace

// Unread bytes lie in buf_ from start_ up to end_. The returned view points into buf_ and holds
// only until the next call, which may move or enlarge the buffer. An empty optional means the end
// of the file.
std::expected<std::optional<std::string_view>, core::error::ChainedError> BufferReader::next_line() {
    auto too_long = [&] {
        return core::error::ChainedError(
            "read temp line",
            core::error::ChainedError("line " + std::to_string(line_no_ + 1) + " is longer than " + limit_text(max_line_)));
    };
    while (true) {
        const char* nl = static_cast<const char*>(std::memchr(buf_.data() + start_, '\n', end_ - start_));
        if (nl || eof_) {
            // A last line without a newline is still returned; the call after it finds nothing
            // unread and reports the end.
            if (!nl && end_ == start_) return std::nullopt;
            const std::size_t at = nl ? static_cast<std::size_t>(nl - buf_.data()) : end_;
            std::string_view line(buf_.data() + start_, at - start_);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.size() > max_line_) return std::unexpected(too_long());
            start_ = nl ? at + 1 : end_;
            ++line_no_;
            return line;
        }
        // No end in sight within the limit (one CR and the LF may follow it).
        if (end_ - start_ > max_line_ + 1) return std::unexpected(too_long());
        // Unread bytes move to the front, then the buffer doubles if full, up to max_line_ + 2. At
        // most max_line_ + 1 bytes are unread here, so read has room for at least one byte; with
        // none it would return 0 and look like the end of the file.
        if (start_ > 0) {
            std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, max_line_ + 2));
        const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_chain("read temp line", errno));
        }
        if (n == 0) eof_ = true;
        end_ += static_cast<std::size_t>(n);
    }
}

// The pointer leads to record_, which the next call overwrites, so a caller that keeps a resource
// must copy it. nullptr marks the end.
std::expected<const BufferedResource*, core::error::ChainedError> BufferReader::next() {
    while (true) {
        auto raw = next_line();
        if (!raw) return std::unexpected(std::move(raw.error()));
        if (!*raw) return nullptr;
        const std::string_view bytes = **raw;
        if (auto bad = bulk::jsonl_lines::utf8_error(bytes))
            return std::unexpected(core::error::chained("read temp line", std::string_view(*bad)));
        const std::string_view line = text::trim(bytes);
        // Blank lines are passed over but counted in line_no_, so an error names the line as it
        // stands in the file.
        if (line.empty()) continue;
        if (!read_buffer_line(line, record_)) return std::unexpected(bad_line(line_no_, line));
        return &record_;
    }
}

// Holds the whole buffer in memory. One bad line fails the call, and the records read before it
// are dropped.
std::expected<std::vector<BufferedResource>, core::error::ChainedError> read_translations_buffer(const fs::path& buffer) {
    auto reader = BufferReader::open(buffer);
    if (!reader) return std::unexpected(std::move(reader.error()));
    std::vector<BufferedResource> out;
    while (true) {
        auto r = reader->next();
        if (!r) return std::unexpected(std::move(r.error()));
        if (!*r) return out;
        out.push_back(**r);
    }
}

// The result is ignored, so discarding a buffer that is already gone does nothing.
void discard_buffer(const fs::path& buffer) { ::unlink(buffer.c_str()); }

}  // namespace quillnest::translations

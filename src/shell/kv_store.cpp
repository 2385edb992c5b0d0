/*
 * Loads a JSON object from disk into memory and writes it back whole. Loading resolves the path,
 * reads the file under type, owner and size checks, then parses it; a missing or malformed file
 * leaves an empty object, while a failed read comes back as an error text. Lookups and edits touch
 * only the object in memory, so they reach the disk at the next save and are lost on a successful
 * reload. Saving fills a temporary file beside the target and renames it into place.
 */
#include "shell/kv_store.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.hpp"

namespace quillnest::shell {

namespace {

std::string errno_text(const std::string& what, const std::filesystem::path& p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

// Far past the settings and the pending phases of the largest imports
// (four phases of the platform's 20 MB bulk input): a larger file is no
// file of ours, and reading it would hold the window.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20;

// Reads the file: nullopt when it does not exist. Only a regular file of
// the user's is read, opened without following a link or waiting on a pipe.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as an empty store. Any other failure is an error, so an
        // unreadable file is not mistaken for no data.
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(errno_text("cannot read", p));
    }
    const auto refuse = [&](const std::string& why) {
        ::close(fd);
        return std::unexpected("cannot read " + p.string() + ": " + why);
    };
    // The checks look at the open descriptor, not the path, so they describe the very file that is
    // read below even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (st.st_uid != ::geteuid()) return refuse("owned by another user");
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) return refuse("larger than 256 MiB");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // A read may return less than asked, so it repeats until the size seen by fstat is filled. End
    // of file may come sooner if the file shrank; the resize below then drops the unfilled zero
    // bytes.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return std::optional<std::string>(std::move(text));
}

// Counts up from 1 to the first unused name, so earlier set-aside files are kept: with
// ".corrupt-1" present, the next is ".corrupt-2".
std::filesystem::path free_aside_name(const std::filesystem::path& file) {
    for (int n = 1;; ++n) {
        std::filesystem::path candidate = file;
        candidate += ".corrupt-" + std::to_string(n);
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}

// Advances past each partial write and retries when a signal interrupts; on false, errno still
// holds the reason.
bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The file as the folders on the way lead to it, each link met held to the
// shared-folder rule; a folder on the way that is missing is made later.
std::expected<std::filesystem::path, std::string> reached(const std::filesystem::path& p) {
    auto walked = platform::walk_path(p, true);
    if (walked) return *walked;
    // The path is returned as given, so a read then finds no file and save() can create the
    // folders.
    if (walked.error() == std::errc::no_such_file_or_directory) return p;
    return std::unexpected("cannot open " + p.string() + ": " + walked.error().message());
}

}  // namespace

std::expected<KeyValueStore, std::string> KeyValueStore::load(std::filesystem::path file) {
    KeyValueStore store(std::move(file));
    if (auto r = store.reload(); !r) return std::unexpected(r.error());
    return store;
}

std::expected<void, std::string> KeyValueStore::reload() {
    auto file = reached(file_);
    if (!file) return std::unexpected(file.error());
    auto text = read_file(*file);
    if (!text) return std::unexpected(text.error());
    if (!*text) {
        data_ = nlohmann::json::object();
        return {};
    }
    // With exceptions off, a syntax error yields a discarded value. Valid JSON of another kind,
    // such as an array, is also turned away, because the other methods rely on data_ being an
    // object.
    auto parsed = nlohmann::json::parse(**text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        auto aside = free_aside_name(*file);
        std::error_code ec;
        std::filesystem::rename(*file, aside, ec);
        // When the move fails, data_ is left as it was and the caller gets an error.
        if (ec) return std::unexpected(file_.string() + " is not a JSON object and could not be moved aside: " +
                                       ec.message());
        set_aside_ = aside;
        data_ = nlohmann::json::object();
        return {};
    }
    data_ = std::move(parsed);
    return {};
}

// Returns a copy. A key stored with JSON null gives a null value, not nullopt.
std::optional<nlohmann::json> KeyValueStore::get(const std::string& key) const {
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
}

void KeyValueStore::set(const std::string& key, nlohmann::json value) { data_[key] = std::move(value); }

bool KeyValueStore::erase(const std::string& key) { return data_.erase(key) > 0; }

// The default nlohmann object is a sorted map, so keys come out in sorted order, not in order of
// insertion.
std::vector<std::string> KeyValueStore::keys() const {
    std::vector<std::string> out;
    for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
    return out;
}

std::expected<void, std::string> KeyValueStore::save() const {
    // The path is checked before any folder is created, and resolved again afterwards, when
    // folders that were missing can be walked.
    if (auto before = reached(file_); !before) return std::unexpected(before.error());
    std::filesystem::path dir = file_.parent_path();
    std::error_code ec;
    if (!dir.empty()) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
    }
    auto target = reached(file_);
    if (!target) return std::unexpected(target.error());
    const std::filesystem::path& file = *target;
    dir = file.parent_path();
    // dump throws on a string that is not valid UTF-8; here no temporary file exists yet to be
    // left behind.
    std::string text = data_.dump(2);
    text += '\n';

    // Being in the target's folder keeps the rename within one directory. mkstemp overwrites the
    // six X's in place, hence the mutable string.
    std::string tmpl = file.string() + ".partial.XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::unexpected(errno_text("cannot create a temporary file beside", file));
    std::filesystem::path tmp(tmpl);
    // Callers build the message as the argument, so errno is read before the close and unlink here
    // can change it.
    auto fail = [&](const std::string& message) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(message);
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno_text("cannot set the mode of", tmp));
    if (!write_all(fd, text)) return fail(errno_text("cannot write", tmp));
    if (::fsync(fd) != 0) return fail(errno_text("cannot flush", tmp));
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text("cannot close", tmp));
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        auto message = errno_text("cannot replace", file);
        ::unlink(tmp.c_str());
        return std::unexpected(message);
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failure here is not reported: the new file already stands under its name.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace quillnest::shell

// The translations export buffer read back: the input is the buffer file.
// Each line on its own reads as the resource that the strict JSON reader's
// tree of it holds (accepted exactly when the line is a JSON object with a
// text resourceId; entries kept exactly when their key, and for
// translations their value, are texts), and the file reader yields those
// resources in line order, failing at the first non-blank line that is not
// UTF-8 or not a resource.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/jsonl_lines.hpp"
#include "check.hpp"
#include "json/json.hpp"
#include "text/text.hpp"
#include "translations/buffer_files.hpp"

using namespace quillnest;
namespace tr = quillnest::translations;

namespace {

std::optional<std::string> text_member(const json::Value& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The resource a line holds, read from its tree.
std::optional<tr::BufferedResource> from_tree(std::string_view line) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) return std::nullopt;
    auto id = text_member(*v, "resourceId");
    if (!id) return std::nullopt;
    tr::BufferedResource out;
    out.resourceId = *id;
    if (auto it = v->find("translatableContent"); it != v->end() && it->is_array())
        for (const auto& e : *it) {
            if (!e.is_object()) continue;
            auto key = text_member(e, "key");
            if (key) out.translatableContent.push_back({*key, text_member(e, "value")});
        }
    if (auto it = v->find("translations"); it != v->end() && it->is_array())
        for (const auto& e : *it) {
            if (!e.is_object()) continue;
            auto key = text_member(e, "key");
            auto value = text_member(e, "value");
            if (!key || !value) continue;
            tr::BufferedTranslation t{*key, *value, false, std::nullopt};
            if (auto o = e.find("outdated"); o != e.end()) t.outdated = o->is_boolean() && o->get<bool>();
            if (auto m = e.find("market"); m != e.end() && m->is_object()) t.marketName = text_member(*m, "name");
            out.translations.push_back(std::move(t));
        }
    return out;
}

bool same(const tr::BufferedResource& a, const tr::BufferedResource& b) {
    if (a.resourceId != b.resourceId || a.translatableContent.size() != b.translatableContent.size() ||
        a.translations.size() != b.translations.size())
        return false;
    for (std::size_t i = 0; i < a.translatableContent.size(); ++i)
        if (a.translatableContent[i].key != b.translatableContent[i].key ||
            a.translatableContent[i].value != b.translatableContent[i].value)
            return false;
    for (std::size_t i = 0; i < a.translations.size(); ++i) {
        const auto &x = a.translations[i], &y = b.translations[i];
        if (x.key != y.key || x.value != y.value || x.outdated != y.outdated || x.marketName != y.marketName)
            return false;
    }
    return true;
}

// One record reused over all lines, as the file reader does.
tr::BufferedResource reused;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Line by line, as the file reader cuts them.
    std::vector<tr::BufferedResource> expected;
    bool bad_line = false;
    for (std::size_t start = 0; start < input.size() && !bad_line;) {
        std::size_t lf = input.find('\n', start);
        if (lf == std::string_view::npos) lf = input.size();
        std::string_view line = input.substr(start, lf - start);
        start = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (bulk::jsonl_lines::utf8_error(line)) {
            bad_line = true;
            break;
        }
        line = text::trim(line);
        if (line.empty()) continue;
        const bool accepted = tr::read_buffer_line(line, reused);
        const auto tree = from_tree(line);
        fuzz::check(accepted == tree.has_value(), accepted ? "a line the tree refuses is accepted"
                                                           : "a line the tree reads is refused",
                    std::string(line));
        if (!accepted) {
            bad_line = true;
            break;
        }
        fuzz::check(same(reused, *tree), "a line reads other entries than its tree holds", std::string(line));
        expected.push_back(*tree);
    }

    // The file reader starts with a 1 MiB buffer: a sample of inputs is enough.
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    if (sum % 32 != 0) return 0;
    // A file of its own: the reader opens no link, and /proc/self/fd/N is one.
    std::string name = "/tmp/fuzz-buffer-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) fuzz::fail("mkstemp");
    for (std::string_view rest = input; !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) fuzz::fail("write temp file");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto reader = tr::BufferReader::open(name);
    ::unlink(name.c_str());
    if (!reader) fuzz::fail("open temp file", reader.error().display());
    std::size_t k = 0;
    while (true) {
        auto r = reader->next();
        if (!r) {
            fuzz::check(bad_line && k == expected.size(), "the file reader fails before a line that is not UTF-8 or not a resource",
                        r.error().display());
            return 0;
        }
        if (!*r) break;
        fuzz::check(k < expected.size() && same(**r, expected[k]), "the file reader yields another resource");
        ++k;
    }
    fuzz::check(!bad_line && k == expected.size(), "the file reader ends early or passes over a bad line");
    return 0;
}

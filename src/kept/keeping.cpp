#include "kept/keeping.hpp"

#include "log/log.hpp"

namespace quillnest::kept::keeping {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::kept::exports";
}

Keeping::Keeping(exports::Store* store, std::string_view domain) : domain_(domain) {
    if (!store) return;
    auto w = store->begin(domain);
    if (!w) {
        log::warn(kTarget, "export not kept", {log::field("store", domain), log::field("error", w.error())});
        return;
    }
    writer_ = std::move(*w);
}

void Keeping::append(std::string_view bytes) {
    if (!writer_) return;
    if (auto a = writer_->append(bytes); !a) {
        log::warn(kTarget, "export not kept", {log::field("store", domain_), log::field("error", a.error())});
        writer_.reset();
    }
}

void Keeping::finish(exports::Record record) {
    if (!writer_) return;
    if (auto f = writer_->finish(std::move(record)); !f)
        log::warn(kTarget, "export not kept", {log::field("store", domain_), log::field("error", f.error())});
    writer_.reset();
}

}  // namespace quillnest::kept::keeping

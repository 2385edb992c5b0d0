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

// The writer stays until `finish`: other threads may be packing with it.
bool Keeping::fails(const std::expected<void, std::string>& step) {
    if (step) return false;
    log::warn(kTarget, "export not kept", {log::field("store", domain_), log::field("error", step.error())});
    dropped_ = true;
    return true;
}

void Keeping::append(std::string_view bytes) {
    if (writer_ && !dropped_) fails(writer_->append(bytes));
}

std::expected<exports::Piece, std::string> Keeping::pack(std::string_view bytes) const {
    if (!writer_) return std::unexpected(std::string("nothing kept"));
    return writer_->pack(bytes);
}

void Keeping::append_piece(std::expected<exports::Piece, std::string> piece) {
    if (!writer_ || dropped_ || fails(piece ? std::expected<void, std::string>() : std::unexpected(piece.error()))) return;
    fails(writer_->append_piece(std::move(*piece)));
}

void Keeping::keys_from_caller() {
    if (writer_) writer_->keys_from_caller();
}

void Keeping::append_keys(std::string lines) {
    if (writer_ && !dropped_) fails(writer_->append_keys(std::move(lines)));
}

void Keeping::seal() {
    if (writer_ && !dropped_) writer_->seal();
}

void Keeping::finish(exports::Record record) {
    if (writer_ && !dropped_) {
        if (auto f = writer_->finish(std::move(record)); !f)
            log::warn(kTarget, "export not kept", {log::field("store", domain_), log::field("error", f.error())});
    }
    writer_.reset();
}

}  // namespace quillnest::kept::keeping

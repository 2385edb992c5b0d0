/*
 * Hands a download's bytes, pieces and keys to a store's writer and turns a failed step into a log
 * line and a flag. Once the flag is set, or when there is no writer, the later appends, the seal
 * and the record are skipped without a word to the caller. The appends come first, then seal, then
 * finish, which lets the writer go.
 */
#include "kept/keeping.hpp"

#include <exception>

#include "log/log.hpp"

namespace quillnest::kept::keeping {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::kept::exports";

// Whatever a store's writer meets is its own failure: logged, never thrown at the download.
template <class Step>
std::expected<void, std::string> caught(Step&& step) noexcept {
    try {
        return step();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("the kept export's writer failed"));
    }
}
}  // namespace

Keeping::Keeping(exports::Store* store, std::string_view domain) : domain_(domain) {
    if (!store) return;
    auto begun = caught([&]() -> std::expected<void, std::string> {
        auto w = store->begin(domain);
        if (!w) return std::unexpected(w.error());
        writer_ = std::move(*w);
        return {};
    });
    // When begin failed, writer_ is still null, so both halves of keeps() say no.
    fails(begun);
}

// The writer stays until `finish`: other threads may be packing with it.
bool Keeping::fails(const std::expected<void, std::string>& step) {
    if (step) return false;
    log::warn(kTarget, "export not kept", {log::field("store", domain_), log::field("error", step.error())});
    dropped_ = true;
    return true;
}

void Keeping::append(std::string_view bytes) {
    if (keeps()) fails(caught([&] { return writer_->append(bytes); }));
}

std::expected<exports::Piece, std::string> Keeping::pack(std::string_view bytes) const {
    // Asks for the writer alone: keeps() would also read dropped_, which the appending thread may
    // be setting without a lock. A piece packed after a drop is discarded by append_piece.
    if (!writer_) return std::unexpected(std::string("nothing kept"));
    try {
        return writer_->pack(bytes);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

void Keeping::append_piece(std::expected<exports::Piece, std::string> piece) {
    // keeps() is asked first, so that of many pieces that failed to pack just the first is logged.
    if (!keeps() || fails(piece ? std::expected<void, std::string>() : std::unexpected(piece.error()))) return;
    fails(caught([&] { return writer_->append_piece(std::move(*piece)); }));
}

void Keeping::keys_from_caller() {
    if (writer_) writer_->keys_from_caller();
}

void Keeping::append_keys(std::string lines) {
    if (keeps()) fails(caught([&] { return writer_->append_keys(std::move(lines)); }));
}

void Keeping::seal() {
    if (keeps()) fails(caught([&]() -> std::expected<void, std::string> {
        // The writer's seal reports nothing back, so only an exception counts as a failure here.
        writer_->seal();
        return {};
    }));
}

void Keeping::finish(exports::Record record) {
    if (keeps()) {
        fails(caught([&]() -> std::expected<void, std::string> {
            auto f = writer_->finish(std::move(record));
            if (!f) return std::unexpected(f.error());
            return {};
        }));
    }
    // Done for a dropped writer too. Threads that call pack must be through by now, as they use
    // the writer without owning it.
    writer_.reset();
}

}  // namespace quillnest::kept::keeping

/*
 * Holds partly received argument texts and partly fetched answers, each in its own bounded queue
 * and found by call number. Chunks are appended strictly in order until the whole text is taken;
 * an answer is cut once when kept, then handed out slice by slice until its last one removes it.
 */
#include "shell/large_calls.hpp"

#include <algorithm>

namespace quillnest::shell {

std::expected<void, std::string> LargeCalls::append(std::uint64_t call, std::uint64_t index, std::string_view text) {
    auto at = std::find_if(open_.begin(), open_.end(), [&](const Text& t) { return t.call == call; });
    if (index == 0) {
        // Removing the call's earlier text first means a restart does not push out another call
        // when the queue is full.
        if (at != open_.end()) open_.erase(at);
        if (open_.size() >= max_open) open_.pop_front();
        open_.push_back({call, 1, std::string(text)});
        return {};
    }
    // `next` is both the count of chunks held and the only index accepted. After chunks 0 and 1 it
    // is 2, so a repeated 1 or an early 3 drops the whole call.
    if (at == open_.end() || at->next != index) {
        if (at != open_.end()) open_.erase(at);
        return std::unexpected("a chunk of the call's arguments went missing");
    }
    at->text.append(text);
    ++at->next;
    return {};
}

std::optional<std::string> LargeCalls::take(std::uint64_t call, std::uint64_t chunks) {
    auto at = std::find_if(open_.begin(), open_.end(), [&](const Text& t) { return t.call == call; });
    if (at == open_.end()) return std::nullopt;
    if (at->next != chunks) {
        open_.erase(at);
        return std::nullopt;
    }
    std::string text = std::move(at->text);
    open_.erase(at);
    return text;
}

std::size_t LargeCalls::keep(std::uint64_t call, bool ok, std::string json) {
    std::erase_if(kept_, [&](const Answer& a) { return a.call == call; });
    if (kept_.size() >= max_kept) kept_.pop_front();
    Answer kept{call, ok ? '1' : '0', std::move(json), {0}};
    // Offsets in the wire text: the kind's byte, then the JSON's.
    const std::size_t size = kept.json.size() + 1;
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(kept.json[at - 1]) & 0xC0) == 0x80; };
    // A JSON text of 1048575 bytes makes 1048576 with the kind and stays one slice; one ASCII byte
    // more gives cuts 0, 1048576, 1048577, so two slices.
    for (std::size_t from = 0; from + slice_bytes < size;) {
        std::size_t end = from + slice_bytes;
        // Back to the first byte of a character: a slice is valid text of its own.
        while (end > from + 1 && continues(end)) --end;
        if (end == from + 1) end = from + slice_bytes;  // no character starts here: not UTF-8 anyway
        kept.cuts.push_back(end);
        from = end;
    }
    kept.cuts.push_back(size);
    kept_.push_back(std::move(kept));
    return kept_.back().cuts.size() - 1;
}

std::optional<std::string> LargeCalls::give(std::uint64_t call, std::size_t index) {
    auto at = std::find_if(kept_.begin(), kept_.end(), [&](const Answer& a) { return a.call == call; });
    if (at == kept_.end() || index + 1 >= at->cuts.size()) return std::nullopt;
    const std::size_t from = at->cuts[index], to = at->cuts[index + 1];
    std::string slice;
    if (from == 0) {
        slice.reserve(to);
        slice.push_back(at->kind);
        slice.append(at->json, 0, to - 1);
    } else {
        // Offsets count the kind's byte, so the JSON position is one less.
        slice.assign(at->json, from - 1, to - from);
    }
    // Earlier slices can be asked for again until this point. With three cuts, index 1 is the
    // last.
    if (index + 2 == at->cuts.size()) kept_.erase(at);
    return slice;
}

}  // namespace quillnest::shell

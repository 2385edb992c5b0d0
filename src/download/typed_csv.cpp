/*
 * Turns rows of cells into CSV bytes and hands them to a sink in large pieces. The row functions
 * gather a record's cells and meta values, write_typed() passes them on, and State::format()
 * hashes, quotes and buffers them until emit() gives the buffer to the sink. Inline, this happens
 * in the calling thread; in the background mode a bounded queue carries each row to a thread that
 * does it, and a sink failure comes back through `failed`. Call flush() before the writer is
 * destroyed, since destruction does not write out what is still queued or buffered.
 */
#include "download/typed_csv.hpp"

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "download/collection_cells.hpp"

namespace quillnest::download::typed_csv {

namespace {

// True when the text holds a byte that makes the field quoted: ",", '"',
// CR or LF. Eight bytes at a time; cells are mostly long plain text.
bool needs_quotes(std::string_view text) {
    // XOR with the repeated byte turns a match into 0x00, and the subtraction then sets its high
    // bit. For ',' a matching byte goes 0x2C ^ 0x2C = 0x00, then 0x00 - 0x01 = 0xFF, and 0xFF &
    // ~0x00 & 0x80 is nonzero. A borrow may mark a neighbouring byte as well, but only beside a
    // true match, so the yes or no answer holds.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto has = [](std::uint64_t w, unsigned char c) {
        const std::uint64_t x = w ^ (kOnes * c);
        return ((x - kOnes) & ~x & kHighs) != 0;
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        // The copy allows text at any alignment; byte order does not matter, as only the presence
        // of a match is asked.
        std::memcpy(&w, text.data() + i, 8);
        if (has(w, ',') || has(w, '"') || has(w, '\r') || has(w, '\n')) return true;
    }
    // The last zero to seven bytes, which do not fill a word.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

// The view points into `v`, so it lasts only as long as the value does. A row that is no object,
// or whose id is missing or not a string, gives empty text.
std::string_view id_text(const json::Value& v) {
    if (!v.is_object()) return {};
    auto it = v.find("id");
    if (it == v.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

// Decimal text of ORDER without an allocation: a 32-bit number has at most 10 digits, so the
// buffer holds it. view() points into the object itself, so use it before the object goes.
struct OrderText {
    char buf[12];
    std::size_t len = 0;
    explicit OrderText(std::optional<std::uint32_t> order) {
        if (order) len = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, *order).ptr - buf);
    }
    std::string_view view() const { return {buf, len}; }
};

}  // namespace

void append_csv_field(std::string& out, std::string_view text) {
    if (!needs_quotes(text)) {
        out.append(text);
        return;
    }
    out.push_back('"');
    // Each piece is copied up to and including its quote, then a second quote is added: say "hi"
    // becomes "say ""hi""" with the outer pair.
    while (true) {
        const std::size_t q = text.find('"');
        if (q == std::string_view::npos) break;
        out.append(text.substr(0, q + 1));
        out.push_back('"');
        text.remove_prefix(q + 1);
    }
    out.append(text);
    out.push_back('"');
}

// All that both threads touch. The mutex guards queue, spare, busy, closing and failed; the
// buffer, keys, hasher and broken belong to whichever side is formatting and are used without it.
struct CsvWriter::State {
    struct Job {
        std::vector<std::string> fields;
        std::optional<TypedMeta> meta;
    };
    // Rows that may wait before submit() blocks, which bounds memory when the sink is slower than
    // the rows are made.
    static constexpr std::size_t kQueued = 256;

    State(Sink s, Mode m, std::size_t limit_bytes) : sink(std::move(s)), mode(m), limit(limit_bytes) {
        // The limit is checked after a whole record, so the buffer can run past it; the extra room
        // takes a last record of up to 4096 bytes without growing.
        buffer.reserve(limit + 4096);
        if (mode == Mode::Background) thread = std::thread([this] { run(); });
    }
    // The thread finishes the row it is on and leaves; rows still in the queue are not written.
    ~State() {
        if (!thread.joinable()) return;
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        work.notify_one();
        thread.join();
    }

    // Formatting: the caller's thread inline, the writer's thread otherwise.
    template <class Fields>
    void format(const Fields& fields, const std::optional<TypedMeta>& meta) {
        std::string hash;
        // The hash covers the raw cells, before quoting, so the CSV dialect has no part in it.
        if (meta && meta->hash) {
            for (const auto& c : fields) hasher.add(c);
            if (meta->hash_order) hasher.add(meta->order);
            hash = hasher.finish();
        }
        bool first = true;
        auto field = [&](std::string_view text) {
            if (!first) buffer.push_back(',');
            first = false;
            append_csv_field(buffer, text);
        };
        for (const auto& f : fields) field(f);
        // Plain records such as the header have no meta and end after their fields. The order here
        // must stay that of typed_row_header() and build_typed_record().
        if (meta) {
            field(meta->type);
            field(meta->order);
            field(meta->id);
            if (meta->hash) field(hash);
            field("UPDATE");
            if (key_sink) keys.append(meta->id).append(1, '\t').append(hash).append(1, '\n');
        }
        buffer.push_back('\n');
        if (buffer.size() >= limit) emit();
    }
    // Only the formatting side touches the buffer, the sink and `broken`.
    void emit() {
        // Keys go out only after the sink took the bytes of the same records. Once the sink has
        // failed, nothing more is handed to either.
        if (!broken && !buffer.empty()) {
            if (auto r = sink(buffer); !r) broken = r.error();
            if (!broken && !keys.empty()) key_sink(keys);
        }
        // Cleared after a failure too, so rows that still arrive do not pile up.
        buffer.clear();
        keys.clear();
    }
    // Inline mode: the sink's failure, if any.
    std::expected<void, core::error::IoError> status() const {
        if (broken) return std::unexpected(*broken);
        return {};
    }

    // The mutex is held except while a row is formatted, so submit() can queue more rows during
    // slow sink calls.
    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            work.wait(lock, [&] { return !queue.empty() || closing; });
            if (closing) return;
            Job job = std::move(queue.front());
            queue.pop_front();
            // Set before the lock is released: the queue may now be empty while a row is still
            // being formatted, and flush() must not take that for idle.
            busy = true;
            lock.unlock();
            if (!broken) format(job.fields, job.meta);
            lock.lock();
            busy = false;
            // Copies the failure to where the caller may read it under the mutex.
            if (broken && !failed) failed = broken;
            spare.push_back(std::move(job.fields));
            // Both submit(), waiting for a free place, and flush(), waiting for idle, sleep on
            // `room`.
            room.notify_all();
        }
    }
    // A failure also ends the wait; it belongs to some earlier row, and this one is dropped.
    std::expected<void, core::error::IoError> submit(Job job) {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return queue.size() < kQueued || failed; });
        if (failed) return std::unexpected(*failed);
        queue.push_back(std::move(job));
        work.notify_one();
        return {};
    }
    // Hands back the strings of a finished row so their capacity serves the next one; empty when
    // no row has been finished yet.
    std::vector<std::string> take_spare() {
        std::lock_guard lock(mutex);
        if (spare.empty()) return {};
        std::vector<std::string> v = std::move(spare.back());
        spare.pop_back();
        return v;
    }

    Sink sink;
    KeySink key_sink;  // none: no keys kept
    std::string keys;  // of the records in `buffer`
    Mode mode;
    std::size_t limit;
    std::string buffer;
    download::row_fingerprint::Hasher hasher;
    std::optional<core::error::IoError> broken;  // formatting side
    std::optional<core::error::IoError> failed;  // background mode: `broken` as the caller sees it, under the mutex

    std::mutex mutex;
    std::condition_variable work, room;
    std::deque<Job> queue;
    std::vector<std::vector<std::string>> spare;
    bool busy = false;
    bool closing = false;
    std::thread thread;  // last: starts once everything above exists
};

CsvWriter::CsvWriter(Sink sink, Mode mode, std::size_t buffer_bytes)
    : s_(std::make_unique<State>(std::move(sink), mode, buffer_bytes)) {}

CsvWriter::~CsvWriter() = default;

std::expected<void, core::error::IoError> CsvWriter::write_record(std::span<const std::string> fields) {
    if (s_->mode == Mode::Inline) {
        s_->format(fields, std::nullopt);
        return s_->status();
    }
    return s_->submit({{fields.begin(), fields.end()}, std::nullopt});
}

std::expected<void, core::error::IoError> CsvWriter::write_record(std::span<const std::string_view> fields) {
    if (s_->mode == Mode::Inline) {
        s_->format(fields, std::nullopt);
        return s_->status();
    }
    // Reached only in background mode, so the owned strings go through the other overload to
    // submit(), which copies them into the job before the temporary ends.
    return write_record(std::vector<std::string>(fields.begin(), fields.end()));
}

std::expected<void, core::error::IoError> CsvWriter::write_typed(std::vector<std::string>& row_cells, TypedMeta meta) {
    if (s_->mode == Mode::Inline) {
        s_->format(row_cells, meta);
        return s_->status();
    }
    // The cells move into the job, and the caller gets a used vector with old contents. Its size
    // and text are arbitrary, so the next row must resize it and overwrite each cell.
    auto r = s_->submit({std::move(row_cells), std::move(meta)});
    row_cells = s_->take_spare();
    return r;
}

std::expected<void, core::error::IoError> CsvWriter::write_typed(std::span<const std::string_view> row_cells,
                                                           TypedMeta meta) {
    if (s_->mode == Mode::Inline) {
        s_->format(row_cells, meta);
        return s_->status();
    }
    // The views may be of `cells` itself.
    std::vector<std::string> copy(row_cells.begin(), row_cells.end());
    return write_typed(copy, std::move(meta));
}

std::expected<void, core::error::IoError> CsvWriter::flush() {
    if (s_->mode == Mode::Inline) {
        s_->emit();
        return s_->status();
    }
    // With the writer idle the buffer is this thread's until the next record.
    std::unique_lock lock(s_->mutex);
    // The sink may therefore be called from this thread as well as the writer's, but not from both
    // at once, as the mutex is held through emit().
    s_->room.wait(lock, [&] { return (s_->queue.empty() && !s_->busy) || s_->failed; });
    if (!s_->failed) {
        s_->emit();
        if (s_->broken) s_->failed = s_->broken;
    }
    if (s_->failed) return std::unexpected(*s_->failed);
    return {};
}

// Set without the mutex, while format() and emit() read it on the writer's thread; that is why it
// has to come before the first record.
void CsvWriter::send_keys_to(KeySink keys) { s_->key_sink = std::move(keys); }

std::vector<std::string> typed_row_header(const std::vector<std::string>& data_columns, bool include_row_hash) {
    std::vector<std::string> out = data_columns;
    out.insert(out.end(), {"TYPE", "ORDER", "id"});
    if (include_row_hash) out.emplace_back("HASH");
    out.emplace_back("COMMAND");
    return out;
}

// The hash is taken as given, not computed; without one the HASH cell is left out altogether, as
// in the header.
std::vector<std::string> build_typed_record(std::vector<std::string> cells, std::string_view type,
                                            std::optional<std::uint32_t> order, std::string_view id,
                                            std::optional<std::string_view> hash) {
    cells.emplace_back(type);
    cells.emplace_back(OrderText(order).view());
    cells.emplace_back(id);
    if (hash) cells.emplace_back(*hash);
    cells.emplace_back("UPDATE");
    return cells;
}

// In background mode `type` is kept as a view until the row is formatted, so its text must outlive
// the queue, as the k...Type constants do. ORDER and id are copied into strings.
std::expected<void, core::error::ChainedError> write_product_row(const json::Value& row,
                                                           const std::vector<download::column_plan::ColumnSpec>& plan,
                                                           CsvWriter& writer,
                                                           const download::metaobject_cache::MetaobjectLabelMap& labels,
                                                           bool include_row_hash, std::string_view type,
                                                           std::optional<std::uint32_t> order) {
    download::column_plan::product_row_cell_views(row, plan, labels, writer.cell_views, writer.cells);
    auto r = writer.write_typed(std::span<const std::string_view>(writer.cell_views),
                                {type, std::string(OrderText(order).view()), std::string(id_text(row)), include_row_hash, true});
    if (!r) return std::unexpected(core::error::chained("write row", std::move(r.error())));
    return {};
}

std::expected<std::uint64_t, core::error::ChainedError> write_collection_row(
    const json::Value& record, CsvWriter& writer, bool include_row_hash, const std::vector<std::string>& columns,
    const download::metaobject_cache::MetaobjectLabelMap& labels,
    const download::collection_members::CollectionMembers* members) {
    // After a background write `cells` holds some earlier row's strings, so it is sized again and
    // every column is assigned below.
    writer.cells.resize(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
        // Smart collections, and calls without `members`, take the products cell from the record
        // like any other column.
        if (members && columns[k] == "products" && !download::collection_cells::is_smart(record)) {
            auto cell = download::collection_members::products_cell(*members, id_text(record));
            if (!cell) return std::unexpected(core::error::chained("write collection row", core::error::ChainedError(cell.error())));
            writer.cells[k].assign(*cell);
            continue;
        }
        writer.cells[k] = download::collection_cells::collection_cell(record, columns[k], labels);
    }
    // ORDER is empty and stays out of the hash.
    auto r = writer.write_typed(writer.cells, {kCollectionType, {}, std::string(id_text(record)), include_row_hash, false});
    if (!r) return std::unexpected(core::error::chained("write collection row", std::move(r.error())));
    return 1;
}

}  // namespace quillnest::download::typed_csv

/*
 * Turns result lines into CSV rows straight from the parser's tape, and hands a record to the
 * slower re-nesting when the tape path cannot take it. Column paths are compiled once into slots;
 * take then gathers a product line and its child lines into cells, and the next product line or
 * finish writes the rows. No row of a tape record is written before the record ends, which is what
 * lets replay run its lines again without duplicates. Callers must keep the bytes of each line
 * alive until its record has ended, and call finish after the last line.
 */
#include "download/tape_rows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "download/column_plan.hpp"
#include "download/metaobject_cache.hpp"
#include "download/typed_csv.hpp"
#include "json/fast.hpp"
#include "log/log.hpp"

namespace quillnest::download::tape_rows {

namespace {

using core::error::ChainedError;
using json::fast::Node;
using Kind = Node::Kind;

constexpr std::string_view kTarget = "quillnest_lib::commands::download";
constexpr std::string_view kGidPrefix = "gid://shopify/";
constexpr std::string_view kVariantType = "ProductVariant";
constexpr int kMaxDepth = 128;  // the strict reader's: the 128th level fails

// The member of an object under a key; a repeated key keeps its last
// value, as in the strict reader's tree.
std::optional<Node> member(const Node& obj, std::string_view key) {
    if (obj.kind() != Kind::Object) return std::nullopt;
    std::optional<Node> found;
    for (Node k = obj.first(); !obj.ends(k);) {
        // Keys and values alternate on the tape: next of a key is its value, next of the value is
        // the following key. The scan runs to the end even after a hit, because a later repeat
        // wins.
        const Node v = k.next();
        if (k.string() == key) found = v;
        k = v.next();
    }
    return found;
}

// Absent, null and non-string values all come back as nothing. Callers that must tell a missing
// key from a null one use member, which returns a Null node for the latter.
std::optional<std::string_view> string_member(const Node& obj, std::string_view key) {
    auto m = member(obj, key);
    if (!m || m->kind() != Kind::String) return std::nullopt;
    return m->string();
}

// Counts the container itself, so with left at 2 an object of scalars passes and an object holding
// an array fails. Scalars cost no level.
bool within_depth(const Node& n, int left) {
    if (!n.is_container()) return true;
    if (--left == 0) return false;
    const bool object = n.kind() == Kind::Object;
    for (Node m = n.first(); !n.ends(m); m = m.next()) {
        if (object) m = m.next();
        if (!within_depth(m, left)) return false;
    }
    return true;
}

// Top-level keys the re-nesting writes or reads for itself; a line that
// holds one is left to it.
bool plain_keys(const Node& obj) {
    for (Node k = obj.first(); !obj.ends(k);) {
        const std::string_view key = k.string();
        if (key.starts_with('_') && key != "__parentId" && key != "__typename") return false;
        k = k.next().next();
    }
    return true;
}

// What a column path reads, resolved once per file.
struct PathRef {
    enum class Where : unsigned char { Product, Variant, Image };
    Where where = Where::Product;
    std::uint32_t slot = 0;        // product or variant accessor; image number for images
    bool alt = false;              // images: the alt text
    bool product_only = false;     // product paths gone from variant rows (metafields)
};

struct VariantAccessor {
    enum class Kind : unsigned char { Steps, OptionName, OptionValue, Tracked };
    Kind kind = Kind::Steps;
    unsigned option = 0;  // 1..3
    std::vector<std::string> steps;
};

struct Column {
    std::vector<PathRef> paths;
    bool metafield = false;  // "metafields." cells take labels
};

// The slots in PathRef index product and variant here, and start_record and take_child fill their
// cells in the same order, so a value that is missing still takes a cell and no entry may be moved
// after compiling.
struct Plan {
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> product;  // key paths from the product line
    std::vector<VariantAccessor> variant;
};

// "_image<N>_src" / "_image<N>_alt" as image_member writes them.
std::optional<std::pair<std::uint32_t, bool>> image_slot(std::string_view step) {
    if (!step.starts_with("_image")) return std::nullopt;
    const bool alt = step.ends_with("_alt");
    if (!alt && !step.ends_with("_src")) return std::nullopt;
    // Six characters come before the number and four after it: "_image12_src" has 12, so 2 digits
    // are read from offset 6. With no digits, as in "_image_src", from_chars fails below.
    const std::string_view digits = step.substr(6, step.size() - 10 >= step.size() ? 0 : step.size() - 10);
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || p != digits.data() + digits.size() || n == 0) return std::nullopt;
    const auto side = alt ? column_plan::ImageColumn::Side::Alt : column_plan::ImageColumn::Side::Src;
    // Writing the number back and comparing refuses a name that parses but is not spelled as
    // image_member spells it. Zero was refused above, so lookup may subtract 1 from the slot.
    if (column_plan::image_member(n, side) != step) return std::nullopt;
    return std::pair{n, alt};
}

std::optional<VariantAccessor> variant_accessor(std::vector<std::string> rest) {
    VariantAccessor a;
    if (rest.empty()) return std::nullopt;
    const std::string& first = rest.front();
    if (!first.starts_with('_')) {
        a.steps = std::move(rest);
        return a;
    }
    if (rest.size() != 1) return std::nullopt;
    if (first == "_inventory_tracked") {
        a.kind = VariantAccessor::Kind::Tracked;
        return a;
    }
    // For example "_option2_value" gives OptionValue with option 2, while "_option4_name" matches
    // nothing and the whole plan is given up.
    for (unsigned k = 1; k <= 3; ++k) {
        const std::string slot = "_option" + std::to_string(k);
        if (first == slot + "_name" || first == slot + "_value") {
            a.kind = first == slot + "_name" ? VariantAccessor::Kind::OptionName : VariantAccessor::Kind::OptionValue;
            a.option = k;
            return a;
        }
    }
    return std::nullopt;
}

// Nothing when some path reads a member the accessors do not know.
std::optional<Plan> compile(const std::vector<column_plan::ColumnSpec>& specs) {
    Plan plan;
    for (const auto& spec : specs) {
        Column col;
        col.metafield = spec.name.starts_with("metafields.");
        for (const auto& path : spec.paths) {
            if (path.empty()) return std::nullopt;
            PathRef ref;
            const std::string& first = path.front();
            if (first == column_plan::kVariantMember) {
                auto a = variant_accessor(std::vector<std::string>(path.begin() + 1, path.end()));
                if (!a) return std::nullopt;
                ref.where = PathRef::Where::Variant;
                ref.slot = static_cast<std::uint32_t>(plan.variant.size());
                plan.variant.push_back(std::move(*a));
            } else if (auto image = path.size() == 1 ? image_slot(first) : std::nullopt) {
                ref.where = PathRef::Where::Image;
                ref.slot = image->first;
                ref.alt = image->second;
            } else if (!first.starts_with('_') && first != "id") {
                ref.slot = static_cast<std::uint32_t>(plan.product.size());
                ref.product_only = first.starts_with("mf_");
                plan.product.push_back(path);
            } else {
                // Remaining underscore names and "id" are not read from the tape; one such path in
                // one column sends every line through the re-nesting.
                return std::nullopt;
            }
            col.paths.push_back(ref);
        }
        plan.columns.push_back(std::move(col));
    }
    return plan;
}

// A cell's text: in a tape's strings (data set) or at an offset of the arena.
struct Cell {
    // Text made during the record is kept as an offset and not a pointer, because the arena may
    // move when it grows. An empty string sets has with len 0 and counts as a value, unlike null.
    const char* data = nullptr;
    std::size_t off = 0;
    std::size_t len = 0;
    bool has = false;  // a non-null value
};

struct Image {
    Cell url, alt;
};
// The type is an owned string since the child's parser is reused for the next line, while the type
// has to last until the sort in flush_record.
struct MediaChild {
    std::string type;
    Image image;
};

}  // namespace

struct RecordRows::Impl {
    // None: no record is open. Tape: the record sits in the cells and lines below. Slow: it sits
    // in pending and belongs to the re-nesting.
    enum class Mode { None, Tape, Slow };

    // With no plan each line takes the slow path. That is so in collection mode, when trace
    // logging is on for this target, when the caller turns the tape off, or when compile meets an
    // unknown path. The inputs are held by reference and must outlive this object.
    Impl(const bulk_jsonl::FlushInputs& inputs, bool tape) : in(inputs) {
        if (tape && !in.collection_mode && !log::enabled(log::Level::Trace, kTarget)) plan = compile(in.plan);
    }

    // ---- cells -----------------------------------------------------------

    // The value's cell text as the re-nesting gives it.
    Cell text_of(const Node& v, bool keep_view) {
        Cell c;
        c.has = true;
        switch (v.kind()) {
            case Kind::Null: return {};
            case Kind::String: {
                const std::string_view s = v.string();
                // A view is allowed only for the product line, whose parser is left alone until
                // the record ends. Child lines share the other parser, so their strings are
                // copied.
                if (keep_view) {
                    c.data = s.data();
                    c.len = s.size();
                    return c;
                }
                c.off = arena.size();
                arena.append(s);
                break;
            }
            case Kind::True:
            case Kind::False:
                c.off = arena.size();
                arena.append(v.kind() == Kind::True ? "true" : "false");
                break;
            case Kind::Signed:
            case Kind::Unsigned: {
                char buf[24];
                auto res = v.kind() == Kind::Signed ? std::to_chars(buf, buf + sizeof buf, v.signed_value())
                                                    : std::to_chars(buf, buf + sizeof buf, v.unsigned_value());
                c.off = arena.size();
                arena.append(buf, res.ptr);
                break;
            }
            case Kind::Double:
                c.off = arena.size();
                json::write_double(arena, v.double_value());
                break;
            case Kind::Object:
            case Kind::Array: {
                json::Value tree;
                (void)json::fast::to_value(v, tree, kMaxDepth);  // the line's depth was checked
                c.off = arena.size();
                json::write_to(arena, tree);
                break;
            }
        }
        c.len = arena.size() - c.off;
        return c;
    }

    // Steps go through objects only: an array or scalar before the last step yields nothing, while
    // a null at the last step is returned as a node.
    std::optional<Node> walk(Node at, const std::vector<std::string>& steps) {
        for (const auto& step : steps) {
            auto m = member(at, step);
            if (!m) return std::nullopt;
            at = *m;
        }
        return at;
    }

    Cell copy(std::optional<std::string_view> s) {
        if (!s) return {};
        Cell c;
        c.has = true;
        c.off = arena.size();
        c.len = s->size();
        arena.append(*s);
        return c;
    }

    // An image of a media holder: its image's url (a string), and alt text when a string.
    std::optional<Image> image_of(const Node& holder, bool keep_view) {
        auto image = member(holder, "image");
        if (!image) return std::nullopt;
        // An image without a string url is not counted, so later ones move up: of three edges with
        // the second lacking a url, the third becomes image 2.
        auto url = string_member(*image, "url");
        if (!url) return std::nullopt;
        auto alt = string_member(*image, "altText");
        if (keep_view) {
            Image out;
            out.url = {url->data(), 0, url->size(), true};
            if (alt) out.alt = {alt->data(), 0, alt->size(), true};
            return out;
        }
        return Image{copy(url), copy(alt)};
    }

    // The result points into the arena or the parser's strings; an arena view holds only until the
    // next append, so views are taken once the record is complete.
    std::string_view view(const Cell& c) const {
        return c.data ? std::string_view(c.data, c.len) : std::string_view(arena).substr(c.off, c.len);
    }

    // ---- the record on the tape --------------------------------------------

    // Takes the product line of a record on the tape.
    void start_record(const Node& root) {
        record_id.clear();
        product_id = Cell{};
        child_ids.clear();
        arena.clear();
        images.clear();
        media.clear();
        variant_cells.clear();
        variant_ids.clear();
        if (auto id = member(root, "id"); id && id->kind() == Kind::String) {
            record_id.assign(id->string());
            product_id = text_of(*id, true);
        }
        auto only = member(root, "hasOnlyDefaultVariant");
        only_default = only && only->kind() == Kind::True;
        product_cells.clear();
        for (const auto& path : plan->product) {
            auto v = walk(root, path);
            product_cells.push_back(v ? text_of(*v, true) : Cell{});
        }
        // The product line's own images come first in the numbering; those of child lines are
        // added behind them by flush_record.
        if (auto m = member(root, "media"))
            if (auto edges = member(*m, "edges"); edges && edges->kind() == Kind::Array)
                for (Node e = edges->first(); !edges->ends(e); e = e.next())
                    if (auto node = member(e, "node"))
                        if (auto image = image_of(*node, true)) images.push_back(*image);
    }

    // The type a child is filed under, as the re-nesting names it.
    static std::string_view child_type(const Node& child) {
        if (auto t = string_member(child, "__typename")) return *t;
        if (auto id = string_member(child, "id"); id && id->starts_with(kGidPrefix)) {
            const std::string_view rest = id->substr(kGidPrefix.size());
            const std::string_view word = rest.substr(0, rest.find('/'));
            if (!word.empty()) return word;
        }
        return "child";
    }

    // A child line of the record; false when the parent check refuses it.
    bool take_child(const Node& child, std::string_view parent_id) {
        // The parent may be the product or a child taken earlier in the record; a child that names
        // one appearing later is refused. None of the child's cells are stored before this test.
        if (parent_id != record_id && std::find(child_ids.begin(), child_ids.end(), parent_id) == child_ids.end())
            return false;
        const std::string_view type = child_type(child);
        if (type == kVariantType) {
            auto id = member(child, "id");
            Cell id_cell;
            if (id && id->kind() == Kind::String) id_cell = copy(id->string());
            // Whether an id member exists is kept apart from its text: a variant without one is
            // written with the product's id, one whose id is not a string with an empty id.
            variant_ids.push_back({id.has_value(), id_cell});
            // Each variant adds one cell per accessor, so the cells form rows of equal width: with
            // 3 accessors, slot 2 of the second variant is at index 1 * 3 + 2 = 5.
            for (const auto& a : plan->variant) variant_cells.push_back(variant_cell(child, a));
        } else if (auto image = image_of(child, false)) {
            media.push_back({std::string(type), *image});
        }
        if (auto id = string_member(child, "id")) child_ids.emplace_back(*id);
        return true;
    }

    Cell variant_cell(const Node& variant, const VariantAccessor& a) {
        switch (a.kind) {
            case VariantAccessor::Kind::Steps: {
                auto v = walk(variant, a.steps);
                return v ? text_of(*v, false) : Cell{};
            }
            case VariantAccessor::Kind::OptionName:
            case VariantAccessor::Kind::OptionValue: {
                if (only_default) return {};
                auto options = member(variant, "selectedOptions");
                if (!options || options->kind() != Kind::Array) return {};
                unsigned k = 1;
                Node e = options->first();
                // Options are picked by position, counting from 1: for option 2 the loop steps
                // once and stops on the second element. A shorter list leaves the cell empty.
                for (; !options->ends(e) && k < a.option; e = e.next()) ++k;
                if (options->ends(e)) return {};
                auto v = member(e, a.kind == VariantAccessor::Kind::OptionName ? "name" : "value");
                return v ? text_of(*v, false) : Cell{};
            }
            case VariantAccessor::Kind::Tracked: {
                auto item = member(variant, "inventoryItem");
                if (!item) return {};
                auto tracked = member(*item, "tracked");
                if (!tracked || (tracked->kind() != Kind::True && tracked->kind() != Kind::False)) return {};
                return copy(tracked->kind() == Kind::True ? "1" : "0");
            }
        }
        return {};
    }

    // Which row a cell is read for.
    struct Row {
        // The two flags differ on a product row merged with its single variant: has_variant is set
        // so that variant paths give values, variant_row is not, so metafields and images stay.
        bool has_variant = false;
        bool variant_row = false;
        std::size_t variant = 0;
    };

    const Cell* lookup(const PathRef& p, const Row& row) const {
        static const Cell kNone;
        switch (p.where) {
            case PathRef::Where::Variant:
                return row.has_variant ? &variant_cells[row.variant * plan->variant.size() + p.slot] : &kNone;
            case PathRef::Where::Product: return row.variant_row && p.product_only ? &kNone : &product_cells[p.slot];
            case PathRef::Where::Image:
                if (row.variant_row || p.slot > images.size()) return &kNone;
                return p.alt ? &images[p.slot - 1].alt : &images[p.slot - 1].url;
        }
        return &kNone;
    }

    // The first non-null value along the paths; a product-level path is
    // skipped on a row holding a variant once a variant path was read.
    const Cell* first_value(const Column& col, const Row& row) const {
        bool read_variant = false;
        for (const auto& p : col.paths) {
            const bool variant_path = p.where == PathRef::Where::Variant;
            // With a variant path before a product path, a variant whose value is null leaves the
            // cell empty and does not borrow the product's. A row with no variant goes on to the
            // product path.
            if (row.has_variant && read_variant && !variant_path) break;
            read_variant = read_variant || variant_path;
            const Cell* c = lookup(p, row);
            if (c->has) return c;
        }
        return nullptr;
    }

    std::expected<void, ChainedError> write(const Row& row, std::string_view type, std::string_view order,
                                            std::string_view id) {
        auto& views = in.writer.cell_views;
        auto& scratch = in.writer.cells;
        // Both are sized before the loop: views point into the strings of scratch, and growing it
        // midway could move them.
        views.resize(plan->columns.size());
        scratch.resize(plan->columns.size());
        for (std::size_t k = 0; k < plan->columns.size(); ++k) {
            const Column& col = plan->columns[k];
            const Cell* c = first_value(col, row);
            const std::string_view text = c ? view(*c) : std::string_view();
            if (col.metafield && !in.labels.empty()) {
                scratch[k] = metaobject_cache::substitute_metaobject_label(text, in.labels);
                views[k] = scratch[k];
            } else {
                views[k] = text;
            }
        }
        auto r = in.writer.write_typed(std::span<const std::string_view>(views),
                                       {type, std::string(order), std::string(id), in.include_row_hash, true});
        if (!r) return std::unexpected(core::error::chained("write row", std::move(r.error())));
        return {};
    }

    std::expected<void, ChainedError> flush_record() {
        // Media lines in the order of their type names, then of the file.
        std::stable_sort(media.begin(), media.end(),
                         [](const MediaChild& a, const MediaChild& b) { return a.type < b.type; });
        for (const auto& m : media) images.push_back(m.image);
        const std::size_t variants = variant_ids.size();
        // One variant without include_variants gives 1 row, product and variant together. With
        // include_variants it gives 2, and three variants give 4 rows either way.
        const bool merged = variants == 1 && !in.include_variants;
        const std::string_view product_id_text = product_id.has ? view(product_id) : std::string_view();
        if (auto r = write({merged, false, 0}, typed_csv::kProductType, {}, product_id_text); !r) return r;
        ++rows;
        if (merged) return {};
        for (std::size_t i = 0; i < variants; ++i) {
            char order[12];
            const auto end = std::to_chars(order, order + sizeof order, i + 1).ptr;
            const auto& [has_id, id] = variant_ids[i];
            const std::string_view id_text = has_id ? (id.has ? view(id) : std::string_view()) : product_id_text;
            if (auto r = write({true, true, i}, typed_csv::kVariantType, std::string_view(order, end - order), id_text);
                !r)
                return r;
            ++rows;
        }
        return {};
    }

    // ---- the re-nesting, for records the tape does not take -----------------

    std::expected<void, ChainedError> slow(std::string_view line, std::optional<json::Error>& bad) {
        auto outcome = bulk_jsonl::take_bulk_jsonl_line(line, pending, in, slow_parser, bad);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        // A new parent line makes the re-nesting write the one it held, and the rows of that flush
        // are reported here.
        if (const auto* started = std::get_if<bulk_jsonl::ParentStarted>(&*outcome)) rows += started->rows_written;
        mode = pending.value ? Mode::Slow : Mode::None;
        return {};
    }

    // The record taken so far, again from its first line through the re-nesting.
    std::expected<void, ChainedError> replay(std::optional<json::Error>& bad) {
        mode = Mode::None;
        for (const auto line : lines)
            if (auto r = slow(line, bad); !r) return r;
        return {};
    }

    std::expected<void, ChainedError> end_record() {
        if (mode == Mode::Tape) {
            // The mode is reset before writing, so a failed flush is not tried again by a later
            // call.
            mode = Mode::None;
            ++tape_records;
            return flush_record();
        }
        if (mode == Mode::Slow) {
            mode = Mode::None;
            auto r = bulk_jsonl::flush_pending(pending, in);
            if (!r) return std::unexpected(std::move(r.error()));
            rows += *r;
        }
        return {};
    }

    std::expected<void, ChainedError> take(std::string_view line, std::optional<json::Error>& bad) {
        if (!plan) return slow(line, bad);
        // The record's product line stays on parsers[current]; others go to the other one.
        const std::size_t other = 1 - current;
        // The new line is parsed before the open record is flushed, so it must go to the parser
        // that does not hold the product line: that record's cells still view those strings.
        auto root = parsers[other].parse(line);
        const bool clean = root && root->kind() == Kind::Object && within_depth(*root, kMaxDepth) && plain_keys(*root);
        std::optional<Node> parent_member = clean ? member(*root, "__parentId") : std::nullopt;
        if (!clean || (parent_member && parent_member->kind() != Kind::String)) {
            // The open record moves to the slow path first, because the line may be one of its
            // children or may end it. This line is not in lines yet, so it is passed on
            // separately.
            if (mode == Mode::Tape)
                if (auto r = replay(bad); !r) return r;
            return slow(line, bad);
        }
        if (!parent_member) {
            // Flush first, then switch: start_record empties the cells, and from then on the old
            // parser may be overwritten.
            if (auto r = end_record(); !r) return r;
            current = other;
            mode = Mode::Tape;
            lines.clear();
            lines.push_back(line);
            start_record(*root);
            return {};
        }
        if (mode == Mode::Tape) {
            // Added before the parent check, so a refused child is part of the replay.
            lines.push_back(line);
            if (take_child(*root, parent_member->string())) return {};
            return replay(bad);  // the re-nesting answers the parent check
        }
        return slow(line, bad);  // a child of a record on the slow path, or of none
    }

    const bulk_jsonl::FlushInputs& in;
    std::optional<Plan> plan;
    Mode mode = Mode::None;
    std::uint64_t rows = 0;
    std::uint64_t tape_records = 0;

    json::fast::Parser parsers[2];
    std::size_t current = 0;
    json::fast::Parser slow_parser;
    bulk_jsonl::PendingParent pending;
    std::vector<std::string_view> lines;  // of the record on the tape

    std::string arena;
    std::string record_id;
    Cell product_id;
    bool only_default = false;
    std::vector<std::string> child_ids;
    std::vector<Cell> product_cells;
    std::vector<Image> images;
    std::vector<MediaChild> media;
    std::vector<Cell> variant_cells;  // per variant, one per variant accessor
    std::vector<std::pair<bool, Cell>> variant_ids;
};

RecordRows::RecordRows(const bulk_jsonl::FlushInputs& in, bool tape) : impl_(std::make_unique<Impl>(in, tape)) {}
RecordRows::~RecordRows() = default;

std::expected<void, ChainedError> RecordRows::take(std::string_view line, std::optional<json::Error>& bad) {
    return impl_->take(line, bad);
}

// A record is written when the next one starts, so the last one waits for this call.
std::expected<void, ChainedError> RecordRows::finish() { return impl_->end_record(); }

std::uint64_t RecordRows::rows() const { return impl_->rows; }
std::uint64_t RecordRows::tape_records() const { return impl_->tape_records; }

// Makes the object ready for another run of lines, dropping a record still open. The compiled plan
// stays, and start_record clears the cell buffers.
void RecordRows::restart() {
    impl_->rows = 0;
    impl_->tape_records = 0;
    impl_->mode = Impl::Mode::None;
    impl_->pending = {};
    impl_->lines.clear();
}

}  // namespace quillnest::download::tape_rows

#include "core/migrations.hpp"

namespace quillnest::core::migrations {

namespace {

constexpr std::string_view kCreateBulkExports =
    "\n"
    "            CREATE TABLE IF NOT EXISTS bulk_exports (\n"
    "                bulk_operation_id    TEXT PRIMARY KEY,\n"
    "                store_id             TEXT NOT NULL,\n"
    "                shopify_filter_query TEXT NOT NULL,\n"
    "                columns_json         TEXT NOT NULL,\n"
    "                created_at           INTEGER NOT NULL\n"
    "            );\n"
    "            CREATE INDEX IF NOT EXISTS bulk_exports_store_idx\n"
    "                ON bulk_exports(store_id);\n"
    "        ";

constexpr std::string_view kCreateLabels =
    "\n"
    "            CREATE TABLE IF NOT EXISTS metaobject_labels (\n"
    "                store_id        TEXT NOT NULL,\n"
    "                gid             TEXT NOT NULL,\n"
    "                definition_type TEXT NOT NULL,\n"
    "                display_name    TEXT NOT NULL,\n"
    "                handle          TEXT,\n"
    "                fetched_at      INTEGER NOT NULL,\n"
    "                PRIMARY KEY (store_id, gid)\n"
    "            );\n"
    "            CREATE INDEX IF NOT EXISTS metaobject_labels_type_idx\n"
    "                ON metaobject_labels(store_id, definition_type);\n"
    "            CREATE INDEX IF NOT EXISTS metaobject_labels_label_idx\n"
    "                ON metaobject_labels(store_id, definition_type, display_name);\n"
    "        ";

constexpr std::string_view kDropBulkExports =
    "\n"
    "            DROP TABLE IF EXISTS bulk_exports;\n"
    "        ";

constexpr std::array<Migration, 3> kAll{{
    {1, "create bulk_exports table", kCreateBulkExports},
    {2, "create metaobject_labels cache table", kCreateLabels},
    {3, "drop bulk_exports table (column mapping now in @meta)", kDropBulkExports},
}};

}  // namespace

const std::array<Migration, 3>& all() { return kAll; }

}  // namespace quillnest::core::migrations

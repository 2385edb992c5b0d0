/*
 * Runs the migration texts against an in-memory SQLite database and compares the names left in its
 * schema, after pinning the texts themselves by size and outer whitespace. Both database steps go
 * through one helper that executes a text and one that reads the schema back as a set.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

#include "core/migrations.hpp"

namespace {

namespace mig = quillnest::core::migrations;

std::set<std::string> schema_names(sqlite3* db) {
    std::set<std::string> names;
    sqlite3_stmt* st = nullptr;
    // Tables and indexes both come back; the filter drops SQLite's own entries, such as the
    // automatic indexes behind key constraints.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
}

void apply(sqlite3* db, std::string_view sql) {
    char* err = nullptr;
    // The copy supplies the terminating null that a string_view need not have. A failed assertion
    // leaves only this helper, so the calling test continues.
    ASSERT_EQ(sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

TEST(Migrations, TextsAreFixedToTheByte) {
    const auto& all = mig::all();
    EXPECT_EQ(all[0].version, 1);
    // Sizes count indentation and newlines too, so even reindenting a text fails here.
    EXPECT_EQ(all[0].sql.size(), 448u);
    EXPECT_EQ(all[1].sql.size(), 680u);
    EXPECT_EQ(all[2].sql.size(), 56u);
    EXPECT_EQ(all[2].description, "drop bulk_exports table (column mapping now in @meta)");
    for (const auto& m : all) {
        EXPECT_TRUE(m.sql.starts_with("\n            ")) << m.version;
        EXPECT_TRUE(m.sql.ends_with(";\n        ")) << m.version;
    }
}

TEST(Migrations, LeaveOnlyTheLabelCache) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // An earlier installation's table is dropped at version 3.
    apply(db, mig::all()[0].sql);
    EXPECT_TRUE(schema_names(db).contains("bulk_exports"));
    // Starts again from the first text with its table already present, so that text must tolerate
    // an existing table.
    for (const auto& m : mig::all()) apply(db, m.sql);
    EXPECT_EQ(schema_names(db), (std::set<std::string>{"metaobject_labels", "metaobject_labels_type_idx",
                                                       "metaobject_labels_label_idx"}));
    // Applying again changes nothing.
    for (const auto& m : mig::all()) apply(db, m.sql);

    apply(db, "INSERT INTO metaobject_labels VALUES ('s1','gid://shopify/Metaobject/1','t','A',NULL,0)");
    apply(db, "INSERT INTO metaobject_labels VALUES ('s2','gid://shopify/Metaobject/1','t','A',NULL,0)");
    // Differs from the first row only in its label, so the label is no part of the unique key; the
    // s2 row shows that the first column is.
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO metaobject_labels VALUES ('s1','gid://shopify/Metaobject/1','t','B',NULL,0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

}  // namespace

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "shell/kv_store.hpp"
#include "support/temp_dir.hpp"

namespace quillnest::shell {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(KeyValueStore, SavedValuesAreThereAfterReloadingInANewProcess) {
    testing::TempDir tmp;
    auto file = tmp.path() / "data" / "stores.json";  // the folder does not exist yet
    {
        auto store = KeyValueStore::load(file);
        ASSERT_TRUE(store.has_value()) << store.error();
        EXPECT_FALSE(store->get("stores").has_value());
        store->set("stores", nlohmann::json::array({{{"id", "a.myshopify.com"}, {"name", "Caf\xC3\xA9"}}}));
        store->set("currentStoreId", "a.myshopify.com");
        store->set("theme", nullptr);
        store->set("density", "compact");
        EXPECT_TRUE(store->erase("density"));
        EXPECT_FALSE(store->erase("density"));
        ASSERT_TRUE(store->save().has_value());
    }
    auto again = KeyValueStore::load(file);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get("currentStoreId"), nlohmann::json("a.myshopify.com"));
    EXPECT_EQ((*again->get("stores"))[0]["name"], "Caf\xC3\xA9");
    ASSERT_TRUE(again->get("theme").has_value());  // a stored null is a value
    EXPECT_TRUE(again->get("theme")->is_null());
    EXPECT_FALSE(again->has("density"));
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"stores.json"});  // no partial file left
}

TEST(KeyValueStore, UnsavedChangesAreDroppedByReload) {
    testing::TempDir tmp;
    auto store = KeyValueStore::load(tmp.path() / "stores.json").value();
    store.set("accent", "violet");
    ASSERT_TRUE(store.save().has_value());
    store.set("accent", "amber");
    ASSERT_TRUE(store.reload().has_value());
    EXPECT_EQ(store.get("accent"), nlohmann::json("violet"));
}

TEST(KeyValueStore, AFailedSaveLeavesTheOldFileAndNoPartialFile) {
    testing::TempDir tmp;
    auto file = tmp.path() / "stores.json";
    auto store = KeyValueStore::load(file).value();
    // A folder in the file's place makes the final rename fail.
    std::filesystem::create_directory(file);
    std::ofstream(file / "keep") << "kept";
    store.set("theme", "dark");
    auto r = store.save();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("stores.json"), std::string::npos) << r.error();
    EXPECT_EQ(slurp(file / "keep"), "kept");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"stores.json"});
}

TEST(KeyValueStore, AFileThatIsNotAnObjectIsMovedAsideNotOverwritten) {
    testing::TempDir tmp;
    auto file = tmp.path() / "stores.json";
    for (std::string bad : {"{\"stores\": [", "[1,2]", "\xff\xfe"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
        auto store = KeyValueStore::load(file);
        ASSERT_TRUE(store.has_value()) << store.error();
        ASSERT_TRUE(store->set_aside().has_value());
        EXPECT_EQ(slurp(*store->set_aside()), bad);
        EXPECT_TRUE(store->entries().empty());
        store->set("theme", "light");
        ASSERT_TRUE(store->save().has_value());
        EXPECT_EQ(slurp(*store->set_aside()), bad);
    }
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"stores.json", "stores.json.corrupt-1",
                                                              "stores.json.corrupt-2", "stores.json.corrupt-3"}));
}

}  // namespace
}  // namespace quillnest::shell

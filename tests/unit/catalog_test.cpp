// tildra's reader of .mo catalogs (the one tildra.exe looks its messages up
// in), on the catalog msgfmt builds from po/ja.po and on damaged copies.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"
#include "programs/tildra/catalog.hpp"

namespace tildra {
namespace {

using cmd::Catalog;

test::Bytes built(const char* name) { return test::read_file(std::string(TILDRA_CATALOG_DIR) + "/" + name); }

std::optional<Catalog> read(const test::Bytes& bytes) {
    return Catalog::read(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

struct Lookup {
    const char* original;
    const char* translation;  // nullptr: none
};

// The catalog in both byte orders (msgfmt --endianness), as either machine
// writes it.
class CatalogTest : public testing::TestWithParam<const char*> {};

TEST_P(CatalogTest, FindsEachTranslationByItsEnglishText) {
    const test::Bytes bytes = built(GetParam());
    const std::optional<Catalog> catalog = read(bytes);
    ASSERT_TRUE(catalog.has_value());
    EXPECT_GT(catalog->size(), 50u);
    const Lookup cases[] = {
        {"Usage: tildra [OPTION]... [FILE]...\n", "使い方: tildra [オプション]... [ファイル]...\n"},
        {"%s: already exists; not overwritten (use -f to overwrite it)",
         "%s: すでに存在します。上書きしません（上書きするには -f を指定してください）"},
        {"XXH3 ok", "XXH3 正常"},
        {"cannot open", "開けません"},
        {"format", "形式"},
        {"a message of no catalog", nullptr},
        {"", nullptr},  // the header entry is not a message
        {"cannot ope", nullptr},
        {"cannot openx", nullptr},
    };
    for (const Lookup& c : cases) {
        const char* found = catalog->find(c.original);
        if (c.translation == nullptr) {
            EXPECT_EQ(found, nullptr) << c.original;
        } else {
            ASSERT_NE(found, nullptr) << c.original;
            EXPECT_STREQ(found, c.translation);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, CatalogTest, testing::Values("little.mo", "big.mo"),
                         [](const auto& info) {
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

TEST(Catalog, RefusesBytesThatAreNoWholeCatalog) {
    const test::Bytes good = built("little.mo");
    ASSERT_TRUE(read(good).has_value());
    std::vector<test::Bytes> damaged;
    damaged.emplace_back();                                  // nothing
    damaged.emplace_back(good.begin(), good.begin() + 27);   // less than the header
    damaged.emplace_back(good.begin(), good.end() - 1);      // the last string's end cut off
    damaged.emplace_back(good.begin(), good.begin() + good.size() / 2);
    test::Bytes magic = good;
    magic[0] ^= 1;
    damaged.push_back(magic);
    test::Bytes count = good;
    count[10] = 0xff;  // more strings than the tables hold
    damaged.push_back(count);
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        EXPECT_FALSE(read(damaged[i]).has_value()) << "damaged copy " << i;
    }
}

}  // namespace
}  // namespace tildra

#include "key/key_property.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <vector>

namespace kelmar {
namespace key {
namespace {

const PropertyValue kOneOfEachKind[] = {
    PropertyValue(std::int32_t{42}),
    PropertyValue(true),
    PropertyValue(std::string("text")),
    PropertyValue(Date(2024, 1, 31)),
};
const char* const kKindNames[] = {"Integer", "bool", "string", "Date"};

// Reads `property` as the kind with index `kind`; returns the BadCast text or
// "ok".
std::string readAs(const KeyProperty& property, int kind) {
    try {
        switch (kind) {
            case 0:
                property.get<std::int32_t>();
                break;
            case 1:
                property.get<bool>();
                break;
            case 2:
                property.get<std::string>();
                break;
            default:
                property.get<Date>();
                break;
        }
    } catch (const KeyProperty::BadCast& error) {
        return error.what();
    }
    return "ok";
}

TEST(KeyPropertyTest, KindNamesFollowTheValueIndex) {
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_STREQ(kKindNames[kind], kindName(kOneOfEachKind[kind]));
    }
}

// No kind is ever converted into another: every pair of different kinds is a
// BadCast naming the stored kind, then the requested one.
TEST(KeyPropertyTest, ReadingAnotherKindIsABadCast) {
    for (int stored = 0; stored < 4; ++stored) {
        const KeyProperty property("qvkey:core", "lim_x", kOneOfEachKind[stored]);
        for (int requested = 0; requested < 4; ++requested) {
            const std::string expected =
                stored == requested
                    ? "ok"
                    : std::string("KeyProperty::get<>(): Bad cast from ") + kKindNames[stored] +
                          " to " + kKindNames[requested] + " for property \"lim_x\"";
            EXPECT_EQ(expected, readAs(property, requested)) << stored << " as " << requested;
        }
    }
}

TEST(KeyPropertyTest, IntegerReadAsStringNamesIntegerThenString) {
    const KeyProperty property("qvkey:core", "lim_users", std::int32_t{5});
    EXPECT_EQ("KeyProperty::get<>(): Bad cast from Integer to string for property \"lim_users\"",
              readAs(property, 2));
}

TEST(KeyPropertyTest, KeepsItsParts) {
    const KeyProperty property("urn:x", "name", std::string("v"), "a comment");
    EXPECT_EQ("urn:x", property.ns());
    EXPECT_EQ("name", property.name());
    EXPECT_EQ("a comment", property.comment());
    EXPECT_EQ("v", property.get<std::string>());
    EXPECT_EQ("", KeyProperty("n", "m", true).comment());
}

// Namespaces are shared between records, from a table of the first few
// seen: records of many namespaces, past the table's size and back to the
// first, and copies of them, each keep their own.
TEST(KeyPropertyTest, EveryRecordKeepsItsNamespaceAmongMany) {
    std::vector<KeyProperty> records;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            records.emplace_back("urn:ns:" + std::to_string(i), "p" + std::to_string(i),
                                 std::int32_t{i}, i % 3 == 0 ? "note " + std::to_string(i) : "");
        }
    }
    records.emplace_back("", "no namespace", true);
    const std::vector<KeyProperty> copies = records;
    const std::vector<const std::vector<KeyProperty>*> sets = {&records, &copies};
    for (const std::vector<KeyProperty>* set : sets) {
        for (std::size_t n = 0; n + 1 < set->size(); ++n) {
            const int i = static_cast<int>(n % 40);
            const KeyProperty& record = (*set)[n];
            EXPECT_EQ(record.ns(), "urn:ns:" + std::to_string(i)) << n;
            EXPECT_EQ(record.name(), "p" + std::to_string(i)) << n;
            EXPECT_EQ(record.comment(), i % 3 == 0 ? "note " + std::to_string(i) : "") << n;
            EXPECT_EQ(record.get<std::int32_t>(), i) << n;
        }
        EXPECT_EQ(set->back().ns(), "");
        EXPECT_EQ(set->back().comment(), "");
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar

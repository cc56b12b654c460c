/*
 * Tests XmlRpcValue. Struct members keep the order in which their names were first set, and values
 * act as handles, so a copy and a stored member share one underlying value. Member names and
 * strings compare on every byte, NULs included. Asking a value for the wrong kind of content
 * throws ExXmlRpcFault, and so do some inputs given to the factory functions.
 */
#include "repository/xmlrpc_value.h"

#include <gtest/gtest.h>

namespace kelmar {
namespace key {
namespace {

TEST(XmlRpcValueTest, StructKeepsInsertionOrderAndReplacesInPlace) {
    XmlRpcValue s = XmlRpcValue::newStruct();
    for (const char* name : {"zeta", "alpha", "mid"}) {
        s.setMember(name, XmlRpcValue::newString(name));
    }
    // Replacing "alpha" keeps it at index 1 instead of moving it to the end, so the count stays 3.
    s.setMember("alpha", XmlRpcValue::newString("again"));
    ASSERT_EQ(s.memberCount(), 3u);
    EXPECT_EQ(s.memberAt(0).first, "zeta");
    EXPECT_EQ(s.memberAt(1).first, "alpha");
    EXPECT_EQ(s.memberAt(1).second.asString(), "again");
    EXPECT_EQ(s.memberAt(2).first, "mid");
    // A missing name gives a value that tests false, not a fault.
    EXPECT_FALSE(s.member("missing"));
    EXPECT_TRUE(s.hasMember("mid"));
}

TEST(XmlRpcValueTest, HandlesShareTheValue) {
    XmlRpcValue root = XmlRpcValue::newStruct();
    root.setMember("active", XmlRpcValue::newStruct());
    // active is a handle to the member held in root, so the "1.2" added through it shows up in
    // root and in root's copy.
    XmlRpcValue active = root.member("active");
    active.setMember("1.2", XmlRpcValue::newStruct());
    XmlRpcValue copy = root;
    EXPECT_TRUE(copy.member("active").hasMember("1.2"));

    XmlRpcValue history = XmlRpcValue::newArray();
    history.append(XmlRpcValue::newString("first"));
    root.setMember("history", history);
    // This append comes after history was stored in root, yet root's member shows two items: both
    // refer to the same array.
    history.append(XmlRpcValue::newString("second"));
    EXPECT_EQ(root.member("history").itemCount(), 2u);
    EXPECT_EQ(root.member("history").itemAt(1).asString(), "second");
}

TEST(XmlRpcValueTest, NamesAndStringsAreByteExact) {
    const std::string name("a\0b", 3);
    XmlRpcValue s = XmlRpcValue::newStruct();
    s.setMember(name, XmlRpcValue::newString(std::string("x\0y", 3)));
    // "a" is the part before the NUL, but lookup compares all three bytes, so it does not match.
    EXPECT_FALSE(s.hasMember("a"));
    EXPECT_EQ(s.memberAt(0).first, name);
    EXPECT_EQ(s.member(name).asString(), std::string("x\0y", 3));
}

TEST(XmlRpcValueTest, WrongTypesAreFaults) {
    const XmlRpcValue text = XmlRpcValue::newString("x");
    const XmlRpcValue array = XmlRpcValue::newArray();
    const XmlRpcValue structure = XmlRpcValue::newStruct();
    EXPECT_THROW(text.member("a"), ExXmlRpcFault);
    EXPECT_THROW(text.itemCount(), ExXmlRpcFault);
    EXPECT_THROW(array.memberCount(), ExXmlRpcFault);
    EXPECT_THROW(structure.asString(), ExXmlRpcFault);
    EXPECT_THROW(text.dateTimeText(), ExXmlRpcFault);
    EXPECT_THROW(array.itemAt(0), ExXmlRpcFault);
    // A default-constructed value is not a struct, so member lookup faults on it too.
    EXPECT_THROW(XmlRpcValue().member("a"), ExXmlRpcFault);
    try {
        structure.asString();
    } catch (const ExXmlRpcFault& fault) {
        EXPECT_EQ(fault.code, -501);
        EXPECT_STREQ(fault.what(), "Value of type STRUCT supplied where string type was expected.");
    }
    // These bytes are not valid UTF-8, and the string is refused when it is made.
    EXPECT_THROW(XmlRpcValue::newString("\xff\xfe"), ExXmlRpcFault);
    EXPECT_THROW(XmlRpcValue::newDateTime("2024-03-05T07:09:03"), ExXmlRpcFault);
}

}  // namespace
}  // namespace key
}  // namespace kelmar

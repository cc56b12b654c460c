// Key documents built to cost or to mislead, given to --install and to
// --get-key-number: entity references that expand far beyond the document,
// a document followed by a NUL byte and a zip archive, data past the size
// bound, and documents at the bound shaped for the most nodes a parser can
// be made to build. Each command ends with its exit code and message, within
// seconds and below 64 MiB of peak memory, and a refused document adds
// nothing to the repository. A document that installs costs no more at
// every later command that loads it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/zip_archive.h"
#include "key/key_size.h"

namespace e2e {
namespace {

const long kPeakMemoryBoundKiB = 64 * 1024 * kMemoryScale;
// Every command here needs well under a second of processor time, the worst
// shapes about two; before, they took minutes. Processor time, not wall
// time, so that a machine busy with other work does not fail the test.
const double kProcessorSecondsBound = 10 * kTimeScale;

const char kExpansionRefusal[] =
    "Parser Error: entity references expand to more than 4 times the size of the document";

std::string messageOf(const std::string& report) {
    return report.substr(0, report.find("\n   at "));
}

std::string repeat(const std::string& text, std::size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// Attribute names a, b, ..., z, A, ..., Z, aa, ab, ...: unique and short.
std::string attributeName(std::size_t index) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name;
    ++index;
    while (index > 0) {
        --index;
        name.insert(name.begin(), kLetters[index % 52]);
        index /= 52;
    }
    return name;
}

std::string attributes(const std::string& value, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result += " " + attributeName(i) + "=\"" + value + "\"";
    }
    return result;
}

// A typed-property key of the main product; `rootAttributes` go into its
// root tag and `content` after its properties.
std::string typedKey(const std::string& number, const std::string& rootAttributes = "",
                     const std::string& content = "") {
    return "<license format=\"brightloom-2\"" + rootAttributes +
           "><product type=\"string\">tarvo-win</product>"
           "<key-number type=\"string\">" +
           number +
           "</key-number><key-version type=\"string\">0001</key-version>"
           "<description><keytype>Hostile</keytype></description>" +
           content + "</license>\n";
}

std::string withSubset(const std::string& declarations, const std::string& document) {
    return "<!DOCTYPE license [" + declarations + "]>" + document;
}

std::string entity(const std::string& name, const std::string& text) {
    return "<!ENTITY " + name + " \"" + text + "\">";
}

// A typed-property key of exactly `size` bytes: `unit` repeated after its
// properties as often as it fits, then white space after the root.
std::string typedKeyFilledWith(const std::string& number, const std::string& unit,
                               std::size_t size) {
    const std::size_t bare = typedKey(number).size();
    const std::string document = typedKey(number, "", repeat(unit, (size - bare) / unit.size()));
    return document + std::string(size - document.size(), ' ');
}

// The same, with empty attributes of the root as the units.
std::string typedKeyWithRootAttributes(const std::string& number, std::size_t size) {
    std::string names;
    const std::size_t room = size - typedKey(number).size();
    for (std::size_t i = 0;; ++i) {
        const std::string next = " " + attributeName(i) + "=\"\"";
        if (names.size() + next.size() > room) {
            break;
        }
        names += next;
    }
    const std::string document = typedKey(number, names);
    return document + std::string(size - document.size(), ' ');
}

class HostileDocuments : public ::testing::Test {
  protected:
    std::string source(const std::string& name, const std::string& bytes) {
        const std::string path = site.base() + "/" + name;
        writeFile(path, bytes);
        return path;
    }

    // What the repository holds: every file of keys/ with its content, and
    // registry.xml when there is one.
    std::map<std::string, std::string> repositoryState() const {
        std::map<std::string, std::string> state;
        for (const std::string& name : listDirectory(site.repository() + "/keys")) {
            state["keys/" + name] = readFile(site.repository() + "/keys/" + name);
        }
        const std::string registry = site.repository() + "/registry.xml";
        if (exists(registry)) {
            state["registry.xml"] = readFile(registry);
        }
        return state;
    }

    // Runs one command, and checks what every run here must keep to: its
    // peak memory and the processor time it used.
    Outcome runBounded(const std::vector<std::string>& arguments, const std::string& label) {
        const Outcome outcome = site.run(arguments);
        EXPECT_LT(outcome.peakMemoryKiB, kPeakMemoryBoundKiB) << label << ": " << arguments[0];
        EXPECT_LT(outcome.processorSeconds, kProcessorSecondsBound)
            << label << ": " << arguments[0];
        return outcome;
    }

    Installation site;
};

// Names and sizes of a repository state, to say briefly how two differ.
std::string sizes(const std::map<std::string, std::string>& state) {
    std::string text;
    for (const auto& file : state) {
        text += (text.empty() ? "" : ", ") + file.first + " (" +
                std::to_string(file.second.size()) + " bytes)";
    }
    return "{" + text + "}";
}

struct RefusedCase {
    const char* label;
    std::string document;
    std::string message;
};

TEST_F(HostileDocuments, RefusedDocumentsCostLittleAndChangeNothing) {
    const std::string bigEntity = entity("e", std::string(100000, 'x'));
    const std::string other = typedKey("OTHER");
    const std::string document = typedKey("HOSTILE");
    const RefusedCase cases[] = {
        // The review's document: one 100 KB entity in 20,000 attributes of
        // the root, 349 KB in all; it is now past the size bound as well.
        {"the review's 349 KB entity document",
         withSubset(bigEntity, typedKey("HOSTILE", attributes("&e;", 20000))),
         kelmar::key::keyTooLargeText()},
        {"a 100 KB entity in 1,500 attributes of the root",
         withSubset(bigEntity, typedKey("HOSTILE", attributes("&e;", 1500))), kExpansionRefusal},
        {"a 100 KB entity in 1,500 texts",
         withSubset(bigEntity, typedKey("HOSTILE", "", "<note>" + repeat("&e;", 1500) + "</note>")),
         kExpansionRefusal},
        {"nested entities, 1.6 KB each, in 2,000 attributes",
         withSubset(entity("e0", std::string(100, 'x')) + entity("e1", repeat("&e0;", 4)) +
                        entity("e2", repeat("&e1;", 4)),
                    typedKey("HOSTILE", "", "<u" + attributes("&e2;", 2000) + "/>")),
         kExpansionRefusal},
        {"an entity declared by a parameter entity",
         withSubset("<!ENTITY % d '" + bigEntity + "'>%d;",
                    typedKey("HOSTILE", attributes("&e;", 1500))),
         kExpansionRefusal},
        // The property format never reads these attributes, but the stored
        // document would be parsed again at every load.
        {"a property key with the entity where its reader never looks",
         withSubset(bigEntity,
                    "<doc><key xmlns=\"http://tarvo.example/xsd/product-key-1.x.xsd\">"
                    "<properties><property><name>key-number</name>"
                    "<value>\"HOSTILE.0001\"</value></property></properties></key>" +
                        repeat("<u a=\"&e;\"/>", 1500) + "</doc>"),
         kExpansionRefusal},
        // The review's case: the XML parser stopped at the NUL and read a
        // key, the whole entry was stored, and --fetch, unpacking the stored
        // file, found the other key in the zip after the NUL.
        {"a zip holding a document, a NUL byte and a zip holding another key",
         zipHolding("key.xml", document + std::string(1, '\0') + zipHolding("other.xml", other)),
         "Unknown key format"},
        {"a NUL byte in the middle of the document",
         document.substr(0, 40) + std::string(1, '\0') + document.substr(40), "Unknown key format"},
        {"a document one byte past the size bound",
         document + std::string(kelmar::key::kMaxKeyDocumentSize + 1 - document.size(), ' '),
         kelmar::key::keyTooLargeText()},
    };
    const Outcome first =
        site.run({"--install", "--source-file=" + source("first.key", typedKey("FIRST"))});
    ASSERT_EQ(first.exitCode, 0) << first.out;
    const std::map<std::string, std::string> before = repositoryState();
    ASSERT_EQ(before.size(), 2u);
    for (const RefusedCase& c : cases) {
        const std::string path = source("hostile.key", c.document);
        const Outcome number = runBounded({"--get-key-number", "--key-file=" + path}, c.label);
        EXPECT_EQ(number.exitCode, 1) << c.label;
        EXPECT_EQ(messageOf(number.out), c.message) << c.label;

        const Outcome installed = runBounded({"--install", "--source-file=" + path}, c.label);
        EXPECT_EQ(installed.exitCode, 1) << c.label;
        EXPECT_EQ(messageOf(installed.out), c.message) << c.label;
        const std::map<std::string, std::string> after = repositoryState();
        EXPECT_TRUE(after == before)
            << c.label << ": the repository went from " << sizes(before) << " to " << sizes(after);
    }
}

// A source that is itself a document, a NUL byte and a zip is a zip to the
// intake, which takes the key inside it; what is stored, fetched and
// numbered is then that one key.
TEST_F(HostileDocuments, TheStoredKeyIsTheOneThatWasRead) {
    const std::string other = typedKey("OTHER");
    const std::string path = source(
        "nul-zip.key", typedKey("HOSTILE") + std::string(1, '\0') + zipHolding("other.xml", other));
    const Outcome installed = runBounded({"--install", "--source-file=" + path}, "install");
    ASSERT_EQ(installed.exitCode, 0) << installed.out;
    const std::vector<std::string> stored = listDirectory(site.repository() + "/keys");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(readFile(site.repository() + "/keys/" + stored[0]), other);

    const Outcome fetched = runBounded({"--fetch"}, "fetch");
    EXPECT_EQ(fetched.exitCode, 0) << fetched.out;
    EXPECT_EQ(fetched.out, other);
    const Outcome number = runBounded({"--get-key-number"}, "number");
    EXPECT_EQ(number.exitCode, 0) << number.out;
    EXPECT_EQ(number.out, "OTHER.0001");
    // Read as a plain document, the source is no key at all.
    const Outcome direct = runBounded({"--get-key-number", "--key-file=" + path}, "direct");
    EXPECT_EQ(direct.exitCode, 1);
    EXPECT_EQ(messageOf(direct.out), "Unknown key format");
}

struct InstalledCase {
    const char* label;
    std::string number;
    std::string document;
};

// Documents at the size bound that are keys, shaped for the most work a
// parser can be made to do: each installs, and the commands after it, which
// read it again from keys/, stay within the same bounds.
TEST_F(HostileDocuments, DocumentsAtTheBoundCostLittleAtInstallAndAtEveryLaterLoad) {
    const std::size_t bound = kelmar::key::kMaxKeyDocumentSize;
    const std::string smallEntity = entity("e", std::string(48, 'y'));
    const InstalledCase cases[] = {
        {"attributes on the root", "ROOTATTRS", typedKeyWithRootAttributes("ROOTATTRS", bound)},
        {"tiny elements", "ELEMENTS", typedKeyFilledWith("ELEMENTS", "<a/>", bound)},
        {"text and comment nodes", "TEXTS", typedKeyFilledWith("TEXTS", "x<!---->", bound)},
        {"property elements", "PROPERTIES",
         typedKeyFilledWith("PROPERTIES", "<p type=\"string\"/>", bound)},
        {"elements nested 255 deep", "DEEP",
         typedKeyFilledWith("DEEP", repeat("<a>", 255) + repeat("</a>", 255) + "<a/>", bound)},
        {"references just inside four times the document", "ENTITIES",
         withSubset(smallEntity, typedKeyFilledWith("ENTITIES", "<a b=\"&e;\"/>",
                                                    bound - withSubset(smallEntity, "").size()))},
    };
    for (const InstalledCase& c : cases) {
        ASSERT_EQ(c.document.size(), bound) << c.label;
        const std::string path = source("large.key", c.document);
        const Outcome installed = runBounded({"--install", "--source-file=" + path}, c.label);
        ASSERT_EQ(installed.exitCode, 0) << c.label << ": " << installed.out;

        // Both open the repository, which reads every stored key.
        const Outcome number = runBounded({"--get-key-number"}, c.label);
        EXPECT_EQ(number.exitCode, 0) << c.label << ": " << number.out;
        EXPECT_EQ(number.out, c.number + ".0001") << c.label;
        const Outcome fetched = runBounded({"--fetch"}, c.label);
        EXPECT_EQ(fetched.exitCode, 0) << c.label;
        EXPECT_EQ(fetched.out, c.document) << c.label;
    }
}

}  // namespace
}  // namespace e2e

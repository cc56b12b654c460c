// Key data is bounded from every source: a document past the key bound, or a
// container past the source bound, is refused with the one "too large" text,
// and no source is read much further than its bound to find that out.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "frontend/intake/file_reader.h"
#include "frontend/intake/intake_fixtures.h"
#include "frontend/intake/key_data.h"
#include "frontend/intake/source_size.h"
#include "key/key_size.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"
#include "support/named_pipe.h"

namespace {

using namespace intake_test;
using kelmar::key::keyTooLargeText;
using kelmar::key::kMaxKeyDocumentSize;
using RunTime::KeyData::convertFile;
using RunTime::KeyData::kMaxSourceSize;
namespace file_io = RunTime::file_io;

const char kConvertFile[] = "RunTime::KeyData::convertFile";
const char kUnpack[] = "Archive::unpackTemporary";

// A key document of exactly `size` bytes.
std::string document(size_t size) {
    const std::string open = "<key>";
    const std::string close = "</key>";
    return open + std::string(size - open.size() - close.size(), 'k') + close;
}

class BoundedSourceTest : public ScratchTest {};

// --- regular files -------------------------------------------------------------

struct BoundCase {
    const char* name;
    std::string fileName;
    std::function<void(const std::string&)> make;
    std::string expected;  // the key; empty when the source is refused
    std::string label;     // where a refusal comes from
};

const std::string kAtBound = document(kMaxKeyDocumentSize);
const std::string kOverBound = document(kMaxKeyDocumentSize + 1);

const BoundCase kBoundCases[] = {
    {"DocumentAtTheBound", "key.xml", [](auto p) { writeFile(p, kAtBound); }, kAtBound, ""},
    {"DocumentOneByteOver", "key.xml", [](auto p) { writeFile(p, kOverBound); }, "", kConvertFile},
    {"TextPastTheSourceBound", "key.xml",
     [](auto p) { writeFile(p, std::string(kMaxSourceSize + 1, 'x')); }, "", kConvertFile},
    // Armour makes the text larger than the document; that alone is no reason
    // to refuse it.
    {"ArmouredDocumentAtTheBound", "key.txt", [](auto p) { writeFile(p, armour(kAtBound)); },
     kAtBound, ""},
    {"ArmouredDocumentOneByteOver", "key.txt", [](auto p) { writeFile(p, armour(kOverBound)); }, "",
     kConvertFile},
    {"ProgramWithKeyAtTheBound", "setup",
     [](auto p) { writeFile(p, withAppendedKey(elfImage(), kAtBound)); }, kAtBound, ""},
    {"ProgramWithArmouredKeyAtTheBound", "setup.exe",
     [](auto p) { writeFile(p, withAppendedKey(peImage(), armour(kAtBound))); }, kAtBound, ""},
    {"ProgramWithKeyOneByteOver", "setup",
     [](auto p) { writeFile(p, withAppendedKey(elfImage(), kOverBound)); }, "", kConvertFile},
    {"ProgramWithKeyPastTheSourceBound", "setup",
     [](auto p) {
         writeFile(p, withAppendedKey(elfImage(), std::string(kMaxSourceSize + 1, 'k')));
     },
     "", kConvertFile},
    {"ZipWithKeyAtTheBound", "key.zip",
     [](auto p) { writeArchive(p, Kind::Zip, {file("key.xml", kAtBound)}); }, kAtBound, ""},
    {"ZipWithArmouredKeyAtTheBound", "key.zip",
     [](auto p) { writeArchive(p, Kind::Zip, {file("key.txt", armour(kAtBound))}); }, kAtBound, ""},
    {"ZipWithKeyOneByteOver", "key.zip",
     [](auto p) { writeArchive(p, Kind::Zip, {file("key.xml", kOverBound)}); }, "", kConvertFile},
    {"TgzPastTheSourceBound", "key.tgz",
     [](auto p) {
         writeArchive(p, Kind::Tgz, {file("key.xml", std::string(kMaxSourceSize + 1, 'k'))});
     },
     "", kUnpack},
    {"GzPastTheSourceBound", "key.xml.gz",
     [](auto p) {
         writeArchive(p, Kind::PlainGz, {file("x", std::string(kMaxSourceSize + 1, 'k'))});
     },
     "", kUnpack},
    // The bound counts what all entries hold together, also where the one
    // file comes twice (the second overwrites the first).
    {"ZipWhoseEntriesTogetherPassTheSourceBound", "key.zip",
     [](auto p) {
         writeArchive(p, Kind::Zip,
                      {file("key.xml", std::string(kMaxSourceSize / 2, '\0')),
                       file("key.xml", std::string(kMaxSourceSize / 2 + 1, '\0'))});
     },
     "", kUnpack},
};

TEST_F(BoundedSourceTest, KeysUpToTheBoundAreTakenAndLargerOnesRefused) {
    for (const BoundCase& c : kBoundCases) {
        SCOPED_TRACE(c.name);
        const std::string path = workFile(c.fileName);
        c.make(path);
        if (c.label.empty()) {
            EXPECT_EQ(convertFile(path), c.expected);
        } else {
            EXPECT_EQ(expectVexception([&] { convertFile(path); }, keyTooLargeText()), c.label);
        }
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
        ::unlink(path.c_str());
    }
}

// The length field is checked before the bound: a field that does not fit the
// file keeps its own message.
TEST_F(BoundedSourceTest, LyingLengthOfAProgramIsStillAnInvalidExecutableKey) {
    const std::string path = workFile("setup");
    writeFile(path, elfImage() + "key" + littleEndian32(0xFFFFFFF0));
    EXPECT_EQ(expectVexception([&] { convertFile(path); }, "Invalid executable key"), kConvertFile);
}

// Counts the bytes that come in through read and pread.
size_t bytesRead;
file_io::SystemCalls countingCalls() {
    bytesRead = 0;
    file_io::SystemCalls calls = file_io::defaultSystemCalls();
    calls.read = [](int fd, void* buffer, size_t size) {
        const ssize_t count = file_io::defaultSystemCalls().read(fd, buffer, size);
        bytesRead += count > 0 ? static_cast<size_t>(count) : 0;
        return count;
    };
    calls.pread = [](int fd, void* buffer, size_t size, off_t offset) {
        const ssize_t count = file_io::defaultSystemCalls().pread(fd, buffer, size, offset);
        bytesRead += count > 0 ? static_cast<size_t>(count) : 0;
        return count;
    };
    return calls;
}

TEST_F(BoundedSourceTest, LargeProgramFileIsReadOnlyWhereItsHeaderAndKeyLie) {
    // 200 MiB of program (a hole: nothing of it needs to be on disk).
    const std::string path = workFile("setup");
    const off_t programSize = off_t{200} << 20;
    writeFile(path, elfImage());
    ASSERT_EQ(::truncate(path.c_str(), programSize), 0);
    const int appending = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    const std::string trailer =
        armour(kXmlKey) + littleEndian32(static_cast<uint32_t>(armour(kXmlKey).size()));
    ASSERT_EQ(::write(appending, trailer.data(), trailer.size()),
              static_cast<ssize_t>(trailer.size()));
    ::close(appending);

    file_io::ScopedSystemCalls counting(countingCalls());
    EXPECT_EQ(convertFile(path), kXmlKey);
    EXPECT_LT(bytesRead, 4096u);
}

// --- pipes and devices -----------------------------------------------------------

// A pipe whose writer puts `data` in, `times` times over, from another
// thread, and gives up when the reader has gone.
class FeedingPipe {
  public:
    FeedingPipe(std::string data, size_t times) : data_(std::move(data)) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        reader_.reset(ends[0]);
        const int writer = ends[1];
        feeder_ = std::thread([this, writer, times] {
            for (size_t i = 0; i < times; ++i) {
                if (file_io::writeAll(writer, data_) != 0) {
                    break;
                }
            }
            ::close(writer);
        });
    }
    ~FeedingPipe() {
        reader_.reset();
        feeder_.join();
    }
    FeedingPipe(const FeedingPipe&) = delete;
    FeedingPipe& operator=(const FeedingPipe&) = delete;

    // The name under which the reading end can be opened.
    std::string path() const { return "/dev/fd/" + std::to_string(reader_.get()); }

  private:
    std::string data_;
    RunTime::FileDescriptor reader_;
    std::thread feeder_;
};

// A writer whose reader went away gets EPIPE here instead of SIGPIPE.
class IgnoredSigpipe {
  public:
    IgnoredSigpipe() { previous_ = ::signal(SIGPIPE, SIG_IGN); }
    ~IgnoredSigpipe() { ::signal(SIGPIPE, previous_); }

  private:
    void (*previous_)(int);
};

TEST_F(BoundedSourceTest, PipeWithAKeyIsReadToItsEnd) {
    IgnoredSigpipe ignored;
    {
        FeedingPipe pipe(armour(kXmlKey), 1);
        EXPECT_EQ(convertFile(pipe.path()), kXmlKey);
    }
    FeedingPipe pipe(withAppendedKey(elfImage(), kAtBound), 1);
    EXPECT_EQ(convertFile(pipe.path()), kAtBound);
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(BoundedSourceTest, EndlessPipesAndDevicesAreRefusedAtTheBound) {
    IgnoredSigpipe ignored;
    struct {
        const char* name;
        std::function<std::string()> path;
    } const endless[] = {
        {"/dev/zero", [] { return std::string("/dev/zero"); }},
        {"/dev/urandom", [] { return std::string("/dev/urandom"); }},
    };
    for (const auto& c : endless) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expectVexception([&] { convertFile(c.path()); }, keyTooLargeText()),
                  kConvertFile);
    }
    // A pipe that would go on for 100 GiB, and a program file larger than a
    // pipe may bring (its key cannot be read from the end of a pipe).
    const struct {
        const char* name;
        std::string data;
        size_t times;
    } pipes[] = {
        {"endless text", std::string(1 << 16, 'k'), size_t{1} << 21},
        {"large program", withAppendedKey(elfImage() + std::string(kMaxSourceSize, '\0'), kXmlKey),
         1},
    };
    for (const auto& c : pipes) {
        SCOPED_TRACE(c.name);
        FeedingPipe pipe(c.data, c.times);
        EXPECT_EQ(expectVexception([&] { convertFile(pipe.path()); }, keyTooLargeText()),
                  kConvertFile);
    }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

// Every question about a named pipe (program file? archive? which type?) is
// answered from the one reading: a second open would wait for a writer that
// is gone.
TEST_F(BoundedSourceTest, NamedPipeIsReadOnce) {
    IgnoredSigpipe ignored;
    const auto archived = [](Kind kind, const std::string& content) {
        return [kind, content](const std::string& scratch) {
            writeArchive(scratch, kind, {file("key.xml", content)});
            return readFile(scratch);
        };
    };
    const struct {
        const char* name;
        std::function<std::string(const std::string& scratch)> data;
    } cases[] = {
        {"armoured key", [](const std::string&) { return armour(kXmlKey); }},
        {"program file", [](const std::string&) { return withAppendedKey(elfImage(), kXmlKey); }},
        {"zip", archived(Kind::Zip, kXmlKey)},
        {"tgz with an armoured key", archived(Kind::Tgz, armour(kXmlKey))},
        {"gz", archived(Kind::PlainGz, kXmlKey)},
    };
    const std::chrono::seconds patience(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = c.data(workFile("scratch"));
        const auto started = std::chrono::steady_clock::now();
        {
            test_support::NamedPipe pipe(work() + "/key.fifo", data, patience);
            EXPECT_EQ(convertFile(pipe.path()), kXmlKey);
            EXPECT_LT(std::chrono::steady_clock::now() - started, patience);
        }
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
        ::unlink((work() + "/key.fifo").c_str());
    }
}

// --- whole files ------------------------------------------------------------------

TEST_F(BoundedSourceTest, WholeFileReadsStopAtTheirLimit) {
    const std::string path = workFile("key.xml");
    writeFile(path, kAtBound);
    EXPECT_EQ(RunTime::readWholeFile(path), kAtBound);
    writeFile(path, kOverBound);
    EXPECT_EQ(expectVexception([&] { RunTime::readWholeFile(path); }, keyTooLargeText()),
              "RunTime::File::read");
    EXPECT_EQ(RunTime::readWholeFile(path, RunTime::Links::Follow, kOverBound.size()), kOverBound);
    EXPECT_EQ(expectVexception([] { RunTime::readWholeFile("/dev/zero"); }, keyTooLargeText()),
              "RunTime::File::read");
}

TEST_F(BoundedSourceTest, SourceFilePartsAreReadWhereTheyLie) {
    const std::string path = workFile("data");
    writeFile(path, "0123456789");
    const RunTime::SourceFile source(path);
    EXPECT_TRUE(source.isRegular());
    EXPECT_EQ(source.size(), 10u);
    EXPECT_EQ(source.read(6, 4), "6789");
    EXPECT_EQ(source.read(0, 2), "01");
    // The parts read leave the whole for readAll.
    EXPECT_EQ(source.readAll(10, kConvertFile), "0123456789");
    // A file cut short after it was opened has no bytes where they were.
    const RunTime::SourceFile shrinking(path);
    ASSERT_EQ(::truncate(path.c_str(), 3), 0);
    try {
        shrinking.read(6, 4);
        ADD_FAILURE() << "no exception";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.message(),
                  "Input/output error (Error code 5) at Read from file '" + path + "'");
    }
    EXPECT_FALSE(RunTime::SourceFile("/dev/zero").isRegular());
}

}  // namespace

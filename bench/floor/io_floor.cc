// The least work any repository command has to do, as a reference for the
// benchmark: read the configuration store, take the repository lock, read
// "info", "registry.xml" and every file of "keys", and (with --write) replace
// "registry.xml" the durable way: temporary file, fsync, rename, fsync of the
// directory. With --parse it also parses what it read the cheapest way that
// still looks at every byte: libxml2 for XML documents, a line split for
// additional keys.
//
// Usage: io_floor [--write] [--parse] REPOSITORY [EXTRA FILE...]
// EXTRA files (the source key of an install) are read and parsed too.

#include <dirent.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool parseAll = false;
size_t parsedNodes = 0;

void fail(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

std::string readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + path);
    std::string data;
    struct stat info;
    if (::fstat(fd, &info) == 0) data.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(count));
    if (count < 0) fail("read " + path);
    ::close(fd);
    return data;
}

void parse(const std::string& data) {
    if (!parseAll) return;
    if (data.find("-BEGIN TARVO ADDITIONAL KEY-") != std::string::npos) {
        for (char c : data) parsedNodes += c == '\n';
        return;
    }
    xmlDocPtr doc = xmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                                  XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR);
    if (!doc) {
        std::fprintf(stderr, "not XML\n");
        std::exit(1);
    }
    parsedNodes += xmlDocGetRootElement(doc) != nullptr;
    xmlFreeDoc(doc);
}

void writeDurably(const std::string& directory, const std::string& name, const std::string& data) {
    std::string temp = directory + "/registryXXXXXX";
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0) fail("mkstemp");
    if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) fail("write");
    if (::fsync(fd) != 0) fail("fsync");
    ::close(fd);
    if (::rename(temp.c_str(), (directory + "/" + name).c_str()) != 0) fail("rename");
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) fail("fsync directory");
    ::close(dir);
}

}  // namespace

int main(int argc, char** argv) {
    bool write = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--write") == 0) write = true;
        else if (std::strcmp(argv[arg], "--parse") == 0) parseAll = true;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: io_floor [--write] [--parse] REPOSITORY [FILE...]\n");
        return 2;
    }
    std::string repository = argv[arg++];

    const char* store = std::getenv("TARVO_REGISTRY");
    if (store) readFile(store);

    int lock = ::open((repository + "/lock/repository").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (lock < 0) fail("open lock");
    struct flock range{};
    range.l_type = write ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    if (::fcntl(lock, F_OFD_SETLKW, &range) != 0) fail("lock");

    readFile(repository + "/info");
    std::string registry = readFile(repository + "/registry.xml");
    parse(registry);

    std::string keys = repository + "/keys";
    DIR* dir = ::opendir(keys.c_str());
    if (!dir) fail("opendir " + keys);
    size_t files = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = keys + "/" + entry->d_name;
        struct stat info;
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        parse(readFile(path));
        ++files;
    }
    ::closedir(dir);
    for (; arg < argc; ++arg) parse(readFile(argv[arg]));

    if (write) writeDurably(repository, "registry.xml", registry);
    ::close(lock);
    return files == static_cast<size_t>(-1) || parsedNodes == static_cast<size_t>(-1);
}

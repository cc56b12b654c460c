#pragma once
// The error of a failed repository file operation: what was being done, on
// which path, and the errno it failed with (0 when there is none). It lives
// with the key library because the key readers raise it too.

#include <cstring>
#include <stdexcept>
#include <string>

namespace kelmar {
namespace key {

class FilesystemError : public std::runtime_error {
  public:
    FilesystemError(const std::string& message, const std::string& path, int errorNumber)
        : std::runtime_error(format(message, path, errorNumber)),
          message(message),
          path(path),
          errorNumber(errorNumber) {}

    const std::string message;
    const std::string path;
    const int errorNumber;

  private:
    static std::string format(const std::string& message, const std::string& path,
                              int errorNumber) {
        std::string text = message;
        if (!path.empty()) {
            text += ": " + path;
        }
        if (errorNumber != 0) {
            text += ": ";
            text += std::strerror(errorNumber);
        }
        return text;
    }
};

}  // namespace key
}  // namespace kelmar

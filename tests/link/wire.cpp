/*
 * Creates uniquely named folders under TMPDIR, or /tmp when that is unset or empty, and deletes
 * them with their content.
 */
#include "wire.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace wire {

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/link-test-XXXXXX";
  // mkdtemp overwrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return buf.data();
}

void remove_tree(const std::string& dir) {
  // With an error code, remove_all reports filesystem errors there instead of throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace wire

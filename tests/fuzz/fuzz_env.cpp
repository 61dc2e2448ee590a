#include "fuzz_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>


namespace fuzz {

namespace {

std::string dir;

void remove_dir()
{
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

const std::string& temp_dir()
{
  if (!dir.empty()) {
    return dir;
  }
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/quorvel-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  dir = pattern;
  atexit(remove_dir);
  setenv("USERPROFILE", dir.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  if (chdir(dir.c_str()) != 0) {
    perror("chdir");
    abort();
  }
  return dir;
}

void write_file(const std::string& path, const uint8_t* data, size_t size)
{
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    perror(path.c_str());
    abort();
  }
  if (size > 0 && fwrite(data, 1, size, file) != size) {
    perror(path.c_str());
    abort();
  }
  fclose(file);
}

}  // namespace fuzz

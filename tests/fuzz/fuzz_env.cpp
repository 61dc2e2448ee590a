#include "fuzz_env.h"

#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

const std::string& temp_dir() {
  // Made on the first call and removed at exit, as a static object is destroyed.
  static const qtest::TempHome home;
  return home.path();
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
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

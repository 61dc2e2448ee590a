// Runs a fuzz target over files or folders of inputs without libFuzzer: the kept corpus is
// replayed in every test run, so an input that once crashed stays a test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    exit(1);
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  // The targets change the working directory; take every path as it stands now.
  std::vector<std::filesystem::path> args;
  for (int i = 1; i < argc; i++) {
    args.push_back(std::filesystem::absolute(argv[i]));
  }
  for (const auto& arg : args) {
    if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        run_file(file);
        count++;
      }
    } else {
      run_file(arg);
      count++;
    }
  }
  fprintf(stderr, "replayed %zu inputs\n", count);
  // An empty corpus would make the test prove nothing.
  return count > 0 ? 0 : 1;
}

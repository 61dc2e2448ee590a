/*
 * Gives tests a private folder that is deleted with its object, and a variant that also makes the
 * folder the home and working directory until it is destroyed. Environment and working directory
 * belong to the process, so the old values are saved first and put back at the end. The file
 * helpers below report through return values and do not throw by themselves.
 */
#include "temp_dir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qtest {
namespace {

int removeEntry(const char* path, const struct stat* /*st*/, int /*type*/, struct FTW* /*ftw*/) {
  return ::remove(path);
}

void saveEnv(const char* name, std::string& value, bool& had) {
  const char* current = std::getenv(name);
  // Tells an unset variable from an empty one, so that restoreEnv() can bring back either.
  had = current != nullptr;
  value = had ? current : "";
}

void restoreEnv(const char* name, const std::string& value, bool had) {
  if (had) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp() replaces the X characters in place, so the string must be writable and afterwards
  // holds the real path.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quorvel-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // FTW_DEPTH visits contents before their directory, since remove() fails on one that is not
  // empty. FTW_PHYS removes links themselves instead of following them out of the folder.
  nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + "/" + name;
}

// Creates the folder on first use; on later calls mkdir() fails harmlessly because it exists.
std::string TempDir::portDir() const {
  std::string dir = file("ports");
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

std::string TempDir::homeDir() const {
  std::string dir = file("home");
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

TempHome::TempHome() {
  char cwd[4096];
  // Stays empty if the directory cannot be determined, and the destructor then does not change
  // back.
  if (getcwd(cwd, sizeof cwd) != nullptr) oldCwd_ = cwd;
  saveEnv("HOME", oldHome_, hadHome_);
  saveEnv("USERPROFILE", oldProfile_, hadProfile_);
  setenv("HOME", path().c_str(), 1);
  unsetenv("USERPROFILE");
  if (chdir(path().c_str()) != 0) {
    std::perror("chdir");
    std::abort();
  }
}

TempHome::~TempHome() {
  if (!oldCwd_.empty()) (void)chdir(oldCwd_.c_str());
  restoreEnv("HOME", oldHome_, hadHome_);
  restoreEnv("USERPROFILE", oldProfile_, hadProfile_);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  // An empty result can mean an empty file or one that would not open; this flag tells them apart.
  if (exists != nullptr) *exists = static_cast<bool>(in);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string& path) {
  struct stat st {};
  // lstat() looks at the name itself, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qtest

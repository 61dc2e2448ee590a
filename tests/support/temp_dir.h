// Temporary folders and small file helpers for every test: one fresh folder per test, so that
// tests run in parallel (ctest -j8) without meeting, removed with everything in it.
#pragma once

#include <string>

namespace qtest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&&) = delete;
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir();

  [[nodiscard]] const std::string& path() const { return path_; }
  // path()/name (nothing is created).
  [[nodiscard]] std::string file(const std::string& name) const;
  // path()/ports, created on first use: the programs' QUORVEL_PORT_DIR.
  [[nodiscard]] std::string portDir() const;
  // path()/home, created on first use: the programs' HOME.
  [[nodiscard]] std::string homeDir() const;

 private:
  std::string path_;
};

// A TempDir that is also this process's working directory and profile folder (HOME, with
// USERPROFILE unset) while it lives: for library code that opens its small files there. The
// destructor restores all three.
class TempHome : public TempDir {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  TempHome(TempHome&&) = delete;
  TempHome& operator=(TempHome&&) = delete;
  ~TempHome();

 private:
  std::string oldCwd_;
  std::string oldHome_;
  bool hadHome_ = false;
  std::string oldProfile_;
  bool hadProfile_ = false;
};

void write_file(const std::string& path, const std::string& bytes);
// The whole file; empty if it cannot be read (exists, when given, tells the two apart).
std::string read_file(const std::string& path, bool* exists = nullptr);
// True for anything at path, a dangling link included.
bool file_exists(const std::string& path);

}  // namespace qtest

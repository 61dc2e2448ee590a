// Test scaffolding for the probing tests: a private temp folder that is the working directory
// and the profile folder, file helpers, and capture of the library's console output.
#pragma once

#include <cstdint>
#include <string>

namespace probing_test {

// Makes a fresh folder, moves the working directory into it and points the profile folder
// (HOME, with USERPROFILE unset) at it; the destructor undoes all three.
class TempHome {
public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    TempHome(TempHome&&) = delete;
    TempHome& operator=(TempHome&&) = delete;
    ~TempHome();

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string oldCwd_;
    std::string oldHome_;
    bool hadHome_ = false;
    std::string oldProfile_;
    bool hadProfile_ = false;
};

void writeFile(const std::string& path, const std::string& content);
// Empty optional-like: exists is false when the file cannot be opened.
std::string readFile(const std::string& path, bool* exists = nullptr);

// Redirects one of stdout/stderr (file descriptor 1 or 2) into a file until stop().
class Capture {
public:
    explicit Capture(int fd);
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    Capture(Capture&&) = delete;
    Capture& operator=(Capture&&) = delete;
    ~Capture();
    std::string stop();

private:
    int fd_;
    int saved_ = -1;
    std::string path_;
};

// Resets the cartridge description to its program-start values.
void resetDescription();

}  // namespace probing_test

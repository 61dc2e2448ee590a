/*
 * Gives a test its own home and working folder and catches what is printed to a console stream.
 * TempHome saves the working directory and the two environment variables before changing them and
 * puts them back before deleting the folder. Capture points a file descriptor at a temporary file,
 * and stop puts the descriptor back and returns the text. Both change state of the whole process,
 * so nested uses must end in reverse order.
 */
#include "probe_env.h"

#include "../common/cart_description.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <ftw.h>

#include "setup.h"

namespace probing_test {
namespace {

std::string makeTempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/probing-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return buffer.data();
}

// remove deletes both files and empty folders. A nonzero result makes nftw end the walk early.
int removeEntry(const char* path, const struct stat* /*sb*/, int /*flag*/, struct FTW* /*ftw*/) {
    return remove(path);
}

void saveEnv(const char* name, std::string& value, bool& had) {
    const char* current = getenv(name);
    // Keeps an unset variable apart from an empty one, so that restoreEnv can unset it again.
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

TempHome::TempHome() : path_(makeTempDir()) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
        oldCwd_ = cwd;
    }
    saveEnv("HOME", oldHome_, hadHome_);
    saveEnv("USERPROFILE", oldProfile_, hadProfile_);
    setenv("HOME", path_.c_str(), 1);
    unsetenv("USERPROFILE");
    if (chdir(path_.c_str()) != 0) {
        throw std::runtime_error("chdir failed");
    }
}

TempHome::~TempHome() {
    if (!oldCwd_.empty()) {
        (void)chdir(oldCwd_.c_str());
    }
    restoreEnv("HOME", oldHome_, hadHome_);
    restoreEnv("USERPROFILE", oldProfile_, hadProfile_);
    // FTW_DEPTH visits the content before its folder, which must be empty to be removed. FTW_PHYS
    // keeps the walk from following symbolic links out of the tree.
    nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    if (exists != nullptr) {
        *exists = static_cast<bool>(in);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Capture::Capture(int fd) : fd_(fd) {
    char name[] = "/tmp/probing-capture-XXXXXX";
    const int file = mkstemp(name);
    if (file < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    path_ = name;
    // Text still buffered belongs to the old target and must leave before the descriptor changes.
    fflush(fd_ == 1 ? stdout : stderr);
    saved_ = dup(fd_);
    dup2(file, fd_);
    close(file);
}

std::string Capture::stop() {
    // saved_ is -1 once stopped, so the destructor does nothing after an explicit stop and a
    // second call returns an empty string.
    if (saved_ < 0) {
        return {};
    }
    // Pushes buffered text into the file while the descriptor still points there; otherwise it
    // would appear on the restored console.
    fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    std::string text = readFile(path_);
    unlink(path_.c_str());
    return text;
}

Capture::~Capture() { stop(); }

void resetDescription() {
    reset_cart_description();
}

}  // namespace probing_test

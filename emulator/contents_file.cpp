/*
 * Copies a cartridge memory from and to its backing file as one whole block. The caller sizes the
 * vector first, since that size is both the read limit and the expected length. A missing file is
 * created by the saving function, and after a failed load memory may already hold part of the
 * file.
 */
#include "contents_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace emu {

bool loadContents(const ContentsFile& file, std::vector<uint8_t>& memory, std::string& error) {
    if (file.path.empty()) return true;
    const std::string what = file.what;
    // A FIFO or device node would block the start or take the contents elsewhere.
    struct stat st {};
    // A failed stat is passed over here; fopen then tells a missing file from a real error.
    if (stat(file.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = what + " " + file.path + " is not a regular file";
        return false;
    }
    FILE* in = std::fopen(file.path.c_str(), "rb");
    if (in == nullptr) {
        if (errno != ENOENT) {
            error = "cannot open " + what + " " + file.path + ": " + std::strerror(errno);
            return false;
        }
        return saveContents(file, memory, error);  // a new file shows the contents at once
    }
    const size_t got = std::fread(memory.data(), 1, memory.size(), in);
    // A full buffer does not show whether the file goes on, so one more byte is tried.
    const bool tooLong = got == memory.size() && std::fgetc(in) != EOF;
    // Must be asked before fclose; fgetc returns EOF for errors too.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        error = "cannot read " + what + " " + file.path;
        return false;
    }
    if (file.exact && (tooLong || got != memory.size())) {
        error = what + " " + file.path + " is not the " + std::to_string(memory.size()) +
                " bytes of " + file.size;
        return false;
    }
    if (tooLong) {
        error = what + " " + file.path + " is larger than " + file.size;
        return false;
    }
    return true;
}

bool saveContents(const ContentsFile& file, const std::vector<uint8_t>& memory,
                  std::string& error) {
    const std::string what = file.what;
    FILE* out = std::fopen(file.path.c_str(), "wb");
    if (out == nullptr) {
        error = "cannot write " + what + " " + file.path + ": " + std::strerror(errno);
        return false;
    }
    const size_t put = std::fwrite(memory.data(), 1, memory.size(), out);
    // Buffered bytes may be written only now, so a full disk can first show here.
    const bool closed = std::fclose(out) == 0;
    if (put != memory.size() || !closed) {
        error = "cannot write " + what + " " + file.path;
        return false;
    }
    return true;
}

}  // namespace emu

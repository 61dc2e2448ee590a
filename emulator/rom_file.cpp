// Reading the ROM a cartridge model holds: only a regular file of a sane size will do, so that a
// FIFO, a device node or a huge file can neither block nor exhaust the emulator.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "carts.h"

namespace emu {

bool readRomFile(const std::string& path, const RomKind& kind, std::vector<uint8_t>& rom,
                 std::string& error) {
    const char* const what = kind.what;
    const size_t maxBytes = kind.maxBytes;
    // Non-blocking, so that opening a FIFO returns at once; fstat then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot open ") + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (fstat(fd, &st) != 0) {
        error = std::string("cannot read ") + what + " " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = std::string(what) + " " + path + " is not a regular file";
    } else if (st.st_size == 0) {
        error = std::string(what) + " is empty: " + path;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        error = std::string(what) + " " + path + " is larger than " +
                std::to_string(maxBytes / (size_t{1024} * 1024)) + " MB";
    } else {
        rom.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < rom.size()) {
            const ssize_t n = read(fd, rom.data() + done, rom.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // A file that shrank meanwhile is taken as far as it went.
        rom.resize(done);
        ok = done > 0;
        if (!ok) error = std::string("cannot read ") + what + " " + path;
    }
    close(fd);
    return ok;
}

}  // namespace emu

// Only kernel headers here: the glibc termios declarations would clash with these.
#include "line_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace emu {

uint32_t lineRate(int masterFd) {
    termios2 tio{};
    int result = 0;
    do {
        result = ioctl(masterFd, TCGETS2, &tio);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? static_cast<uint32_t>(tio.c_ospeed) : 0;
}

}  // namespace emu

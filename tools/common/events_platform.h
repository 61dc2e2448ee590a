// The stream of an inherited file descriptor; one source per platform.
#pragma once

#include <cstdio>

// stdout, stderr, or the descriptor opened as a stream; nullptr if it cannot be written.
FILE* events_stream(int fd);

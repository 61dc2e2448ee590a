/*
 * Turns a ROM path into a short name and prints names and messages for the console. Names go out
 * through print_name, which escapes control bytes so that they cannot steer the terminal.
 */
#include "common/display_name.h"

#include <cstdio>
#include <cstring>

void rom_display_name(const char* romPath, char* out, size_t outSize) {
  if (outSize == 0) {
    return;
  }

  // Characters past the first DISPLAY_PATH_MAX are never looked at.
  const char* path = romPath;
  size_t pathLength = strnlen(romPath, DISPLAY_PATH_MAX);

  // Only '\' separates; runs of them count as one and give no empty component.
  size_t lastStart = pathLength;
  size_t lastLength = 0;
  size_t index = 0;
  while (index < pathLength) {
    while (index < pathLength && path[index] == '\\') {
      index++;
    }
    size_t start = index;
    while (index < pathLength && path[index] != '\\') {
      index++;
    }
    if (index > start) {
      lastStart = start;
      lastLength = index - start;
    }
  }

  const size_t length = lastLength < DISPLAY_NAME_MAX ? lastLength : DISPLAY_NAME_MAX;
  // The precision ends the name before any later separator; snprintf also cuts it to outSize - 1
  // characters and terminates it.
  snprintf(out, outSize, "%.*s", static_cast<int>(length), path + lastStart);
}

void print_file_text(const char* path, const char* text) {
  printf("\n");
  print_name(stdout, path);
  printf(" \n%s\n", text);
}

void print_name(FILE* out, const char* name) {
  for (const char* at = name; *at != '\0'; at++) {
    // Where char is signed, UTF-8 bytes would be negative and be escaped as control bytes without
    // this cast.
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte == 0x7F) {
      fprintf(out, "\\x%02x", byte);
    } else {
      fputc(byte, out);
    }
  }
}

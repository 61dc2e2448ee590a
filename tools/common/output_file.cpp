// The reasons a file cannot be written there, in the words the programs print.
#include "common/output_file.h"

#include <cstring>

namespace {

constexpr const char* STANDARD_OUTPUT_NAME = "-";

struct RefusalText {
  OutputRefusal refusal;
  const char* text;
};

// Rows are found by value, so their order is free. Each refusal needs one: without it
// output_file_refusal would return nullptr, which means the file may be written.
constexpr RefusalText refusalTexts[] = {
    {OutputRefusal::NoFolder, "its folder does not exist"},
    {OutputRefusal::FolderNotWritable, "files cannot be created in its folder"},
    {OutputRefusal::Folder, "it is a folder"},
    {OutputRefusal::Device, "it is a device, not a file"},
    {OutputRefusal::Fifo, "it is a FIFO, not a file"},
    {OutputRefusal::Socket, "it is a socket, not a file"},
    {OutputRefusal::NotRegular, "it is not a regular file"},
    {OutputRefusal::DanglingLink, "it is a symbolic link to a file that does not exist"},
    {OutputRefusal::ReadOnly, "it is read-only (--force replaces it)"},
};

}  // namespace

// The result points to a string literal in the table, so it stays valid for the whole run and is
// not freed.
const char* output_file_refusal(const char* path, bool force) {
  const OutputRefusal refusal = os_check_output_file(path, force);
  for (const RefusalText& entry : refusalTexts) {
    if (entry.refusal == refusal) {
      return entry.text;
    }
  }
  return nullptr;
}

// Only the exact name counts: "./-" is an ordinary path. The null test comes first because strcmp
// needs a valid string.
bool output_file_is_standard_output(const char* path) {
  return path != nullptr && strcmp(path, STANDARD_OUTPUT_NAME) == 0;
}

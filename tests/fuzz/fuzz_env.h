// Shared set-up of the fuzz targets: a private temporary folder that serves as the profile
// folder (USERPROFILE and HOME) and as the working directory, removed again at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Creates the folder on the first call and enters it; returns its path.
const std::string& temp_dir();
// Replaces the file at path (relative to the temp dir or absolute) with the bytes.
void write_file(const std::string& path, const uint8_t* data, size_t size);
// Restores the link state and the cartridge description to their program-start values
// (fuzz_state.cpp, for the targets that link the device library).
void reset_library_state();

}  // namespace fuzz

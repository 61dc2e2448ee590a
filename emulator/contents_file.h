// A cartridge memory that lives in a file (--cart, --save-file): read at the start, created
// from the memory's contents when missing, written after every change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct ContentsFile {
    std::string path;  // empty: the contents live in memory only
    const char* what;  // the file in messages: "cart file", "save file"
    const char* size;  // the memory in messages: "the 32 KB flash chip"
    bool exact;        // the file must hold exactly the memory's size (else: at most)
};

// Fills memory from the file (a shorter one, where allowed, fills its start), or creates the
// file from memory when it does not exist. False with a message otherwise.
bool loadContents(const ContentsFile& file, std::vector<uint8_t>& memory, std::string& error);
// Writes memory to the file. False with a message when that fails.
bool saveContents(const ContentsFile& file, const std::vector<uint8_t>& memory, std::string& error);

}  // namespace emu

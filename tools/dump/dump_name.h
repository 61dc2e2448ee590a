// The name a dump gets when none is given: the cartridge's title, made safe for a file name.
#pragma once

#include <cstddef>

// title with every character other than a letter, a digit, '-' and '_' turned into '_' ("cart"
// when the title is empty), then extension (".gb", ".gbc", ".gba"), into out. False when it
// does not fit.
bool dump_default_name(const char* title, const char* extension, char* out, size_t outSize);

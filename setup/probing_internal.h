// Helpers shared by the Game Boy and Game Boy Advance probing sources; not part of the library's interface.
#pragma once

#include <cstdint>

// Both header formats use one title character set.
bool gb_title_char_accepted(uint8_t value);
// Clears gameTitle bytes 0 to 15, then copies up to length accepted bytes; the first rejected byte ends it.
void gb_take_title(const uint8_t* source, int length);

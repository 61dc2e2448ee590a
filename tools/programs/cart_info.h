// The fields of cart info's --json object that come from the header in cartHeader, for a cart
// and for a ROM file alike.
#pragma once

#include "common/json_writer.h"

// Game Boy: kind, title, header, mapper, logo_ok, header_checksum_ok, rom_size, rom_banks, save.
void cart_json_gb(JsonWriter& json);
// Game Boy Advance: kind, title, header, logo_ok, header_checksum_ok. The ROM size and the save
// are measured on a cart, and are no header's.
void cart_json_gba_header(JsonWriter& json);

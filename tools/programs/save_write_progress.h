// The save write's progress: on a terminal a bar with the count of bytes, the rate and the time
// left; marks elsewhere, nothing when quiet.
#pragma once

#include <cstdint>

// total: the bytes that will be written, one add each.
void save_write_progress_begin(uint32_t total, bool quiet);
void save_write_progress_add();
// The bar at its end and the line end (or the marks' closing).
void save_write_progress_end();

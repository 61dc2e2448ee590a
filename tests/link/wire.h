// Temporary folders for the device-link tests.
#pragma once

#include <string>

namespace wire {

std::string make_temp_dir();
void remove_tree(const std::string& dir);

}  // namespace wire

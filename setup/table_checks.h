// Compile-time checks of the library's lookup tables: a lookup takes the first entry that
// matches, so a repeated key would hide the entries after it.
#pragma once

#include <array>
#include <cstddef>

// Whether no two entries have the same key; key(entry) gives an entry's key.
template <typename Entry, size_t N, typename Key>
constexpr bool table_keys_unique(const std::array<Entry, N>& table, Key key) {
  for (size_t i = 0; i < N; i++) {
    for (size_t j = i + 1; j < N; j++) {
      if (key(table[i]) == key(table[j])) {
        return false;
      }
    }
  }
  return true;
}

// Whether every entry passes check(entry).
template <typename Entry, size_t N, typename Check>
constexpr bool table_entries_all(const std::array<Entry, N>& table, Check check) {
  for (size_t i = 0; i < N; i++) {
    if (!check(table[i])) {
      return false;
    }
  }
  return true;
}

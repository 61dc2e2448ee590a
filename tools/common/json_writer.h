// One JSON value written straight to a stream as it is built: no document in memory, strings
// escaped on the way out. For --json and `list --json`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int JSON_MAX_DEPTH = 8;

struct JsonWriter {
  FILE* out = nullptr;
  // Instead of out: a NUL-terminated text in a fixed buffer, compact (no spaces or line breaks).
  char* buffer = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  bool overflow = false;         // the value did not fit: the buffer holds a part of it
  JsonWriter* mirror = nullptr;  // also given every call, as json_mirror_to set it at json_begin
  int depth = 0;
  int unopened = 0;  // opens refused for depth, whose ends are then ignored
  // Per open object or array: whether it has a member yet (the next one needs a comma).
  std::array<bool, JSON_MAX_DEPTH> hasMember{};
  std::array<char, JSON_MAX_DEPTH> closing{};  // '}' or ']'
};

// Every call below takes key nullptr for a value that is not an object member (the top value or
// an element of an array); keys are escaped as strings are. Nesting deeper than JSON_MAX_DEPTH is
// a program error: that object or array is not opened, and its members land in the one around it.
void json_begin(JsonWriter& writer, FILE* out);
// A value built into buffer instead, compact, for one line of the event stream.
void json_begin_buffer(JsonWriter& writer, char* buffer, size_t capacity);
// Every value begun on a stream from now on is also built into mirror (begun afresh each time):
// the event stream's copy of a --json summary. nullptr stops it.
void json_mirror_to(JsonWriter* mirror);
void json_object_begin(JsonWriter& writer, const char* key);
void json_object_end(JsonWriter& writer);
void json_array_begin(JsonWriter& writer, const char* key);
void json_array_end(JsonWriter& writer);
// A NUL-terminated text as a JSON string.
void json_string(JsonWriter& writer, const char* key, const char* text);
// size bytes as a JSON string: valid UTF-8 passes as it is, quotes, backslashes and control
// bytes are escaped (\u00XX), and each byte that is not part of valid UTF-8 becomes U+FFFD.
void json_bytes(JsonWriter& writer, const char* key, const uint8_t* bytes, size_t size);
void json_int(JsonWriter& writer, const char* key, long long value);
void json_bool(JsonWriter& writer, const char* key, bool value);
// Closes whatever is still open and ends the top value with a line end.
void json_end(JsonWriter& writer);

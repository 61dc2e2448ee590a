/*
 * Builds one JSON value from nested calls, indented on a stream or compact in a fixed buffer. Each
 * value passes through json_member, which places the comma, indent and key, and all text ends in
 * put, which picks the destination. The depth and its two arrays form a stack that decides
 * separators and closing characters. A writer begun on a stream takes the mirror set at that
 * moment, and the public calls repeat themselves on it. A begin call must come first and json_end
 * last.
 */
#include "common/json_writer.h"

#include <cstring>

namespace {

// The lead bytes of valid UTF-8 (RFC 3629): how many bytes the sequence has and the range its
// second byte must lie in (narrower than 0x80..0xBF where overlong forms and surrogates start).
struct Utf8Lead {
  uint8_t first;
  uint8_t last;
  int length;
  uint8_t secondMin;
  uint8_t secondMax;
};

// Bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no row, so none of them can start a sequence.
constexpr std::array<Utf8Lead, 7> utf8Leads = {{
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF4, 4, 0x80, 0xBF},
}};

JsonWriter* mirrorWriter = nullptr;

void put(JsonWriter& writer, const char* text, size_t size) {
  if (writer.out != nullptr) {
    fwrite(text, 1, size, writer.out);
    return;
  }
  if (writer.buffer == nullptr || writer.overflow) {
    return;
  }
  // One byte is kept for the NUL: with capacity 8 and 5 used, 2 more bytes fit but 3 overflow. A
  // piece that does not fit is refused whole, and so is everything after it until the next begin.
  if (writer.used + size >= writer.capacity) {
    writer.overflow = true;
    return;
  }
  memcpy(writer.buffer + writer.used, text, size);
  writer.used += size;
  writer.buffer[writer.used] = '\0';
}

void put_char(JsonWriter& writer, char c) {
  put(writer, &c, 1);
}

void put_text(JsonWriter& writer, const char* text) {
  put(writer, text, strlen(text));
}

bool is_continuation(uint8_t byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

// The length of the valid UTF-8 sequence of two or more bytes at bytes, 0 when there is none.
size_t utf8_sequence(const uint8_t* bytes, size_t size) {
  for (const Utf8Lead& lead : utf8Leads) {
    if (bytes[0] < lead.first || bytes[0] > lead.last) {
      continue;
    }
    const size_t length = static_cast<size_t>(lead.length);
    // F4 stops at U+10FFFF.
    const uint8_t secondMax = bytes[0] == 0xF4 ? 0x8F : lead.secondMax;
    // The size is tested first, so no byte past the input is read. ED A0 80, a surrogate, fails
    // because A0 lies above 9F.
    if (size < length || bytes[1] < lead.secondMin || bytes[1] > secondMax) {
      return 0;
    }
    for (size_t i = 2; i < length; i++) {
      if (!is_continuation(bytes[i])) {
        return 0;
      }
    }
    return length;
  }
  return 0;
}

void json_escaped(JsonWriter& out, const uint8_t* bytes, size_t size) {
  put_char(out, '"');
  size_t at = 0;
  while (at < size) {
    const uint8_t byte = bytes[at];
    if (byte == '"' || byte == '\\') {
      put_char(out, '\\');
      put_char(out, static_cast<char>(byte));
      at++;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned int>(byte));
      put_text(out, escape);
      at++;
    } else if (byte < 0x80) {
      put_char(out, static_cast<char>(byte));
      at++;
    } else {
      const size_t length = utf8_sequence(&bytes[at], size - at);
      if (length == 0) {
        put_text(out, "\\uFFFD");
        // Only one byte is passed over, so valid text right after a broken sequence survives: E2
        // 82 41 becomes two U+FFFD and then A.
        at++;
      } else {
        put(out, reinterpret_cast<const char*>(&bytes[at]), length);
        at += length;
      }
    }
  }
  put_char(out, '"');
}

// A line break and the indent of the current depth, on a stream only.
void json_indent(JsonWriter& writer, int depth) {
  if (writer.out == nullptr) {
    return;
  }
  put_char(writer, '\n');
  for (int i = 0; i < depth * 2; i++) {
    put_char(writer, ' ');
  }
}

// The comma and the line break before a new value, and its key.
void json_member(JsonWriter& writer, const char* key) {
  // The top value has no container around it, so it gets neither comma nor indent.
  if (writer.depth > 0) {
    const size_t level = static_cast<size_t>(writer.depth - 1);
    if (writer.hasMember[level]) {
      put_char(writer, ',');
    }
    json_indent(writer, writer.depth);
    writer.hasMember[level] = true;
  }
  if (key != nullptr) {
    json_escaped(writer, reinterpret_cast<const uint8_t*>(key), strlen(key));
    put_text(writer, writer.out != nullptr ? ": " : ":");
  }
}

void json_open(JsonWriter& writer, const char* key, char opening, char closing) {
  if (writer.depth >= JSON_MAX_DEPTH) {
    // Nothing is written, not even the key. The count lets json_close pair the ends: after two
    // refused opens, the next two closes do nothing and the third closes the innermost real level.
    writer.unopened++;
    return;
  }
  json_member(writer, key);
  put_char(writer, opening);
  writer.hasMember[static_cast<size_t>(writer.depth)] = false;
  writer.closing[static_cast<size_t>(writer.depth)] = closing;
  writer.depth++;
}

void json_close(JsonWriter& writer) {
  if (writer.unopened > 0) {
    writer.unopened--;
    return;
  }
  if (writer.depth <= 0) {
    return;
  }
  writer.depth--;
  const size_t level = static_cast<size_t>(writer.depth);
  // An empty object or array closes on the same line, as {} or [].
  if (writer.hasMember[level]) {
    json_indent(writer, writer.depth);
  }
  // The character comes from the matching open, whichever end function was called.
  put_char(writer, writer.closing[level]);
}

}  // namespace

void json_begin(JsonWriter& writer, FILE* out) {
  writer.out = out;
  writer.depth = 0;
  writer.unopened = 0;
  writer.hasMember.fill(false);
  writer.mirror = mirrorWriter;
  if (writer.mirror != nullptr) {
    // The mirror restarts in its own buffer, so it holds only the latest value begun on a stream.
    json_begin_buffer(*writer.mirror, writer.mirror->buffer, writer.mirror->capacity);
  }
}

void json_begin_buffer(JsonWriter& writer, char* buffer, size_t capacity) {
  writer.out = nullptr;
  writer.buffer = buffer;
  writer.capacity = capacity;
  writer.used = 0;
  // With no capacity not even the NUL fits, so the writer starts out overflowed and put never
  // touches the buffer.
  writer.overflow = capacity == 0;
  if (capacity > 0) {
    buffer[0] = '\0';
  }
  writer.depth = 0;
  writer.unopened = 0;
  writer.hasMember.fill(false);
  // A buffer writer has no mirror of its own. This ends the recursion after one step and keeps
  // event lines out of the summary.
  writer.mirror = nullptr;
}

void json_mirror_to(JsonWriter* mirror) {
  // Only the pointer is kept, so the mirror must outlive the writers that picked it up. A writer
  // already begun keeps the mirror it has.
  mirrorWriter = mirror;
}

void json_object_begin(JsonWriter& writer, const char* key) {
  json_open(writer, key, '{', '}');
  if (writer.mirror != nullptr) {
    json_object_begin(*writer.mirror, key);
  }
}

void json_object_end(JsonWriter& writer) {
  json_close(writer);
  if (writer.mirror != nullptr) {
    json_object_end(*writer.mirror);
  }
}

void json_array_begin(JsonWriter& writer, const char* key) {
  json_open(writer, key, '[', ']');
  if (writer.mirror != nullptr) {
    json_array_begin(*writer.mirror, key);
  }
}

void json_array_end(JsonWriter& writer) {
  json_close(writer);
  if (writer.mirror != nullptr) {
    json_array_end(*writer.mirror);
  }
}

void json_string(JsonWriter& writer, const char* key, const char* text) {
  json_bytes(writer, key, reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void json_bytes(JsonWriter& writer, const char* key, const uint8_t* bytes, size_t size) {
  json_member(writer, key);
  json_escaped(writer, bytes, size);
  if (writer.mirror != nullptr) {
    json_bytes(*writer.mirror, key, bytes, size);
  }
}

void json_int(JsonWriter& writer, const char* key, long long value) {
  json_member(writer, key);
  // The longest value, -9223372036854775808, takes 20 characters and the NUL.
  char text[24];
  snprintf(text, sizeof text, "%lld", value);
  put_text(writer, text);
  if (writer.mirror != nullptr) {
    json_int(*writer.mirror, key, value);
  }
}

void json_bool(JsonWriter& writer, const char* key, bool value) {
  json_member(writer, key);
  put_text(writer, value ? "true" : "false");
  if (writer.mirror != nullptr) {
    json_bool(*writer.mirror, key, value);
  }
}

void json_end(JsonWriter& writer) {
  // Refused opens wrote nothing, so they need no closing character.
  writer.unopened = 0;
  while (writer.depth > 0) {
    json_close(writer);
  }
  if (writer.mirror != nullptr) {
    json_end(*writer.mirror);
  }
  // Only a stream gets the line end; a buffer stops at the closing character, and its user adds
  // the line end.
  if (writer.out != nullptr) {
    fputc('\n', writer.out);
    fflush(writer.out);
  }
}

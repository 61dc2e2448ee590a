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

constexpr std::array<Utf8Lead, 7> utf8Leads = {{
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF4, 4, 0x80, 0xBF},
}};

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

void json_escaped(FILE* out, const uint8_t* bytes, size_t size) {
  fputc('"', out);
  size_t at = 0;
  while (at < size) {
    const uint8_t byte = bytes[at];
    if (byte == '"' || byte == '\\') {
      fputc('\\', out);
      fputc(byte, out);
      at++;
    } else if (byte < 0x20 || byte == 0x7F) {
      fprintf(out, "\\u%04X", static_cast<unsigned int>(byte));
      at++;
    } else if (byte < 0x80) {
      fputc(byte, out);
      at++;
    } else {
      const size_t length = utf8_sequence(&bytes[at], size - at);
      if (length == 0) {
        fputs("\\uFFFD", out);
        at++;
      } else {
        fwrite(&bytes[at], 1, length, out);
        at += length;
      }
    }
  }
  fputc('"', out);
}

// The comma and the line break before a new value, and its key.
void json_member(JsonWriter& writer, const char* key) {
  if (writer.depth > 0) {
    const size_t level = static_cast<size_t>(writer.depth - 1);
    fprintf(writer.out, "%s\n%*s", writer.hasMember[level] ? "," : "", writer.depth * 2, "");
    writer.hasMember[level] = true;
  }
  if (key != nullptr) {
    json_escaped(writer.out, reinterpret_cast<const uint8_t*>(key), strlen(key));
    fputs(": ", writer.out);
  }
}

void json_open(JsonWriter& writer, const char* key, char opening, char closing) {
  if (writer.depth >= JSON_MAX_DEPTH) {
    writer.unopened++;
    return;
  }
  json_member(writer, key);
  fputc(opening, writer.out);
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
  if (writer.hasMember[level]) {
    fprintf(writer.out, "\n%*s", writer.depth * 2, "");
  }
  fputc(writer.closing[level], writer.out);
}

}  // namespace

void json_begin(JsonWriter& writer, FILE* out) {
  writer.out = out;
  writer.depth = 0;
  writer.unopened = 0;
  writer.hasMember.fill(false);
}

void json_object_begin(JsonWriter& writer, const char* key) {
  json_open(writer, key, '{', '}');
}

void json_object_end(JsonWriter& writer) {
  json_close(writer);
}

void json_array_begin(JsonWriter& writer, const char* key) {
  json_open(writer, key, '[', ']');
}

void json_array_end(JsonWriter& writer) {
  json_close(writer);
}

void json_string(JsonWriter& writer, const char* key, const char* text) {
  json_bytes(writer, key, reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void json_bytes(JsonWriter& writer, const char* key, const uint8_t* bytes, size_t size) {
  json_member(writer, key);
  json_escaped(writer.out, bytes, size);
}

void json_int(JsonWriter& writer, const char* key, long long value) {
  json_member(writer, key);
  fprintf(writer.out, "%lld", value);
}

void json_bool(JsonWriter& writer, const char* key, bool value) {
  json_member(writer, key);
  fputs(value ? "true" : "false", writer.out);
}

void json_end(JsonWriter& writer) {
  writer.unopened = 0;
  while (writer.depth > 0) {
    json_close(writer);
  }
  fputc('\n', writer.out);
  fflush(writer.out);
}

// The JSON writer: escaping byte for byte, and whole documents read back by Python's json.
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "temp_dir.h"
#include "test_support.h"

namespace {

// What the writer makes of one string value.
std::string written(const std::string& bytes) {
  // open_memstream fills in text and size by the time of fclose, so the result is copied after the
  // close and before the free.
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  JsonWriter writer;
  json_begin(writer, out);
  // A null key writes the bare value, so the result is just the quoted string.
  json_bytes(writer, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  fclose(out);
  std::string result(text, size);
  free(text);
  return result;
}

// bytes is a std::string and not a C string, because a case may hold a NUL: the control bytes case
// passes its length of 5 for that reason.
struct EscapeCase {
  const char* name;
  std::string bytes;
  std::string json;
};

TEST(JsonWriter, EscapesStrings) {
  const EscapeCase cases[] = {
      {"plain", "OSTREL DEMO", "\"OSTREL DEMO\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control bytes", std::string("\x00\x01\n\x1F\x7F", 5),
       "\"\\u0000\\u0001\\u000A\\u001F\\u007F\""},
      {"utf-8 kept", "caf\xC3\xA9 \xE3\x83\x86 \xF0\x9F\x8E\xAE",
       "\"caf\xC3\xA9 \xE3\x83\x86 \xF0\x9F\x8E\xAE\""},
      {"lone continuation",
       "\x80"
       "A",
       "\"\\uFFFDA\""},
      {"cut sequence", "\xE3\x83", "\"\\uFFFD\\uFFFD\""},
      {"overlong", "\xC0\xAF", "\"\\uFFFD\\uFFFD\""},
      {"surrogate", "\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\""},
      {"highest", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(written(c.bytes), c.json) << c.name;
  }
}

// A document with every byte value in one string, nesting, numbers and booleans: Python reads it
// back to the values written (bytes that are no UTF-8 as U+FFFD).
TEST(JsonWriter, PythonReadsTheDocumentBack) {
  qtest::TempDir dir;
  const std::string path = dir.file("doc.json");
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  uint8_t all[256];
  // In rising order no byte from 0x80 up starts a valid sequence: a lead byte such as 0xC3 is
  // followed by 0xC4, which is no continuation byte. So Python must find 128 replacement
  // characters after the 128 ASCII ones.
  for (int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(i);
  JsonWriter writer;
  json_begin(writer, out);
  json_object_begin(writer, nullptr);
  json_bytes(writer, "all bytes", all, sizeof all);
  json_string(writer, "key \"quoted\"", "value");
  json_int(writer, "negative", -32768);
  // 2 to the power 32, one more than an unsigned 32-bit value can hold, so a writer that narrowed
  // the number would show 0.
  json_int(writer, "big", 4294967296LL);
  json_bool(writer, "yes", true);
  json_bool(writer, "no", false);
  json_array_begin(writer, "list");
  json_object_begin(writer, nullptr);
  json_int(writer, "address", 0x7FFF);
  json_object_end(writer);
  json_int(writer, nullptr, 1);
  json_array_end(writer);
  json_array_begin(writer, "empty list");
  json_array_end(writer);
  json_object_begin(writer, "empty object");
  json_end(writer);  // closes what is still open
  // The close flushes the buffered text to the disk, which has to happen before Python opens the
  // file.
  fclose(out);

  // json.load keeps the keys in document order, so the last assertion checks the order of writing
  // as well as the names. A failed assertion ends Python with a nonzero exit code and its trace on
  // stderr.
  const std::string check = R"(
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
expected = "".join(chr(b) if b < 0x80 else "\ufffd" for b in range(256))
assert doc["all bytes"] == expected, ascii(doc["all bytes"])
assert doc['key "quoted"'] == "value"
assert doc["negative"] == -32768 and doc["big"] == 4294967296
assert doc["yes"] is True and doc["no"] is False
assert doc["list"] == [{"address": 32767}, 1]
assert doc["empty list"] == [] and doc["empty object"] == {}
assert list(doc) == ["all bytes", 'key "quoted"', "negative", "big", "yes", "no", "list",
                     "empty list", "empty object"]
)";
  qtest::write_file(dir.file("check.py"), check);
  const auto run =
      qtest::run_program("/usr/bin/python3", {dir.file("check.py"), path}, {}, std::nullopt, 60);
  EXPECT_EQ(run.exitCode, 0) << run.err << qtest::read_file(path);
}

}  // namespace

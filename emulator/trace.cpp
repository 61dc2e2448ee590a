/*
 * Turns trace entries into one line of text and back. Formatting joins the fields with single
 * spaces and parsing splits at whitespace, so an entry comes back unchanged only if its token and
 * arguments are neither empty nor contain whitespace.
 */
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace emu {

std::string traceHex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

std::string traceHexBytes(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

std::string formatTraceLine(const TraceEntry& entry, int port) {
    std::string line = std::to_string(entry.timeUs);
    if (port > 0) line += " COM" + std::to_string(port);
    line += ' ';
    line += entry.token;
    for (const auto& arg : entry.args) {
        line += ' ';
        line += arg;
    }
    return line;
}

bool parseTraceLine(const std::string& line, TraceEntry& entry, int& port) {
    auto allDigits = [](const std::string& text, size_t maxLength) {
        return !text.empty() && text.size() <= maxLength &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::istringstream in(line);
    std::string time;
    // At most 19 digits stay below 2^64, so the stoull below cannot go out of range.
    if (!(in >> time) || !allDigits(time, 19)) return false;
    std::string word;
    if (!(in >> word)) return false;
    port = 0;
    // "COM3" is the port field; a bare "COM" or "COM123" is taken as the token, with port 0.
    if (word.size() > 3 && word.compare(0, 3, "COM") == 0 && allDigits(word.substr(3), 2)) {
        port = std::stoi(word.substr(3));
        if (!(in >> word)) return false;
    }
    // Written only now, so a rejected line leaves entry as it was.
    entry.timeUs = std::stoull(time);
    entry.token = word;
    entry.args.clear();
    while (in >> word) entry.args.push_back(word);
    return true;
}

}  // namespace emu

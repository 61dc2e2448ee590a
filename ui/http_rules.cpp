/*
 * Checks and parses parts of HTTP requests for a server reached by loopback names, and makes and
 * compares its secrets. An empty string stands for a value not found or a secret that could not be
 * made, and the comparison refuses empty input, so two missing values never match.
 */
#include "http_rules.h"

#include "platform.h"

// The match is exact and includes the port: for 8080, "localhost:8080" passes and "localhost"
// alone does not.
bool ui_host_allowed(std::string_view host, unsigned short port) {
  std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool ui_origin_allowed(std::string_view origin, std::string_view host) {
  return origin == "http://" + std::string(host);
}

std::string ui_cookie_value(std::string_view cookieHeader, std::string_view name) {
  std::size_t at = 0;
  while (at < cookieHeader.size()) {
    std::size_t end = cookieHeader.find(';', at);
    if (end == std::string_view::npos) {
      end = cookieHeader.size();
    }
    std::string_view pair = cookieHeader.substr(at, end - at);
    while (!pair.empty() && pair.front() == ' ') {
      pair.remove_prefix(1);
    }
    // The size test comes first and keeps the index of the '=' in range. Requiring '=' right after
    // the name stops "sid" from matching "sid2=x".
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return std::string();
}

std::string ui_query_value(std::string_view target, std::string_view key) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) {
    return std::string();
  }
  std::string_view query = target.substr(q + 1);
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string_view::npos) {
      end = query.size();
    }
    std::string_view pair = query.substr(at, end - at);
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      // The value is returned as sent, with no percent-decoding.
      return std::string(pair.substr(key.size() + 1));
    }
    at = end + 1;
  }
  return std::string();
}

bool ui_secret_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) {
    return false;
  }
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered over the full length, so the time taken does not tell where the
    // first mismatch lies.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string ui_new_secret() {
  unsigned char bytes[16];
  if (!ui_random_bytes(bytes, sizeof bytes)) {
    return std::string();
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: 0x3f becomes "3f", and 16 bytes give 32 digits.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

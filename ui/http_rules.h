// Who may talk to the window: checked on every request before it is routed.
#pragma once

#include <string>
#include <string_view>

// Host must name the server itself by 127.0.0.1 or localhost and its port (no DNS rebinding).
bool ui_host_allowed(std::string_view host, unsigned short port);
// A POST's Origin must be the page's own: http:// and the Host it was sent to.
bool ui_origin_allowed(std::string_view origin, std::string_view host);
// The value of cookie name in a Cookie header, or "".
std::string ui_cookie_value(std::string_view cookieHeader, std::string_view name);
// The value of key in the query of target ("/?token=..."), or "".
std::string ui_query_value(std::string_view target, std::string_view key);
// Equal, in a time that does not depend on where they differ.
bool ui_secret_equal(std::string_view a, std::string_view b);
// 128 random bits as 32 hex digits; "" if the system's generator fails.
std::string ui_new_secret();

// The headers every answer carries: a strict Content-Security-Policy and no sniffing.
constexpr const char* UI_CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'";
// Uploads larger than this are refused with 413.
constexpr unsigned long long UI_UPLOAD_LIMIT = 64ull * 1024 * 1024;

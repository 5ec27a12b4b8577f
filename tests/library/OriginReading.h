// How an http origin reads the path of a request target, written from RFC
// 3986 alone so that tests can hold the proxy's own reading against it.
#pragma once
#include <string>

// The path of target (what precedes its '?') as its origin reads it:
// pct-encoded octets decoded, runs of slashes read as one, then the dot
// segments removed (RFC 3986 5.2.4). "(unreadable)" when a '%' begins no
// escape of two hex digits, "(above the root)" when a ".." leads above the
// root; a path holding a NUL is given decoded and unresolved (the NUL is
// refused wherever it stands, even in a segment a later ".." drops). A path
// read always begins with '/', so it is never taken for either failure.
inline std::string origin_reading(const std::string& target) {
    const std::string raw = target.substr(0, target.find('?'));
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string in;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            if (i + 2 >= raw.size() || hex(raw[i + 1]) < 0 || hex(raw[i + 2]) < 0) return "(unreadable)";
            c = static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
            i += 2;
        }
        if (c != '/' || in.empty() || in.back() != '/') in += c;
    }
    if (in.find('\0') != std::string::npos) return in;
    std::string out;
    auto starts = [&in](const char* prefix) { return in.rfind(prefix, 0) == 0; };
    while (!in.empty()) {
        if (starts("/./") || in == "/.") {
            in.replace(0, in == "/." ? 2 : 3, "/");
        } else if (starts("/../") || in == "/..") {
            if (out.empty()) return "(above the root)";
            in.replace(0, in == "/.." ? 3 : 4, "/");
            out.erase(out.rfind('/'));
        } else {
            size_t end = in.find('/', 1);
            if (end == std::string::npos) end = in.size();
            out += in.substr(0, end);
            in.erase(0, end);
        }
    }
    return out;
}

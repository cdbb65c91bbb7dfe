#pragma once

// Appends text to a fixed buffer without allocating, for lines and messages made from a
// measurement. Once something does not fit, `ok` turns false and nothing more is written, so a
// caller checks once at the end. Header only, no Qt.

#include <cstring>
#include <string_view>

namespace kavex::recorder {

struct Out {
    char* buf;
    int size;
    int len = 0;
    bool ok = true;
    void put(std::string_view s) {
        if (!ok || static_cast<int>(s.size()) > size - len) {
            ok = false;
            return;
        }
        std::memcpy(buf + len, s.data(), s.size());
        len += static_cast<int>(s.size());
    }
    void put(char c) { put(std::string_view(&c, 1)); }
};

} // namespace kavex::recorder

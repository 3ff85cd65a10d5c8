// Key-value answers for the tests of the five key-value families: rows as the
// back end sends them (key, value and the key cut at its underscores as
// p0..p9), and a fixture over the scripted transport.
#ifndef KINOFILES_KV_ROWS_H
#define KINOFILES_KV_ROWS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_transport.h"

namespace kvtest {

// A JSON string literal of s.
inline std::string quote(const std::string &s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The "p0".."p9" members of a key cut at its underscores.
inline std::string parts_of(const std::string &key) {
    std::string out;
    size_t start = 0;
    for (int n = 0; n < 10; n++) {
        const size_t us = key.find('_', start);
        out += ",\"p" + std::to_string(n) + "\":" + quote(key.substr(start, us - start));
        if (us == std::string::npos) break;
        start = us + 1;
    }
    return out;
}

// A row with its key parts.
inline std::string row(const std::string &key, const std::string &value) {
    return "{\"key\":" + quote(key) + ",\"value\":" + quote(value) + parts_of(key) + "}";
}

// A row without a value member.
inline std::string row_no_value(const std::string &key) {
    return "{\"key\":" + quote(key) + parts_of(key) + "}";
}

inline std::string array(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); i++)
        out += (i ? "," : "") + items[i];
    return out + "]";
}

inline std::string kv_url(const std::string &encoded_prefix) {
    return std::string(KINOFILES_DEFAULT_BASE_URL) + "/api/KeyValue/StartsWith?k=" + encoded_prefix;
}

// The library at its load state with the scripted transport installed.
class KvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kftest::reset_library();
        t.install();
    }
    void TearDown() override { kftest::reset_library(); }

    // Scripts one answer of rows with status 200.
    void answer(const std::vector<std::string> &rows) { t.reply(200, array(rows)); }

    // Makes the rows held look filled ttl + extra seconds ago.
    static void age_rows(int extra) { g_sf.kv.head.at = time(nullptr) - g_sf.kv.head.ttl - extra; }

    kftest::TestTransport t;
};

}  // namespace kvtest

#endif  // KINOFILES_KV_ROWS_H

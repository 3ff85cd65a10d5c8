// The one-pass member reader against the lookup rule it replaces: on generated
// objects with duplicate, differently cased and NUL-holding names, every field
// must come out as the member the plain lookup rule finds.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kinofiles_files.h"
#include "kinofiles_kv.h"
#include "support/lookup_rule.h"
#include "test_transport.h"

namespace {

class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

  private:
    uint64_t s_;
};

struct Doc {
    yyjson_doc *doc = nullptr;
    explicit Doc(const std::string &text)
        : doc(kinofiles_parse(reinterpret_cast<const unsigned char *>(text.data()), text.size())) {}
    ~Doc() { yyjson_doc_free(doc); }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    yyjson_val *root() const { return yyjson_doc_get_root(doc); }
};

// A name as JSON text: a NUL is written as the escape that yields it.
std::string json_name(const std::string &name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '\0') {
            out += "\\u0000";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The words the spellings are made of; some share length, first and last
// letters (and so a bucket), some differ only in case.
const char *const kWords[] = {"key",
                              "Key",
                              "KEY",
                              "kEy",
                              "value",
                              "Value",
                              "p0",
                              "P0",
                              "p1",
                              "p9",
                              "imDbID",
                              "imdbID",
                              "IMDBID",
                              "size",
                              "Size",
                              "sIze",
                              "season",
                              "Season",
                              "isHEVC",
                              "IsHEVC",
                              "entries",
                              "episode",
                              "created",
                              "Id",
                              "id",
                              "ID",
                              "a",
                              "A",
                              "ab",
                              "aB",
                              "subtitleLanguageTitles",
                              "SubtitleLanguageTitles",
                              "durationSeconds",
                              "DurationSeconds",
                              "recordUpdated",
                              "audioChannelCount",
                              "x\xC3\xA9",
                              "X\xC3\xA9",
                              "\xC3\x89x"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

std::string flip_case(Rng &r, std::string s) {
    for (char &c : s) {
        if (r.chance(50)) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// A member name close to the spellings: one of them, a case variant, one
// with a NUL inside or after it, a longer or shorter one, or empty.
std::string member_name(Rng &r, const std::vector<std::string> &near) {
    std::string base =
        near.empty() || r.chance(20) ? kWords[r.below(kWordCount)] : near[r.below(near.size())];
    // Cutting or splitting a multi-byte character would not be JSON.
    bool ascii = true;
    for (char c : base)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    switch (r.below(10)) {
        case 0:
        case 1:
        case 2:
            return base;
        case 3:
        case 4:
            return flip_case(r, base);
        case 5:
            return flip_case(r, base) + std::string(1, '\0') + (r.chance(50) ? "x" : "");
        case 6:
            if (ascii && base.size() > 1) base.insert(r.below(base.size()), 1, '\0');
            return base;
        case 7:
            return base + (r.chance(50) ? "s" : "S");
        case 8:
            return ascii && base.size() > 1 ? base.substr(0, base.size() - 1) : std::string();
        default:
            return r.chance(30) ? std::string() : flip_case(r, base);
    }
}

// One random case: a field list and an object with members near its
// spellings; every field compared with the plain lookup rule.
void check_case(Rng &r, uint64_t seed) {
    const size_t n = 1 + r.below(KINOFILES_FIELDS_MAX);
    std::vector<std::string> texts;
    texts.reserve(2 * n);  // the spellings point into it: no reallocation
    auto spelling = [&]() -> const char * {
        if (r.chance(8)) return nullptr;
        texts.push_back(kWords[r.below(kWordCount)]);
        if (r.chance(30)) texts.back() = flip_case(r, texts.back());
        return texts.back().c_str();
    };
    std::vector<kinofiles_spellings> s(n);
    std::vector<std::string> near;
    for (size_t i = 0; i < n; i++) {
        s[i].first = spelling();
        s[i].second = spelling();
        if (s[i].first && r.chance(10)) s[i].second = s[i].first;  // one spelling twice
        if (s[i].first) near.emplace_back(s[i].first);
        if (s[i].second) near.emplace_back(s[i].second);
    }
    kinofiles_fields f{};
    ASSERT_TRUE(kinofiles_fields_init(&f, s.data(), n));

    std::string text = "{";
    const size_t members = r.below(40);
    for (size_t m = 0; m < members; m++) {
        if (m) text += ",";
        text += json_name(member_name(r, near)) + ":" + std::to_string(m);
    }
    text += "}";
    Doc d(text);
    ASSERT_NE(d.doc, nullptr) << text;

    yyjson_val *out[KINOFILES_FIELDS_MAX];
    kinofiles_members(d.root(), &f, out);
    for (size_t i = 0; i < n; i++) {
        yyjson_val *want = kftest::lookup(d.root(), s[i].first, s[i].second);
        ASSERT_EQ(out[i], want) << "seed " << seed << ", field " << i << " ("
                                << (s[i].first ? s[i].first : "NULL") << ", "
                                << (s[i].second ? s[i].second : "NULL") << ") in " << text;
    }
}

TEST(MemberPass, AgreesWithTheLookupRuleOnGeneratedObjects) {
    constexpr uint64_t kSeed = 20240917;
    Rng r(kSeed);
    for (int c = 0; c < 20000; c++) {
        check_case(r, kSeed);
        if (HasFatalFailure()) return;
    }
}

// One memo over the objects of an array, as an indexer walks them: objects
// that repeat the previous one's names, go back to an earlier layout, change
// one name, swap two, or are new; some have more members than the memo keeps,
// and values of changing size move the names. Every result must still be the
// lookup rule's.
TEST(MemberPass, MemoOverAWalkAgreesWithTheLookupRule) {
    constexpr uint64_t kSeed = 99;
    Rng r(kSeed);
    for (int walk = 0; walk < 300; walk++) {
        const size_t n = 1 + r.below(KINOFILES_FIELDS_MAX);
        std::vector<std::string> texts;
        texts.reserve(2 * n);
        std::vector<kinofiles_spellings> s(n);
        std::vector<std::string> near;
        for (size_t i = 0; i < n; i++) {
            for (const char **sp : {&s[i].first, &s[i].second}) {
                *sp = nullptr;
                if (r.chance(8)) continue;
                texts.push_back(kWords[r.below(kWordCount)]);
                if (r.chance(30)) texts.back() = flip_case(r, texts.back());
                *sp = texts.back().c_str();
                near.push_back(texts.back());
            }
        }
        kinofiles_fields f{};
        ASSERT_TRUE(kinofiles_fields_init(&f, s.data(), n));

        std::string text = "[";
        std::vector<std::string> names;
        std::vector<std::vector<std::string>> earlier;  // layouts used before
        for (int o = 0; o < 40; o++) {
            const size_t what = r.below(100);
            if (!names.empty()) earlier.push_back(names);
            if (names.empty() || what >= 85) {
                names.clear();
                const size_t members = r.chance(10) ? 60 + r.below(10) : r.below(30);
                for (size_t m = 0; m < members; m++)
                    names.push_back(member_name(r, near));
            } else if (what >= 72) {
                names = earlier[earlier.size() - 1 - r.below(std::min<size_t>(3, earlier.size()))];
            } else if (what >= 62) {
                std::string &one = names[r.below(names.size())];
                if (r.chance(40) && !one.empty()) {
                    // One byte other (not one of a character of several),
                    // anywhere in the name: first, middle or last 8 bytes of
                    // a long one.
                    char &c = one[r.below(one.size())];
                    if (static_cast<unsigned char>(c) < 0x80) c = c == 'x' ? 'y' : 'x';
                } else {
                    one = r.chance(50) ? flip_case(r, one) : member_name(r, near);
                }
            } else if (what >= 55 && names.size() > 1) {
                std::swap(names[r.below(names.size())], names[r.below(names.size())]);
            }
            // Values of every kind, containers of changing size among them
            // (nested objects with names near the spellings too), so that the
            // same names lie at other places from object to object.
            auto value = [&](size_t m) {
                const std::string num = std::to_string(o * 100 + m);
                switch (r.below(8)) {
                    case 0: {
                        std::string arr = "[";
                        for (size_t k = r.below(4); k > 0; k--)
                            arr += num + (k > 1 ? "," : "");
                        return arr + "]";
                    }
                    case 1:
                        return r.chance(30)
                                   ? std::string("{}")
                                   : "{" + json_name(member_name(r, near)) + ":[" + num + "]}";
                    case 2:
                        return "\"" + num + "\"";
                    default:
                        return num;
                }
            };
            text += o ? ",{" : "{";
            for (size_t m = 0; m < names.size(); m++)
                text += (m ? "," : "") + json_name(names[m]) + ":" + value(m);
            text += r.chance(5) ? "},7" : "}";  // now and then an element that is no object
        }
        text += "]";
        Doc d(text);
        ASSERT_NE(d.doc, nullptr);

        kinofiles_member_memo memo{};
        size_t idx, max;
        yyjson_val *el;
        yyjson_arr_foreach(d.root(), idx, max, el) {
            yyjson_val *out[KINOFILES_FIELDS_MAX];
            kinofiles_members_in(el, &f, &memo, out);
            for (size_t i = 0; i < n; i++) {
                ASSERT_EQ(out[i], kftest::lookup(el, s[i].first, s[i].second))
                    << "seed " << kSeed << ", walk " << walk << ", element " << idx << ", field "
                    << i << " (" << (s[i].first ? s[i].first : "NULL") << ", "
                    << (s[i].second ? s[i].second : "NULL") << ")";
            }
        }
    }
}

// The file record's own fields, read from objects in the back end's spelling,
// the second spelling and upper case, mixed and repeated: the table the file
// indexer uses must give what the three-step readers give.
TEST(MemberPass, FileFieldsInEverySpelling) {
    const kinofiles_fields &kFields = kinofiles_file_fields();
    const kinofiles_spellings *kFile = kFields.spell;
    const size_t n = kFields.n;
    ASSERT_EQ(n, 22u);
    Rng r(7);
    for (int c = 0; c < 5000; c++) {
        std::string text = "{";
        const size_t members = r.below(50);
        for (size_t m = 0; m < members; m++) {
            const kinofiles_spellings &sp = kFile[r.below(n)];
            std::string name = r.chance(40) ? sp.first : (r.chance(50) ? sp.second : sp.first);
            if (r.chance(30)) name = flip_case(r, name);
            if (r.chance(5)) name += std::string(1, '\0');
            text += (m ? "," : "") + json_name(name) + ":" + std::to_string(m);
        }
        text += "}";
        Doc d(text);
        ASSERT_NE(d.doc, nullptr);
        yyjson_val *out[KINOFILES_FIELDS_MAX];
        kinofiles_members(d.root(), &kFields, out);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(out[i], kftest::lookup(d.root(), kFile[i].first, kFile[i].second))
                << kFile[i].first << " in " << text;
    }
}

TEST(MemberPass, HandPickedCases) {
    static constexpr kinofiles_spellings kTwo[] = {{"key", "Key"}, {"p0", "P0"}};
    static constexpr kinofiles_fields kFields = kinofiles_fields_of(kTwo);
    struct Case {
        const char *json;
        int key;  // the value of the member that must win, -1: none
        int p0;
    };
    const Case cases[] = {
        {"{\"KEY\":1,\"Key\":2,\"key\":3}", 3, -1},          // the first spelling anywhere
        {"{\"KEY\":1,\"Key\":2}", 2, -1},                    // the second beats a folded match
        {"{\"KEY\":1,\"kEY\":2}", 1, -1},                    // first folded match in order
        {"{\"key\":1,\"key\":2}", 1, -1},                    // duplicates: the first
        {"{\"key\\u0000\":1,\"KEY\":2}", 1, -1},             // folded up to the NUL
        {"{\"ke\\u0000y\":1,\"keys\":2}", -1, -1},           // neither matches
        {"{\"P0\":1,\"p0\":2,\"key\":3}", 3, 2},             //
        {"{\"\":1,\"\\u0000\":2,\"p\\u00000\":3}", -1, -1},  // empty and NUL-led names
    };
    for (const Case &c : cases) {
        Doc d(c.json);
        ASSERT_NE(d.doc, nullptr) << c.json;
        yyjson_val *out[2];
        kinofiles_members(d.root(), &kFields, out);
        EXPECT_EQ(out[0] ? static_cast<int>(yyjson_get_int(out[0])) : -1, c.key) << c.json;
        EXPECT_EQ(out[1] ? static_cast<int>(yyjson_get_int(out[1])) : -1, c.p0) << c.json;
    }

    Doc arr("[{\"key\":1}]");
    yyjson_val *out[2] = {arr.root(), arr.root()};
    kinofiles_members(arr.root(), &kFields, out);
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(out[1], nullptr);
    kinofiles_members(nullptr, &kFields, out);
    EXPECT_EQ(out[0], nullptr);

    kinofiles_spellings many[KINOFILES_FIELDS_MAX + 1] = {};
    kinofiles_fields f{};
    EXPECT_FALSE(kinofiles_fields_init(&f, many, KINOFILES_FIELDS_MAX + 1));
    EXPECT_EQ(f.n, 0u);
}

// Key parts are numbers read as strtol and strtoll read them: the direct
// reading of plain digits must agree with the C library on every text,
// whether it takes the text or hands it on.
TEST(MemberPass, KeyPartsReadAsTheCLibraryReadsThem) {
    kftest::reset_library();
    const char *const texts[] = {"0",
                                 "7",
                                 "-1",
                                 "-0",
                                 "007",
                                 "2147483647",
                                 "2147483648",
                                 "-2147483649",
                                 "4294967297",
                                 "999999999",
                                 "1000000000",
                                 "999999999999999999",
                                 "1000000000000000000",
                                 "9223372036854775807",
                                 "9223372036854775808",
                                 "-9223372036854775809",
                                 "123456789012345678901234",
                                 "",
                                 "-",
                                 "--1",
                                 "+5",
                                 " 5",
                                 "5 ",
                                 "5x",
                                 "-12-3",
                                 "0000000000000000000042",
                                 "0x10",
                                 "1e3",
                                 "\xD9\xA1"};
    constexpr size_t n = sizeof texts / sizeof texts[0];
    g_sf.kv.rows = static_cast<kinofiles_kvrow *>(calloc(n, sizeof(kinofiles_kvrow)));
    ASSERT_NE(g_sf.kv.rows, nullptr);
    g_sf.kv.n_rows = n;
    for (size_t i = 0; i < n; i++) {
        kinofiles_kvrow &row = g_sf.kv.rows[i];
        row.key = "QUORVEL_PlaybackSession_u_x";
        row.p[3] = row.p[5] = row.p[6] = row.p[7] = texts[i];
    }
    ASSERT_EQ(kinofiles_index_sessionix(nullptr), 0);
    ASSERT_EQ(kinofiles_sessionix_count(), static_cast<int>(n));
    for (size_t i = 0; i < n; i++) {
        const int as_int = static_cast<int>(strtoll(texts[i], nullptr, 10));
        EXPECT_EQ(kinofiles_sessionix_profile(static_cast<int>(i)), as_int) << texts[i];
        EXPECT_EQ(kinofiles_sessionix_season(static_cast<int>(i)), as_int) << texts[i];
        EXPECT_EQ(kinofiles_sessionix_size(static_cast<int>(i)), strtoll(texts[i], nullptr, 10))
            << texts[i];
    }
    kftest::reset_library();
}

}  // namespace

// The fixture corpus as tests read it, and the base URL they point the library
// at. Plain C++: the fuzz targets read the corpus through it too.
#ifndef KINOFILES_TEST_FIXTURE_H
#define KINOFILES_TEST_FIXTURE_H

#include <stdio.h>

#include <string>

namespace kftest {

constexpr char kBase[] = "https://h.test";

// The bytes of the file at path, or an empty text when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

// The bytes of corpus/NAME, or an empty text when it cannot be read.
inline std::string fixture(const char *name) {
    return read_file(std::string(KINOFILES_CORPUS_DIR) + "/" + name);
}

}  // namespace kftest

#endif  // KINOFILES_TEST_FIXTURE_H

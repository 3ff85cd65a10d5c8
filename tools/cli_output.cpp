// Tables, value formats, the JSON answer and error reporting of the command-line
// host.
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "kinofiles.h"

namespace kfcli {

namespace {

// Sizes use binary multiples: 1073741824 bytes print as "1.00 GB", while 1000000 bytes stay below
// kMiB and print as "1000000 B".
constexpr long long kMiB = 1024LL * 1024;
constexpr long long kGiB = kMiB * 1024;

// The attribute makes the compiler check each call's arguments against its format. It sits on a
// separate declaration because GCC does not take it in this place on a definition.
std::string printf_string(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char *fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    // The text did not fit in buf, but n is its full length. The extra byte holds the terminating
    // NUL and is cut off again by the resize below.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up ap, so the list must be started afresh for the second pass.
    va_start(ap, fmt);
    vsnprintf(&out[0], out.size(), fmt, ap);
    va_end(ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Whole-text conversion: no leading blank, no trailing garbage, no overflow.
bool to_double(const char *s, double *out) {
    if (!s || !*s || *s == ' ' || *s == '\t') return false;
    // strtod reports a range error only through errno and never clears it, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    double v = strtod(s, &end);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

}  // namespace

// ---- arguments ---------------------------------------------------------------

const char *Args::text(const char *name, const char *def) const {
    auto it = opts.find(name);
    // The pointer leads into the string held in opts, so it is good only while that entry stays
    // unchanged.
    return it == opts.end() ? def : it->second.c_str();
}

int Args::count(const char *name, int def) const {
    long long v = def;
    // parse_whole writes v only on success, so a text that does not parse leaves def in place. The
    // INT_MAX limit keeps the cast below from losing anything.
    if (has(name)) parse_whole(text(name, ""), INT_MAX, &v);
    return static_cast<int>(v);
}

long long Args::bytes(const char *name, long long def) const {
    long long v = def;
    if (has(name)) parse_whole(text(name, ""), LLONG_MAX, &v);
    return v;
}

bool parse_whole(const std::string &text, long long max, long long *out) {
    // strtoll itself would accept leading blanks and a sign. Asking for a digit first rules out
    // both, so a result is never negative.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(text.c_str(), &end, 10);
    // With a max of 100, "12x" fails because end stops at the x, "101" fails on the limit, and a
    // number too big for long long fails through errno.
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool Args::pos_double(size_t i, const char *what, double *out) const {
    // The index is tested first, so a missing argument is reported like a malformed one, with an
    // empty text in the message. In both cases *out is left untouched.
    if (i >= pos.size() || !to_double(pos[i].c_str(), out)) {
        usage_error(cmd, "%s wants a number of seconds (got '%s')", what,
                    i < pos.size() ? pos[i].c_str() : "");
        return false;
    }
    return true;
}

// ---- errors ------------------------------------------------------------------

int usage_error(const Command *cmd, const char *fmt, ...) {
    fputs("kinofiles: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    if (cmd) {
        // The synopsis may be empty, and then no blank follows the command name, but it must not
        // be null.
        fprintf(stderr, "usage: kinofiles [global options] %s%s%s\n", cmd->name,
                *cmd->synopsis ? " " : "", cmd->synopsis);
        fprintf(stderr, "Try 'kinofiles %s --help' for more.\n", cmd->name);
    } else {
        fputs("Try 'kinofiles --help' for more.\n", stderr);
    }
    return kExitUsage;
}

// Hands rc back unchanged, so a caller can report a failure and return its result in one
// statement.
int report_failure(int rc) {
    const char *msg = kinofiles_last_error();
    // The message may quote what the back end sent, and is cut at a byte count.
    if (msg && *msg)
        fprintf(stderr, "kinofiles: %s\n", escaped(msg).c_str());
    else
        fprintf(stderr, "kinofiles: failed with result %d\n", rc);
    if (rc == KINOFILES_ERR_NOT_ARMED)
        fputs("kinofiles: writes change data on the back end; pass --arm-writes to allow them\n",
              stderr);
    return rc;
}

// ---- tables ------------------------------------------------------------------

void Table::add(const std::vector<std::string> &row) {
    // Cells are escaped on entry, so print measures the same text it writes: an ESC byte counts as
    // the four columns of "\x1b".
    std::vector<std::string> shown;
    for (const std::string &cell : row)
        shown.push_back(escaped(cell.c_str()));
    rows_.push_back(std::move(shown));
}

void Table::print(FILE *out) const {
    // Widths need a full pass over titles and rows before anything is printed. A row may be
    // shorter than the column list, which leaves blanks, or longer, where the extra cells are
    // ignored.
    std::vector<size_t> width(cols_.size(), 0);
    for (size_t c = 0; c < cols_.size(); c++)
        width[c] = display_width(cols_[c].title);
    for (const auto &row : rows_)
        for (size_t c = 0; c < cols_.size() && c < row.size(); c++)
            if (display_width(row[c]) > width[c]) width[c] = display_width(row[c]);

    auto line = [&](const std::vector<std::string> &cells) {
        std::string s;
        for (size_t c = 0; c < cols_.size(); c++) {
            const std::string cell = c < cells.size() ? cells[c] : std::string();
            // This cannot wrap below zero, because width[c] is the maximum over the very cells
            // that are printed.
            const size_t pad = width[c] - display_width(cell);
            const bool last = c + 1 == cols_.size();
            if (c > 0) s += "  ";
            if (cols_[c].right) s.append(pad, ' ');
            s += cell;
            if (!cols_[c].right && !last) s.append(pad, ' ');
        }
        // Empty cells at the end of a row still bring separators and padding, which are trimmed
        // here.
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        fprintf(out, "%s\n", s.c_str());
    };

    std::vector<std::string> titles;
    for (const auto &col : cols_)
        titles.emplace_back(col.title);
    line(titles);
    for (const auto &row : rows_)
        line(row);
}

// ---- value formats -----------------------------------------------------------

std::string fmt_size(long long bytes) {
    if (bytes < 0) return "-";
    if (bytes >= kGiB) return printf_string("%.2f GB", static_cast<double>(bytes) / kGiB);
    if (bytes >= kMiB) return printf_string("%.1f MB", static_cast<double>(bytes) / kMiB);
    return printf_string("%lld B", bytes);
}

std::string fmt_duration(long long secs) {
    // Zero counts as unknown here, unlike in fmt_size, which prints "0 B". As an example, 3725
    // seconds give "1:02:05".
    if (secs <= 0) return "-";
    return printf_string("%lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
}

std::string fmt_int(long long v) {
    return printf_string("%lld", v);
}

std::string fmt_ep(int v) {
    // Only -1 stands for no value; other negative numbers are printed as they are.
    return v == -1 ? std::string("-") : fmt_int(v);
}

std::string fmt_text(const char *s) {
    return s && *s ? std::string(s) : std::string("-");
}

std::string fmt_percent(double fraction) {
    return printf_string("%.1f%%", fraction * 100.0);
}

std::string title_label(const char *imdb, int season, int episode) {
    std::string s = imdb ? imdb : "";
    // A negative number means that part is absent, while 0 is a real season or episode. Season 2
    // with episode 5 gives " S02E05" after the id.
    if (season >= 0 && episode >= 0) return s + printf_string(" S%02dE%02d", season, episode);
    if (season >= 0) return s + printf_string(" season %d", season);
    if (episode >= 0) return s + printf_string(" episode %d", episode);
    return s;
}

// ---- JSON --------------------------------------------------------------------

Json::Json(const char *command) : doc_(yyjson_mut_doc_new(nullptr)), root_(nullptr) {
    root_ = yyjson_mut_obj(doc_);
    yyjson_mut_doc_set_root(doc_, root_);
    str(root_, "command", command);
}

Json::~Json() {
    // Frees the values made by obj() and arr() as well, so pointers to them must not outlive this
    // object.
    yyjson_mut_doc_free(doc_);
}

yyjson_mut_val *Json::obj() {
    // The new value belongs to the document but shows up in the answer only once it is attached to
    // something reachable from root_.
    return yyjson_mut_obj(doc_);
}

yyjson_mut_val *Json::arr() {
    return yyjson_mut_arr(doc_);
}

namespace {

yyjson_mut_val *json_text(yyjson_mut_doc *doc, const char *v) {
    // A null text becomes JSON null, which keeps it distinct from an empty string.
    if (!v) return yyjson_mut_null(doc);
    const std::string valid = utf8_repaired(v, strlen(v));
    // The copying variant is needed because valid is destroyed on return.
    return yyjson_mut_strncpy(doc, valid.data(), valid.size());
}

}  // namespace

void Json::str(yyjson_mut_val *o, const char *k, const char *v) {
    put(o, k, json_text(doc_, v));
}

void Json::add_str(yyjson_mut_val *a, const char *v) {
    yyjson_mut_arr_append(a, json_text(doc_, v));
}

void Json::num(yyjson_mut_val *o, const char *k, long long v) {
    put(o, k, yyjson_mut_sint(doc_, v));
}

void Json::real(yyjson_mut_val *o, const char *k, double v) {
    put(o, k, yyjson_mut_real(doc_, v));
}

void Json::flag(yyjson_mut_val *o, const char *k, bool v) {
    put(o, k, yyjson_mut_bool(doc_, v));
}

void Json::tri(yyjson_mut_val *o, const char *k, int v) {
    // 0 gives false, 1 gives true, and any other number gives null.
    put(o, k, v == 0 || v == 1 ? yyjson_mut_bool(doc_, v == 1) : yyjson_mut_null(doc_));
}

// Adding does not look for an existing key, so putting the same key twice writes it twice.
void Json::put(yyjson_mut_val *o, const char *k, yyjson_mut_val *v) {
    // The key is one of the program's own literals, so it is not copied.
    yyjson_mut_obj_add(o, yyjson_mut_str(doc_, k), v);
}

int Json::print() const {
    // Every text went in as valid UTF-8, so the writer has nothing to refuse but
    // a want of memory.
    const yyjson_write_flag flags = YYJSON_WRITE_PRETTY_TWO_SPACES | YYJSON_WRITE_PRETTY;
    size_t len = 0;
    char *text = yyjson_mut_write(doc_, flags, &len);
    if (!text) {
        fputs("kinofiles: out of memory writing the JSON answer\n", stderr);
        return KINOFILES_ERR_OOM;
    }
    const std::string shown = json_for_terminal(text, len);
    // The document uses the default allocator, so the written text comes from malloc and is
    // released with free.
    free(text);
    fwrite(shown.data(), 1, shown.size(), stdout);
    fputc('\n', stdout);
    return KINOFILES_OK;
}

}  // namespace kfcli

// cli.h: the pieces of the kinofiles command-line host that its sources share:
// the command table, parsed arguments, aligned tables, value formatting and the
// JSON answer.
#ifndef KINOFILES_CLI_H
#define KINOFILES_CLI_H

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "yyjson.h"

namespace kfcli {

// Exit status of a command line the program cannot run (BSD's EX_USAGE).
constexpr int kExitUsage = 64;
// Exit status when the answer cannot be written out (BSD's EX_IOERR).
constexpr int kExitIoError = 74;

// Every exit status the program has, in the order its help lists them.
struct ExitStatus {
    int code;
    const char *meaning;
};
const std::vector<ExitStatus> &exit_statuses();

// Settings taken from the global options.
struct Globals {
    std::string corpus;  // empty: the bundled corpus
    std::string host;    // empty: the library's built-in base URL
    int mode = 0;
    bool json = false;
    bool arm_writes = false;
    bool network = false;
    int retries = 0;  // further attempts of a read over --network
};

struct Command;

// What an option takes: nothing, a text, a directory (not empty), a whole
// number from 0 (an int; for kBytes a long long; for kRetries at most the
// network transport's 10 retries), or a failure mode of the corpus backend.
enum class Kind { kFlag, kText, kDir, kCount, kBytes, kRetries, kMode };

// The most retries the network transport makes.
constexpr int kRetriesMax = 10;

// One option of a subcommand. `value` names its argument (NULL for a flag);
// `needs` names an option that must be given with it.
struct Opt {
    const char *name;
    char short_name;
    const char *value;
    const char *help;
    Kind kind;
    const char *needs;
};

// The arguments of one subcommand after parsing: positionals in order, options
// by their long name (a flag maps to ""). Option values have been checked
// against their kind by the parser.
struct Args {
    const Command *cmd = nullptr;
    const Globals *g = nullptr;
    std::vector<std::string> pos;
    std::map<std::string, std::string> opts;

    bool has(const char *name) const { return opts.count(name) != 0; }
    // The option's text, or `def` when it was not given.
    const char *text(const char *name, const char *def) const;
    // The value of a kCount or kBytes option, or `def` when it was not given.
    int count(const char *name, int def) const;
    long long bytes(const char *name, long long def) const;
    // A positional number of seconds: false, after the message and the usage
    // went to standard error, when the text is not one.
    bool pos_double(size_t i, const char *what, double *out) const;
};

// Reads a whole number from 0 to max, the whole text and nothing else.
bool parse_whole(const std::string &text, long long max, long long *out);

struct Command {
    const char *name;
    const char *synopsis;  // what follows the name in the usage line
    const char *summary;   // one line for the program's help
    const char *detail;    // the subcommand's help text, after the usage line
    std::vector<Opt> opts;
    size_t min_pos;
    size_t max_pos;
    bool needs_backend;
    int (*run)(const Args &);
};

// The subcommands, in the order the help lists them.
const std::vector<Command> &commands();

// Usage of the program and of one subcommand.
void print_program_help(FILE *out);
void print_command_help(const Command &cmd, FILE *out);

// "kinofiles: <message>" on standard error, then the subcommand's usage (when
// cmd is not NULL); returns kExitUsage.
int usage_error(const Command *cmd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Reports a failed library call, "kinofiles: <last error>", and returns rc.
int report_failure(int rc);

// ---- text the program did not write itself (cli_text.cpp) -------------------

// The text as a table or a message shows it: valid UTF-8 in which C0 and C1
// control characters, DEL and other characters that cannot be printed are
// written as \xHH or \uHHHH escapes, and each byte that is not UTF-8 as \xHH.
std::string escaped(const char *s);
// Columns that an escaped() text takes on a terminal: 2 for a wide (CJK)
// character, 0 for a combining mark.
size_t display_width(const std::string &text);
// The text as valid UTF-8: each ill-formed sequence becomes U+FFFD.
std::string utf8_repaired(const char *s, size_t len);
// A JSON text made safe for a terminal: repaired as above, and DEL and the C1
// control characters (which JSON may carry raw inside strings) written as
// \u00HH escapes. It stays the same JSON value.
std::string json_for_terminal(const char *s, size_t len);

// ---- output ----------------------------------------------------------------

// An aligned text table: every cell is shown escaped(), the columns are as wide
// as their widest cell in terminal columns, separated by two spaces; the last
// one is not padded.
class Table {
  public:
    struct Col {
        const char *title;
        bool right;  // numbers are right-aligned
    };
    explicit Table(std::vector<Col> cols) : cols_(std::move(cols)) {}
    void add(const std::vector<std::string> &row);
    size_t size() const { return rows_.size(); }
    void print(FILE *out) const;

  private:
    std::vector<Col> cols_;
    std::vector<std::vector<std::string>> rows_;
};

// Text forms of the library's values.
std::string fmt_size(long long bytes);     // "13.20 GB", "512.0 MB", "777 B"; "-" below 0
std::string fmt_duration(long long secs);  // "2:22:00"; "-" for 0 or less
std::string fmt_int(long long v);          // decimal
std::string fmt_ep(int v);                 // season or episode: "-" for -1
std::string fmt_text(const char *s);       // "-" for NULL or ""
std::string fmt_percent(double fraction);  // 0.25 -> "25.0%"
std::string title_label(const char *imdb, int season, int episode);  // "tt0944947 S01E01"

// The JSON answer of a subcommand: an object whose first member is "command".
class Json {
  public:
    explicit Json(const char *command);
    ~Json();
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;

    yyjson_mut_doc *doc() const { return doc_; }
    yyjson_mut_val *root() const { return root_; }

    yyjson_mut_val *obj();
    yyjson_mut_val *arr();
    // Members of an object; texts are copied (as valid UTF-8: what is not UTF-8
    // becomes U+FFFD), NULL texts become null.
    void str(yyjson_mut_val *o, const char *k, const char *v);
    void num(yyjson_mut_val *o, const char *k, long long v);
    void real(yyjson_mut_val *o, const char *k, double v);
    void flag(yyjson_mut_val *o, const char *k, bool v);
    // A library flag: 1 is true, 0 false, anything else (-1: not reported) null.
    void tri(yyjson_mut_val *o, const char *k, int v);
    void put(yyjson_mut_val *o, const char *k, yyjson_mut_val *v);
    // A text of the array `a`, copied as str() copies it.
    void add_str(yyjson_mut_val *a, const char *v);
    // Writes the document to standard output; 0, or 8 when it cannot be written.
    int print() const;

  private:
    yyjson_mut_doc *doc_;
    yyjson_mut_val *root_;
};

}  // namespace kfcli

#endif  // KINOFILES_CLI_H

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

// Settings taken from the global options.
struct Globals {
    std::string corpus;  // empty: the bundled corpus
    std::string host;    // empty: the library's built-in base URL
    int mode = 0;
    bool json = false;
    bool arm_writes = false;
    bool network = false;
};

struct Command;

// One option of a subcommand. `value` names its argument; NULL for a flag.
struct Opt {
    const char *name;
    char short_name;
    const char *value;
    const char *help;
};

// The arguments of one subcommand after parsing: positionals in order, options
// by their long name (a flag maps to "").
struct Args {
    const Command *cmd = nullptr;
    const Globals *g = nullptr;
    std::vector<std::string> pos;
    std::map<std::string, std::string> opts;

    bool has(const char *name) const { return opts.count(name) != 0; }
    // The option's text, or `def` when it was not given.
    const char *text(const char *name, const char *def) const;
    // Integer and real values of options and positionals: false, after the
    // message and the usage went to standard error, when the text is not one.
    bool opt_int(const char *name, int def, int *out) const;
    bool opt_ll(const char *name, long long def, long long *out) const;
    bool pos_double(size_t i, const char *what, double *out) const;
};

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

// ---- output ----------------------------------------------------------------

// An aligned text table: the columns are as wide as their widest cell (in
// characters, not bytes), separated by two spaces; the last one is not padded.
class Table {
  public:
    struct Col {
        const char *title;
        bool right;  // numbers are right-aligned
    };
    explicit Table(std::vector<Col> cols) : cols_(std::move(cols)) {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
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
    // Members of an object; texts are copied, NULL texts become null.
    void str(yyjson_mut_val *o, const char *k, const char *v);
    void num(yyjson_mut_val *o, const char *k, long long v);
    void real(yyjson_mut_val *o, const char *k, double v);
    void flag(yyjson_mut_val *o, const char *k, bool v);
    // A library flag: 1 is true, 0 false, anything else (-1: not reported) null.
    void tri(yyjson_mut_val *o, const char *k, int v);
    void put(yyjson_mut_val *o, const char *k, yyjson_mut_val *v);
    // Writes the document to standard output; 0, or 8 when it cannot be written.
    int print() const;

  private:
    yyjson_mut_doc *doc_;
    yyjson_mut_val *root_;
};

}  // namespace kfcli

#endif  // KINOFILES_CLI_H

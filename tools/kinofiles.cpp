// kinofiles: the command-line host of the kinofiles library. It installs the
// offline corpus backend (or the built-in network transport), runs one getter
// or write, and prints the answer as aligned tables or as JSON. The exit status
// is the library's result code.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "cli.h"
#include "kinofiles.h"
#include "quorvel-http-exports.h"

namespace {

using kfcli::Args;
using kfcli::Command;
using kfcli::Globals;
using kfcli::kExitUsage;
using kfcli::Kind;
using kfcli::Opt;
using kfcli::usage_error;

// Longest corpus directory the backend keeps whole.
constexpr size_t kCorpusMax = 511;

// What the corpus backend does in each failure mode (mode 0 answers from the
// corpus).
const char *const kModes[] = {
    nullptr,
    "fails every request",
    "answers HTTP 500",
    "answers HTTP 404",
    "answers a body that is not JSON",
    "answers no body",
    "answers the body \"null\"",
};

const std::vector<Opt> kGlobals = {
    {"corpus", 0, "DIR", "answer from the fixture corpus in DIR (default: the bundled corpus)",
     Kind::kDir, nullptr},
    {"mode", 0, "N",
     "failure mode of the corpus backend: 0 answers from the corpus\n"
     "(default), 1 fails every request, 2 answers HTTP 500, 3 HTTP 404,\n"
     "4 a body that is not JSON, 5 no body, 6 the body \"null\"",
     Kind::kMode, nullptr},
    {"json", 0, nullptr, "print the answer as JSON", Kind::kFlag, nullptr},
    {"arm-writes", 0, nullptr, "allow the writes (save-progress, update-session, magnet)",
     Kind::kFlag, nullptr},
    {"host", 0, "URL",
     "base URL of the back end for --network, http://... or https://...\n"
     "(default: the built-in one)",
     Kind::kText, nullptr},
    {"network", 0, nullptr, "use the built-in network transport instead of the corpus", Kind::kFlag,
     nullptr},
    {"retries", 0, "N",
     "with --network, try a read (never a write) up to N more times (0-10)\n"
     "after a failure before its answer or HTTP 502, 503, 504 or 429",
     Kind::kRetries, nullptr},
    {"help", 'h', nullptr, "show this help; with a command, the command's help", Kind::kFlag,
     nullptr},
    {"version", 0, nullptr, "print the library's version", Kind::kFlag, nullptr},
};

// stat follows symbolic links, so a link to a directory counts as one. An empty path or a failed
// stat gives false.
bool is_dir(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// realpath resolves only paths that exist, so the empty string stands for any failure and callers
// have to test for it before they compare results.
std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The program file that runs: /proc/self/exe, else argv[0] (looked up along PATH
// when it names no directory); empty when neither tells.
std::string program_file(const char *argv0) {
    char exe[PATH_MAX];
    // readlink writes no terminating NUL, so one byte of the buffer is held back for the one added
    // below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        return exe;
    }
    if (!argv0 || !*argv0) return std::string();
    if (strchr(argv0, '/')) return real_path(argv0);
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "";
    // The bound is <= so that an empty last entry is still visited. With "/bin:" (size 5) the
    // first pass takes "/bin" and sets at to 5, the second finds an empty entry and tries ".", and
    // at = 6 ends the loop. An unset or empty PATH likewise gives one pass over ".".
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string dir = colon > at ? dirs.substr(at, colon - at) : ".";
        const std::string candidate = dir + "/" + argv0;
        if (access(candidate.c_str(), X_OK) == 0) return real_path(candidate);
        at = colon + 1;
    }
    return std::string();
}

// The bundled corpus. The program of the build tree answers from the source
// tree's corpus; any other copy of it, installed or not, from the corpus
// installed beside it (share/kinofiles/corpus under the prefix it runs from).
std::string default_corpus(const char *argv0) {
    const std::string exe = program_file(argv0);
    const size_t slash = exe.rfind('/');
    // An empty program path has no slash either, so both cases end in an empty result, which
    // setup_backend reports as a missing bundled corpus.
    if (slash == std::string::npos) return std::string();
    const std::string dir = exe.substr(0, slash);
    const std::string build_dir = real_path(KINOFILES_CLI_BUILD_DIR);
    // Both sides are resolved, so symbolic links don't hide a match. The emptiness test matters
    // once the build directory is gone: two failed lookups would both be empty and compare equal.
    if (!build_dir.empty() && real_path(dir) == build_dir) return KINOFILES_CLI_SOURCE_CORPUS;
    return dir + "/" + KINOFILES_CLI_INSTALLED_CORPUS;
}

// Matches the whole name exactly and gives null when no command has it. The pointer refers into
// the command table, so it is good only as long as that table lives.
const Command *find_command(const std::string &name) {
    for (const Command &c : kfcli::commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Checks an option's value against its kind: the parser's message, or "" when
// it is fine.
std::string check_value(const Opt &o, const std::string &v) {
    long long n = 0;
    if (o.kind == Kind::kCount && !kfcli::parse_whole(v, INT_MAX, &n))
        return "must be a whole number from 0 to " + std::to_string(INT_MAX) + " (got '" + v + "')";
    if (o.kind == Kind::kRetries && !kfcli::parse_whole(v, kfcli::kRetriesMax, &n))
        return "must be a whole number from 0 to " + std::to_string(kfcli::kRetriesMax) +
               " (got '" + v + "')";
    if (o.kind == Kind::kBytes && !kfcli::parse_whole(v, LLONG_MAX, &n))
        return "must be a whole number from 0 to " + std::to_string(LLONG_MAX) + " (got '" + v +
               "')";
    // The backend itself says which modes it has.
    if (o.kind == Kind::kMode &&
        (!kfcli::parse_whole(v, INT_MAX, &n) || kinofiles_fake_mode(static_cast<int>(n)) != 0))
        return "must be a number from 0 to 6 (got '" + v + "')";
    if (o.kind == Kind::kDir && v.empty()) return "needs a directory";
    return std::string();
}

// Declares the options of a table to the parser; the values given land in `into`.
void declare(CLI::App *app, const std::vector<Opt> &opts,
             std::map<std::string, std::string> *into) {
    // Collects the options by name so that the second loop can link them once all exist; an option
    // may therefore need one that stands later in the table.
    std::map<std::string, CLI::Option *> made;
    for (const Opt &o : opts) {
        std::string names = std::string("--") + o.name;
        if (o.short_name) names = std::string("-") + o.short_name + "," + names;
        const std::string name = o.name;
        if (o.kind == Kind::kFlag) {
            // A flag stores an empty value, so readers must test whether the key is present, not
            // what it holds. The callbacks run during the parse, after this function has returned,
            // hence the captured copies of the name and the pointer; the map behind `into` has to
            // outlive the parse.
            made[name] = app->add_flag_callback(names, [into, name] { (*into)[name] = ""; });
            continue;
        }
        CLI::Option *opt = app->add_option_function<std::string>(
            names, [into, name](const std::string &v) { (*into)[name] = v; });
        opt->type_name(o.value);
        // For CLI11 a non-empty string from a validator is an error, which parse then catches as a
        // ParseError. The lambda keeps its own copy of the option row.
        opt->check(CLI::Validator([o](std::string &v) { return check_value(o, v); }, ""));
        made[name] = opt;
    }
    // The needed name must belong to the same table, because `made` knows no other options.
    for (const Opt &o : opts)
        if (o.needs) made[o.name]->needs(made[o.needs]);
}

// The option of `cmd` (or the global one) that a parser message names, from
// the start of `text` up to the first of `ends`; NULL when none is.
const Opt *named_opt(const Command *cmd, const std::string &text, const char *ends) {
    const std::string name = text.substr(0, text.find_first_of(ends));
    if (name.compare(0, 2, "--") != 0) return nullptr;
    if (cmd)
        for (const Opt &o : cmd->opts)
            if (name.compare(2, std::string::npos, o.name) == 0) return &o;
    for (const Opt &o : kGlobals)
        if (name.compare(2, std::string::npos, o.name) == 0) return &o;
    return nullptr;
}

// The parser's complaint about the number of values of an option, in the
// program's own words.
int count_error(const Command *cmd, const std::string &what) {
    const Opt *o = named_opt(cmd, what, ": ");
    if (!o) return usage_error(cmd, "%s", what.c_str());
    if (o->kind == Kind::kFlag) return usage_error(cmd, "--%s takes no value", o->name);
    if (what.find("At Most") != std::string::npos)
        return usage_error(cmd, "--%s given more than once", o->name);
    return usage_error(cmd, "--%s needs a value (%s)", o->name, o->value);
}

// A value the parser could not take: for a flag, any value at all.
int conversion_error(const Command *cmd, const std::string &what) {
    const std::string lead = "Could not convert: ";
    if (what.compare(0, lead.size(), lead) != 0) return count_error(cmd, what);
    const std::string rest = what.substr(lead.size());
    const Opt *o = named_opt(cmd, rest, " ");
    const size_t eq = rest.find(" = ");
    if (!o || eq == std::string::npos) return usage_error(cmd, "%s", what.c_str());
    const std::string value = rest.substr(eq + 3);
    if (o->kind == Kind::kFlag)
        return usage_error(cmd, "--%s takes no value (got '%s')", o->name, value.c_str());
    return usage_error(cmd, "--%s: cannot take '%s'", o->name, value.c_str());
}

// What the parser found on the command line.
struct CommandLine {
    // Keyed by option name without dashes; a missing key means the option was not given.
    std::map<std::string, std::string> globals;
    Args args;
    // Stays null when no command was named.
    const Command *cmd = nullptr;
    bool help = false;  // --help was given
};

// Parses argv into *line; -1 when the program goes on, otherwise the exit status
// (0 after the help or the version, kExitUsage after a bad command line).
int parse(int argc, char **argv, CommandLine *line) {
    CLI::App app("", "kinofiles");
    // The help comes from the command table, the version from the library.
    app.set_help_flag("-h,--help");
    app.fallthrough();
    app.require_subcommand(0, 1);
    std::vector<Opt> globals;
    for (const Opt &o : kGlobals)
        if (strcmp(o.name, "help") != 0 && strcmp(o.name, "version") != 0) globals.push_back(o);
    declare(&app, globals, &line->globals);
    app.add_flag_callback("--version", [] { throw CLI::CallForVersion(); });
    std::map<const CLI::App *, const Command *> of;
    for (const Command &c : kfcli::commands()) {
        CLI::App *sub = app.add_subcommand(c.name);
        declare(sub, c.opts, &line->args.opts);
        sub->add_option("args", line->args.pos);
        of[sub] = &c;
    }
    const auto parsed = [&]() -> const Command * {
        const auto subs = app.get_subcommands();
        return subs.empty() ? nullptr : of[subs[0]];
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        line->cmd = parsed();
        line->help = true;
        return -1;
    } catch (const CLI::CallForVersion &) {
        line->cmd = find_command("version");
        return -1;
    } catch (const CLI::ExtrasError &) {
        const std::vector<std::string> left = app.remaining(true);
        const std::string word = left.empty() ? std::string() : left[0];
        const Command *cmd = parsed();
        if (!word.empty() && word[0] == '-')
            return cmd ? usage_error(cmd, "unknown option '%s' for %s", word.c_str(), cmd->name)
                       : usage_error(nullptr, "unknown option '%s'", word.c_str());
        return usage_error(nullptr, "unknown command '%s'", word.c_str());
    } catch (const CLI::ArgumentMismatch &e) {
        return count_error(parsed(), e.what());
    } catch (const CLI::ConversionError &e) {
        return conversion_error(parsed(), e.what());
    } catch (const CLI::ParseError &e) {
        return usage_error(parsed(), "%s", e.what());
    }
    line->cmd = parsed();
    return -1;
}

// The transport settings that contradict each other.
int check_transport(const Globals &g, const std::map<std::string, std::string> &given) {
    if (g.network) {
        // The library would take a host without scheme for an https one.
        const std::string &host = g.host;
        if (given.count("host") && host.compare(0, 7, "http://") != 0 &&
            host.compare(0, 8, "https://") != 0)
            return usage_error(nullptr,
                               "--host wants a URL that starts with http:// or https:// (got '%s')",
                               host.c_str());
        if (given.count("corpus"))
            return usage_error(nullptr,
                               "--corpus is a setting of the corpus backend, not of --network");
        if (given.count("mode"))
            return usage_error(nullptr,
                               "--mode is a setting of the corpus backend, not of --network");
    } else if (given.count("host")) {
        return usage_error(
            nullptr, "--host applies to --network only: the offline corpus backend is in use");
    } else if (given.count("retries")) {
        return usage_error(
            nullptr, "--retries applies to --network only: the offline corpus backend is in use");
    }
    return 0;
}

// The network transport with retries, built by setup_backend and released once the
// library is shut down.
const quorvel_http *g_retrying;

// Installs the network transport: the built-in one, or one with retries built from the
// transport library's options and installed through its io adapter.
int use_network(const Globals &g) {
    if (g.retries == 0) return kinofiles_use_curl();
    quorvel_curl_options o{};
    o.struct_size = sizeof o;
    o.max_retries = static_cast<unsigned>(g.retries);
    g_retrying = quorvel_http_curl_build(&o, nullptr);
    if (!g_retrying) return KINOFILES_ERR_TRANSPORT;
    return kinofiles_set_io(quorvel_io_over_http(g_retrying, nullptr));
}

// Installs the transport the global options ask for and applies the settings.
int setup_backend(const Globals &g, const char *argv0) {
    if (g.network) {
        if (!g.host.empty()) kinofiles_set_host(g.host.c_str());
        const int rc = use_network(g);
        if (rc != KINOFILES_OK) {
            fprintf(stderr,
                    "kinofiles: this build has no network transport; configure it with "
                    "-DKINOFILES_WITH_CURL=ON (libcurl4-openssl-dev) to build one\n");
            return rc;
        }
    } else {
        const std::string corpus = g.corpus.empty() ? default_corpus(argv0) : g.corpus;
        if (corpus.empty())
            return usage_error(nullptr, "no bundled corpus found: pass --corpus DIR");
        if (!is_dir(corpus))
            return usage_error(nullptr, "corpus directory not found: %s", corpus.c_str());
        if (corpus.size() > kCorpusMax)
            return usage_error(nullptr, "corpus path longer than %zu characters", kCorpusMax);
        kinofiles_fake_corpus(corpus.c_str());
        kinofiles_fake_mode(g.mode);
        const int rc = kinofiles_use_fake();
        if (rc != KINOFILES_OK) return kfcli::report_failure(rc);
    }
    return 0;
}

// After a failed command under the corpus backend, a line that says what the
// backend did: the failure mode chosen, or what it never answers.
void explain_corpus_failure(const Command &cmd, const Globals &g, int rc) {
    // Only the failures of an answer: not an argument the library refused.
    if (rc < KINOFILES_ERR_TRANSPORT || rc > KINOFILES_ERR_NOT_FOUND) return;
    if (g.mode > 0 && g.mode < static_cast<int>(sizeof kModes / sizeof kModes[0])) {
        fprintf(stderr, "kinofiles: (--mode %d: the corpus backend %s on purpose)\n", g.mode,
                kModes[g.mode]);
        return;
    }
    if (rc == KINOFILES_ERR_HTTP && kinofiles_last_http_code() == 405 &&
        strcmp(cmd.name, "keys") == 0)
        fputs(
            "kinofiles: (the corpus backend refuses this POST with 405, as the deployed back "
            "end's GET-only server does; --network reaches a back end that takes it)\n",
            stderr);
    const bool write = strcmp(cmd.name, "save-progress") == 0 ||
                       strcmp(cmd.name, "update-session") == 0 || strcmp(cmd.name, "magnet") == 0;
    if (rc == KINOFILES_ERR_TRANSPORT && write)
        fputs("kinofiles: (the corpus backend has no write routes: writes need --network)\n",
              stderr);
}

void print_opt(const Opt &o, int width, FILE *out) {
    // Options without a short name get four spaces in place of "-h, ", so the long names line up.
    std::string left = o.short_name ? std::string("-") + o.short_name + ", " : "    ";
    left += std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
    // Help texts of several lines continue under the first.
    std::string help = o.help;
    // The 3 counts the two leading spaces and the one after the column in the format below. With a
    // width of 18, help text starts after 21 characters, and so do its continuation lines.
    const std::string indent = "\n" + std::string(static_cast<size_t>(width) + 3, ' ');
    // The search resumes at p + 1 because the replacement itself begins with a newline; starting
    // at p would find it again forever.
    for (size_t p = help.find('\n'); p != std::string::npos; p = help.find('\n', p + 1))
        help.replace(p, 1, indent);
    fprintf(out, "  %-*s %s\n", width, left.c_str(), help.c_str());
}

}  // namespace

namespace kfcli {

// Feeds the exit status section of the help, in this order. A new result code needs a row here to
// show up there.
const std::vector<ExitStatus> &exit_statuses() {
    static const std::vector<ExitStatus> table = {
        {KINOFILES_OK, "success"},
        {KINOFILES_ERR_TRANSPORT, "the transport failed (or this build has no network transport)"},
        {KINOFILES_ERR_HTTP, "the back end answered an unexpected HTTP status"},
        {KINOFILES_ERR_PARSE, "the answer could not be read"},
        {KINOFILES_ERR_EMPTY, "the answer was empty"},
        {KINOFILES_ERR_NOT_FOUND, "not found"},
        {KINOFILES_ERR_INVALID_ARG, "the library refused an argument"},
        {KINOFILES_ERR_NO_IO, "no transport installed"},
        {KINOFILES_ERR_OOM, "out of memory"},
        {KINOFILES_ERR_NOT_ARMED, "a write without --arm-writes"},
        {kExitUsage, "a command line that cannot run"},
        {kExitIoError, "the answer could not be written to standard output"},
    };
    return table;
}

void print_program_help(FILE *out) {
    fputs(
        "usage: kinofiles [global options] COMMAND [ARGS]\n"
        "\n"
        "Asks the kinofiles media back end through the kinofiles library and prints what\n"
        "it answers. Without --network the answers come from the offline corpus backend\n"
        "and its fixture files.\n"
        "\n"
        "Commands:\n",
        out);
    for (const Command &c : commands())
        fprintf(out, "  %-15s %s\n", c.name, c.summary);
    fputs("\nGlobal options (before or after the command):\n", out);
    for (const Opt &o : kGlobals)
        print_opt(o, 18, out);
    fputs("\nExit status (the library's result code, its message on standard error):\n", out);
    for (const ExitStatus &e : exit_statuses())
        fprintf(out, "  %-3d %s\n", e.code, e.meaning);
    fputs("\nRun 'kinofiles COMMAND --help' for the arguments of a command.\n", out);
}

// The synopsis may be empty, which drops the space before it, but not null, because its first
// character is read.
void print_command_help(const Command &cmd, FILE *out) {
    fprintf(out, "usage: kinofiles [global options] %s%s%s\n\n%s\n", cmd.name,
            *cmd.synopsis ? " " : "", cmd.synopsis, cmd.detail);
    if (!cmd.opts.empty()) {
        fputs("\nOptions:\n", out);
        for (const Opt &o : cmd.opts)
            print_opt(o, 22, out);
    }
    fputs("\nGlobal options and exit status: see 'kinofiles --help'.\n", out);
}

}  // namespace kfcli

int main(int argc, char **argv) {
    CommandLine line;
    const int done = parse(argc, argv, &line);
    if (done >= 0) return done;

    Globals g;
    const auto &given = line.globals;
    g.corpus = given.count("corpus") ? given.at("corpus") : "";
    g.host = given.count("host") ? given.at("host") : "";
    g.mode = given.count("mode") ? atoi(given.at("mode").c_str()) : 0;
    g.json = given.count("json") != 0;
    g.arm_writes = given.count("arm-writes") != 0;
    g.network = given.count("network") != 0;
    g.retries = given.count("retries") ? atoi(given.at("retries").c_str()) : 0;

    const Command *cmd = line.cmd;
    if (line.help) {
        if (cmd)
            kfcli::print_command_help(*cmd, stdout);
        else
            kfcli::print_program_help(stdout);
        return 0;
    }
    if (!cmd) {
        // After "--" every word is an argument, a command name too.
        for (int i = 1; i < argc; i++)
            if (strcmp(argv[i], "--") == 0)
                return usage_error(nullptr,
                                   "no command before '--': every word after it is an argument "
                                   "(kinofiles files -- tt0944947)");
        kfcli::print_program_help(stderr);
        return kExitUsage;
    }
    int rc = check_transport(g, given);
    if (rc) return rc;

    Args &args = line.args;
    args.cmd = cmd;
    args.g = &g;
    if (strcmp(cmd->name, "version") == 0) args.pos.clear();  // --version after other words
    if (args.pos.size() < cmd->min_pos) return usage_error(cmd, "%s: missing argument", cmd->name);
    if (args.pos.size() > cmd->max_pos)
        return usage_error(cmd, "%s: too many arguments", cmd->name);

    if (cmd->needs_backend) rc = setup_backend(g, argv[0]);
    if (rc == 0) {
        rc = cmd->run(args);
        if (rc != 0 && rc != kExitUsage && cmd->needs_backend && !g.network)
            explain_corpus_failure(*cmd, g, rc);
    }
    kinofiles_shutdown();
    quorvel_http_curl_free(g_retrying);
    if (fflush(stdout) != 0 && rc == 0) {
        fprintf(stderr, "kinofiles: cannot write the answer: %s\n", strerror(errno));
        rc = kfcli::kExitIoError;
    }
    return rc;
}

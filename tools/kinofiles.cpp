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

#include "cli.h"
#include "kinofiles.h"

namespace {

using kfcli::Args;
using kfcli::Command;
using kfcli::Globals;
using kfcli::kExitUsage;
using kfcli::usage_error;

// Exit status when the answer cannot be written out (BSD's EX_IOERR).
constexpr int kExitIoError = 74;

// Longest corpus directory the backend keeps whole.
constexpr size_t kCorpusMax = 511;

struct GlobalOpt {
    const char *name;
    const char *value;
    const char *help;
};

const GlobalOpt kGlobals[] = {
    {"corpus", "DIR", "answer from the fixture corpus in DIR (default: the bundled corpus)"},
    {"mode", "N",
     "failure mode of the corpus backend: 0 answers from the corpus\n"
     "(default), 1 fails every request, 2 answers HTTP 500, 3 HTTP 404,\n"
     "4 a body that is not JSON, 5 no body, 6 the body \"null\""},
    {"json", nullptr, "print the answer as JSON"},
    {"arm-writes", nullptr, "allow the writes (save-progress, update-session, magnet)"},
    {"host", "URL", "base URL of the back end (default: the built-in one)"},
    {"network", nullptr, "use the built-in network transport instead of the corpus"},
    {"help", nullptr, "show this help; after a command, the command's help"},
    {"version", nullptr, "print the library's version"},
};

bool is_dir(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The bundled corpus: installed beside the program, else the source tree's.
std::string default_corpus() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        char *slash = strrchr(exe, '/');
        if (slash) {
            *slash = '\0';
            const std::string installed = std::string(exe) + "/" + KINOFILES_CLI_INSTALLED_CORPUS;
            if (is_dir(installed)) return installed;
        }
    }
#ifdef KINOFILES_CLI_SOURCE_CORPUS
    if (is_dir(KINOFILES_CLI_SOURCE_CORPUS)) return KINOFILES_CLI_SOURCE_CORPUS;
#endif
    return std::string();
}

const Command *find_command(const std::string &name) {
    for (const Command &c : kfcli::commands())
        if (name == c.name) return &c;
    return nullptr;
}

// One word of the command line; `literal` once "--" has ended the options.
struct Word {
    std::string text;
    bool literal;
};

bool looks_like_option(const Word &w) {
    if (w.literal || w.text.size() < 2 || w.text[0] != '-') return false;
    // A negative number is a value, not an option.
    return !(w.text[1] >= '0' && w.text[1] <= '9');
}

// Splits "--name=value" into its parts.
void split_long(const std::string &word, std::string *name, std::string *value, bool *has_value) {
    const size_t eq = word.find('=');
    *has_value = eq != std::string::npos;
    *name = word.substr(2, *has_value ? eq - 2 : std::string::npos);
    *value = *has_value ? word.substr(eq + 1) : std::string();
}

// Parses the words after the subcommand against its options.
int parse_command_args(const Command &cmd, const std::vector<Word> &words, Args *out) {
    for (size_t i = 0; i < words.size(); i++) {
        const Word &w = words[i];
        if (!looks_like_option(w)) {
            out->pos.push_back(w.text);
            continue;
        }
        const kfcli::Opt *opt = nullptr;
        std::string name, value;
        bool has_value = false;
        if (w.text[1] == '-') {
            split_long(w.text, &name, &value, &has_value);
            for (const kfcli::Opt &o : cmd.opts)
                if (name == o.name) opt = &o;
        } else if (w.text.size() == 2) {
            for (const kfcli::Opt &o : cmd.opts)
                if (o.short_name && o.short_name == w.text[1]) opt = &o;
            if (opt) name = opt->name;
        }
        if (!opt) return usage_error(&cmd, "unknown option '%s' for %s", w.text.c_str(), cmd.name);
        if (!opt->value) {
            if (has_value) return usage_error(&cmd, "--%s takes no value", opt->name);
            out->opts[opt->name] = "";
            continue;
        }
        if (!has_value) {
            if (i + 1 >= words.size())
                return usage_error(&cmd, "--%s needs a value (%s)", opt->name, opt->value);
            value = words[++i].text;
        }
        out->opts[opt->name] = value;
    }
    if (out->pos.size() < cmd.min_pos) return usage_error(&cmd, "%s: missing argument", cmd.name);
    if (out->pos.size() > cmd.max_pos) return usage_error(&cmd, "%s: too many arguments", cmd.name);
    return 0;
}

// Installs the transport the global options ask for and applies the settings.
int setup_backend(const Globals &g) {
    if (!g.host.empty()) kinofiles_set_host(g.host.c_str());
    if (g.network) {
        const int rc = kinofiles_use_curl();
        if (rc != KINOFILES_OK) return kfcli::report_failure(rc);
    } else {
        const std::string corpus = g.corpus.empty() ? default_corpus() : g.corpus;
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
    if (g.arm_writes) {
        kinofiles_arm_writes(1);
        fprintf(stderr, "kinofiles: %s\n", kinofiles_last_error());
    }
    return 0;
}

// Reads a global option at words[*i]; 1 when it was one, 0 when not, or
// kExitUsage after reporting a bad one.
int take_global(const std::vector<Word> &words, size_t *i, Globals *g, bool *help, bool *version) {
    const Word &w = words[*i];
    if (w.literal) return 0;
    if (w.text == "-h") {
        *help = true;
        return 1;
    }
    if (w.text.size() < 3 || w.text.compare(0, 2, "--") != 0) return 0;
    std::string name, value;
    bool has_value = false;
    split_long(w.text, &name, &value, &has_value);
    const GlobalOpt *opt = nullptr;
    for (const GlobalOpt &o : kGlobals)
        if (name == o.name) opt = &o;
    if (!opt) return 0;
    if (!opt->value && has_value) return usage_error(nullptr, "--%s takes no value", opt->name);
    if (opt->value && !has_value) {
        if (*i + 1 >= words.size())
            return usage_error(nullptr, "--%s needs a value (%s)", opt->name, opt->value);
        value = words[++*i].text;
    }
    if (name == "corpus") {
        g->corpus = value;
        if (value.empty()) return usage_error(nullptr, "--corpus needs a directory");
    } else if (name == "mode") {
        char *end = nullptr;
        errno = 0;
        const long m = strtol(value.c_str(), &end, 10);
        // The backend itself says which modes it has.
        if (value.empty() || *end != '\0' || errno != 0 || m < INT_MIN || m > INT_MAX ||
            kinofiles_fake_mode(static_cast<int>(m)) != KINOFILES_OK)
            return usage_error(nullptr, "--mode must be a number from 0 to 6 (got '%s')",
                               value.c_str());
        g->mode = static_cast<int>(m);
    } else if (name == "json") {
        g->json = true;
    } else if (name == "arm-writes") {
        g->arm_writes = true;
    } else if (name == "host") {
        g->host = value;
    } else if (name == "network") {
        g->network = true;
    } else if (name == "help") {
        *help = true;
    } else if (name == "version") {
        *version = true;
    }
    return 1;
}

}  // namespace

namespace kfcli {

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
    for (const GlobalOpt &o : kGlobals) {
        std::string left = std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
        if (strcmp(o.name, "help") == 0) left = "-h, --help";
        // Help texts of several lines continue under the first.
        std::string help = o.help;
        for (size_t p = help.find('\n'); p != std::string::npos; p = help.find('\n', p + 1))
            help.replace(p, 1, "\n                   ");
        fprintf(out, "  %-16s %s\n", left.c_str(), help.c_str());
    }
    fputs(
        "\n"
        "Exit status: 0 on success; on failure the library's result code (1 transport,\n"
        "2 HTTP status, 3 unreadable answer, 4 empty answer, 5 not found, 6 invalid\n"
        "argument, 7 no transport, 8 out of memory, 9 writes not armed), with the\n"
        "library's message on standard error; 64 for a command line that cannot run.\n"
        "Run 'kinofiles COMMAND --help' for the arguments of a command.\n",
        out);
}

void print_command_help(const Command &cmd, FILE *out) {
    fprintf(out, "usage: kinofiles [global options] %s %s\n\n%s\n", cmd.name, cmd.synopsis,
            cmd.detail);
    if (!cmd.opts.empty()) {
        fputs("\nOptions:\n", out);
        for (const Opt &o : cmd.opts) {
            std::string left = o.short_name ? std::string("-") + o.short_name + ", " : "    ";
            left += std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
            fprintf(out, "  %-22s %s\n", left.c_str(), o.help);
        }
    }
    fputs("\nGlobal options: see 'kinofiles --help'.\n", out);
}

}  // namespace kfcli

int main(int argc, char **argv) {
    std::vector<Word> words;
    bool literal = false;
    for (int i = 1; i < argc; i++) {
        if (!literal && strcmp(argv[i], "--") == 0) {
            literal = true;
            continue;
        }
        words.push_back({argv[i], literal});
    }

    Globals g;
    bool help = false, version = false;
    const Command *cmd = nullptr;
    std::vector<Word> rest;
    for (size_t i = 0; i < words.size(); i++) {
        const int taken = take_global(words, &i, &g, &help, &version);
        if (taken == kExitUsage) return kExitUsage;
        if (taken == 1) continue;
        if (cmd) {
            rest.push_back(words[i]);
            continue;
        }
        if (looks_like_option(words[i]))
            return usage_error(nullptr, "unknown option '%s'", words[i].text.c_str());
        if (words[i].text == "help") {
            // "kinofiles help [COMMAND]"
            help = true;
            if (i + 1 < words.size()) {
                cmd = find_command(words[i + 1].text);
                if (!cmd)
                    return usage_error(nullptr, "unknown command '%s'", words[i + 1].text.c_str());
            }
            break;
        }
        cmd = find_command(words[i].text);
        if (!cmd) return usage_error(nullptr, "unknown command '%s'", words[i].text.c_str());
    }

    if (help) {
        if (cmd)
            kfcli::print_command_help(*cmd, stdout);
        else
            kfcli::print_program_help(stdout);
        return 0;
    }
    if (version && !cmd) cmd = find_command("version");
    if (!cmd) {
        kfcli::print_program_help(stderr);
        return kExitUsage;
    }
    if (g.network && g.mode != 0)
        return usage_error(nullptr, "--mode is a setting of the corpus backend, not of --network");

    Args args;
    args.cmd = cmd;
    args.g = &g;
    const int bad = parse_command_args(*cmd, rest, &args);
    if (bad) return bad;

    int rc = 0;
    if (cmd->needs_backend) rc = setup_backend(g);
    if (rc == 0) rc = cmd->run(args);
    kinofiles_shutdown();
    if (fflush(stdout) != 0 && rc == 0) {
        fprintf(stderr, "kinofiles: cannot write the answer: %s\n", strerror(errno));
        rc = kExitIoError;
    }
    return rc;
}

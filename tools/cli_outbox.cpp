// The outbox command: watch positions kept in a database while the back end
// cannot take them (libkinofiles-outbox), sent by a later flush.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "cli.h"
#include "kinofiles.h"
#include "kinofiles_outbox.h"

namespace kfcli {

namespace {

// "kinofiles: <the outbox's message>" and the result as the exit status.
int outbox_failure(int rc) {
    // Library text is passed through escaped() before it reaches the terminal. An empty message is
    // replaced by a fixed phrase, so the line never ends right after the prefix.
    const char *msg = kinofiles_outbox_last_error();
    fprintf(stderr, "kinofiles: %s\n", *msg ? escaped(msg).c_str() : "outbox call failed");
    if (rc == KINOFILES_ERR_NOT_ARMED)
        fputs("kinofiles: writes change data on the back end; pass --arm-writes to allow them\n",
              stderr);
    // The code becomes the exit status, so callers must pass it positive. Calls that return a
    // count report failure as a negative number, which is negated first: -3 arrives here as 3.
    return rc;
}

// The time of a call as "2027-01-01 23:59:59" (UTC).
std::string fmt_time(long long ms) {
    // The division drops the milliseconds: 1500 becomes 1 and prints as "1970-01-01 00:00:01".
    const time_t t = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    char buf[32];
    // Zero and negative times count as no time and give "-", as do a failed conversion and a text
    // that does not fit. A four-digit year needs 19 characters and the terminator, well within 32.
    if (ms <= 0 || !gmtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm))
        return "-";
    return buf;
}

int run_save(const Args &a) {
    // pos[0] is the action's own name, so five entries mean the name and its four values.
    if (a.pos.size() != 5)
        return usage_error(a.cmd, "outbox save-progress: USER IMDB_ID POSITION DURATION needed");
    const int profile = a.count("profile", 0), season = a.count("season", -1),
              episode = a.count("episode", -1);
    const long long size = a.bytes("size", 0);
    double position = 0, duration = 0;
    if (!a.pos_double(3, "POSITION", &position) || !a.pos_double(4, "DURATION", &duration))
        return kExitUsage;
    // Set before the save below, so that this very call already runs under it.
    if (a.has("offline")) kinofiles_outbox_set_offline(1);
    if (a.g->arm_writes) {
        kinofiles_arm_writes(1);
        // Goes to stderr, which leaves stdout to the result alone, so JSON output stays parseable.
        fprintf(stderr, "kinofiles: %s\n", kinofiles_last_error());
    }
    const int rc = kinofiles_outbox_save_progress(a.pos[1].c_str(), profile, a.pos[2].c_str(),
                                                  season, episode, size, position, duration);
    // Two results count as success: sent at once, or stored for a later flush. A queued write
    // therefore also exits with 0, and a script has to read "sent" and "queued" to tell them
    // apart.
    if (rc != KINOFILES_OK && rc != KINOFILES_OUTBOX_QUEUED) return outbox_failure(rc);
    // Copied into a string before the next outbox call, so the text reported belongs to the save
    // whatever later calls do to the library's message.
    const std::string why = kinofiles_outbox_last_error();
    const int pending = kinofiles_outbox_pending();
    if (a.g->json) {
        Json j("outbox");
        j.str(j.root(), "action", "save-progress");
        j.flag(j.root(), "sent", rc == KINOFILES_OK);
        j.flag(j.root(), "queued", rc == KINOFILES_OUTBOX_QUEUED);
        j.num(j.root(), "http_code", kinofiles_last_http_code());
        j.str(j.root(), "message", why.c_str());
        j.num(j.root(), "pending", pending);
        return j.print();
    }
    if (rc == KINOFILES_OK) {
        printf("watch position saved (HTTP %ld)\n", kinofiles_last_http_code());
    } else {
        printf("watch position stored in the outbox: %s\n", escaped(why.c_str()).c_str());
    }
    printf("%d write(s) waiting\n", pending);
    return 0;
}

int run_flush(const Args &a) {
    if (a.pos.size() != 1) return usage_error(a.cmd, "outbox flush: too many arguments");
    if (a.g->arm_writes) {
        kinofiles_arm_writes(1);
        fprintf(stderr, "kinofiles: %s\n", kinofiles_last_error());
    }
    // One return value carries both outcomes: zero or more is the number sent, below zero is a
    // negated error code.
    const int sent = kinofiles_outbox_flush(a.count("max", 0));
    if (sent < 0) return outbox_failure(-sent);
    const std::string why = kinofiles_outbox_last_error();
    const int pending = kinofiles_outbox_pending();
    // Only the count is used here; the listed entries are not read.
    const int dead = kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD);
    if (pending < 0) return outbox_failure(-pending);
    if (dead < 0) return outbox_failure(-dead);
    if (a.g->json) {
        Json j("outbox");
        j.str(j.root(), "action", "flush");
        j.num(j.root(), "sent", sent);
        j.num(j.root(), "pending", pending);
        j.num(j.root(), "dead", dead);
        j.str(j.root(), "message", why.c_str());
        return j.print();
    }
    printf("sent %d write(s); %d waiting, %d dead letter(s)\n", sent, pending, dead);
    // A flush that returned a count can still leave a message, so it is shown after the totals.
    if (!why.empty()) printf("%s\n", escaped(why.c_str()).c_str());
    return 0;
}

int run_list(const Args &a) {
    if (a.pos.size() != 1) return usage_error(a.cmd, "outbox list: too many arguments");
    const bool dead = a.has("dead");
    // Selects the table that the kinofiles_outbox_entry_at() calls below read from; n bounds their
    // index.
    const int n = kinofiles_outbox_list(dead ? KINOFILES_OUTBOX_DEAD : KINOFILES_OUTBOX_WAITING);
    if (n < 0) return outbox_failure(-n);
    if (a.g->json) {
        Json j("outbox");
        j.str(j.root(), "action", "list");
        j.str(j.root(), "table", dead ? "dead" : "waiting");
        yyjson_mut_val *list = j.arr();
        for (int i = 0; i < n; i++) {
            const kinofiles_outbox_entry *e = kinofiles_outbox_entry_at(i);
            yyjson_mut_val *o = j.obj();
            j.num(o, "id", e->id);
            j.str(o, "key", e->key);
            j.str(o, "user", e->user_id);
            j.num(o, "profile", e->profile_id);
            j.str(o, "imdb", e->imdb_id);
            j.num(o, "season", e->season);
            j.num(o, "episode", e->episode);
            j.num(o, "size", e->size);
            j.real(o, "position", e->position_s);
            j.real(o, "duration", e->duration_s);
            j.num(o, "called_at_ms", e->called_at_ms);
            if (dead) {
                j.num(o, "status", e->status);
                j.num(o, "result", e->result);
                j.str(o, "message", e->message);
            }
            j.flag(o, "readable", e->readable != 0);
            yyjson_mut_arr_append(list, o);
        }
        // Attached even when n is 0, so a reader of the JSON always finds "writes".
        j.put(j.root(), "writes", list);
        return j.print();
    }
    printf("%s: %d\n", dead ? "Dead letters" : "Writes waiting", n);
    if (n == 0) return 0;
    // The columns must agree in number and order with the cells added in the loop below: six for
    // dead letters, four for waiting writes.
    Table t =
        dead ? Table({{"ID", true},
                      {"CALLED (UTC)", false},
                      {"POSITION", true},
                      {"STATUS", true},
                      {"MESSAGE", false},
                      {"KEY", false}})
             : Table({{"ID", true}, {"CALLED (UTC)", false}, {"POSITION", true}, {"KEY", false}});
    for (int i = 0; i < n; i++) {
        const kinofiles_outbox_entry *e = kinofiles_outbox_entry_at(i);
        char pos[64];
        // Rounded to whole seconds for the table: 61.6 of 5400 shows as "62/5400 s". The JSON
        // branch passes the unrounded values.
        snprintf(pos, sizeof pos, "%.0f/%.0f s", e->position_s, e->duration_s);
        const std::string key = e->readable ? fmt_text(e->key) : "(unreadable) " + fmt_text(e->key);
        if (dead) {
            t.add({fmt_int(e->id), fmt_time(e->called_at_ms), pos, fmt_int(e->status),
                   fmt_text(e->message), key});
        } else {
            t.add({fmt_int(e->id), fmt_time(e->called_at_ms), pos, key});
        }
    }
    t.print(stdout);
    return 0;
}

int run_drop(const Args &a) {
    if (a.pos.size() != 2) return usage_error(a.cmd, "outbox drop: ID or \"all\" needed");
    int rc;
    long long id = 0;
    // The word is tested before the number parser, which takes whole numbers up to the largest
    // signed 64-bit value.
    if (a.pos[1] == "all") {
        rc = kinofiles_outbox_drop_all_dead();
    } else if (parse_whole(a.pos[1], 0x7fffffffffffffffLL, &id)) {
        rc = kinofiles_outbox_drop_dead(id);
    } else {
        return usage_error(a.cmd, "outbox drop: '%s' is not an id", a.pos[1].c_str());
    }
    if (rc != KINOFILES_OK) return outbox_failure(rc);
    if (a.g->json) {
        Json j("outbox");
        j.str(j.root(), "action", "drop");
        j.flag(j.root(), "ok", true);
        return j.print();
    }
    printf("dropped %s\n", a.pos[1] == "all" ? "every dead letter" : "the dead letter");
    return 0;
}

// Which options each action takes.
struct Action {
    const char *name;
    int (*run)(const Args &);
    // Ends with nullptr, because run_outbox() walks it until it meets one. save-progress fills all
    // six slots, so another option there needs a larger array.
    const char *opts[6];
};
constexpr Action kActions[] = {
    {"save-progress", run_save, {"profile", "season", "episode", "size", "offline", nullptr}},
    {"flush", run_flush, {nullptr}},
    {"list", run_list, {"dead", nullptr}},
    {"drop", run_drop, {nullptr}},
};

}  // namespace

// Unknown actions, foreign options and a missing --db are refused before the database is opened.
// Each action checks its own argument count later, with the database already open. The caller must
// supply at least pos[0].
int run_outbox(const Args &a) {
    const Action *act = nullptr;
    for (const Action &x : kActions)
        if (a.pos[0] == x.name) act = &x;
    if (!act) return usage_error(a.cmd, "outbox: unknown action '%s'", a.pos[0].c_str());
    for (const auto &[name, value] : a.opts) {
        // Two options are allowed outside the table: db for every action and max for flush alone.
        // So "flush --max 5" passes, while "list --max 5" is a usage error.
        bool allowed = name == "db" || (name == "max" && act->run == run_flush);
        for (const char *const *o = act->opts; *o; o++)
            if (name == *o) allowed = true;
        if (!allowed)
            return usage_error(a.cmd, "outbox %s does not take --%s", act->name, name.c_str());
    }
    const char *db = a.text("db", nullptr);
    if (!db || !*db) return usage_error(a.cmd, "outbox: --db FILE is needed");
    int rc = kinofiles_outbox_open(db);
    if (rc != KINOFILES_OK) return outbox_failure(rc);
    // The result is kept rather than returned directly, so that the close below also follows an
    // action that failed. Actions must finish with listed entries before they return.
    rc = act->run(a);
    kinofiles_outbox_close();
    return rc;
}

}  // namespace kfcli

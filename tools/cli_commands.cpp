// The subcommands of the command-line host: each calls one getter or write of the
// library and prints what it answers, as a table or as JSON.
#include <string.h>

#include "cli.h"
#include "kinofiles.h"

namespace kfcli {

namespace {

// ---- files -------------------------------------------------------------------

std::string file_flags(int i) {
    // Pairs a library answer with the word shown for it. The answers have three states: 1 is yes,
    // 0 is no, and any other value means the library has no answer.
    struct Flag {
        int v;
        const char *word;
    };
    const Flag flags[] = {{kinofiles_is_hdr(i), "HDR"},
                          {kinofiles_is_hevc(i), "HEVC"},
                          {kinofiles_is_dolby(i), "Atmos"}};
    std::string s;
    bool unknown = false;
    // Words are joined with commas in the order of the array above, while unanswered flags are
    // only remembered. Answers of 1, 0 and -1 give "HDR" and then "HDR,unprobed"; three zeros
    // leave the text empty and show "-"; three times -1 gives just "unprobed".
    for (const Flag &f : flags) {
        if (f.v == 1) s += s.empty() ? f.word : std::string(",") + f.word;
        if (f.v != 0 && f.v != 1) unknown = true;
    }
    // Added once after the loop, however many flags are unanswered, so it stands last in the cell.
    if (unknown) s += s.empty() ? "unprobed" : ",unprobed";
    return s.empty() ? "-" : s;
}

// The frame size as "1920x1080". One missing dimension (0 or below) makes the whole cell "-", so
// half a size such as "1920x0" is not shown.
std::string file_video(int i) {
    const int w = kinofiles_video_width(i), h = kinofiles_video_height(i);
    if (w <= 0 || h <= 0) return "-";
    return fmt_int(w) + "x" + fmt_int(h);
}

// Counts the entries whose state is exactly 1 and shows them against the total. Three entries with
// states 1, 0 and 1 give "2/3", and a file without entries gives "0/0". An entry of unknown state
// counts in the total only.
std::string file_active(int i) {
    const int n = kinofiles_entry_count(i);
    int active = 0;
    for (int e = 0; e < n; e++)
        if (kinofiles_entry_is_active(i, e) == 1) active++;
    return fmt_int(active) + "/" + fmt_int(n);
}

// The files of the table that are of the season and episode asked for (-1:
// any).
int files_asked(int season, int episode) {
    int k = 0;
    for (int i = 0; i < kinofiles_count(); i++)
        if ((season < 0 || kinofiles_season(i) == season) &&
            (episode < 0 || kinofiles_episode(i) == episode))
            k++;
    return k;
}

// The head line of a file table. When the back end answered files of other
// seasons or episodes than those asked for (the corpus backend answers
// S01E01 of the series exactly and anything else with all of its files), it
// says so: "tt0944947 S02E02 asked; the corpus backend answered 7 files, 1 of
// them S02E02".
void print_files_head(const Args &a, const std::string &what, int season, int episode) {
    const int n = kinofiles_count();
    const int asked = files_asked(season, episode);
    if (asked == n) {
        printf("%s: %d file%s\n", what.c_str(), n, n == 1 ? "" : "s");
        return;
    }
    std::string which = title_label("", season, episode).substr(1);
    if (season >= 0 && episode < 0) which = "of " + which;
    printf("%s asked; the %s answered %d file%s, %s %s\n", what.c_str(),
           a.g->network ? "back end" : "corpus backend", n, n == 1 ? "" : "s",
           asked == 0 ? "none of them" : (fmt_int(asked) + " of them").c_str(), which.c_str());
}

void print_files_table(const Args &a, const std::string &what, int season, int episode) {
    const bool entries = a.has("entries");
    const int n = kinofiles_count();
    print_files_head(a, what, season, episode);
    if (n == 0) return;
    Table t({{"#", true},
             {"SEASON", true},
             {"EP", true},
             {"SIZE", true},
             {"DURATION", true},
             {"VIDEO", false},
             {"FLAGS", false},
             {"AUDIO", true},
             {"SUBS", false},
             {"ACTIVE", true},
             {"FILE", false}});
    for (int i = 0; i < n; i++) {
        const int ch = kinofiles_audio_channels(i);
        t.add({fmt_int(i), fmt_ep(kinofiles_season(i)), fmt_ep(kinofiles_episode(i)),
               fmt_size(kinofiles_size(i)), fmt_duration(kinofiles_duration_seconds(i)),
               file_video(i), file_flags(i), ch > 0 ? fmt_int(ch) + "ch" : "-",
               fmt_text(kinofiles_subtitle_languages(i)), file_active(i),
               fmt_text(kinofiles_filename(i))});
    }
    t.print(stdout);
    if (!entries) return;

    Table et({{"#", true}, {"ENTRY", true}, {"STATE", false}, {"SOURCE", true}, {"URL", false}});
    for (int i = 0; i < n; i++) {
        for (int e = 0; e < kinofiles_entry_count(i); e++) {
            const int src = kinofiles_entry_content_source(i, e);
            const char *url = kinofiles_entry_url(i, e);
            et.add({fmt_int(i), fmt_int(e),
                    kinofiles_entry_is_active(i, e) == 1 ? "active" : "inactive",
                    src >= 0 ? fmt_int(src) : "-",
                    fmt_text(url ? url : kinofiles_entry_uri(i, e))});
        }
    }
    printf("\nStreaming entries: %zu\n", et.size());
    if (et.size() > 0) et.print(stdout);
}

// Adds a "files" array to `parent`, built from the library's current result set. Numbers go out as
// the library gives them, so an unset season is -1 here where the table shows "-". The nodes
// belong to the document of `j`, so `parent` must be a node of that same document.
void json_files(Json &j, yyjson_mut_val *parent) {
    yyjson_mut_val *files = j.arr();
    for (int i = 0; i < kinofiles_count(); i++) {
        yyjson_mut_val *f = j.obj();
        j.str(f, "key", kinofiles_key(i));
        j.str(f, "imdb", kinofiles_imdb(i));
        j.str(f, "parent_key", kinofiles_parent_key(i));
        j.str(f, "filename", kinofiles_filename(i));
        j.str(f, "path", kinofiles_path(i));
        j.str(f, "extension", kinofiles_extension(i));
        j.num(f, "size", kinofiles_size(i));
        j.num(f, "duration_seconds", kinofiles_duration_seconds(i));
        j.num(f, "season", kinofiles_season(i));
        j.num(f, "episode", kinofiles_episode(i));
        // These three may be unknown, which tri() writes as null. A plain boolean would turn "not
        // probed" into "no".
        j.tri(f, "hdr", kinofiles_is_hdr(i));
        j.tri(f, "hevc", kinofiles_is_hevc(i));
        j.tri(f, "dolby_atmos", kinofiles_is_dolby(i));
        j.num(f, "subtitle_count", kinofiles_subtitle_count(i));
        j.str(f, "subtitle_languages", kinofiles_subtitle_languages(i));
        j.str(f, "subtitle_language_titles", kinofiles_subtitle_language_titles(i));
        j.num(f, "audio_channels", kinofiles_audio_channels(i));
        j.num(f, "video_width", kinofiles_video_width(i));
        j.num(f, "video_height", kinofiles_video_height(i));
        j.str(f, "created", kinofiles_created(i));
        j.str(f, "record_updated", kinofiles_record_updated(i));
        // The entries are part of the JSON answer whether or not --entries was given; that option
        // only adds the second table to the text form.
        yyjson_mut_val *entries = j.arr();
        for (int e = 0; e < kinofiles_entry_count(i); e++) {
            yyjson_mut_val *en = j.obj();
            j.str(en, "uri", kinofiles_entry_uri(i, e));
            j.str(en, "url", kinofiles_entry_url(i, e));
            j.tri(en, "active", kinofiles_entry_is_active(i, e));
            j.num(en, "content_source", kinofiles_entry_content_source(i, e));
            // A yyjson value can sit in one container only, so a fresh object is made for each
            // entry and linked into the array once.
            yyjson_mut_arr_append(entries, en);
        }
        j.put(f, "entries", entries);
        yyjson_mut_arr_append(files, f);
    }
    j.put(parent, "files", files);
}

// The file records as the back end sent them: one compact JSON text a line, or
// one JSON array of them.
int print_raw_files(const Globals &g) {
    const int n = kinofiles_count();
    // Without --json there is no wrapping object. Each record is a line of its own, and a record
    // without text prints "null", so line N still belongs to file N. The text is made fit for a
    // terminal first, because it comes from the back end.
    if (!g.json) {
        for (int i = 0; i < n; i++) {
            const char *text = kinofiles_file_json(i);
            printf("%s\n", text ? json_for_terminal(text, strlen(text)).c_str() : "null");
        }
        return 0;
    }
    Json j("files");
    yyjson_mut_val *raw = j.arr();
    for (int i = 0; i < n; i++) {
        // The library keeps one buffer for this text: parse it before the next call.
        // A record too long for that buffer is cut, perhaps inside a character,
        // and is no JSON: it becomes null.
        const char *text = kinofiles_file_json(i);
        // yyjson rejects strings that are not valid UTF-8, so one bad byte would cost the whole
        // record. Repairing first turns that byte into U+FFFD and keeps the rest. The repaired
        // copy must outlive the parse, which reads from it.
        const std::string valid = text ? utf8_repaired(text, strlen(text)) : std::string();
        yyjson_doc *d = text ? yyjson_read(valid.data(), valid.size(), 0) : nullptr;
        // The record is copied deeply into the answer's own document. A text that does not parse
        // becomes null instead of being dropped, so positions in "raw" still match the file
        // indexes.
        yyjson_mut_val *v =
            d ? yyjson_val_mut_copy(j.doc(), yyjson_doc_get_root(d)) : yyjson_mut_null(j.doc());
        // Can be freed at once because the copy above shares nothing with it. yyjson_doc_free()
        // accepts null, which covers the record that did not parse.
        yyjson_doc_free(d);
        yyjson_mut_arr_append(raw, v);
    }
    j.put(j.root(), "raw", raw);
    return j.print();
}

int show_files(const Args &a, const std::string &what, int season, int episode) {
    if (a.has("raw")) return print_raw_files(*a.g);
    if (!a.g->json) {
        print_files_table(a, what, season, episode);
        return 0;
    }
    Json j(a.cmd->name);
    if (!a.pos.empty() && strcmp(a.cmd->name, "files") == 0) {
        j.str(j.root(), "imdb", a.pos[0].c_str());
        j.num(j.root(), "season", season);
        j.num(j.root(), "episode", episode);
    }
    j.num(j.root(), "count", kinofiles_count());
    json_files(j, j.root());
    return j.print();
}

// Reads the lookup's arguments, fills the library's result set and leaves the printing to
// show_files(). Reading pos[0] without a test relies on the minimum of one positional in the
// command table.
int run_files(const Args &a) {
    // -1 stands for "not given" and is handed on to the library as it is. It cannot clash with a
    // typed value, as a kCount option starts at 0, so "--season 0" stays distinct from no season.
    const int season = a.count("season", -1), episode = a.count("episode", -1);
    const char *id = a.pos[0].c_str();
    const int rc = kinofiles_get_by_imdb(id, season, episode);
    if (rc != KINOFILES_OK) return report_failure(rc);
    return show_files(a, title_label(id, season, episode), season, episode);
}

int run_keys(const Args &a) {
    // The library takes an array of C strings. These pointers borrow from the strings in `a.pos`,
    // which must stay unchanged until the call returns.
    std::vector<const char *> keys;
    for (const std::string &k : a.pos)
        keys.push_back(k.c_str());
    const int rc = kinofiles_get_by_keys(keys.data(), keys.size());
    if (rc != KINOFILES_OK) return report_failure(rc);
    // The label counts the keys asked for, while the number after it counts the files found. Three
    // keys of which two are known give "3 keys: 2 files".
    return show_files(a, fmt_int(static_cast<long long>(keys.size())) + " keys", -1, -1);
}

// Answers a yes-or-no question, so one return value carries both the answer and the errors: 1 is
// playable, 0 is not, and the rest are failures. "Not playable" is a valid answer and exits with
// 0, so a script has to read the output and not the exit status.
int run_playable(const Args &a) {
    const int season = a.count("season", -1), episode = a.count("episode", -1);
    const char *id = a.pos[0].c_str();
    // Giving either option is enough to ask about an episode; the missing one then goes along as
    // -1. With neither, the title as a whole is asked about.
    const bool whole = !a.has("season") && !a.has("episode");
    const int r = whole ? kinofiles_is_playable(id) : kinofiles_is_playable_se(id, season, episode);
    // -1 is a lookup that failed in the transport; any other failure is its code.
    if (r < 0) return report_failure(KINOFILES_ERR_TRANSPORT);
    // The failures must be out of the way before the value is read as yes or no, or an error code
    // would be printed as "not playable".
    if (r > 1) return report_failure(r);
    const bool playable = r == 1;
    if (a.g->json) {
        Json j("playable");
        j.str(j.root(), "imdb", id);
        j.num(j.root(), "season", season);
        j.num(j.root(), "episode", episode);
        j.flag(j.root(), "playable", playable);
        return j.print();
    }
    printf("%s: %s\n", title_label(id, season, episode).c_str(),
           playable ? "playable" : "not playable");
    return 0;
}

// ---- key-value families ------------------------------------------------------

int run_playlists(const Args &a) {
    // The kind is passed on as typed; this function does not compare it with the three names in
    // the usage line.
    const char *type = a.pos[0].c_str();
    // The playlists are the same for every user and profile.
    const int rc = kinofiles_get_playlists(nullptr, 0, type);
    if (rc != KINOFILES_OK) return report_failure(rc);
    const int n = kinofiles_playlist_count();
    if (a.g->json) {
        Json j("playlists");
        j.str(j.root(), "type", type);
        yyjson_mut_val *list = j.arr();
        for (int i = 0; i < n; i++) {
            yyjson_mut_val *p = j.obj();
            j.str(p, "key", kinofiles_playlist_key(i));
            j.num(p, "id", kinofiles_playlist_id(i));
            j.str(p, "name", kinofiles_playlist_name(i));
            j.str(p, "logo", kinofiles_playlist_logo(i));
            j.str(p, "origin", kinofiles_playlist_origin(i));
            j.str(p, "value", kinofiles_playlist_value(i));
            // JSON gets the title ids as an array, read one by one, whereas the table shows the
            // library's joined text in a single cell.
            yyjson_mut_val *ids = j.arr();
            for (int k = 0; k < kinofiles_playlist_imdb_count(i); k++)
                j.add_str(ids, kinofiles_playlist_imdb(i, k));
            j.put(p, "imdb_ids", ids);
            yyjson_mut_arr_append(list, p);
        }
        j.put(j.root(), "playlists", list);
        return j.print();
    }
    printf("%s playlists: %d\n", type, n);
    if (n == 0) return 0;
    Table t(
        {{"ID", true}, {"NAME", false}, {"ORIGIN", false}, {"TITLES", true}, {"IMDB IDS", false}});
    for (int i = 0; i < n; i++) {
        // A negative id means the playlist has none and shows as "-" in the table; the JSON answer
        // carries the number unchanged.
        const long long id = kinofiles_playlist_id(i);
        t.add({id >= 0 ? fmt_int(id) : "-", fmt_text(kinofiles_playlist_name(i)),
               fmt_text(kinofiles_playlist_origin(i)), fmt_int(kinofiles_playlist_imdb_count(i)),
               fmt_text(kinofiles_playlist_imdbids(i))});
    }
    t.print(stdout);
    return 0;
}

int run_progress(const Args &a) {
    const int profile = a.count("profile", 0);
    const char *id = a.pos[0].c_str();
    if (!a.has("user"))
        return usage_error(a.cmd, "progress needs --user USER: watch positions are saved per user");
    const char *user = a.text("user", "");
    const int rc = kinofiles_get_progress(user, profile, id);
    if (rc != KINOFILES_OK) return report_failure(rc);
    const int n = kinofiles_progress_count();
    if (a.g->json) {
        Json j("progress");
        j.str(j.root(), "imdb", id);
        j.str(j.root(), "user", user);
        j.num(j.root(), "profile", profile);
        yyjson_mut_val *rows = j.arr();
        for (int i = 0; i < n; i++) {
            yyjson_mut_val *r = j.obj();
            j.str(r, "key", kinofiles_progress_key(i));
            j.num(r, "season", kinofiles_progress_season(i));
            j.num(r, "episode", kinofiles_progress_episode(i));
            j.num(r, "size", kinofiles_progress_size(i));
            j.real(r, "value", kinofiles_progress_value(i));
            j.str(r, "updated", kinofiles_progress_updated(i));
            yyjson_mut_arr_append(rows, r);
        }
        j.put(j.root(), "positions", rows);
        return j.print();
    }
    printf("Watch positions under %s (user '%s', profile %d): %d\n", id, user, profile, n);
    if (n == 0) return 0;
    Table t({{"SEASON", true}, {"EP", true}, {"WATCHED", true}, {"SIZE", true}, {"KEY", false}});
    for (int i = 0; i < n; i++)
        t.add({fmt_ep(kinofiles_progress_season(i)), fmt_ep(kinofiles_progress_episode(i)),
               fmt_percent(kinofiles_progress_value(i)), fmt_size(kinofiles_progress_size(i)),
               fmt_text(kinofiles_progress_key(i))});
    t.print(stdout);
    return 0;
}

// The season and episode arrive both set or both -1, because the options of "subs" in the command
// table require each other. A movie is looked up with -1 and -1.
int run_subs(const Args &a) {
    const int season = a.count("season", -1), episode = a.count("episode", -1);
    const char *id = a.pos[0].c_str();
    const int rc = kinofiles_get_external_subtitles(id, season, episode);
    if (rc != KINOFILES_OK) return report_failure(rc);
    const int n = kinofiles_sub_count();
    if (a.g->json) {
        Json j("subs");
        j.str(j.root(), "imdb", id);
        j.num(j.root(), "season", season);
        j.num(j.root(), "episode", episode);
        yyjson_mut_val *subs = j.arr();
        for (int i = 0; i < n; i++) {
            yyjson_mut_val *s = j.obj();
            j.num(s, "id", kinofiles_sub_id(i));
            // Comparing with 1 folds any other answer into false, so this member and "enabled" are
            // never null, unlike the tri() flags of a file.
            j.flag(s, "is_child", kinofiles_sub_is_child(i) == 1);
            j.num(s, "parent_id", kinofiles_sub_parent_id(i));
            j.str(s, "key", kinofiles_sub_key(i));
            j.str(s, "label", kinofiles_sub_label(i));
            j.str(s, "filename", kinofiles_sub_filename(i));
            j.str(s, "uri", kinofiles_sub_uri(i));
            j.flag(s, "enabled", kinofiles_sub_enabled(i) == 1);
            j.str(s, "updated", kinofiles_sub_updated(i));
            yyjson_mut_arr_append(subs, s);
        }
        j.put(j.root(), "subtitles", subs);
        return j.print();
    }
    printf("External subtitles of %s: %d\n", title_label(id, season, episode).c_str(), n);
    if (n == 0) return 0;
    Table t({{"ID", true}, {"LINK", false}, {"NAME", false}, {"LOCATION", false}});
    for (int i = 0; i < n; i++) {
        // A subtitle derived from another names its parent by id, for example "child of 1234",
        // which can be looked up in the ID column. The others are roots, and their parent id is
        // left out.
        const std::string link = kinofiles_sub_is_child(i) == 1
                                     ? "child of " + fmt_int(kinofiles_sub_parent_id(i))
                                     : std::string("root");
        t.add({fmt_int(kinofiles_sub_id(i)), link, fmt_text(kinofiles_sub_label(i)),
               fmt_text(kinofiles_sub_uri(i))});
    }
    t.print(stdout);
    return 0;
}

int run_session_index(const Args &a) {
    // The user as a word after the command is the older spelling, still taken.
    if (a.has("user") && !a.pos.empty())
        return usage_error(a.cmd, "session-index: give the user once, as --user USER");
    const char *user = a.has("user")   ? a.text("user", "")
                       : a.pos.empty() ? nullptr
                                       : a.pos[0].c_str();
    const int rc = kinofiles_get_session_index(user);
    if (rc != KINOFILES_OK) return report_failure(rc);
    const int n = kinofiles_sessionix_count();
    if (a.g->json) {
        Json j("session-index");
        j.str(j.root(), "user", user);
        yyjson_mut_val *rows = j.arr();
        for (int i = 0; i < n; i++) {
            yyjson_mut_val *r = j.obj();
            j.str(r, "key", kinofiles_sessionix_key(i));
            j.str(r, "user", kinofiles_sessionix_user(i));
            j.num(r, "profile", kinofiles_sessionix_profile(i));
            j.str(r, "imdb", kinofiles_sessionix_imdb(i));
            j.num(r, "season", kinofiles_sessionix_season(i));
            j.num(r, "episode", kinofiles_sessionix_episode(i));
            j.num(r, "size", kinofiles_sessionix_size(i));
            j.str(r, "session_key", kinofiles_sessionix_sessionkey(i));
            yyjson_mut_arr_append(rows, r);
        }
        j.put(j.root(), "sessions", rows);
        return j.print();
    }
    printf("Playback session index%s%s: %d\n", user ? " of " : " of every user", user ? user : "",
           n);
    if (n == 0) return 0;
    Table t({{"USER", false},
             {"PROFILE", true},
             {"TITLE", false},
             {"SEASON", true},
             {"EP", true},
             {"SIZE", true},
             {"SESSION", false}});
    for (int i = 0; i < n; i++)
        t.add({fmt_text(kinofiles_sessionix_user(i)), fmt_int(kinofiles_sessionix_profile(i)),
               fmt_text(kinofiles_sessionix_imdb(i)), fmt_ep(kinofiles_sessionix_season(i)),
               fmt_ep(kinofiles_sessionix_episode(i)), fmt_size(kinofiles_sessionix_size(i)),
               fmt_text(kinofiles_sessionix_sessionkey(i))});
    t.print(stdout);
    return 0;
}

// Lists the accounts with their quotas. The JSON answer gives the library's figures untouched,
// while the table first decides whether an account has a quota at all.
int run_storages(const Args &a) {
    const int rc = kinofiles_get_storages();
    if (rc != KINOFILES_OK) return report_failure(rc);
    const int n = kinofiles_storage_count();
    if (a.g->json) {
        Json j("storages");
        yyjson_mut_val *list = j.arr();
        for (int i = 0; i < n; i++) {
            yyjson_mut_val *s = j.obj();
            j.str(s, "email", kinofiles_storage_email(i));
            j.str(s, "name", kinofiles_storage_name(i));
            j.str(s, "id", kinofiles_storage_id(i));
            j.str(s, "type", kinofiles_storage_type(i));
            j.str(s, "state", kinofiles_storage_state(i));
            j.num(s, "total", kinofiles_storage_total(i));
            j.num(s, "used", kinofiles_storage_used(i));
            j.num(s, "remaining", kinofiles_storage_remaining(i));
            j.num(s, "files_count", kinofiles_storage_files_count(i));
            yyjson_mut_arr_append(list, s);
        }
        j.put(j.root(), "storages", list);
        return j.print();
    }
    printf("Storage accounts: %d\n", n);
    if (n == 0) return 0;
    Table t({{"EMAIL", false},
             {"NAME", false},
             {"TYPE", false},
             {"QUOTA", false},
             {"USED", true},
             {"FREE", true},
             {"TOTAL", true}});
    for (int i = 0; i < n; i++) {
        const long long total = kinofiles_storage_total(i);
        // A positive total or a reported state counts as having a quota. An account with total 0
        // and no state shows "no quota" and three dashes. The test is needed because fmt_size()
        // gives "-" only below 0, so a total of 0 would look like a real size. With total 0 but a
        // state present, the figures are shown.
        const bool quota = total > 0 || kinofiles_storage_state(i) != nullptr;
        t.add({fmt_text(kinofiles_storage_email(i)), fmt_text(kinofiles_storage_name(i)),
               fmt_text(kinofiles_storage_type(i)),
               quota ? fmt_text(kinofiles_storage_state(i)) : "no quota",
               quota ? fmt_size(kinofiles_storage_used(i)) : "-",
               quota ? fmt_size(kinofiles_storage_remaining(i)) : "-",
               quota ? fmt_size(total) : "-"});
    }
    t.print(stdout);
    return 0;
}

// ---- playback sessions -------------------------------------------------------

int run_sessions(const Args &a) {
    const char *ids = a.pos[0].c_str();
    const int rc = kinofiles_get_playback_sessions(ids);
    if (rc != KINOFILES_OK) return report_failure(rc);
    const int n = kinofiles_session_count();
    if (a.g->json) {
        Json j("sessions");
        j.str(j.root(), "ids", ids);
        yyjson_mut_val *list = j.arr();
        for (int i = 0; i < n; i++) {
            yyjson_mut_val *s = j.obj();
            const char *value = kinofiles_session_value(i);
            j.str(s, "id", kinofiles_session_id(i));
            j.str(s, "created", kinofiles_session_created(i));
            j.str(s, "value", value);
            yyjson_mut_val *bits = j.arr();
            // The value's length is the number of bits to ask for, one for each character. A null
            // value has none and leaves "bits" an empty array, next to a null "value".
            const int len = value ? static_cast<int>(strlen(value)) : 0;
            for (int k = 0; k < len; k++)
                yyjson_mut_arr_add_sint(j.doc(), bits, kinofiles_session_bit(i, k));
            j.put(s, "bits", bits);
            yyjson_mut_arr_append(list, s);
        }
        j.put(j.root(), "sessions", list);
        return j.print();
    }
    printf("Playback sessions: %d\n", n);
    if (n == 0) return 0;
    Table t({{"ID", false}, {"CREATED", false}, {"SET", true}, {"VALUE", false}});
    for (int i = 0; i < n; i++) {
        const char *value = kinofiles_session_value(i);
        const int len = value ? static_cast<int>(strlen(value)) : 0;
        // Counts the positions that read as 1. A value "1011" gives "3/4"; a null value shows "-"
        // instead of "0/0", so it can be told from an empty one.
        int set = 0;
        for (int k = 0; k < len; k++)
            if (kinofiles_session_bit(i, k) == 1) set++;
        t.add({fmt_text(kinofiles_session_id(i)), fmt_text(kinofiles_session_created(i)),
               value ? fmt_int(set) + "/" + fmt_int(len) : "-", fmt_text(value)});
    }
    t.print(stdout);
    return 0;
}

// ---- writes ------------------------------------------------------------------

// Arms the writes when --arm-writes asks, right before the one write, once its
// arguments have passed the program's own checks.
void arm(const Args &a) {
    // Without the option nothing is armed, yet the callers still make their library call and
    // report what it returns.
    if (!a.g->arm_writes) return;
    kinofiles_arm_writes(1);
    // Arming leaves its message in the library's last-error text, which is shown here although
    // nothing has failed. It goes to standard error so that standard output holds only the answer,
    // which may be JSON.
    fprintf(stderr, "kinofiles: %s\n", kinofiles_last_error());
}

// The common end of the three writes. It has to follow the write directly, because the HTTP status
// it prints is that of the library's last request. `what` is the sentence for the text form. On
// failure no JSON is printed, so "ok" is true whenever it appears.
int write_done(const Args &a, int rc, const char *what) {
    if (rc != KINOFILES_OK) return report_failure(rc);
    if (a.g->json) {
        Json j(a.cmd->name);
        j.flag(j.root(), "ok", true);
        j.num(j.root(), "http_code", kinofiles_last_http_code());
        return j.print();
    }
    printf("%s (HTTP %ld)\n", what, kinofiles_last_http_code());
    return 0;
}

// Checks what it can before it arms: both numbers are parsed first, so a mistyped POSITION ends
// the command with the writes still unarmed.
int run_save_progress(const Args &a) {
    const int profile = a.count("profile", 0), season = a.count("season", -1),
              episode = a.count("episode", -1);
    // Read as a long long, since the size of a video file easily exceeds the range of an int.
    const long long size = a.bytes("size", 0);
    double position = 0, duration = 0;
    // The test stops at the first bad number, so one mistake gives one message. pos_double() has
    // already printed it with the usage, which is why only the exit status is returned.
    if (!a.pos_double(2, "POSITION", &position) || !a.pos_double(3, "DURATION", &duration))
        return kExitUsage;
    arm(a);
    const int rc = kinofiles_save_progress(a.pos[0].c_str(), profile, a.pos[1].c_str(), season,
                                           episode, size, position, duration);
    return write_done(a, rc, "watch position saved");
}

// There are no numbers to check here, so it arms at once. KEY and the Base64 content go to the
// library as typed.
int run_update_session(const Args &a) {
    arm(a);
    // Position and duration are handed over as texts, and null means not given. The command table
    // makes the two options require each other, so either both are null or neither is.
    const int rc =
        kinofiles_update_playback_session(a.pos[0].c_str(), a.pos[1].c_str(),
                                          a.text("position", nullptr), a.text("duration", nullptr));
    return write_done(a, rc, "playback session updated");
}

// The source is a magnet link or a tkey. Whatever was not given goes to the library as null, which
// keeps "not given" apart from an option with an empty text.
int run_magnet(const Args &a) {
    // MAGNET is the only optional positional of the writes, so the size must be tested before
    // pos[1] is read.
    const char *magnet = a.pos.size() > 1 ? a.pos[1].c_str() : nullptr;
    arm(a);
    const int rc = kinofiles_download_magnet(a.pos[0].c_str(), magnet, a.text("storage", nullptr),
                                             a.text("downloader", nullptr),
                                             a.text("extension", nullptr), a.text("tkey", nullptr));
    return write_done(a, rc, "download queued");
}

// ---- without the back end ----------------------------------------------------

int run_hash(const Args &a) {
    if (a.g->json) {
        Json j("hash");
        yyjson_mut_val *list = j.arr();
        for (const std::string &s : a.pos) {
            yyjson_mut_val *h = j.obj();
            // The hash is taken from the argument's own bytes, while str() repairs what is not
            // UTF-8. For such an argument the text shown here is not exactly the text that was
            // hashed.
            j.str(h, "text", s.c_str());
            j.num(h, "hash", kinofiles_stable_hash(s.c_str()));
            yyjson_mut_arr_append(list, h);
        }
        j.put(j.root(), "hashes", list);
        return j.print();
    }
    Table t({{"HASH", true}, {"TEXT", false}});
    for (const std::string &s : a.pos)
        t.add({fmt_int(kinofiles_stable_hash(s.c_str())), s});
    t.print(stdout);
    return 0;
}

int run_version(const Args &a) {
    if (a.g->json) {
        Json j("version");
        j.str(j.root(), "version", kinofiles_version());
        return j.print();
    }
    printf("kinofiles %s\n", kinofiles_version());
    return 0;
}

// Help that was asked for is an answer, so it goes to standard output and exits with 0. A name
// that is not in the table is a usage error instead.
int run_help(const Args &a) {
    if (a.pos.empty()) {
        print_program_help(stdout);
        return 0;
    }
    // Searches the same table that defines the commands, so a new entry there has its help at
    // once. The name must match in full; "play" does not find "playable".
    for (const Command &c : commands()) {
        if (a.pos[0] == c.name) {
            print_command_help(c, stdout);
            return 0;
        }
    }
    // The null command leaves out a subcommand's usage, as there is none to show. The value
    // returned is kExitUsage.
    return usage_error(nullptr, "unknown command '%s'", a.pos[0].c_str());
}

const Opt kSeason = {"season", 's', "N", "season number (default: none)", Kind::kCount, nullptr};
const Opt kEpisode = {"episode", 'e', "N", "episode number (default: none)", Kind::kCount, nullptr};
const Opt kUser = {"user", 'u', "USER", "user id (required)", Kind::kText, nullptr};
const Opt kAnyUser = {"user", 'u', "USER", "user id (default: every user)", Kind::kText, nullptr};
const Opt kProfile = {"profile", 'p', "N", "profile number (default: 0)", Kind::kCount, nullptr};
const Opt kEntries = {"entries",   0,      nullptr, "also list every streaming entry",
                      Kind::kFlag, nullptr};
const Opt kRaw = {"raw",       0,
                  nullptr,     "print each file record as the back end sent it (JSON)",
                  Kind::kFlag, nullptr};

}  // namespace

const std::vector<Command> &commands() {
    static const std::vector<Command> table = {
        {"files",
         "IMDB_ID [--season N] [--episode N] [--entries] [--raw]",
         "the playable files of a title, or of one season and episode",
         "Looks up the files the back end holds for a title (\"tt\" and digits). Sizes are\n"
         "shown in GB/MB, durations as h:mm:ss; ACTIVE counts the active streaming entries.",
         {kSeason, kEpisode, kEntries, kRaw},
         1,
         1,
         true,
         run_files},
        {"keys",
         "KEY... [--entries] [--raw]",
         "files by their file keys",
         "Looks up files by their keys (the KEY of a file record) with a POST to the\n"
         "getfiles endpoint. The corpus backend answers it with HTTP 405, as the deployed\n"
         "back end's GET-only server does: use --network with a back end that takes it.",
         {kEntries, kRaw},
         1,
         4096,
         true,
         run_keys},
        {"playable",
         "IMDB_ID [--season N] [--episode N]",
         "whether a title (or an episode) has a streaming entry",
         "Prints \"playable\" when at least one file of the title has a streaming entry,\n"
         "\"not playable\" when none has or the back end holds no file for it.",
         {kSeason, kEpisode},
         1,
         1,
         true,
         run_playable},
        {"playlists",
         "Production|Movies|Series",
         "the playlists of one kind",
         "Lists the playlists of one kind with their ids, names, countries of origin\n"
         "and titles. The playlists are the same for every user and profile.",
         {},
         1,
         1,
         true,
         run_playlists},
        {"progress",
         "IMDB_ID --user USER [--profile N]",
         "saved watch positions of a title",
         "Lists the watch positions saved under a user, profile and title; WATCHED is\n"
         "the saved fraction of the file's duration.",
         {kUser, kProfile},
         1,
         1,
         true,
         run_progress},
        {"subs",
         "IMDB_ID [--season N --episode N]",
         "external subtitles of a title or episode",
         "Lists the external subtitle files of a movie, or of one episode of a series,\n"
         "with their stable ids and the subtitle each one was derived from.",
         {{"season", 's', "N", "season number; needs --episode", Kind::kCount, "episode"},
          {"episode", 'e', "N", "episode number; needs --season", Kind::kCount, "season"}},
         1,
         1,
         true,
         run_subs},
        {"session-index",
         "[--user USER]",
         "the index of playback sessions",
         "Lists the playback session index rows of one user, or of every user. The user\n"
         "may also stand as a word after the command (session-index USER).",
         {kAnyUser},
         0,
         1,
         true,
         run_session_index},
        {"sessions",
         "IDS",
         "playback sessions by their ids",
         "Reads playback sessions; IDS is passed to the back end as it is. SET counts\n"
         "the \"1\" characters of a session's value.",
         {},
         1,
         1,
         true,
         run_sessions},
        {"storages",
         "",
         "the storage accounts behind the catalogue",
         "Lists the storage accounts with their owners and quotas.",
         {},
         0,
         0,
         true,
         run_storages},
        {"save-progress",
         "USER IMDB_ID POSITION DURATION [--profile N] [--season N] [--episode N] [--size BYTES]",
         "save a watch position (a write)",
         "Saves POSITION of DURATION seconds as the watch position of a title or episode.\n"
         "Writes change data on the back end and need --arm-writes. The corpus backend\n"
         "has no write routes: offline an armed write always fails (status 1).",
         {kProfile,
          kSeason,
          kEpisode,
          {"size", 0, "BYTES", "size of the file watched (default: 0)", Kind::kBytes, nullptr}},
         4,
         4,
         true,
         run_save_progress},
        {"update-session",
         "KEY BASE64 [--position P --duration D]",
         "overwrite a playback session (a write)",
         "Overwrites the playback session row KEY with the Base64 content given.\n"
         "Writes change data on the back end and need --arm-writes. The corpus backend\n"
         "has no write routes: offline an armed write always fails (status 1).",
         {{"position", 0, "P", "playback position; needs --duration", Kind::kText, "duration"},
          {"duration", 0, "D", "duration; needs --position", Kind::kText, "position"}},
         2,
         2,
         true,
         run_update_session},
        {"magnet",
         "USER [MAGNET] [--tkey T] [--storage ID] [--downloader ID] [--extension EXT]",
         "queue a download (a write)",
         "Asks the back end to queue a download for USER from a magnet link or a tkey.\n"
         "Writes change data on the back end and need --arm-writes. The corpus backend\n"
         "has no write routes: offline an armed write always fails (status 1).",
         {{"tkey", 0, "T", "tkey of the source", Kind::kText, nullptr},
          {"storage", 0, "ID", "storage account to download to", Kind::kText, nullptr},
          {"downloader", 0, "ID", "downloader to use", Kind::kText, nullptr},
          {"extension", 0, "EXT", "extension of the file", Kind::kText, nullptr}},
         1,
         2,
         true,
         run_magnet},
        {"hash",
         "TEXT...",
         "stable ids of texts",
         "Prints the stable 31-bit hash of each text, the id the library gives a\n"
         "subtitle from its key.",
         {},
         1,
         4096,
         false,
         run_hash},
        {"version",
         "",
         "the library's version",
         "Prints the version of the library.",
         {},
         0,
         0,
         false,
         run_version},
        {"help",
         "[COMMAND]",
         "the help of the program, or of one command",
         "Prints the help of the program, or of COMMAND; the same as --help.",
         {},
         0,
         1,
         false,
         run_help},
    };
    return table;
}

}  // namespace kfcli

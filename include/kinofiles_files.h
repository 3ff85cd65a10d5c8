/* kinofiles_files.h: the file catalogue: its record, its fetch, its indexer
 * and its free routine. Not installed; C++ only. */
#ifndef KINOFILES_FILES_H
#define KINOFILES_FILES_H

#include "kinofiles_http.h"

/* One playable file of a title. Texts point into g_sf.files.head.doc and are never
 * copied; the four entry arrays are parallel (entry e is e_uri[e], e_url[e],
 * e_active[e], e_src[e]), owned by the record and NULL when it has no entries. */
struct kinofiles_file {
    const char *key;
    const char *imdb;
    const char *parent;
    const char *filename;
    const char *path;
    const char *extension;
    const char *sub_langs;
    const char *sub_lang_titles;
    const char *created;
    const char *updated;
    long long size;
    long long duration;
    int season;   /* -1 when absent or below -1 */
    int episode;  /* -1 when absent or below -1 */
    int is_hdr;   /* 1, 0, or -1 when not reported */
    int is_hevc;  /* 1, 0, or -1 */
    int is_dolby; /* 1, 0, or -1 */
    int sub_count;
    int audio;
    int w;
    int h;
    yyjson_val *obj; /* the file's own object in the files document */
    const char **e_uri;
    const char **e_url;
    int *e_active; /* 1 or 0 */
    int *e_src;    /* the entry's content source, -1 when absent or not an integer */
    size_t n_entries;
};

/* Validates the id, requests the files of a title (of one season and episode
 * when they are 0 or more) and installs the answer; a result code, and on any
 * failure the cached table stays as it was. */
int kinofiles_files_fetch(const char *imdb, int season, int episode);
/* Builds a file table from a JSON array and installs it in place of the old
 * one (the caller installs the document right after). 0, or the result code
 * with the message set ("oom: indexing files", or the answer too large when
 * records and entry arrays would take more than `limit` bytes), nothing
 * changed; NULL, a non-array or an empty array change nothing. */
int kinofiles_files_index(yyjson_val *arr, size_t limit = SIZE_MAX);
/* The members a file record is read from, in the order of its fields, as the
 * indexer looks them up. */
const kinofiles_fields &kinofiles_file_fields(void);
/* Frees the file table of c, its entry arrays and its document; the stored
 * key and fill time stay. */
void kinofiles_files_free(kinofiles_files_cache *c = &g_sf.files);

/* The record at index i, or NULL when i or the table is not valid. */
const kinofiles_file *kinofiles_file_at(int i);

#endif /* KINOFILES_FILES_H */

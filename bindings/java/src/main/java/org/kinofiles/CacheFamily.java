package org.kinofiles;

/** The cached families of answers, for the cache controls of {@link Kinofiles}. */
public enum CacheFamily {
    /** File lookups by IMDb id. */
    FILES("files"),
    /** Key-value rows: playlists, watch positions, subtitles, session index, storages. */
    KEY_VALUE("kv"),
    /** Playback sessions read by id. */
    SESSIONS("sessions"),
    /** All three at once. */
    ALL("*");

    final String wire;

    CacheFamily(String wire) {
        this.wire = wire;
    }
}

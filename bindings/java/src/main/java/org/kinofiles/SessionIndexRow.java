package org.kinofiles;

import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/** One row of the playback-session index. Immutable: copied inside the call. */
public final class SessionIndexRow extends Value {
    private final String key;
    private final String userId;
    private final int profileId;
    private final String imdbId;
    private final int season;
    private final int episode;
    private final long fileSize;
    private final String sessionKey;

    SessionIndexRow(String key, String userId, int profileId, String imdbId, int season,
            int episode, long fileSize, String sessionKey) {
        this.key = key;
        this.userId = userId;
        this.profileId = profileId;
        this.imdbId = imdbId;
        this.season = season;
        this.episode = episode;
        this.fileSize = fileSize;
        this.sessionKey = sessionKey;
    }

    /** @return the row key; null when the answer had none */
    public @Nullable String key() { return key; }
    /** @return the user of the row; null when absent */
    public @Nullable String userId() { return userId; }
    /** @return the user's profile */
    public int profileId() { return profileId; }
    /** @return the title; null when absent */
    public @Nullable String imdbId() { return imdbId; }
    /** @return season; -1 for a movie */
    public int season() { return season; }
    /** @return episode; -1 for a movie */
    public int episode() { return episode; }
    /** @return the size of the file watched, in bytes; 0 when absent */
    public long fileSize() { return fileSize; }
    /** @return the playback session's id; null when the row has none */
    public @Nullable String sessionKey() { return sessionKey; }

    @Override
    Object[] fields() {
        return new Object[] {key, userId, profileId, imdbId, season, episode, fileSize,
                sessionKey};
    }
}

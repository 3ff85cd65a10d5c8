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

    public @Nullable String key() { return key; }
    public @Nullable String userId() { return userId; }
    public int profileId() { return profileId; }
    public @Nullable String imdbId() { return imdbId; }
    /** Season; -1 for a movie. */
    public int season() { return season; }
    /** Episode; -1 for a movie. */
    public int episode() { return episode; }
    public long fileSize() { return fileSize; }
    /** The playback session's id; null when the row has none. */
    public @Nullable String sessionKey() { return sessionKey; }

    @Override
    Object[] fields() {
        return new Object[] {key, userId, profileId, imdbId, season, episode, fileSize,
                sessionKey};
    }
}

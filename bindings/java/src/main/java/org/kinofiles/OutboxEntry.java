package org.kinofiles;

import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/**
 * One stored write of an {@link Outbox}: a position waiting to be sent, or a dead letter (a
 * write the back end refused, kept with the status it was refused with). An immutable copy.
 * Fields that a damaged row did not hold as they should are null or 0, and {@link #readable()}
 * is false; such an entry can still be dropped by its id.
 */
public final class OutboxEntry {
    private final long id;
    private final String key;
    private final String userId;
    private final int profileId;
    private final String imdbId;
    private final int season;
    private final int episode;
    private final long fileSize;
    private final double positionSeconds;
    private final double durationSeconds;
    private final long calledAtMillis;
    private final int httpStatus;
    private final int result;
    private final String message;
    private final boolean readable;

    // Called by the glue, with the texts as UTF-8 bytes.
    OutboxEntry(long id, byte[] key, byte[] userId, int profileId, byte[] imdbId, int season,
            int episode, long fileSize, double positionSeconds, double durationSeconds,
            long calledAtMillis, int httpStatus, int result, byte[] message, boolean readable) {
        this.id = id;
        this.key = OutboxNative.text(key);
        this.userId = OutboxNative.text(userId);
        this.profileId = profileId;
        this.imdbId = OutboxNative.text(imdbId);
        this.season = season;
        this.episode = episode;
        this.fileSize = fileSize;
        this.positionSeconds = positionSeconds;
        this.durationSeconds = durationSeconds;
        this.calledAtMillis = calledAtMillis;
        this.httpStatus = httpStatus;
        this.result = result;
        this.message = OutboxNative.text(message);
        this.readable = readable;
    }

    /**
     * The row's id: its place in the queue, or the dead letter's (for dropping it).
     *
     * @return the id
     */
    public long id() { return id; }

    /**
     * The watch-position key the write is coalesced by.
     *
     * @return the key; null for a damaged row
     */
    public @Nullable String key() { return key; }

    /**
     * The user of the write.
     *
     * @return the user; null for a damaged row
     */
    public @Nullable String userId() { return userId; }

    /**
     * The user's profile.
     *
     * @return the profile
     */
    public int profileId() { return profileId; }

    /**
     * The title.
     *
     * @return the title's IMDb id; null for a damaged row
     */
    public @Nullable String imdbId() { return imdbId; }

    /**
     * The season.
     *
     * @return the season, or -1 for a movie
     */
    public int season() { return season; }

    /**
     * The episode.
     *
     * @return the episode, or -1 for a movie
     */
    public int episode() { return episode; }

    /**
     * The size of the file watched.
     *
     * @return the size in bytes
     */
    public long fileSize() { return fileSize; }

    /**
     * Where the player was.
     *
     * @return the position in seconds
     */
    public double positionSeconds() { return positionSeconds; }

    /**
     * The length of the file.
     *
     * @return the duration in seconds
     */
    public double durationSeconds() { return durationSeconds; }

    /**
     * The time of the call.
     *
     * @return milliseconds since 1970 (UTC)
     */
    public long calledAtMillis() { return calledAtMillis; }

    /**
     * Dead letters: the HTTP status the back end refused the write with.
     *
     * @return the status; 0 for none
     */
    public int httpStatus() { return httpStatus; }

    /**
     * Dead letters: the library's result code.
     *
     * @return the result code; 0 for a waiting write
     */
    public int result() { return result; }

    /**
     * Dead letters: why it was refused.
     *
     * @return the reason; "" for a waiting write, null for a damaged row
     */
    public @Nullable String message() { return message; }

    /**
     * Whether every field was read as stored.
     *
     * @return false for a damaged row
     */
    public boolean readable() { return readable; }

    @Override
    public @NotNull String toString() {
        return "OutboxEntry{" + id + " " + key + " " + positionSeconds + "/" + durationSeconds
                + (httpStatus != 0 ? " HTTP " + httpStatus : "") + "}";
    }
}

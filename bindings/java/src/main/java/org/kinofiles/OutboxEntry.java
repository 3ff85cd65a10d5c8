package org.kinofiles;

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

    /** The row's id: its place in the queue, or the dead letter's (for dropping it). */
    public long id() { return id; }
    /** The watch-position key the write is coalesced by. */
    public String key() { return key; }
    public String userId() { return userId; }
    public int profileId() { return profileId; }
    public String imdbId() { return imdbId; }
    public int season() { return season; }
    public int episode() { return episode; }
    public long fileSize() { return fileSize; }
    public double positionSeconds() { return positionSeconds; }
    public double durationSeconds() { return durationSeconds; }
    /** The time of the call, in milliseconds since 1970 (UTC). */
    public long calledAtMillis() { return calledAtMillis; }
    /** Dead letters: the HTTP status the back end refused the write with (0: none). */
    public int httpStatus() { return httpStatus; }
    /** Dead letters: the library's result code. */
    public int result() { return result; }
    /** Dead letters: why it was refused; "" for a waiting write. */
    public String message() { return message; }
    /** Whether every field was read as stored. */
    public boolean readable() { return readable; }

    @Override
    public String toString() {
        return "OutboxEntry{" + id + " " + key + " " + positionSeconds + "/" + durationSeconds
                + (httpStatus != 0 ? " HTTP " + httpStatus : "") + "}";
    }
}

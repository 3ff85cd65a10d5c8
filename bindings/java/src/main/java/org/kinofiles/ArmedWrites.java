package org.kinofiles;

/**
 * The writes, which change data on the back end. Only {@link Kinofiles#armWrites()} hands one
 * out, so code that writes shows that it armed the writes first. An {@code ArmedWrites} is
 * void once the writes are disarmed or the library is closed: its calls then raise
 * {@link ResultCode#NOT_ARMED} (or {@link IllegalStateException} after close) and send
 * nothing, even when writes have been armed again since (ask for a new one).
 *
 * <p>A write sends nothing when an argument fails its check (INVALID_ARG) and never touches a
 * cached answer; any status outside 200..299 raises HTTP.
 */
public final class ArmedWrites {
    private final Kinofiles owner;
    private final int generation;

    ArmedWrites(Kinofiles owner, int generation) {
        this.owner = owner;
        this.generation = generation;
    }

    /**
     * Saves the watch position {@code positionSeconds / durationSeconds} (clamped to 0..1) of
     * one file of a title.
     *
     * @throws KinofilesException INVALID_ARG for a missing user or id, a duration not above 0
     *     or a negative position; NOT_ARMED; and the transport and HTTP failures
     */
    public void saveProgress(String userId, int profileId, String imdbId, int season,
            int episode, long fileSize, double positionSeconds, double durationSeconds) {
        synchronized (Kinofiles.LOCK) {
            enter();
            Kinofiles.check(Native.saveProgress(Native.cText("userId", userId), profileId,
                    Native.cText("imdbId", imdbId), season, episode, fileSize, positionSeconds,
                    durationSeconds));
        }
    }

    /**
     * Overwrites the playback session {@code key} with the Base64 content (sent as it is);
     * position and duration are sent when both are given (else pass null).
     *
     * @throws KinofilesException INVALID_ARG for a missing key or content; and as above
     */
    public void updatePlaybackSession(String key, String base64, String position,
            String duration) {
        synchronized (Kinofiles.LOCK) {
            enter();
            Kinofiles.check(Native.updatePlaybackSession(Native.cText("key", key), Native.cText("base64", base64),
                    Native.cText("position", position), Native.cText("duration", duration)));
        }
    }

    /**
     * Queues a download for a user from a magnet link and/or a tkey; storage, downloader and
     * extension are optional (null: not sent).
     *
     * @throws KinofilesException INVALID_ARG for a missing user or neither magnet nor tkey;
     *     and as above
     */
    public void downloadMagnet(String userId, String magnet, String storageId,
            String downloaderId, String extension, String tkey) {
        synchronized (Kinofiles.LOCK) {
            enter();
            Kinofiles.check(Native.downloadMagnet(Native.cText("userId", userId), Native.cText("magnet", magnet),
                    Native.cText("storageId", storageId), Native.cText("downloaderId", downloaderId), Native.cText("extension", extension),
                    Native.cText("tkey", tkey)));
        }
    }

    private void enter() {
        owner.enter();
        if (!owner.armedFor(generation)) {
            throw new KinofilesException(ResultCode.NOT_ARMED,
                    "writes: disarmed since this ArmedWrites was handed out", 0);
        }
    }
}

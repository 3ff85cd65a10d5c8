package org.kinofiles;

import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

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
     * @param userId the user
     * @param profileId the user's profile
     * @param imdbId the title
     * @param season the season, or -1 for a movie
     * @param episode the episode, or -1 for a movie
     * @param fileSize the size in bytes of the file watched
     * @param positionSeconds where the player is
     * @param durationSeconds the length of the file, above 0
     * @throws KinofilesException INVALID_ARG for a missing user or id, a duration not above 0
     *     or a negative position; NOT_ARMED; and the transport and HTTP failures
     */
    public void saveProgress(@NotNull String userId, int profileId, @NotNull String imdbId,
            int season, int episode, long fileSize, double positionSeconds,
            double durationSeconds) {
        byte[] u = Native.cText("userId", userId);
        byte[] id = Native.cText("imdbId", imdbId);
        Kinofiles.lookup(owner, () -> {
            enter();
            Kinofiles.check(Native.saveProgress(u, profileId, id, season, episode, fileSize,
                    positionSeconds, durationSeconds));
            return null;
        });
    }

    /**
     * Overwrites the playback session {@code key} with the Base64 content (sent as it is),
     * without a position.
     *
     * @param key the playback session's id
     * @param base64 the new content, Base64 text
     * @throws KinofilesException INVALID_ARG for a missing key or content; and as above
     */
    public void updatePlaybackSession(@NotNull String key, @NotNull String base64) {
        send(key, base64, null, null);
    }

    /**
     * Overwrites the playback session {@code key} with the Base64 content (sent as it is), with
     * the position and duration the player reached, in seconds.
     *
     * @param key the playback session's id
     * @param base64 the new content, Base64 text
     * @param positionSeconds where the player is, 0 or more
     * @param durationSeconds the length of what it plays, 0 or more
     * @throws IllegalArgumentException for a negative, infinite or NaN number
     * @throws KinofilesException INVALID_ARG for a missing key or content; and as above
     */
    public void updatePlaybackSession(@NotNull String key, @NotNull String base64,
            double positionSeconds, double durationSeconds) {
        send(key, base64, number("positionSeconds", positionSeconds),
                number("durationSeconds", durationSeconds));
    }

    private static String number(String name, double v) {
        if (!(v >= 0) || Double.isInfinite(v)) {
            throw new IllegalArgumentException("kinofiles: " + name + " is " + v
                    + "; a number of seconds, 0 or more, is needed");
        }
        // The shortest decimal that reads back as the same double, without an exponent.
        return java.math.BigDecimal.valueOf(v).stripTrailingZeros().toPlainString();
    }

    private void send(String key, String base64, String position, String duration) {
        byte[] k = Native.cText("key", key);
        byte[] b = Native.cText("base64", base64);
        byte[] p = Native.cText(position);
        byte[] d = Native.cText(duration);
        Kinofiles.lookup(owner, () -> {
            enter();
            Kinofiles.check(Native.updatePlaybackSession(k, b, p, d));
            return null;
        });
    }

    /**
     * Queues a download for a user from a magnet link and/or a tkey; storage, downloader and
     * extension are optional (null: not sent).
     *
     * @param userId the user
     * @param magnet the magnet link, or null when a tkey is given
     * @param storageId the storage to download to, or null
     * @param downloaderId the downloader to use, or null
     * @param extension the file name extension wanted, or null
     * @param tkey the tkey, or null when a magnet link is given
     * @throws KinofilesException INVALID_ARG for a missing user or neither magnet nor tkey;
     *     and as above
     */
    public void downloadMagnet(@NotNull String userId, @Nullable String magnet,
            @Nullable String storageId, @Nullable String downloaderId, @Nullable String extension,
            @Nullable String tkey) {
        byte[] u = Native.cText("userId", userId);
        byte[] m = Native.cText("magnet", magnet);
        byte[] s = Native.cText("storageId", storageId);
        byte[] d = Native.cText("downloaderId", downloaderId);
        byte[] e = Native.cText("extension", extension);
        byte[] t = Native.cText("tkey", tkey);
        Kinofiles.lookup(owner, () -> {
            enter();
            Kinofiles.check(Native.downloadMagnet(u, m, s, d, e, t));
            return null;
        });
    }

    private void enter() {
        if (!owner.armedFor(generation)) {
            throw new KinofilesException(ResultCode.NOT_ARMED,
                    "writes: disarmed since this ArmedWrites was handed out", 0);
        }
    }
}

package org.kinofiles;

import java.io.File;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import org.jetbrains.annotations.NotNull;

/**
 * Watch positions kept in a database file while the back end cannot take them, and sent
 * when it can again (libkinofiles-outbox). Every write goes out through the library's own
 * write, so arming, the transport and every rule of {@code saveProgress} apply.
 *
 * <p>From {@link Kinofiles#outbox(File)}. One outbox is open in a process at a time: opening
 * another closes this one, whose calls then raise {@link OutboxException.Kind#CLOSED}. Close
 * the outbox before the library.
 *
 * <p>Every call holds the library's lock, as the calls of {@link Kinofiles} do, so any thread
 * may make them: it waits for a call in flight on another thread, and a thread interrupted
 * while it waits (or a cancelled {@link KinofilesCall}) gets {@link KinofilesCancelledException}
 * with nothing done. A write cancelled while its request is on the network fails at the
 * transport like any other: {@link #saveProgress} stores it ({@link Delivery#QUEUED}) and
 * {@link #flush} stops at it, leaving it queued. Text arguments must be whole UTF-16 without
 * U+0000 (else {@link IllegalArgumentException} naming the parameter, and nothing is stored or
 * sent). A sent write changes no answer the library or {@link Kinofiles} holds: watch
 * positions read before it are served until they expire or the cache is invalidated, as after
 * {@link ArmedWrites#saveProgress}.
 *
 * <p>The database keeps one write per watch-position key, that of the latest call (by the
 * time of the call, never of the flush). Delivery is at least once: a write the back end
 * took may be sent again after a crash, which is harmless for a position.
 */
public final class Outbox implements AutoCloseable {
    /** What {@link #saveProgress} did with a write. */
    public enum Delivery {
        /** The back end took it (2xx). */
        SENT,
        /** Stored: offline, no transport, a transport error, 5xx, 408 or 429. */
        QUEUED
    }

    private static Outbox current; // the open outbox, guarded by Kinofiles.LOCK

    private final Kinofiles owner;
    private final File file;

    private Outbox(Kinofiles owner, File file) {
        this.owner = owner;
        this.file = file;
    }

    static Outbox open(Kinofiles owner, File file) {
        Objects.requireNonNull(file, "file");
        byte[] path = Native.cText("file", file.getPath());
        return Kinofiles.call(owner, () -> {
            check(OutboxNative.open(path));
            current = new Outbox(owner, file);
            return current;
        });
    }

    /**
     * The database file.
     *
     * @return the file it was opened with
     */
    public @NotNull File file() {
        return file;
    }

    /**
     * Saves a watch position with the arguments of {@link ArmedWrites#saveProgress}: sent at
     * once unless offline, stored when it cannot be sent now.
     *
     * @param userId the user
     * @param profileId the user's profile
     * @param imdbId the title
     * @param season the season, or -1 for a movie
     * @param episode the episode, or -1 for a movie
     * @param fileSize the size in bytes of the file watched
     * @param positionSeconds where the player is
     * @param durationSeconds the length of the file, above 0
     * @return whether it was sent or stored
     * @throws IllegalArgumentException for a text holding U+0000 or an unpaired surrogate
     * @throws KinofilesException NOT_ARMED while writes are disarmed, INVALID_ARG as the write
     *     checks its arguments (nothing is stored then), HTTP when the back end refused it
     * @throws OutboxException when the database cannot take the write
     */
    public @NotNull Delivery saveProgress(@NotNull String userId, int profileId,
            @NotNull String imdbId, int season, int episode, long fileSize,
            double positionSeconds, double durationSeconds) {
        byte[] u = Native.cText("userId", userId);
        byte[] id = Native.cText("imdbId", imdbId);
        return Kinofiles.lookup(owner, () -> {
            enter();
            int rc = OutboxNative.saveProgress(u, profileId, id, season, episode, fileSize,
                    positionSeconds, durationSeconds);
            if (rc == QUEUED) return Delivery.QUEUED;
            check(rc);
            return Delivery.SENT;
        });
    }

    /**
     * Sends stored writes oldest first, at most {@code max} (all for 0 or less), until one
     * fails for now; writes the back end refuses become dead letters.
     *
     * @param max how many writes to try at most; 0 or less for all
     * @return how many were sent; 0 while offline
     * @throws KinofilesException NOT_ARMED, NO_IO or OOM when nothing could be tried
     * @throws OutboxException when the database cannot be read or written
     */
    public int flush(int max) {
        return Kinofiles.lookup(owner, () -> {
            enter();
            int n = OutboxNative.flush(max);
            if (n < 0) check(-n);
            return n;
        });
    }

    /**
     * How many writes wait (one per key).
     *
     * @return the number of writes waiting
     * @throws OutboxException when the database cannot be read
     */
    public int pending() {
        return Kinofiles.call(owner, () -> {
            enter();
            int n = OutboxNative.pending();
            if (n < 0) check(-n);
            return n;
        });
    }

    /**
     * Offline, writes are stored without being tried and {@link #flush} sends nothing.
     *
     * @param offline whether to be offline
     */
    public void setOffline(boolean offline) {
        Kinofiles.call(owner, () -> {
            enter();
            check(OutboxNative.setOffline(offline ? 1 : 0));
            return null;
        });
    }

    /**
     * Whether the outbox is offline ({@link #setOffline}).
     *
     * @return true while offline
     */
    public boolean isOffline() {
        return Kinofiles.call(owner, () -> {
            enter();
            return OutboxNative.offline() == 1;
        });
    }

    /**
     * The writes waiting, in the order {@link #flush} sends them.
     *
     * @return an immutable list, empty when nothing waits
     * @throws OutboxException when the database cannot be read
     */
    public @NotNull List<OutboxEntry> waiting() {
        return list(0);
    }

    /**
     * The dead letters, oldest first.
     *
     * @return an immutable list, empty when there are none
     * @throws OutboxException when the database cannot be read
     */
    public @NotNull List<OutboxEntry> deadLetters() {
        return list(1);
    }

    /**
     * Drops the dead letter with this id.
     *
     * @param id the {@link OutboxEntry#id()} of the dead letter
     * @throws KinofilesException NOT_FOUND when there is none
     * @throws OutboxException when the database cannot be written
     */
    public void dropDeadLetter(long id) {
        Kinofiles.call(owner, () -> {
            enter();
            check(OutboxNative.dropDead(id));
            return null;
        });
    }

    /**
     * Drops every dead letter.
     *
     * @throws OutboxException when the database cannot be written
     */
    public void dropAllDeadLetters() {
        Kinofiles.call(owner, () -> {
            enter();
            check(OutboxNative.dropAllDead());
            return null;
        });
    }

    /**
     * Closes the database; later calls raise CLOSED. Again does nothing. It waits for a call
     * in flight on another thread whatever the interrupt flag of its thread says (which it
     * keeps), and works after the library was closed too. Refused from inside a transport.
     */
    @Override
    public void close() {
        if (Native.exchangeThread == Thread.currentThread()) {
            throw new IllegalStateException("kinofiles: outbox closed from inside a transport");
        }
        Kinofiles.LOCK.lock();
        try {
            if (current != this) return;
            OutboxNative.close();
            current = null;
        } finally {
            Kinofiles.LOCK.unlock();
        }
    }

    private List<OutboxEntry> list(int which) {
        return Kinofiles.call(owner, () -> {
            enter();
            int n = OutboxNative.list(which);
            if (n < 0) check(-n);
            OutboxEntry[] entries = OutboxNative.entries();
            if (entries == null) throw new OutOfMemoryError("kinofiles outbox: the list");
            return Collections.unmodifiableList(Arrays.asList(entries));
        });
    }

    /** Checks, with the lock held and the library's own checks done, that this is open. */
    private void enter() {
        if (current != this) {
            throw new OutboxException(OutboxException.Kind.CLOSED, "outbox: closed");
        }
    }

    private static final int QUEUED = 100;

    private static void check(int rc) {
        if (rc == 0) return;
        String message = OutboxNative.text(OutboxNative.lastError());
        if (message == null) message = "";
        OutboxException.Kind kind = OutboxException.Kind.of(rc);
        if (kind != null) throw new OutboxException(kind, message);
        ResultCode code = ResultCode.of(rc);
        if (code == null) {
            throw new IllegalStateException("kinofiles outbox: unknown result " + rc + ": "
                    + message);
        }
        throw new KinofilesException(code, message, OutboxNative.lastHttpCode());
    }
}

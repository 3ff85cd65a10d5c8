package org.kinofiles;

import java.io.File;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * Watch positions kept in a database file while the back end cannot take them, and sent
 * when it can again (libkinofiles-outbox). Every write goes out through the library's own
 * write, so arming, the transport and every rule of {@code saveProgress} apply.
 *
 * <p>From {@link Kinofiles#outbox(File)}. One outbox is open in a process at a time: opening
 * another closes this one, whose calls then raise {@link OutboxException.Kind#CLOSED}. Close
 * the outbox before the library. Calls hold the library's lock, so any thread may make them.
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
        if (file == null) throw new NullPointerException("file");
        synchronized (Kinofiles.LOCK) {
            owner.enter();
            check(OutboxNative.open(OutboxNative.cText(file.getPath())));
            current = new Outbox(owner, file);
            return current;
        }
    }

    /** The database file. */
    public File file() {
        return file;
    }

    /**
     * Saves a watch position with the arguments of {@link ArmedWrites#saveProgress}: sent at
     * once unless offline, stored when it cannot be sent now.
     *
     * @throws KinofilesException NOT_ARMED while writes are disarmed, INVALID_ARG as the write
     *     checks its arguments (nothing is stored then), HTTP when the back end refused it
     * @throws OutboxException when the database cannot take the write
     */
    public Delivery saveProgress(String userId, int profileId, String imdbId, int season,
            int episode, long fileSize, double positionSeconds, double durationSeconds) {
        synchronized (Kinofiles.LOCK) {
            enter();
            int rc = OutboxNative.saveProgress(OutboxNative.cText(userId), profileId,
                    OutboxNative.cText(imdbId), season, episode, fileSize, positionSeconds,
                    durationSeconds);
            if (rc == QUEUED) return Delivery.QUEUED;
            check(rc);
            return Delivery.SENT;
        }
    }

    /**
     * Sends stored writes oldest first, at most {@code max} (all for 0 or less), until one
     * fails for now; writes the back end refuses become dead letters.
     *
     * @return how many were sent; 0 while offline
     * @throws KinofilesException NOT_ARMED, NO_IO or OOM when nothing could be tried
     * @throws OutboxException when the database cannot be read or written
     */
    public int flush(int max) {
        synchronized (Kinofiles.LOCK) {
            enter();
            int n = OutboxNative.flush(max);
            if (n < 0) check(-n);
            return n;
        }
    }

    /** How many writes wait (one per key). */
    public int pending() {
        synchronized (Kinofiles.LOCK) {
            enter();
            int n = OutboxNative.pending();
            if (n < 0) check(-n);
            return n;
        }
    }

    /** Offline, writes are stored without being tried and {@link #flush} sends nothing. */
    public void setOffline(boolean offline) {
        synchronized (Kinofiles.LOCK) {
            enter();
            check(OutboxNative.setOffline(offline ? 1 : 0));
        }
    }

    public boolean isOffline() {
        synchronized (Kinofiles.LOCK) {
            enter();
            return OutboxNative.offline() == 1;
        }
    }

    /** The writes waiting, in the order {@link #flush} sends them; an immutable list. */
    public List<OutboxEntry> waiting() {
        return list(0);
    }

    /** The dead letters, oldest first; an immutable list. */
    public List<OutboxEntry> deadLetters() {
        return list(1);
    }

    /**
     * Drops the dead letter with this id.
     *
     * @throws KinofilesException NOT_FOUND when there is none
     */
    public void dropDeadLetter(long id) {
        synchronized (Kinofiles.LOCK) {
            enter();
            check(OutboxNative.dropDead(id));
        }
    }

    public void dropAllDeadLetters() {
        synchronized (Kinofiles.LOCK) {
            enter();
            check(OutboxNative.dropAllDead());
        }
    }

    /** Closes the database; later calls raise CLOSED. Again does nothing. */
    @Override
    public void close() {
        synchronized (Kinofiles.LOCK) {
            if (current != this) return;
            OutboxNative.close();
            current = null;
        }
    }

    private List<OutboxEntry> list(int which) {
        synchronized (Kinofiles.LOCK) {
            enter();
            int n = OutboxNative.list(which);
            if (n < 0) check(-n);
            OutboxEntry[] entries = OutboxNative.entries();
            if (entries == null) throw new OutOfMemoryError("kinofiles outbox: the list");
            return Collections.unmodifiableList(Arrays.asList(entries));
        }
    }

    private void enter() {
        owner.enter();
        if (current != this) {
            throw new OutboxException(OutboxException.Kind.CLOSED, "outbox: closed");
        }
    }

    private static final int QUEUED = 100;

    private static void check(int rc) {
        if (rc == 0) return;
        String message = OutboxNative.text(OutboxNative.lastError());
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

package org.kinofiles;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.ReentrantLock;
import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/**
 * The kinofiles library for Java and Kotlin: configuration, the offline corpus, every lookup,
 * the writes, cache control, the stable hash and the version. {@link KinofilesApi} holds the
 * documentation of each call; an app's JVM tests can fake that interface.
 *
 * <p><b>One library per process.</b> The C library keeps one state for the whole process, and
 * so does this class: {@link #shared()} gives the process's one instance, open for as long as
 * the process lives, wherever and however often it is asked for (an Activity that is
 * recreated gets the same one). {@link #open()} is the same call for code that closes at the
 * end (tests, command-line hosts).
 *
 * <p><b>Threads.</b> Safe to call from any thread. One process-wide lock is held around every
 * call into the C library, from the first native call of a method to the last copy out of its
 * tables, so each method returns a consistent snapshot; calls that reach the library run one
 * after the other, and a lookup that goes to the network holds the lock until its answer is in.
 * Three kinds of call never wait for that lock: a lookup that the library already holds a
 * fresh answer for (the last answer of each cached family is kept here as well, see below),
 * {@link #isClosed()}, and the static {@link #version()} and {@link #stableHash(String)}.
 *
 * <p><b>Held answers.</b> The library holds one answer per cached family (files, key-value
 * rows, playback sessions) and answers the same query again from it while it is fresh. This
 * class keeps the last result of each family with its fill time and the family's time-to-live,
 * and answers such a repeat itself, without the lock, never later than the library would
 * (it may go to the library in the last second of freshness, which then answers from its own
 * copy). A successful lookup of the family replaces it; a failed one, the cache controls, a
 * new base URL, {@link #useTransport}, {@link #useOfflineCorpus} and {@link #close()} drop it.
 *
 * <p><b>Cancellation.</b> A call whose thread is interrupted, while it waits for the lock or
 * while its request is on the network, ends within a short time (about 100 ms with
 * {@link UrlConnectionTransport}) with {@link KinofilesCancelledException}, and its thread
 * keeps its interrupt flag. {@link KinofilesCall} wraps a call to run it on an executor and
 * cancel it. {@link #close()} from another thread cancels the call in flight.
 *
 * <p><b>Results</b> are immutable objects copied out of the library inside the call: nothing
 * borrowed from the library outlives the call that returned it. A list getter answers "nothing
 * there" with an empty list.
 *
 * <p><b>Failures</b> raise {@link KinofilesException} with the result code, the library's
 * message and the last HTTP status. A failed lookup leaves the library's tables as they were.
 * Every text argument must be whole UTF-16 without U+0000 (else
 * {@link IllegalArgumentException} naming the parameter, and nothing reaches the library).
 *
 * <p><b>Writes</b> change data on the back end; they are reachable only through the
 * {@link ArmedWrites} that {@link #armWrites()} returns.
 *
 * <p><b>Closing</b> ({@link #close()}) shuts the library down: every table is freed, the
 * transport is uninstalled and writes are disarmed; the base URL and the times-to-live stay.
 * Every later call on this object (or on an {@code ArmedWrites} it handed out) throws
 * {@link IllegalStateException}; {@code close()} again does nothing. The next
 * {@link #shared()} or {@link #open()} gives a new instance.
 */
public final class Kinofiles implements KinofilesApi, AutoCloseable {
    /** The one lock around every call into the C library. */
    static final ReentrantLock LOCK = new ReentrantLock();

    /** How often a thread waiting for the lock looks whether its call was cancelled. */
    private static final long WAIT_SLICE_MS = 20;

    private static volatile Kinofiles shared; // the open instance; written with LOCK held

    /** The token of the call that holds the lock; null between calls. */
    static volatile CallToken flight;

    private volatile boolean closed;
    private volatile boolean closing;
    private int armedGeneration; // counts arming; an ArmedWrites of an older one is void

    private Kinofiles() {}

    /**
     * The process's one instance, opened on first use. No transport is installed yet on a new
     * one: call {@link #useOfflineCorpus} or {@link #useTransport}. After {@link #close()} the
     * next call gives a new instance.
     *
     * @return the open instance
     * @throws UnsatisfiedLinkError when libkinofiles_jni.so cannot be loaded (it is looked up
     *     on java.library.path, or at the path in the system property kinofiles.jni.library)
     */
    public static @NotNull Kinofiles shared() {
        Kinofiles k = shared;
        if (k != null && !k.closing) return k;
        Native.load();
        LOCK.lock();
        try {
            if (shared == null || shared.closing) shared = new Kinofiles();
            return shared;
        } finally {
            LOCK.unlock();
        }
    }

    /**
     * The same instance as {@link #shared()}, for code that closes it when done (a test, a
     * command-line host): {@code try (Kinofiles k = Kinofiles.open()) { ... }}. Opening twice
     * gives the same instance twice; closing it closes it for both.
     *
     * @return the open instance
     */
    public static @NotNull Kinofiles open() {
        return shared();
    }

    /**
     * The library's version text, e.g. "1.0.0". Needs no open instance, never waits.
     *
     * @return the version text
     */
    public static @NotNull String version() {
        return Native.VERSION;
    }

    /**
     * The stable 31-bit hash (0..2147483647) of a text, the same in every process and on
     * every platform: the ids of external subtitles. 0 for null. Needs no open instance, never
     * waits.
     *
     * @param text the text, or null
     * @return the hash
     * @throws IllegalArgumentException for a text holding U+0000 or an unpaired surrogate
     */
    public static long stableHash(@Nullable String text) {
        return Native.stableHash(Native.cText("text", text));
    }

    /** The longest base URL the library keeps, in bytes of UTF-8. */
    public static final int MAX_BASE_URL_BYTES = 255;

    private static int schemeAdded(String url) {
        if (url.isEmpty() || url.startsWith("http://") || url.startsWith("https://")) return 0;
        return "https://".length();
    }

    // ---- the lock, cancellation and held answers --------------------------------------------

    /** A piece of work done with the lock held. */
    interface Locked<T> {
        T run();
    }

    /**
     * Runs work with the lock held on behalf of owner (null for none): waits for the lock as
     * long as the call is not cancelled, refuses a closed owner or a call from inside a
     * transport, turns the failure of a cancelled call into KinofilesCancelledException, and
     * rethrows an Error that a transport raised once the native call has unwound.
     */
    static <T> T call(Kinofiles owner, Locked<T> work) {
        CallToken token = CallToken.forThisCall();
        acquire(token);
        try {
            if (owner != null) owner.enter();
            flight = token;
            try {
                return work.run();
            } catch (KinofilesException e) {
                if (token.isCancelled()) throw cancelled(token, e);
                throw e;
            } finally {
                flight = null;
                Error error = Native.takeTransportError();
                if (error != null) throw error;
            }
        } finally {
            LOCK.unlock();
        }
    }

    /** As call, for a lookup or a write: the ones that set the library's last status. */
    static <T> T lookup(Kinofiles owner, Locked<T> work) {
        return call(owner, () -> {
            lastWasHeld = false;
            return work.run();
        });
    }

    private static void acquire(CallToken token) {
        if (token.isCancelled()) throw cancelled(token, null);
        if (LOCK.tryLock()) return;
        try {
            while (!LOCK.tryLock(WAIT_SLICE_MS, TimeUnit.MILLISECONDS)) {
                if (token.isCancelled()) throw cancelled(token, null);
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw cancelled(token, null);
        }
    }

    private static KinofilesCancelledException cancelled(CallToken token, Exception cause) {
        KinofilesCancelledException e = new KinofilesCancelledException(token.cancelRequested()
                ? "the call was cancelled" : "the calling thread was interrupted");
        if (cause != null) e.initCause(cause);
        return e;
    }

    /** The last answer of one cached family, as the facade keeps it. Immutable. */
    static final class Held {
        final int op;
        final String a, b;
        final int x, y;
        final Object value;
        final long filledAt; // seconds of the wall clock, as the library counts them

        Held(int op, String a, String b, int x, int y, Object value, long filledAt) {
            this.op = op;
            this.a = a;
            this.b = b;
            this.x = x;
            this.y = y;
            this.value = value;
            this.filledAt = filledAt;
        }

        boolean is(int op, String a, String b, int x, int y) {
            return this.op == op && Objects.equals(this.a, a) && Objects.equals(this.b, b)
                    && this.x == x && this.y == y;
        }
    }

    static final int FILES = 0, KV = 1, SESSIONS = 2;
    private static final int OP_IMDB = 1, OP_PLAYLISTS = 2, OP_PROGRESS = 3, OP_SUBS = 4,
            OP_SESSIX = 5, OP_SESSIONS = 6;
    /** The library's default times-to-live, which it gives a family at its first fill. */
    private static final int[] DEFAULT_TTL = {300, 900, 60};

    // Written with LOCK held, read without it.
    private static volatile Held heldFiles, heldKv, heldSessions;
    private static volatile int ttlFiles = DEFAULT_TTL[FILES], ttlKv = DEFAULT_TTL[KV],
            ttlSessions = DEFAULT_TTL[SESSIONS];

    /** Answers served by the facade itself; for the tests. */
    static volatile long heldHits;
    /** Set by an answer served here, cleared by every call that reaches the library. */
    private static volatile boolean lastWasHeld;

    private static long now() {
        return System.currentTimeMillis() / 1000;
    }

    /**
     * The held value of family f for the query, when it is fresh by a rule never looser than
     * the library's (which keeps an answer while its age is at most the time-to-live, in whole
     * seconds of the same clock; the age here is counted from a fill time taken just after the
     * library's, so it may be a second more).
     */
    @SuppressWarnings("unchecked")
    private <T> T held(int f, int op, String a, String b, int x, int y) {
        Held h = f == FILES ? heldFiles : f == KV ? heldKv : heldSessions;
        if (h == null || !h.is(op, a, b, x, y)) return null;
        int ttl = f == FILES ? ttlFiles : f == KV ? ttlKv : ttlSessions;
        if (now() - h.filledAt >= ttl) return null;
        if (closing || Native.exchangeThread == Thread.currentThread()) return null;
        heldHits++;
        if (!lastWasHeld) lastWasHeld = true;
        return (T) h.value;
    }

    private static void hold(int f, Held h) {
        if (f == FILES) heldFiles = h;
        else if (f == KV) heldKv = h;
        else heldSessions = h;
    }

    /**
     * Keeps what a lookup of family f returned, with LOCK held: a request answered it (the
     * last status is not 0) or the library answered from the same held answer; any other
     * outcome leaves nothing held, as its fill time is not known here.
     */
    private static void keep(int f, int op, String a, String b, int x, int y, Object value,
            boolean empty) {
        Held prev = f == FILES ? heldFiles : f == KV ? heldKv : heldSessions;
        if (empty) {
            // The key-value families never answer an empty table from the cache.
            hold(f, null);
        } else if (Native.lastHttpCode() != 0) {
            hold(f, new Held(op, a, b, x, y, value, now()));
        } else if (prev == null || !prev.is(op, a, b, x, y)) {
            hold(f, null);
        }
    }

    static void dropHeld() {
        heldFiles = null;
        heldKv = null;
        heldSessions = null;
    }

    /** Turns a failed lookup into its exception, dropping the family's held answer. */
    private static void check(int f, int result) {
        if (result != 0) {
            hold(f, null);
            throw failure(result);
        }
    }

    private static void checkEpisode(int season, int episode) {
        if (season < -1) {
            throw new IllegalArgumentException("kinofiles: season " + season
                    + " is neither 0 or more nor -1 (all)");
        }
        if (episode < -1) {
            throw new IllegalArgumentException("kinofiles: episode " + episode
                    + " is neither 0 or more nor -1 (all)");
        }
    }

    /** Whether a result code means "nothing there": an answer without items. */
    private static boolean nothing(int result) {
        return result == ResultCode.EMPTY.value();
    }

    // ---- configuration ----------------------------------------------------------------------

    @Override
    public void setBaseUrl(@Nullable String url) {
        byte[] c = Native.cText("url", url);
        if (c != null && c.length - 1 > MAX_BASE_URL_BYTES - schemeAdded(url)) {
            throw new IllegalArgumentException("kinofiles: url is " + (c.length - 1)
                    + " bytes of UTF-8; the library keeps at most " + MAX_BASE_URL_BYTES);
        }
        call(this, () -> {
            dropHeld();
            Native.setHost(c);
            return null;
        });
    }

    @Override
    public void setCacheTtl(int filesSeconds, int keyValueSeconds, int sessionsSeconds) {
        call(this, () -> {
            Native.cacheSetTtl(filesSeconds, keyValueSeconds, sessionsSeconds);
            if (filesSeconds > 0) ttlFiles = filesSeconds;
            if (keyValueSeconds > 0) ttlKv = keyValueSeconds;
            if (sessionsSeconds > 0) ttlSessions = sessionsSeconds;
            return null;
        });
    }

    @Override
    public void useTransport(@NotNull HttpTransport transport) {
        Objects.requireNonNull(transport, "transport");
        call(this, () -> {
            dropHeld();
            if (Native.useTransport(transport) != 0) {
                throw new KinofilesException(ResultCode.TRANSPORT,
                        "the transport could not be installed", 0);
            }
            return null;
        });
    }

    @Override
    public void useOfflineCorpus(@NotNull String directory) {
        Objects.requireNonNull(directory, "directory");
        byte[] d = Native.cText("directory", directory);
        call(this, () -> {
            dropHeld();
            check(Native.fakeCorpus(d));
            check(Native.useFake());
            return null;
        });
    }

    @Override
    public void setCorpusMode(@NotNull CorpusMode mode) {
        Objects.requireNonNull(mode, "mode");
        call(this, () -> {
            check(Native.fakeMode(mode.wire));
            return null;
        });
    }

    @Override
    public long corpusCalls() {
        return call(this, Native::fakeCalls);
    }

    @Override
    public long corpusFailures() {
        return call(this, Native::fakeFailCount);
    }

    @Override
    public @NotNull String corpusLastRequest() {
        return call(this, () -> Native.text(Native.fakeLastUrl()));
    }

    @Override
    public void resetCorpusCounters() {
        call(this, () -> {
            Native.fakeReset();
            return null;
        });
    }

    @Override
    public long lastHttpStatus() {
        if (lastWasHeld) {
            // A held answer is a cache hit: no request reached the transport.
            enterOpen();
            return 0;
        }
        return call(this, Native::lastHttpCode);
    }

    private void enterOpen() {
        if (closing) throw new IllegalStateException("kinofiles: closed");
    }

    // ---- files ------------------------------------------------------------------------------

    @Override
    public @NotNull List<MediaFile> filesByImdb(@NotNull String imdbId) {
        return filesByImdb(imdbId, -1, -1);
    }

    @Override
    public @NotNull List<MediaFile> filesByImdb(@NotNull String imdbId, int season, int episode) {
        byte[] id = Native.cText("imdbId", imdbId);
        checkEpisode(season, episode);
        List<MediaFile> h = held(FILES, OP_IMDB, imdbId, null, season, episode);
        if (h != null) return h;
        return lookup(this, () -> {
            int r = Native.getByImdb(id, season, episode);
            if (nothing(r)) {
                hold(FILES, null);
                return Collections.<MediaFile>emptyList();
            }
            check(FILES, r);
            List<MediaFile> out = Tables.files();
            keep(FILES, OP_IMDB, imdbId, null, season, episode, out, false);
            return out;
        });
    }

    @Override
    public @NotNull List<MediaFile> filesByKeys(@NotNull List<String> keys) {
        byte[][] c = new byte[keys.size()][];
        for (int i = 0; i < c.length; i++) c[i] = Native.cText("keys[" + i + "]", keys.get(i));
        return lookup(this, () -> {
            int r = Native.getByKeys(c);
            hold(FILES, null); // the library's files answer is this one now, never a cache hit
            if (nothing(r)) return Collections.<MediaFile>emptyList();
            check(FILES, r);
            return Tables.files();
        });
    }

    @Override
    public boolean isPlayable(@NotNull String imdbId, int season, int episode) {
        byte[] id = Native.cText("imdbId", imdbId);
        checkEpisode(season, episode);
        return lookup(this, () -> {
            int r = Native.isPlayable(id, season, episode);
            hold(FILES, null); // the library's files answer may be this title's now
            if (r == 1 || r == 0) return r == 1;
            throw failure(r == -1 ? ResultCode.TRANSPORT.value() : r);
        });
    }

    // ---- key-value families -----------------------------------------------------------------

    @Override
    public @NotNull List<Playlist> playlists(@NotNull PlaylistType type) {
        Objects.requireNonNull(type, "type");
        List<Playlist> h = held(KV, OP_PLAYLISTS, type.wire, null, 0, 0);
        if (h != null) return h;
        byte[] t = Native.cText(type.wire);
        return lookup(this, () -> {
            int r = Native.getPlaylists(t);
            if (nothing(r)) {
                hold(KV, null);
                return Collections.<Playlist>emptyList();
            }
            check(KV, r);
            List<Playlist> out = Tables.playlists();
            keep(KV, OP_PLAYLISTS, type.wire, null, 0, 0, out, out.isEmpty());
            return out;
        });
    }

    @Override
    public @NotNull List<WatchPosition> watchPositions(@NotNull String userId, int profileId, @NotNull String imdbId) {
        byte[] u = Native.cText("userId", userId);
        byte[] id = Native.cText("imdbId", imdbId);
        List<WatchPosition> h = held(KV, OP_PROGRESS, userId, imdbId, profileId, 0);
        if (h != null) return h;
        return lookup(this, () -> {
            int r = Native.getProgress(u, profileId, id);
            if (nothing(r)) {
                hold(KV, null);
                return Collections.<WatchPosition>emptyList();
            }
            check(KV, r);
            List<WatchPosition> out = Tables.progress();
            keep(KV, OP_PROGRESS, userId, imdbId, profileId, 0, out, out.isEmpty());
            return out;
        });
    }

    @Override
    public @NotNull List<ExternalSubtitle> externalSubtitles(@NotNull String imdbId, int season, int episode) {
        byte[] id = Native.cText("imdbId", imdbId);
        checkEpisode(season, episode);
        List<ExternalSubtitle> h = held(KV, OP_SUBS, imdbId, null, season, episode);
        if (h != null) return h;
        return lookup(this, () -> {
            int r = Native.getExternalSubtitles(id, season, episode);
            if (nothing(r)) {
                hold(KV, null);
                return Collections.<ExternalSubtitle>emptyList();
            }
            check(KV, r);
            List<ExternalSubtitle> out = Tables.subtitles();
            keep(KV, OP_SUBS, imdbId, null, season, episode, out, out.isEmpty());
            return out;
        });
    }

    @Override
    public @NotNull List<SessionIndexRow> sessionIndex(@Nullable String userId) {
        byte[] u = Native.cText("userId", userId);
        List<SessionIndexRow> h = held(KV, OP_SESSIX, userId, null, 0, 0);
        if (h != null) return h;
        return lookup(this, () -> {
            int r = Native.getSessionIndex(u);
            if (nothing(r)) {
                hold(KV, null);
                return Collections.<SessionIndexRow>emptyList();
            }
            check(KV, r);
            List<SessionIndexRow> out = Tables.sessionIndex();
            keep(KV, OP_SESSIX, userId, null, 0, 0, out, out.isEmpty());
            return out;
        });
    }

    @Override
    public @NotNull List<StorageAccount> storageAccounts() {
        return lookup(this, () -> {
            int r = Native.getStorages();
            hold(KV, null); // never answered from the cache, and it replaces the rows held
            if (nothing(r)) return Collections.<StorageAccount>emptyList();
            check(KV, r);
            return Tables.storages();
        });
    }

    @Override
    public @NotNull List<PlaybackSession> playbackSessions(@NotNull List<String> ids) {
        Objects.requireNonNull(ids, "ids");
        StringBuilder json = new StringBuilder("[");
        for (int i = 0; i < ids.size(); i++) {
            String id = ids.get(i);
            Native.checkText("ids[" + i + "]", id);
            if (id == null) throw new IllegalArgumentException("kinofiles: ids[" + i + "] is null");
            if (i > 0) json.append(',');
            Json.quote(json, id);
        }
        String text = json.append(']').toString();
        byte[] c = Native.cText(text);
        List<PlaybackSession> h = held(SESSIONS, OP_SESSIONS, text, null, 0, 0);
        if (h != null) return h;
        return lookup(this, () -> {
            int r = Native.getPlaybackSessions(c);
            if (nothing(r)) {
                hold(SESSIONS, null);
                return Collections.<PlaybackSession>emptyList();
            }
            check(SESSIONS, r);
            List<PlaybackSession> out = Tables.sessions();
            keep(SESSIONS, OP_SESSIONS, text, null, 0, 0, out, out.isEmpty());
            return out;
        });
    }

    // ---- writes -----------------------------------------------------------------------------

    @Override
    public @NotNull ArmedWrites armWrites() {
        return call(this, () -> {
            check(Native.armWrites(1));
            return new ArmedWrites(this, ++armedGeneration);
        });
    }

    @Override
    public void disarmWrites() {
        call(this, () -> {
            check(Native.armWrites(0));
            armedGeneration++;
            return null;
        });
    }

    @Override
    public boolean writesArmed() {
        return call(this, () -> Native.writesArmed() == 1);
    }

    /** Whether an ArmedWrites of this arming may still write; with LOCK held. */
    boolean armedFor(int generation) {
        return generation == armedGeneration && Native.writesArmed() == 1;
    }

    @Override
    public @NotNull Outbox outbox(@NotNull java.io.File file) {
        return Outbox.open(this, file);
    }

    // ---- cache control ----------------------------------------------------------------------

    @Override
    public void clearCache() {
        call(this, () -> {
            dropHeld();
            Native.cacheClear();
            return null;
        });
    }

    @Override
    public void invalidateCache(@NotNull CacheFamily family, @Nullable String key) {
        Objects.requireNonNull(family, "family");
        byte[] k = Native.cText("key", key);
        byte[] w = Native.cText(family.wire);
        call(this, () -> {
            // Dropped whatever its key: the library may keep it, and then answers from it.
            if (family == CacheFamily.ALL) dropHeld();
            else hold(family.ordinal(), null);
            check(Native.cacheInvalidate(w, k));
            return null;
        });
    }

    @Override
    public boolean isCached(@NotNull CacheFamily family) {
        Objects.requireNonNull(family, "family");
        byte[] w = Native.cText(family.wire);
        return call(this, () -> {
            int r = Native.cacheHas(w);
            if (r < 0) throw failure(-r);
            return r == 1;
        });
    }

    // ---- life cycle -------------------------------------------------------------------------

    /**
     * Shuts the library down (tables freed, transport uninstalled, writes disarmed) and closes
     * this object; later calls throw {@link IllegalStateException}. A call in flight on
     * another thread is cancelled (it ends with {@link KinofilesCancelledException}); close
     * returns once it has unwound, within about 100 ms over {@link UrlConnectionTransport}.
     * Closing again does nothing. Refused from inside a transport.
     */
    @Override
    public void close() {
        if (Native.exchangeThread == Thread.currentThread()) {
            throw new IllegalStateException("kinofiles: close called from inside a transport");
        }
        if (closed) return;
        closing = true;
        // Cancel whatever holds the lock until it is ours: a call that took the lock before
        // `closing` was seen is cancelled on the next round.
        boolean interrupted = false;
        while (true) {
            CallToken f = flight;
            if (f != null) f.cancel();
            try {
                if (LOCK.tryLock(WAIT_SLICE_MS, TimeUnit.MILLISECONDS)) break;
            } catch (InterruptedException e) {
                interrupted = true; // closing goes on; the flag is set again below
            }
        }
        try {
            if (closed) return;
            dropHeld();
            Native.shutdown();
            closed = true;
            armedGeneration++;
            if (shared == this) shared = null;
        } finally {
            LOCK.unlock();
            if (interrupted) Thread.currentThread().interrupt();
        }
    }

    /** Whether {@link #close()} ran (or is running). Never waits. */
    @Override
    public boolean isClosed() {
        return closed || closing;
    }

    // ---- inside -----------------------------------------------------------------------------

    /** Checks, with LOCK held, that a call may reach the library. */
    void enter() {
        if (closed || closing) throw new IllegalStateException("kinofiles: closed");
        if (Native.exchangeThread == Thread.currentThread()) {
            throw new IllegalStateException("kinofiles: called from inside a transport");
        }
    }

    static void check(int result) {
        if (result != 0) throw failure(result);
    }

    static KinofilesException failure(int result) {
        ResultCode code = ResultCode.of(result);
        String message = Native.text(Native.lastError());
        if (code == null) {
            throw new IllegalStateException("kinofiles: unknown result " + result + ": " + message);
        }
        return new KinofilesException(code, message, Native.lastHttpCode());
    }
}

package org.kinofiles;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;

/**
 * The kinofiles library for Java and Kotlin: configuration, the offline corpus, every lookup,
 * the writes, cache control, the stable hash and the version.
 *
 * <p><b>One library per process.</b> The C library keeps one state for the whole process, so
 * at most one {@code Kinofiles} is open at a time: {@link #open()} refuses a second one until
 * the first is closed.
 *
 * <p><b>Threads.</b> Safe to call from any thread. One process-wide lock is held around every
 * call into the C library, from the first native call of a method to the last copy out of
 * the library's tables, so each method sees the library alone and returns a consistent
 * snapshot; calls from several threads run one after the other. The lock is also held while
 * a Java {@link HttpTransport} performs a request for a lookup, so a slow network delays
 * every other call.
 *
 * <p><b>Results</b> are immutable objects copied out of the library inside the call: nothing
 * borrowed from the library outlives the call that returned it.
 *
 * <p><b>Failures</b> raise {@link KinofilesException} with the result code, the library's
 * message and the last HTTP status. A failed lookup leaves the library's tables as they were.
 *
 * <p><b>Writes</b> change data on the back end; they are reachable only through the
 * {@link ArmedWrites} that {@link #armWrites()} returns.
 *
 * <p><b>Closing</b> ({@link #close()}) shuts the library down: every table is freed, the
 * transport is uninstalled and writes are disarmed; the base URL and the times-to-live stay
 * for the next {@code open()}. Every later call on this object (or on an {@code ArmedWrites}
 * it handed out) throws {@link IllegalStateException}; {@code close()} again does nothing.
 */
public final class Kinofiles implements AutoCloseable {
    /** The one lock around every call into the C library. */
    static final Object LOCK = new Object();

    private static Kinofiles current; // the open instance, guarded by LOCK

    private boolean closed; // guarded by LOCK
    private int armedGeneration; // counts arming; an ArmedWrites of an older one is void

    private Kinofiles() {}

    /**
     * Opens the library. No transport is installed yet: call {@link #useOfflineCorpus} or
     * {@link #useTransport}.
     *
     * @throws IllegalStateException while another instance is open
     * @throws UnsatisfiedLinkError when libkinofiles_jni.so cannot be loaded (it is looked up
     *     on java.library.path, or at the path in the system property kinofiles.jni.library)
     */
    public static Kinofiles open() {
        Native.load();
        synchronized (LOCK) {
            if (current != null) {
                throw new IllegalStateException("kinofiles: already open; close that one first");
            }
            current = new Kinofiles();
            return current;
        }
    }

    /** The library's version text, e.g. "1.0.0". Needs no open instance. */
    public static String version() {
        synchronized (LOCK) {
            return Native.text(Native.version());
        }
    }

    /**
     * The stable 31-bit hash (0..2147483647) of a text, the same in every process and on
     * every platform: the ids of external subtitles. 0 for null. Needs no open instance.
     */
    public static long stableHash(String text) {
        synchronized (LOCK) {
            return Native.stableHash(Native.cText(text));
        }
    }

    // ---- configuration ----------------------------------------------------------------------

    /**
     * Sets the back end's base URL: one starting with "http://" or "https://" is kept as it
     * is, any other gets "https://" in front; null or "" restores the built-in default.
     */
    public void setBaseUrl(String url) {
        synchronized (LOCK) {
            enter();
            Native.setHost(Native.cText(url));
        }
    }

    /**
     * Sets the times-to-live, in seconds, of the three cached families (files, key-value rows,
     * playback sessions); 0 or less leaves that family's as it is.
     */
    public void setCacheTtl(int filesSeconds, int keyValueSeconds, int sessionsSeconds) {
        synchronized (LOCK) {
            enter();
            Native.cacheSetTtl(filesSeconds, keyValueSeconds, sessionsSeconds);
        }
    }

    /**
     * Installs a Java transport: every later request runs through it. The library holds on to
     * it until another transport is installed or the library is closed.
     *
     * @throws KinofilesException {@link ResultCode#TRANSPORT} when it cannot be installed
     */
    public void useTransport(HttpTransport transport) {
        Objects.requireNonNull(transport, "transport");
        synchronized (LOCK) {
            enter();
            if (Native.useTransport(transport) != 0) {
                throw new KinofilesException(ResultCode.TRANSPORT,
                        "the transport could not be installed", 0);
            }
        }
    }

    /**
     * Installs the offline corpus backend, answering from the fixture files in
     * {@code directory} ("" keeps the directory held); cached tables stay valid.
     */
    public void useOfflineCorpus(String directory) {
        Objects.requireNonNull(directory, "directory");
        synchronized (LOCK) {
            enter();
            check(Native.fakeCorpus(Native.cText(directory)));
            check(Native.useFake());
        }
    }

    /** Sets how the offline corpus backend answers every request. */
    public void setCorpusMode(CorpusMode mode) {
        synchronized (LOCK) {
            enter();
            check(Native.fakeMode(mode.wire));
        }
    }

    /** Requests the offline backend received since load or the last counter reset. */
    public long corpusCalls() {
        synchronized (LOCK) {
            enter();
            return Native.fakeCalls();
        }
    }

    /** Requests the offline backend refused (missing fixture, unrouted URL, write route). */
    public long corpusFailures() {
        synchronized (LOCK) {
            enter();
            return Native.fakeFailCount();
        }
    }

    /** "GET " or "POST " and the URL of the offline backend's last request; "" before any. */
    public String corpusLastRequest() {
        synchronized (LOCK) {
            enter();
            return Native.text(Native.fakeLastUrl());
        }
    }

    /** Zeroes the offline backend's counters and forgets its last request. */
    public void resetCorpusCounters() {
        synchronized (LOCK) {
            enter();
            Native.fakeReset();
        }
    }

    /** HTTP status of the last request that reached the transport; 0 after a cache hit. */
    public long lastHttpStatus() {
        synchronized (LOCK) {
            enter();
            return Native.lastHttpCode();
        }
    }

    // ---- files ------------------------------------------------------------------------------

    /**
     * The files of a movie, or of every episode of a series.
     *
     * @throws KinofilesException NOT_FOUND when the back end knows no such title,
     *     INVALID_ARG for an id that is not "tt" and 5 to 10 digits, TRANSPORT, HTTP, PARSE,
     *     EMPTY, NO_IO
     */
    public List<MediaFile> filesByImdb(String imdbId) {
        return filesByImdb(imdbId, -1, -1);
    }

    /** The files of one episode (season and episode 0 or more; -1 for all). As above. */
    public List<MediaFile> filesByImdb(String imdbId, int season, int episode) {
        synchronized (LOCK) {
            enter();
            check(Native.getByImdb(Native.cText(imdbId), season, episode));
            return copyFiles();
        }
    }

    /**
     * The files of 1 to 4096 file keys, never answered from the cache.
     *
     * @throws KinofilesException INVALID_ARG for no keys, too many or an empty one; and the
     *     codes of {@link #filesByImdb(String)}
     */
    public List<MediaFile> filesByKeys(List<String> keys) {
        byte[][] c = new byte[keys.size()][];
        for (int i = 0; i < c.length; i++) c[i] = Native.cText(keys.get(i));
        synchronized (LOCK) {
            enter();
            check(Native.getByKeys(c));
            return copyFiles();
        }
    }

    /**
     * Whether a file of the title (of one episode, when season and episode are 0 or more) has
     * a streaming entry; false also for a title the back end does not know.
     *
     * @throws KinofilesException TRANSPORT when the request failed, and INVALID_ARG, HTTP,
     *     PARSE, NO_IO, OOM
     */
    public boolean isPlayable(String imdbId, int season, int episode) {
        synchronized (LOCK) {
            enter();
            int r = Native.isPlayable(Native.cText(imdbId), season, episode);
            if (r == 1 || r == 0) return r == 1;
            throw failure(r == -1 ? ResultCode.TRANSPORT.value() : r);
        }
    }

    // ---- key-value families -----------------------------------------------------------------

    /** The playlists of one kind. @throws KinofilesException on failure */
    public List<Playlist> playlists(PlaylistType type) {
        synchronized (LOCK) {
            enter();
            check(Native.getPlaylists(Native.cText(type.wire)));
            int n = Native.playlistCount();
            List<Playlist> out = new ArrayList<>(n);
            for (int i = 0; i < n; i++) {
                int k = Native.playlistImdbCount(i);
                List<String> ids = new ArrayList<>(k);
                for (int j = 0; j < k; j++) ids.add(Native.text(Native.playlistImdb(i, j)));
                out.add(new Playlist(Native.text(Native.playlistKey(i)),
                        Native.text(Native.playlistValue(i)), Native.playlistId(i),
                        Native.text(Native.playlistName(i)), Native.text(Native.playlistLogo(i)),
                        Native.text(Native.playlistOrigin(i)), Collections.unmodifiableList(ids)));
            }
            return Collections.unmodifiableList(out);
        }
    }

    /**
     * The saved watch positions of one user, profile and title (only that title). No rows is
     * an empty list. @throws KinofilesException INVALID_ARG for a missing id; and on failure
     */
    public List<WatchPosition> watchPositions(String userId, int profileId, String imdbId) {
        synchronized (LOCK) {
            enter();
            check(Native.getProgress(Native.cText(userId), profileId, Native.cText(imdbId)));
            int n = Native.progressCount();
            List<WatchPosition> out = new ArrayList<>(n);
            for (int i = 0; i < n; i++) {
                out.add(new WatchPosition(Native.text(Native.progressKey(i)),
                        Native.progressValue(i), Native.progressSeason(i),
                        Native.progressEpisode(i), Native.progressSize(i)));
            }
            return Collections.unmodifiableList(out);
        }
    }

    /**
     * The external subtitles of one episode (season and episode -1 for a movie). None is an
     * empty list. @throws KinofilesException INVALID_ARG for a missing id; and on failure
     */
    public List<ExternalSubtitle> externalSubtitles(String imdbId, int season, int episode) {
        synchronized (LOCK) {
            enter();
            check(Native.getExternalSubtitles(Native.cText(imdbId), season, episode));
            int n = Native.subCount();
            List<ExternalSubtitle> out = new ArrayList<>(n);
            for (int i = 0; i < n; i++) {
                out.add(new ExternalSubtitle(Native.text(Native.subKey(i)),
                        Native.text(Native.subLabel(i)), Native.text(Native.subUri(i)),
                        Native.text(Native.subFilename(i)), Native.subId(i),
                        Native.subIsChild(i) == 1, Native.subParentId(i)));
            }
            return Collections.unmodifiableList(out);
        }
    }

    /**
     * The playback-session index of one user, or of every user for null or "".
     * @throws KinofilesException on failure
     */
    public List<SessionIndexRow> sessionIndex(String userId) {
        synchronized (LOCK) {
            enter();
            check(Native.getSessionIndex(Native.cText(userId)));
            int n = Native.sessionixCount();
            List<SessionIndexRow> out = new ArrayList<>(n);
            for (int i = 0; i < n; i++) {
                out.add(new SessionIndexRow(Native.text(Native.sessionixKey(i)),
                        Native.text(Native.sessionixUser(i)), Native.sessionixProfile(i),
                        Native.text(Native.sessionixImdb(i)), Native.sessionixSeason(i),
                        Native.sessionixEpisode(i), Native.sessionixSize(i),
                        Native.text(Native.sessionixSessionkey(i))));
            }
            return Collections.unmodifiableList(out);
        }
    }

    /** The storage accounts; never answered from the cache. @throws KinofilesException */
    public List<StorageAccount> storageAccounts() {
        synchronized (LOCK) {
            enter();
            check(Native.getStorages());
            int n = Native.storageCount();
            List<StorageAccount> out = new ArrayList<>(n);
            for (int i = 0; i < n; i++) {
                out.add(new StorageAccount(Native.text(Native.storageEmail(i)),
                        Native.text(Native.storageName(i)), Native.text(Native.storageId(i)),
                        Native.text(Native.storageState(i)), Native.text(Native.storageType(i)),
                        Native.storageTotal(i), Native.storageUsed(i),
                        Native.storageRemaining(i)));
            }
            return Collections.unmodifiableList(out);
        }
    }

    /**
     * The playback sessions of the ids text (sent as it is).
     * @throws KinofilesException on failure
     */
    public List<PlaybackSession> playbackSessions(String ids) {
        synchronized (LOCK) {
            enter();
            check(Native.getPlaybackSessions(Native.cText(ids)));
            int n = Native.sessionCount();
            List<PlaybackSession> out = new ArrayList<>(n);
            for (int i = 0; i < n; i++) {
                out.add(new PlaybackSession(Native.text(Native.sessionId(i)),
                        Native.text(Native.sessionCreated(i)),
                        Native.text(Native.sessionValue(i))));
            }
            return Collections.unmodifiableList(out);
        }
    }

    // ---- writes -----------------------------------------------------------------------------

    /**
     * Arms the writes and returns the only way to call them. The {@code ArmedWrites} is void
     * (its calls raise NOT_ARMED and send nothing) once {@link #disarmWrites()} runs or the
     * library is closed, even if writes are armed again later.
     */
    public ArmedWrites armWrites() {
        synchronized (LOCK) {
            enter();
            check(Native.armWrites(1));
            return new ArmedWrites(this, ++armedGeneration);
        }
    }

    /** Disarms the writes; every {@code ArmedWrites} handed out so far is void. */
    public void disarmWrites() {
        synchronized (LOCK) {
            enter();
            check(Native.armWrites(0));
            armedGeneration++;
        }
    }

    /** Whether writes are armed. */
    public boolean writesArmed() {
        synchronized (LOCK) {
            enter();
            return Native.writesArmed() == 1;
        }
    }

    /** Whether an ArmedWrites of this arming may still write; with LOCK held. */
    boolean armedFor(int generation) {
        return generation == armedGeneration && Native.writesArmed() == 1;
    }

    /**
     * Opens the outbox database {@code file} (made on first use): watch positions kept while
     * the back end cannot take them. Needs libkinofiles_outbox_jni.so (java.library.path, or
     * the system property kinofiles.outbox.jni.library).
     *
     * @throws OutboxException when the file cannot be an outbox
     */
    public Outbox outbox(java.io.File file) {
        return Outbox.open(this, file);
    }

    // ---- cache control ----------------------------------------------------------------------

    /** Frees every family's held answer. */
    public void clearCache() {
        synchronized (LOCK) {
            enter();
            Native.cacheClear();
        }
    }

    /**
     * Frees the held answer of one family (only when key is null, "" or the key it was
     * filled under) or of all of them ({@link CacheFamily#ALL}, key ignored).
     */
    public void invalidateCache(CacheFamily family, String key) {
        synchronized (LOCK) {
            enter();
            check(Native.cacheInvalidate(Native.cText(family.wire), Native.cText(key)));
        }
    }

    /**
     * Whether the family holds a fresh answer; for {@link CacheFamily#ALL} whether any family
     * holds an answer, fresh or not.
     */
    public boolean isCached(CacheFamily family) {
        synchronized (LOCK) {
            enter();
            int r = Native.cacheHas(Native.cText(family.wire));
            if (r < 0) throw failure(-r);
            return r == 1;
        }
    }

    // ---- life cycle -------------------------------------------------------------------------

    /**
     * Shuts the library down (tables freed, transport uninstalled, writes disarmed) and closes
     * this object; later calls throw {@link IllegalStateException}. Closing again does nothing.
     */
    @Override
    public void close() {
        synchronized (LOCK) {
            if (closed) return;
            if (Native.inExchange) {
                throw new IllegalStateException("kinofiles: close called from inside a transport");
            }
            Native.shutdown();
            closed = true;
            armedGeneration++;
            if (current == this) current = null;
        }
    }

    /** Whether {@link #close()} ran. */
    public boolean isClosed() {
        synchronized (LOCK) {
            return closed;
        }
    }

    // ---- inside -----------------------------------------------------------------------------

    /** Checks, with LOCK held, that a call may reach the library. */
    void enter() {
        if (closed) throw new IllegalStateException("kinofiles: closed");
        if (Native.inExchange) {
            throw new IllegalStateException("kinofiles: called from inside a transport");
        }
    }

    static void check(int result) {
        if (result != 0) throw failure(result);
    }

    private static KinofilesException failure(int result) {
        ResultCode code = ResultCode.of(result);
        String message = Native.text(Native.lastError());
        if (code == null) {
            throw new IllegalStateException("kinofiles: unknown result " + result + ": " + message);
        }
        return new KinofilesException(code, message, Native.lastHttpCode());
    }

    private static Boolean flag(int v) {
        return v < 0 ? null : v == 1;
    }

    private static List<MediaFile> copyFiles() {
        int n = Native.count();
        List<MediaFile> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            int m = Native.entryCount(i);
            List<StreamEntry> entries = new ArrayList<>(m);
            for (int e = 0; e < m; e++) {
                entries.add(new StreamEntry(Native.text(Native.entryUri(i, e)),
                        Native.text(Native.entryUrl(i, e)), Native.entryIsActive(i, e) == 1,
                        Native.entryContentSource(i, e)));
            }
            out.add(new MediaFile(Native.text(Native.key(i)), Native.text(Native.filename(i)),
                    Native.text(Native.imdb(i)), Native.text(Native.parentKey(i)),
                    Native.text(Native.path(i)), Native.size(i), Native.season(i),
                    Native.episode(i), Native.durationSeconds(i), flag(Native.isHdr(i)),
                    flag(Native.isHevc(i)), flag(Native.isDolby(i)), Native.subtitleCount(i),
                    Native.text(Native.subtitleLanguages(i)),
                    Native.text(Native.subtitleLanguageTitles(i)), Native.audioChannels(i),
                    Native.videoWidth(i), Native.videoHeight(i),
                    Native.text(Native.extension(i)), Native.text(Native.created(i)),
                    Native.text(Native.recordUpdated(i)), Collections.unmodifiableList(entries),
                    Native.text(Native.fileJson(i))));
        }
        return Collections.unmodifiableList(out);
    }
}

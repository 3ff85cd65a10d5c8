package org.kinofiles;

import java.util.List;
import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/**
 * Everything an app asks of the library, as {@link Kinofiles} does it: the interface to fake in
 * an app's JVM unit tests. Every text argument must be whole UTF-16 without U+0000, else the
 * call throws {@link IllegalArgumentException} naming the parameter and sends nothing. A
 * lookup that is cancelled throws {@link KinofilesCancelledException}; every call on a closed
 * instance throws {@link IllegalStateException}.
 */
public interface KinofilesApi {
    // ---- configuration ----------------------------------------------------------------------

    /**
     * Sets the back end's base URL: one starting with "http://" or "https://" is kept as it
     * is, any other gets "https://" in front; null or "" restores the built-in default.
     *
     * @param url the base URL, or null
     * @throws IllegalArgumentException for a URL longer than the library keeps
     *     ({@value Kinofiles#MAX_BASE_URL_BYTES} bytes of UTF-8, a "https://" put in front
     *     counted)
     */
    void setBaseUrl(@Nullable String url);

    /**
     * Sets the times-to-live, in seconds, of the three cached families (files, key-value rows,
     * playback sessions); 0 or less leaves that family's as it is.
     *
     * @param filesSeconds for file lookups by IMDb id
     * @param keyValueSeconds for playlists, watch positions, subtitles and the session index
     * @param sessionsSeconds for playback sessions
     */
    void setCacheTtl(int filesSeconds, int keyValueSeconds, int sessionsSeconds);

    /**
     * Installs a Java transport: every later request runs through it. The library holds on to
     * it until another transport is installed or the library is closed.
     *
     * @param transport the transport
     * @throws KinofilesException {@link ResultCode#TRANSPORT} when it cannot be installed
     */
    void useTransport(@NotNull HttpTransport transport);

    /**
     * Installs the offline corpus backend, answering from the fixture files in
     * {@code directory} ("" keeps the directory held).
     *
     * @param directory the corpus directory
     * @throws KinofilesException on a directory the backend cannot use
     */
    void useOfflineCorpus(@NotNull String directory);

    /**
     * Sets how the offline corpus backend answers every request.
     *
     * @param mode the answer of every request
     */
    void setCorpusMode(@NotNull CorpusMode mode);

    /**
     * Requests the offline backend received since load or the last counter reset.
     *
     * @return the count
     */
    long corpusCalls();

    /**
     * Requests the offline backend refused (missing fixture, unrouted URL, write route).
     *
     * @return the count
     */
    long corpusFailures();

    /**
     * "GET " or "POST " and the URL of the offline backend's last request; "" before any.
     *
     * @return the request line
     */
    @NotNull String corpusLastRequest();

    /** Zeroes the offline backend's counters and forgets its last request. */
    void resetCorpusCounters();

    /**
     * HTTP status of the last request that reached the transport; 0 after a cache hit.
     *
     * @return the status, or 0
     */
    long lastHttpStatus();

    // ---- lookups ----------------------------------------------------------------------------

    /**
     * The files of a movie, or of every episode of a series; an empty list when the back end
     * has no files for it.
     *
     * @param imdbId "tt" and 5 to 10 digits
     * @return the files, in the answer's order
     * @throws KinofilesException NOT_FOUND when the back end knows no such title,
     *     INVALID_ARG for an id that is not "tt" and 5 to 10 digits, TRANSPORT, HTTP, PARSE,
     *     NO_IO
     */
    @NotNull List<MediaFile> filesByImdb(@NotNull String imdbId);

    /**
     * The files of one season and episode: each 0 or more, or -1 for all.
     *
     * @param imdbId "tt" and 5 to 10 digits
     * @param season 0 or more, or -1
     * @param episode 0 or more, or -1
     * @return the files, in the answer's order; empty when there are none
     * @throws IllegalArgumentException for a season or episode below -1
     * @throws KinofilesException as {@link #filesByImdb(String)}
     */
    @NotNull List<MediaFile> filesByImdb(@NotNull String imdbId, int season, int episode);

    /**
     * The files of 1 to 4096 file keys, never answered from the cache.
     *
     * @param keys the file keys
     * @return the files found; empty when none is
     * @throws KinofilesException INVALID_ARG for no keys, too many or an empty one; and the
     *     codes of {@link #filesByImdb(String)}
     */
    @NotNull List<MediaFile> filesByKeys(@NotNull List<String> keys);

    /**
     * Whether a file of the title (of one episode, when season and episode are 0 or more) has
     * a streaming entry; false also for a title the back end does not know.
     *
     * @param imdbId "tt" and 5 to 10 digits
     * @param season 0 or more, or -1
     * @param episode 0 or more, or -1
     * @return whether it can be played
     * @throws IllegalArgumentException for a season or episode below -1
     * @throws KinofilesException TRANSPORT when the request failed, and INVALID_ARG, HTTP,
     *     PARSE, NO_IO, OOM
     */
    boolean isPlayable(@NotNull String imdbId, int season, int episode);

    /**
     * The playlists of one kind; empty when there are none.
     *
     * @param type the kind
     * @return the playlists
     * @throws KinofilesException on failure
     */
    @NotNull List<Playlist> playlists(@NotNull PlaylistType type);

    /**
     * The saved watch positions of one user, profile and title; empty when there are none.
     *
     * @param userId the user
     * @param profileId the user's profile
     * @param imdbId the title
     * @return the positions
     * @throws KinofilesException INVALID_ARG for a missing id; and on failure
     */
    @NotNull List<WatchPosition> watchPositions(@NotNull String userId, int profileId, @NotNull String imdbId);

    /**
     * The external subtitles of one episode (season and episode -1 for a movie); empty when
     * there are none.
     *
     * @param imdbId the title
     * @param season 0 or more, or -1
     * @param episode 0 or more, or -1
     * @return the subtitles
     * @throws IllegalArgumentException for a season or episode below -1
     * @throws KinofilesException INVALID_ARG for a missing id; and on failure
     */
    @NotNull List<ExternalSubtitle> externalSubtitles(@NotNull String imdbId, int season, int episode);

    /**
     * The playback-session index of one user, or of every user for null or ""; empty when
     * there is none.
     *
     * @param userId the user, or null
     * @return the rows
     * @throws KinofilesException on failure
     */
    @NotNull List<SessionIndexRow> sessionIndex(@Nullable String userId);

    /**
     * The storage accounts, never answered from the cache; empty when there are none.
     *
     * @return the accounts
     * @throws KinofilesException on failure
     */
    @NotNull List<StorageAccount> storageAccounts();

    /**
     * The playback sessions of the given ids (sent as a JSON array of strings); empty when
     * none is found.
     *
     * @param ids the session ids
     * @return the sessions
     * @throws IllegalArgumentException for a null id
     * @throws KinofilesException on failure
     */
    @NotNull List<PlaybackSession> playbackSessions(@NotNull List<String> ids);

    // ---- writes -----------------------------------------------------------------------------

    /**
     * Arms the writes and returns the only way to call them. The {@code ArmedWrites} is void
     * (its calls raise NOT_ARMED and send nothing) once {@link #disarmWrites()} runs or the
     * library is closed, even if writes are armed again later.
     *
     * @return the writes of this arming
     */
    @NotNull ArmedWrites armWrites();

    /** Disarms the writes; every {@code ArmedWrites} handed out so far is void. */
    void disarmWrites();

    /**
     * Whether writes are armed.
     *
     * @return true while armed
     */
    boolean writesArmed();

    /**
     * Opens the outbox database {@code file} (made on first use): watch positions kept while
     * the back end cannot take them, sent later through the writes. One outbox is open in a
     * process at a time; opening another closes the one open. Needs
     * libkinofiles_outbox_jni.so (on java.library.path, or at the path in the system property
     * kinofiles.outbox.jni.library).
     *
     * @param file the database file
     * @return the open outbox
     * @throws IllegalArgumentException for a path holding U+0000 or an unpaired surrogate
     * @throws OutboxException when the file cannot be an outbox
     * @throws UnsatisfiedLinkError when the outbox's glue cannot be loaded
     */
    @NotNull Outbox outbox(@NotNull java.io.File file);

    // ---- cache control ----------------------------------------------------------------------

    /** Frees every family's held answer. */
    void clearCache();

    /**
     * Frees the held answer of one family (only when key is null, "" or the key it was
     * filled under) or of all of them ({@link CacheFamily#ALL}, key ignored).
     *
     * @param family the family
     * @param key the key the answer was filled under, or null
     */
    void invalidateCache(@NotNull CacheFamily family, @Nullable String key);

    /**
     * Whether the family holds a fresh answer; for {@link CacheFamily#ALL} whether any family
     * holds an answer, fresh or not.
     *
     * @param family the family
     * @return whether it holds one
     */
    boolean isCached(@NotNull CacheFamily family);

    /**
     * Whether the instance is closed. Never waits.
     *
     * @return true once closed
     */
    boolean isClosed();
}

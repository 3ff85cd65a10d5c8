package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Every family through the facade against the bundled corpus. */
class CorpusTest {
    private Kinofiles k;

    @BeforeEach
    void open() {
        k = Support.onCorpus();
    }

    @AfterEach
    void close() {
        k.close();
    }

    @Test
    void versionAndStableHash() {
        assertEquals("1.0.0", Kinofiles.version());
        assertEquals(0, Kinofiles.stableHash(null));
        // Values the C suite fixes: the text reaches the library as its UTF-8 bytes.
        assertEquals(371857150, Kinofiles.stableHash(""));
        assertEquals(372029373, Kinofiles.stableHash("a"));
        assertEquals(372029253, Kinofiles.stableHash("\u00e9"));
        assertEquals(1126268081, Kinofiles.stableHash("\uD83D\uDE00"));
    }

    @Test
    void aMovieWithEveryFieldAndEntry() {
        List<MediaFile> files = k.filesByImdb("tt0111161");
        assertEquals(1, files.size());
        MediaFile f = files.get(0);
        assertEquals("The.Shawshank.Redemption.1994.1080p.BluRay.x264.DTS-HD.MA.5.1-AMIABLE.mkv",
                f.filename());
        assertEquals(14173392871L, f.size());
        assertEquals(8520, f.durationSeconds());
        assertEquals(-1, f.season());
        assertEquals(-1, f.episode());
        assertEquals(Flag.NO, f.hdr());
        assertEquals(Flag.NO, f.hevc());
        assertEquals(Flag.NO, f.dolby());
        assertEquals(4, f.subtitleCount());
        assertEquals("en,ru,es,fr", f.subtitleLanguages());
        assertEquals(6, f.audioChannels());
        assertEquals(1920, f.videoWidth());
        assertEquals(1040, f.videoHeight());
        assertEquals("tt0111161", f.imdbId());
        assertTrue(f.json().startsWith("{") && f.json().contains(f.filename()));
        assertEquals(3, f.entries().size());
        boolean[] active = {true, false, true};
        int[] sources = {1, 1, 3};
        for (int e = 0; e < 3; e++) {
            assertEquals(active[e], f.entries().get(e).isActive());
            assertEquals(sources[e], f.entries().get(e).contentSource());
            assertTrue(f.entries().get(e).url() != null || f.entries().get(e).uri() != null);
        }
        assertThrows(UnsupportedOperationException.class, () -> files.remove(0));
        assertThrows(UnsupportedOperationException.class, () -> f.entries().clear());
        assertTrue(k.isPlayable("tt0111161", -1, -1));
    }

    @Test
    void resultsOutliveTheTablesTheyCameFrom() {
        MediaFile before = k.filesByImdb("tt4154796").get(3);
        k.filesByImdb("tt0944947");
        k.clearCache();
        // The copy still holds the unprobed fourth version of the first answer.
        assertEquals(Flag.UNKNOWN, before.hdr());
        assertEquals(Flag.UNKNOWN, before.hevc());
        assertEquals(0, before.durationSeconds());
        assertNull(before.subtitleLanguageTitles());
        assertEquals(1, before.entries().size());
        assertFalse(before.entries().get(0).isActive());
        MediaFile again = k.filesByImdb("tt4154796").get(3);
        assertEquals(before, again);
        assertNotSame(before, again);
    }

    @Test
    void seriesEpisodesAndKeys() {
        List<MediaFile> episode = k.filesByImdb("tt0944947", 1, 1);
        assertEquals(2, episode.size());
        assertEquals(2113926144L, episode.get(0).size());
        assertEquals(Flag.YES, episode.get(1).hdr());
        List<MediaFile> all = k.filesByImdb("tt0944947");
        assertEquals(7, all.size());
        assertTrue(all.stream().anyMatch(f -> f.size() == 2147483904L));

        // The offline backend serves lookups by id only: a lookup by keys is refused with 405
        // and leaves the table held.
        KinofilesException post = assertThrows(KinofilesException.class,
                () -> k.filesByKeys(Arrays.asList(all.get(0).key(), all.get(1).key())));
        assertEquals(ResultCode.HTTP, post.code());
        assertEquals(405, post.httpStatus());
        assertTrue(k.corpusLastRequest().startsWith("POST "), k.corpusLastRequest());
        // An episode with no files is an empty list.
        assertEquals(Collections.emptyList(), k.filesByImdb("tt0944947", 99, 1));
    }

    @Test
    void playlistsOfEveryKindWithTextsOutsideAscii() {
        List<Playlist> movies = k.playlists(PlaylistType.MOVIES);
        assertEquals(3, movies.size());
        assertEquals(1001, movies.get(0).id());
        assertEquals("Prison Dramas", movies.get(0).name());
        assertEquals(3, movies.get(0).imdbIds().size());
        assertEquals("Marvel Cinematic Universe", movies.get(1).name());
        assertEquals("tt4154796", movies.get(1).imdbIds().get(3));
        assertEquals(Arrays.asList("tt0068646", "tt0071562", "tt0099674"),
                movies.get(2).imdbIds());

        List<Playlist> series = k.playlists(PlaylistType.SERIES);
        assertEquals(3, series.size());
        assertEquals("Британские детективы", series.get(1).name());
        assertEquals("GB", series.get(1).origin());
        assertEquals("tt0944947", series.get(0).imdbIds().get(3));

        List<Playlist> production = k.playlists(PlaylistType.PRODUCTION);
        assertEquals(41077, production.get(0).id());
        assertEquals("A24", production.get(0).name());
        assertTrue(production.get(2).key().endsWith("_ghibli_10342"));
        assertEquals(4, production.get(2).imdbIds().size());
    }

    @Test
    void watchPositionsOfOneTitle() {
        List<WatchPosition> got = k.watchPositions("u1001", 0, "tt0944947");
        assertEquals(3, got.size());
        assertEquals(1, got.get(0).season());
        assertEquals(1, got.get(0).episode());
        assertEquals(1.0, got.get(0).fraction(), 0.0);
        assertEquals(0.25, got.get(1).fraction(), 0.0);
        assertEquals(0.082467736858671703, got.get(2).fraction(), 0.0);
        assertTrue(got.get(2).fileSize() > 0);
        assertTrue(k.watchPositions("nobody", 0, "tt0944947").isEmpty());
    }

    @Test
    void externalSubtitlesWithParents() {
        List<ExternalSubtitle> subs = k.externalSubtitles("tt0111161", -1, -1);
        assertEquals(3, subs.size());
        assertFalse(subs.get(0).isChild());
        assertTrue(subs.get(1).isChild());
        assertEquals(subs.get(0).id(), subs.get(1).parentId());
        assertEquals("Shawshank", subs.get(2).filename());
        for (ExternalSubtitle s : subs) assertEquals(Kinofiles.stableHash(s.key()), s.id());
        assertEquals(3, k.externalSubtitles("tt0944947", 1, 1).size());
        assertTrue(k.externalSubtitles("tt0944947", 7, 7).isEmpty());
    }

    @Test
    void sessionIndexAndPlaybackSessions() {
        List<SessionIndexRow> mine = k.sessionIndex("u1001");
        assertEquals(3, mine.size());
        assertEquals("a3f1c9e27b5d4086", mine.get(0).sessionKey());
        assertEquals(5, k.sessionIndex(null).size());
        assertNull(k.sessionIndex("").get(4).sessionKey());

        List<PlaybackSession> sessions = k.playbackSessions(java.util.Collections.singletonList("a3f1c9e27b5d4086"));
        assertEquals(4, sessions.size());
        assertEquals("111111111111111111111111", sessions.get(0).value());
        assertEquals("2024-11-30T20:41:07Z", sessions.get(0).created());
        assertEquals(1, sessions.get(1).bit(5));
        assertEquals(0, sessions.get(1).bit(6));
        assertEquals(-1, sessions.get(1).bit(24));
    }

    @Test
    void storageAccounts() {
        List<StorageAccount> got = k.storageAccounts();
        assertEquals(3, got.size());
        StorageAccount a = got.get(0);
        assertEquals("media01@kinofiles.example", a.email());
        assertEquals("business", a.type());
        assertEquals("normal", a.state());
        assertEquals(1099511627776L, a.totalBytes());
        assertEquals(687194767360L, a.usedBytes());
        assertEquals(410169376768L, a.remainingBytes());
        assertEquals("nearing", got.get(1).state());
        assertEquals(0, got.get(2).totalBytes());
    }

    @Test
    void cacheControlsAnswerFromHeldTables() {
        k.setCacheTtl(300, 900, 60);
        k.filesByImdb("tt0111161");
        long calls = k.corpusCalls();
        assertTrue(k.isCached(CacheFamily.FILES));
        k.filesByImdb("tt0111161");
        assertEquals(calls, k.corpusCalls(), "a fresh table answers without a request");
        assertEquals(0, k.lastHttpStatus());
        k.invalidateCache(CacheFamily.FILES, null);
        assertFalse(k.isCached(CacheFamily.FILES));
        k.filesByImdb("tt0111161");
        assertEquals(calls + 1, k.corpusCalls());
        assertEquals(200, k.lastHttpStatus());
        k.playlists(PlaylistType.MOVIES);
        assertTrue(k.isCached(CacheFamily.KEY_VALUE));
        k.clearCache();
        assertFalse(k.isCached(CacheFamily.ALL));
    }
}

package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** Failure modes, exception codes and messages, write arming and the life cycle. */
class FailureTest {
    private static KinofilesException fails(ResultCode code, Executable call) {
        KinofilesException e = assertThrows(KinofilesException.class, call);
        assertEquals(code, e.code(), e.getMessage());
        assertEquals(code + ": " + e.libraryMessage(), e.getMessage());
        return e;
    }

    @Test
    void everyCorpusModeGivesItsCodeAndKeepsTheHeldTable() {
        final class Case {
            final CorpusMode mode;
            final ResultCode code;
            final String message;
            final long status;

            Case(CorpusMode mode, ResultCode code, String message, long status) {
                this.mode = mode;
                this.code = code;
                this.message = message;
                this.status = status;
            }
        }
        Case[] cases = {
            new Case(CorpusMode.TRANSPORT_FAILURE, ResultCode.TRANSPORT,
                    "transport: transport: fake: injected transport failure", 0),
            new Case(CorpusMode.STATUS_500, ResultCode.HTTP, "HTTP 500", 500),
            new Case(CorpusMode.STATUS_404, ResultCode.NOT_FOUND,
                    "no files for this id (HTTP 404)", 404),
            new Case(CorpusMode.NOT_JSON, ResultCode.PARSE, "getfiles: invalid JSON", 200),
            new Case(CorpusMode.NULL_BODY, ResultCode.PARSE, "getfiles: root is not an array",
                    200),
        };
        try (Kinofiles k = Support.onCorpus()) {
            k.setCacheTtl(300, 900, 60);
            MediaFile held = k.filesByImdb("tt0111161").get(0);
            for (Case c : cases) {
                k.setCorpusMode(c.mode);
                KinofilesException e = fails(c.code, () -> k.filesByImdb("tt0944947", 1, 1));
                assertTrue(e.libraryMessage().startsWith(c.message),
                        c.mode + ": " + e.libraryMessage());
                assertEquals(c.status, e.httpStatus(), c.mode.toString());
            }
            // An empty body is an answer without files: an empty list, not a failure.
            k.setCorpusMode(CorpusMode.NO_BODY);
            assertEquals(java.util.Collections.emptyList(), k.filesByImdb("tt0944947", 1, 1));
            // The failed lookups left the first answer in place: it is still answered from
            // the held table, without a request.
            k.setCorpusMode(CorpusMode.ROUTED);
            long calls = k.corpusCalls();
            assertEquals(held, k.filesByImdb("tt0111161").get(0));
            assertEquals(calls, k.corpusCalls());
            // isPlayable tells a title without files from a failed request.
            assertFalse(k.isPlayable("tt9999999", -1, -1));
            k.setCorpusMode(CorpusMode.TRANSPORT_FAILURE);
            fails(ResultCode.TRANSPORT, () -> k.isPlayable("tt0944947", 2, 2));
        }
    }

    @Test
    void invalidArgumentsAndNoTransport() {
        try (Kinofiles k = Kinofiles.open()) {
            KinofilesException e = fails(ResultCode.NO_IO, () -> k.filesByImdb("tt0111161"));
            assertEquals("no transport installed (kinofiles_use_curl / kinofiles_set_io)",
                    e.libraryMessage());
            k.useOfflineCorpus(Support.corpus());
            assertEquals("imdb id required",
                    fails(ResultCode.INVALID_ARG, () -> k.filesByImdb(null)).libraryMessage());
            // The message arrives whole, its non-ASCII ellipsis too.
            assertEquals("imdb id must look like tt\u2026 (got 'tt12')",
                    fails(ResultCode.INVALID_ARG, () -> k.filesByImdb("tt12")).libraryMessage());
            assertEquals("imdb id must be tt+digits",
                    fails(ResultCode.INVALID_ARG, () -> k.filesByImdb("tt01x1161"))
                            .libraryMessage());
            fails(ResultCode.INVALID_ARG, () -> k.watchPositions("u1", 0, null));
            fails(ResultCode.INVALID_ARG, () -> k.externalSubtitles("", -1, -1));
            fails(ResultCode.INVALID_ARG, () -> k.filesByKeys(java.util.Collections.emptyList()));
            fails(ResultCode.INVALID_ARG, () -> k.filesByKeys(java.util.Arrays.asList("a", "")));
            assertThrows(NullPointerException.class, () -> k.useTransport(null));
            assertThrows(NullPointerException.class, () -> k.playlists(null));
        }
    }

    @Test
    void writesNeedAnArmedWritesThatIsStillArmed() {
        try (Kinofiles k = Support.onCorpus()) {
            assertFalse(k.writesArmed());
            ArmedWrites w = k.armWrites();
            assertTrue(k.writesArmed());
            long calls = k.corpusCalls();
            // Checked before anything is sent.
            fails(ResultCode.INVALID_ARG,
                    () -> w.saveProgress("u1", 0, "tt0111161", -1, -1, 10, 5, 0));
            fails(ResultCode.INVALID_ARG, () -> w.updatePlaybackSession(null, "QQ=="));
            fails(ResultCode.INVALID_ARG, () -> w.downloadMagnet("u1", null, null, null, null,
                    null));
            assertEquals(calls, k.corpusCalls());
            // The offline backend refuses every write route at transport level.
            fails(ResultCode.TRANSPORT,
                    () -> w.saveProgress("u1", 0, "tt0111161", -1, -1, 10, 5, 100));
            assertEquals(calls + 1, k.corpusCalls());

            k.disarmWrites();
            assertFalse(k.writesArmed());
            fails(ResultCode.NOT_ARMED,
                    () -> w.saveProgress("u1", 0, "tt0111161", -1, -1, 10, 5, 100));
            // Arming again does not revive the old one.
            ArmedWrites fresh = k.armWrites();
            fails(ResultCode.NOT_ARMED, () -> w.downloadMagnet("u1", "magnet:?xt=urn:btih:0",
                    null, null, null, null));
            fails(ResultCode.TRANSPORT, () -> fresh.downloadMagnet("u1", "magnet:?xt=urn:btih:0",
                    null, null, null, null));
            assertEquals(calls + 2, k.corpusCalls());
        }
    }

    @Test
    void closeShutsTheLibraryDownAndLaterCallsAreRefused() {
        Kinofiles k = Support.onCorpus();
        ArmedWrites w = k.armWrites();
        k.filesByImdb("tt0111161");
        // One instance per process: opening again gives the same one.
        assertSame(k, Kinofiles.open());
        assertSame(k, Kinofiles.shared());
        k.close();
        assertTrue(k.isClosed());
        assertDoesNotThrow(k::close);
        assertThrows(IllegalStateException.class, () -> k.filesByImdb("tt0111161"));
        assertThrows(IllegalStateException.class, () -> k.setBaseUrl(null));
        assertThrows(IllegalStateException.class, k::armWrites);
        assertThrows(IllegalStateException.class,
                () -> w.saveProgress("u1", 0, "tt0111161", -1, -1, 10, 5, 100));
        // Static entry points need no instance.
        assertEquals("1.0.0", Kinofiles.version());

        // The next instance starts with no transport, no tables and writes disarmed.
        try (Kinofiles next = Kinofiles.open()) {
            assertFalse(next.writesArmed());
            assertFalse(next.isCached(CacheFamily.ALL));
            fails(ResultCode.NO_IO, () -> next.filesByImdb("tt0111161"));
        }
    }
}

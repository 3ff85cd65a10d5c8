package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Function;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The answers the facade serves itself, side by side with the library: whenever the facade
 * answers without the library, the library asked the same at that moment answers from its own
 * table too (no request) with the same result, expiry included.
 */
class HeldTest {
    private Kinofiles k;

    @BeforeEach
    void open() {
        k = Support.onCorpus();
    }

    @AfterEach
    void close() {
        k.close();
    }

    /** One query, through the facade and straight through the library's getter. */
    static final class Query {
        final String name;
        final Function<Kinofiles, Object> facade;
        final Function<Kinofiles, Integer> library; // the C getter's result code

        Query(String name, Function<Kinofiles, Object> facade,
                Function<Kinofiles, Integer> library) {
            this.name = name;
            this.facade = facade;
            this.library = library;
        }
    }

    static final List<Query> QUERIES = Arrays.asList(
            new Query("files", kf -> kf.filesByImdb("tt0111161"),
                    kf -> Native.getByImdb(Native.cText("tt0111161"), -1, -1)),
            new Query("episode", kf -> kf.filesByImdb("tt0944947", 1, 1),
                    kf -> Native.getByImdb(Native.cText("tt0944947"), 1, 1)),
            new Query("playlists", kf -> kf.playlists(PlaylistType.MOVIES),
                    kf -> Native.getPlaylists(Native.cText("Movies"))),
            new Query("positions", kf -> kf.watchPositions("u1001", 0, "tt0944947"),
                    kf -> Native.getProgress(Native.cText("u1001"), 0,
                            Native.cText("tt0944947"))),
            new Query("subtitles", kf -> kf.externalSubtitles("tt0111161", -1, -1),
                    kf -> Native.getExternalSubtitles(Native.cText("tt0111161"), -1, -1)),
            new Query("index", kf -> kf.sessionIndex("u1001"),
                    kf -> Native.getSessionIndex(Native.cText("u1001"))),
            new Query("sessions",
                    kf -> kf.playbackSessions(Collections.singletonList("a3f1c9e27b5d4086")),
                    kf -> Native.getPlaybackSessions(Native.cText("[\"a3f1c9e27b5d4086\"]"))));

    /**
     * Asks q through the facade; when the facade answered it itself, asks the library the same
     * at once and checks it answers from its table without a request. Returns whether held.
     */
    private boolean askAndCompare(Query q) {
        long hitsBefore = Kinofiles.heldHits;
        Object got = q.facade.apply(k);
        boolean held = Kinofiles.heldHits != hitsBefore;
        if (held) {
            Kinofiles.LOCK.lock();
            try {
                long calls = Native.fakeCalls();
                assertEquals(0, (int) q.library.apply(k), q.name);
                assertEquals(calls, Native.fakeCalls(),
                        q.name + ": the facade answered, the library would have sent a request");
            } finally {
                Kinofiles.LOCK.unlock();
            }
            // The library's table gives the same result as the held one.
            Kinofiles.dropHeld();
            assertEquals(got, q.facade.apply(k), q.name);
            assertEquals(0, k.lastHttpStatus(), q.name);
        }
        return held;
    }

    @Test
    void heldAnswersAgreeWithTheLibraryThroughExpiry() throws Exception {
        k.setCacheTtl(1, 1, 1);
        int held = 0, asked = 0;
        long end = System.currentTimeMillis() + 3500;
        int round = 0;
        while (System.currentTimeMillis() < end) {
            // Each family's queries in turn, two of a family one after the other now and then,
            // so that held answers are replaced, repeated and left to expire.
            for (Query q : QUERIES) {
                if (askAndCompare(q)) held++;
                asked++;
                if (round % 3 == 0 && askAndCompare(q)) held++;
            }
            round++;
            Thread.sleep(90);
        }
        System.out.printf("held answers: %d of %d asked, each checked against the library%n",
                held, asked);
        assertTrue(held > 0, "the facade never answered by itself");
    }

    @Test
    void aRepeatIsHeldUntilItExpiresAndEachControlDropsIt() throws Exception {
        k.setCacheTtl(2, 2, 2);
        Query files = QUERIES.get(0);
        askAndCompare(files);
        assertTrue(askAndCompare(files), "a fresh repeat is held");
        // Past the time-to-live (whole seconds: more than 2 s of age), the library fetches.
        Thread.sleep(3100);
        long calls = k.corpusCalls();
        assertTrue(!askAndCompare(files), "an expired answer was served");
        assertEquals(calls + 1, k.corpusCalls());
        assertTrue(askAndCompare(files));

        List<Runnable> drops = new ArrayList<>();
        drops.add(() -> k.clearCache());
        drops.add(() -> k.invalidateCache(CacheFamily.FILES, "no such key"));
        drops.add(() -> k.setBaseUrl(null));
        drops.add(() -> k.useOfflineCorpus(Support.corpus()));
        drops.add(() -> k.filesByKeys(Collections.singletonList("k")));
        drops.add(() -> k.isPlayable("tt0944947", 1, 1));
        drops.add(() -> {
            k.setCorpusMode(CorpusMode.STATUS_500);
            assertThrows(KinofilesException.class, () -> k.filesByImdb("tt0944947", 2, 2));
            k.setCorpusMode(CorpusMode.ROUTED);
        });
        for (int i = 0; i < drops.size(); i++) {
            k.clearCache();
            k.filesByImdb("tt0111161"); // fetched, so held
            assertTrue(askAndCompare(files), "step " + i);
            try {
                drops.get(i).run();
            } catch (KinofilesException e) {
                // filesByKeys on the offline backend is refused; the held answer goes anyway
            }
            assertTrue(!askAndCompare(files), "step " + i + " left the answer held");
        }
        // Another family's lookup replaces its own held answer only.
        k.clearCache();
        k.filesByImdb("tt0111161");
        k.playlists(PlaylistType.SERIES);
        assertTrue(askAndCompare(files));
    }

    @Test
    void aCallObjectRunsOnAnExecutorAndIsCancelledBeforeOrWhileItRuns() throws Exception {
        KinofilesCall<List<MediaFile>> c =
                KinofilesCall.of(k, api -> api.filesByImdb("tt0944947", 1, 1));
        assertEquals(k.filesByImdb("tt0944947", 1, 1), c.execute());
        assertThrows(IllegalStateException.class, c::execute, "a call runs once");

        AtomicReference<Object> outcome = new AtomicReference<>();
        CountDownLatch done = new CountDownLatch(1);
        KinofilesCall.Callback<Object> cb = new KinofilesCall.Callback<Object>() {
            @Override
            public void onResult(Object result) {
                outcome.set(result);
                done.countDown();
            }

            @Override
            public void onFailure(RuntimeException failure) {
                outcome.set(failure);
                done.countDown();
            }
        };
        KinofilesCall<List<Playlist>> p = KinofilesCall.of(k, api -> api.playlists(
                PlaylistType.MOVIES));
        p.enqueue(cb);
        assertTrue(done.await(5, java.util.concurrent.TimeUnit.SECONDS));
        assertEquals(k.playlists(PlaylistType.MOVIES), outcome.get());

        // Cancelled before it runs: it never reaches the library.
        KinofilesCall<Long> never = KinofilesCall.of(k, api -> api.corpusCalls());
        never.cancel();
        assertTrue(never.isCancelled());
        assertThrows(KinofilesCancelledException.class, never::execute);
        // A call cancelled while it waits for the lock ends without it.
        Kinofiles.LOCK.lock();
        try {
            KinofilesCall<List<MediaFile>> waiting =
                    KinofilesCall.of(k, api -> api.filesByImdb("tt4154796"));
            CountDownLatch ended = new CountDownLatch(1);
            AtomicReference<Object> got = new AtomicReference<>();
            waiting.enqueue(new KinofilesCall.Callback<List<MediaFile>>() {
                @Override
                public void onResult(List<MediaFile> result) {
                    got.set(result);
                    ended.countDown();
                }

                @Override
                public void onFailure(RuntimeException failure) {
                    got.set(failure);
                    ended.countDown();
                }
            });
            Thread.sleep(100);
            long began = System.nanoTime();
            waiting.cancel();
            assertTrue(ended.await(2, java.util.concurrent.TimeUnit.SECONDS));
            long ms = (System.nanoTime() - began) / 1_000_000;
            assertTrue(got.get() instanceof KinofilesCancelledException, String.valueOf(got));
            assertTrue(ms < 200, ms + " ms");
        } finally {
            Kinofiles.LOCK.unlock();
        }
    }
}

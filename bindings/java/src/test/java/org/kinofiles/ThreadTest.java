package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Function;
import org.junit.jupiter.api.Test;

/**
 * Eight threads call the facade at once, over the offline corpus and over a Java transport;
 * every answer must equal the one a single thread got, and no call may fail.
 */
class ThreadTest {
    private static final int THREADS = 8;

    /** The calls each thread makes in turn; mixing families makes each one fetch anew. */
    private static List<Function<Kinofiles, Object>> script() {
        List<Function<Kinofiles, Object>> s = new ArrayList<>();
        s.add(k -> k.filesByImdb("tt0111161"));
        s.add(k -> k.filesByImdb("tt0944947", 1, 1));
        s.add(k -> k.playlists(PlaylistType.MOVIES));
        s.add(k -> k.watchPositions("u1001", 0, "tt0944947"));
        s.add(k -> k.filesByImdb("tt4154796"));
        s.add(k -> k.playlists(PlaylistType.SERIES));
        s.add(k -> k.externalSubtitles("tt0111161", -1, -1));
        s.add(k -> k.sessionIndex("u1001"));
        s.add(k -> k.storageAccounts());
        s.add(k -> k.playbackSessions(java.util.Collections.singletonList("a3f1c9e27b5d4086")));
        s.add(k -> k.isPlayable("tt0944947", 2, 2));
        s.add(k -> Kinofiles.stableHash("tt0944947"));
        return s;
    }

    static void hammer(Kinofiles k, String what, int rounds) throws Exception {
        List<Function<Kinofiles, Object>> script = script();
        List<Object> expected = new ArrayList<>();
        for (Function<Kinofiles, Object> call : script) expected.add(call.apply(k));

        AtomicLong mismatches = new AtomicLong();
        CountDownLatch start = new CountDownLatch(1);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        List<Future<Long>> done = new ArrayList<>();
        for (int t = 0; t < THREADS; t++) {
            final int offset = t;
            Callable<Long> worker = () -> {
                start.await();
                long calls = 0;
                for (int r = 0; r < rounds; r++) {
                    for (int i = 0; i < script.size(); i++) {
                        int at = (i + offset) % script.size(); // threads start apart
                        Object got = script.get(at).apply(k);
                        if (!got.equals(expected.get(at))) mismatches.incrementAndGet();
                        calls++;
                    }
                    // A thread now and then throws every held answer away.
                    if (r % 10 == offset) k.clearCache();
                }
                return calls;
            };
            done.add(pool.submit(worker));
        }
        long began = System.nanoTime();
        start.countDown();
        long calls = 0;
        for (Future<Long> f : done) calls += f.get(); // rethrows any failure of a worker
        long ms = (System.nanoTime() - began) / 1_000_000;
        pool.shutdown();
        System.out.printf("thread test (%s): %d threads x %d calls = %d calls in %d ms"
                        + " (%.0f calls/s), %d mismatches%n",
                what, THREADS, calls / THREADS, calls, ms, calls * 1000.0 / Math.max(ms, 1),
                mismatches.get());
        assertEquals(0, mismatches.get());
        assertEquals((long) THREADS * rounds * script.size(), calls);
    }

    @Test
    void eightThreadsOverTheOfflineCorpus() throws Exception {
        try (Kinofiles k = Support.onCorpus()) {
            k.setCacheTtl(300, 900, 60);
            hammer(k, "offline corpus", 400);
            System.out.printf("thread test (offline corpus): %d requests reached the backend%n",
                    k.corpusCalls());
            assertTrue(k.corpusCalls() > 1000, "the families kept fetching anew");
        }
    }

    @Test
    void eightThreadsOverAJavaTransport() throws Exception {
        // Answers every request with a fixture file chosen by its URL, in pieces of 1000 bytes.
        String dir = Support.corpus();
        AtomicLong exchanges = new AtomicLong();
        HttpTransport corpus = (rq, rx) -> {
            exchanges.incrementAndGet();
            String url = rq.url();
            String file = url.contains("tt0111161") && url.contains("getfiles")
                    ? "getfiles.movie-single.json"
                    : url.contains("getfiles") ? "getfiles.movie-multi.json"
                    : url.contains("Movies") ? "playlists.movies.json"
                    : "playlists.series.json";
            byte[] body = Files.readAllBytes(Paths.get(dir, file));
            if (!rx.status(200) || !rx.header("Content-Length", "" + body.length)) return;
            for (int at = 0; at < body.length; at += 1000) {
                if (!rx.body(body, at, Math.min(1000, body.length - at))) return;
            }
        };
        try (Kinofiles k = Kinofiles.open()) {
            k.useTransport(corpus);
            k.setCacheTtl(300, 900, 60);
            List<Function<Kinofiles, Object>> calls = new ArrayList<>();
            calls.add(x -> x.filesByImdb("tt0111161"));
            calls.add(x -> x.filesByImdb("tt4154796"));
            calls.add(x -> x.playlists(PlaylistType.MOVIES));
            calls.add(x -> x.playlists(PlaylistType.SERIES));
            List<Object> expected = new ArrayList<>();
            for (Function<Kinofiles, Object> c : calls) expected.add(c.apply(k));
            @SuppressWarnings("unchecked")
            List<Playlist> movies = (List<Playlist>) expected.get(2);
            assertEquals("Prison Dramas", movies.get(0).name());
            ExecutorService pool = Executors.newFixedThreadPool(THREADS);
            List<Future<Long>> done = new ArrayList<>();
            long began = System.nanoTime();
            for (int t = 0; t < THREADS; t++) {
                final int offset = t;
                done.add(pool.submit(() -> {
                    long bad = 0;
                    for (int r = 0; r < 250; r++) {
                        int at = (r + offset) % calls.size();
                        if (!calls.get(at).apply(k).equals(expected.get(at))) bad++;
                    }
                    return bad;
                }));
            }
            long bad = 0;
            for (Future<Long> f : done) bad += f.get();
            long ms = (System.nanoTime() - began) / 1_000_000;
            pool.shutdown();
            System.out.printf("thread test (Java transport): %d threads x 250 calls in %d ms,"
                            + " %d exchanges through the bridge, %d mismatches%n",
                    THREADS, ms, exchanges.get(), bad);
            assertEquals(0, bad);
            assertTrue(exchanges.get() > 500, "the families kept fetching anew");
        }
    }
}

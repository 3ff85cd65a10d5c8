package org.kinofiles;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;

/**
 * What a call costs on the JVM: a held answer, a cache hit of the library (lock, getter and
 * copy of a 4-file table), and a fresh lookup of 20 000 files split into the C getter (fetch
 * over an in-memory transport, parse, table) and the Java side (the copy into Java objects).
 *
 *   java -Djava.library.path=DIR -cp kinofiles.jar:kinofiles-bench.jar \
 *        org.kinofiles.JavaBench CORPUS_DIR [--short]
 */
public final class JavaBench {
    private JavaBench() {}

    private static double median(long[] ns) {
        long[] s = ns.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    private static final java.lang.management.ThreadMXBean CPU =
            java.lang.management.ManagementFactory.getThreadMXBean();

    /**
     * CPU ns of this thread per call of r, over n calls, median of 7 rounds after 3 rounds of
     * warm-up (CPU time, as the machine may be busy with other work).
     */
    private static double perCall(int n, Runnable r) {
        for (int w = 0; w < 3; w++) {
            for (int i = 0; i < n; i++) r.run();
        }
        long[] rounds = new long[7];
        for (int k = 0; k < rounds.length; k++) {
            long t0 = CPU.getCurrentThreadCpuTime();
            for (int i = 0; i < n; i++) r.run();
            rounds[k] = CPU.getCurrentThreadCpuTime() - t0;
        }
        return median(rounds) / n;
    }

    static byte[] manyFiles(int n) {
        StringBuilder b = new StringBuilder(n * 400).append('[');
        for (int i = 0; i < n; i++) {
            if (i > 0) b.append(',');
            b.append("{\"key\":\"key-").append(i).append("\",\"fileName\":\"Some.Show.S01E")
                    .append(i % 100).append(".1080p.WEB.h264-GROUP.mkv\",\"imdbId\":\"tt0944947\",")
                    .append("\"parentKey\":\"p-").append(i / 10).append("\",\"path\":\"/media/")
                    .append(i).append("\",\"size\":").append(1000000L + i)
                    .append(",\"season\":1,\"episode\":").append(i % 100)
                    .append(",\"duration\":3600,\"isHdr\":false,\"isHevc\":true,")
                    .append("\"subtitleLanguages\":\"en,ru\",\"audioChannels\":6,")
                    .append("\"videoWidth\":1920,\"videoHeight\":1080,\"extension\":\"mkv\",")
                    .append("\"entries\":[{\"url\":\"http://cdn.example/").append(i)
                    .append("\",\"isActive\":true,\"contentSource\":1}]}");
        }
        return b.append(']').toString().getBytes(StandardCharsets.UTF_8);
    }

    private static final int REPS_WIRE = 7;

    /**
     * Bytes on the wire and ns to the result of a lookup whose answer is body, served on the
     * loopback plain or gzip-compressed (level 6) to a request that accepts gzip.
     */
    static double[] overLoopback(Kinofiles k, byte[] body, boolean gzip) {
        try (java.net.ServerSocket server = new java.net.ServerSocket(0, 4,
                java.net.InetAddress.getLoopbackAddress())) {
            byte[] payload = body;
            if (gzip) {
                java.io.ByteArrayOutputStream b = new java.io.ByteArrayOutputStream();
                java.util.zip.Deflater level6 = new java.util.zip.Deflater(6, true);
                try (java.util.zip.GZIPOutputStream z = new java.util.zip.GZIPOutputStream(b) {
                    {
                        def.end();
                        def = level6;
                    }
                }) {
                    z.write(body);
                }
                payload = b.toByteArray();
            }
            byte[] head = ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                    + (gzip ? "Content-Encoding: gzip\r\n" : "") + "Content-Length: "
                    + payload.length + "\r\nConnection: close\r\n\r\n")
                    .getBytes(StandardCharsets.US_ASCII);
            byte[] answer = payload;
            Thread t = new Thread(() -> {
                while (!server.isClosed()) {
                    try (java.net.Socket c = server.accept()) {
                        java.io.InputStream in = c.getInputStream();
                        int last = 0, b;
                        while ((b = in.read()) != -1) { // to the end of the head
                            last = last << 8 | b;
                            if (last == 0x0d0a0d0a) break;
                        }
                        c.getOutputStream().write(head);
                        c.getOutputStream().write(answer);
                    } catch (java.io.IOException e) {
                        return;
                    }
                }
            });
            t.setDaemon(true);
            t.start();
            k.setBaseUrl("http://127.0.0.1:" + server.getLocalPort());
            k.useTransport(new UrlConnectionTransport());
            long[] ns = new long[REPS_WIRE];
            for (int r = 0; r < REPS_WIRE + 2; r++) {
                k.clearCache();
                long t0 = System.nanoTime();
                int n = k.filesByImdb("tt0944947").size();
                long dt = System.nanoTime() - t0;
                if (n != 20_000) throw new AssertionError(n + " files");
                if (r >= 2) ns[r - 2] = dt;
            }
            return new double[] {head.length + payload.length, median(ns)};
        } catch (java.io.IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    public static void main(String[] args) {
        boolean quick = args.length > 1 && args[1].equals("--short");
        Kinofiles k = Kinofiles.open();
        k.useOfflineCorpus(args[0]);
        k.setCacheTtl(3600, 3600, 3600);
        List<MediaFile> four = k.filesByImdb("tt4154796");
        if (four.size() != 4) throw new AssertionError(four.size() + " files");
        int n = quick ? 20_000 : 2_000_000;
        double held = perCall(n, () -> k.filesByImdb("tt4154796"));
        // Each call goes to the library, which answers from its table: the facade is made to
        // forget the answer it holds (and cannot hold one it did not see fetched).
        double hit = perCall(n / 20, () -> {
            Kinofiles.dropHeld();
            k.filesByImdb("tt4154796");
        });
        double cached = perCall(n / 20, () -> k.isCached(CacheFamily.FILES));

        byte[] body = manyFiles(20_000);
        k.setBaseUrl("http://bench.invalid");
        k.useTransport((rq, rx) -> {
            if (!rx.status(200)) return;
            for (int at = 0; at < body.length; at += 1 << 20) {
                if (!rx.body(body, at, Math.min(1 << 20, body.length - at))) return;
            }
        });
        int reps = quick ? 3 : 15;
        long[] cNs = new long[reps], javaNs = new long[reps], totalNs = new long[reps];
        for (int r = 0; r < reps + 2; r++) {
            k.clearCache();
            long t0 = System.nanoTime();
            Kinofiles.LOCK.lock();
            long t1, t2;
            List<MediaFile> got;
            try {
                Kinofiles.check(Native.getByImdb(Native.cText("tt0944947"), -1, -1));
                t1 = System.nanoTime();
                got = Tables.files();
                t2 = System.nanoTime();
            } finally {
                Kinofiles.LOCK.unlock();
            }
            if (got.size() != 20_000) throw new AssertionError(got.size() + " files");
            if (r < 2) continue; // warm-up
            cNs[r - 2] = t1 - t0;
            javaNs[r - 2] = t2 - t1;
            k.clearCache();
            long t3 = System.nanoTime();
            k.filesByImdb("tt0944947");
            totalNs[r - 2] = System.nanoTime() - t3;
        }
        double[] plainWire = overLoopback(k, body, false), gzipWire = overLoopback(k, body, true);
        k.close();
        System.out.printf("java bench: 20000 files over the loopback with UrlConnectionTransport:"
                + " plain %.1f MB on the wire, %.1f ms to the result; gzip (level 6) %.2f MB,"
                + " %.1f ms (medians of %d)%n", plainWire[0] / 1e6, plainWire[1] / 1e6,
                gzipWire[0] / 1e6, gzipWire[1] / 1e6, REPS_WIRE);
        System.out.printf("java bench: held answer (4 files, no lock)        %10.1f CPU ns/call%n",
                held);
        System.out.printf("java bench: library cache hit (lock, getter, copy) %9.1f CPU ns/call%n",
                hit);
        System.out.printf("java bench: isCached (lock, one native call)       %9.1f CPU ns/call%n",
                cached);
        System.out.printf("java bench: fresh lookup of 20000 files: C getter %.1f ms, Java copy"
                + " %.1f ms (%.0f ns/file), whole call %.1f ms (median of %d)%n",
                median(cNs) / 1e6, median(javaNs) / 1e6, median(javaNs) / 20_000,
                median(totalNs) / 1e6, reps);
    }
}

package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The library over UrlConnectionTransport: against the substitute back end on the loopback,
 * and against a small server in the test for the answers the back end does not give
 * (a body past the bound, a body that breaks off, a redirect, a slow trickle).
 */
class UrlConnectionTest {
    private static Support.Backend backend;

    @BeforeAll
    static void start() throws IOException {
        backend = new Support.Backend();
    }

    @AfterAll
    static void stop() {
        backend.close();
    }

    private static Kinofiles over(String base) {
        Kinofiles k = Kinofiles.open();
        k.setBaseUrl(base);
        k.useTransport(new UrlConnectionTransport());
        return k;
    }

    /** Answers each connection with the bytes a script writes; records the request heads. */
    static final class RawServer implements AutoCloseable {
        interface Reply {
            void write(OutputStream out) throws IOException, InterruptedException;
        }

        final ServerSocket socket;
        final List<String> heads = Collections.synchronizedList(new ArrayList<>());
        final Thread thread;

        RawServer(Reply reply) throws IOException {
            socket = new ServerSocket(0, 16, InetAddress.getLoopbackAddress());
            thread = new Thread(() -> {
                while (!socket.isClosed()) {
                    try (Socket c = socket.accept()) {
                        heads.add(head(c.getInputStream()));
                        OutputStream out = c.getOutputStream();
                        reply.write(out);
                        out.flush();
                    } catch (IOException | InterruptedException e) {
                        // the client went away, or the server closes
                    }
                }
            });
            thread.setDaemon(true);
            thread.start();
        }

        String base() {
            return "http://127.0.0.1:" + socket.getLocalPort();
        }

        private static String head(InputStream in) throws IOException {
            ByteArrayOutputStream b = new ByteArrayOutputStream();
            int c;
            while ((c = in.read()) != -1) {
                b.write(c);
                String s = b.toString("ISO-8859-1");
                if (s.endsWith("\r\n\r\n")) return s;
            }
            return b.toString("ISO-8859-1");
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }
    }

    /** A receiver's sink that keeps what it is given. */
    static final class Recorder implements HttpReceiver.Sink {
        int status;
        final List<String> headers = new ArrayList<>();
        final ByteArrayOutputStream body = new ByteArrayOutputStream();

        @Override
        public boolean status(int code) {
            status = code;
            return true;
        }

        @Override
        public boolean header(byte[] name, byte[] value) {
            headers.add(Native.text(Arrays.copyOf(name, name.length - 1)) + ": "
                    + Native.text(Arrays.copyOf(value, value.length - 1)));
            return true;
        }

        @Override
        public boolean body(byte[] data, int off, int len) {
            body.write(data, off, len);
            return true;
        }
    }

    static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.ISO_8859_1);
    }

    @Test
    void everyFamilyOverTheBackEndMatchesTheOfflineCorpus() {
        List<Object> offline = new ArrayList<>();
        try (Kinofiles k = Support.onCorpus()) {
            offline.addAll(families(k));
        }
        try (Kinofiles k = over(backend.base)) {
            List<Object> online = families(k);
            for (int i = 0; i < offline.size(); i++) {
                assertEquals(offline.get(i), online.get(i), "family " + i);
            }
            assertEquals(200, k.lastHttpStatus());
            // The back end answers only the sessions asked for (the corpus sends all four).
            List<PlaybackSession> one = k.playbackSessions(java.util.Collections.singletonList("5d0e8b4c1f7a2936"));
            assertEquals(1, one.size());
            assertEquals("111111000000000000000000", one.get(0).value());
            // Lookups by keys are a POST; the back end answers them.
            List<MediaFile> all = k.filesByImdb("tt0944947");
            List<MediaFile> two = k.filesByKeys(Arrays.asList(all.get(0).key(), all.get(2).key()));
            assertEquals(2, two.size());
            assertEquals(all.get(2).filename(), two.get(1).filename());
        }
    }

    private static List<Object> families(Kinofiles k) {
        return Arrays.asList(k.filesByImdb("tt0111161"), k.filesByImdb("tt0944947", 1, 1),
                k.playlists(PlaylistType.SERIES), k.watchPositions("u1001", 0, "tt0944947"),
                k.externalSubtitles("tt0111161", -1, -1), k.sessionIndex("u1001"),
                k.storageAccounts());
    }

    @Test
    void eightThreadsOverTheLoopback() throws Exception {
        try (Kinofiles k = over(backend.base)) {
            k.setCacheTtl(300, 900, 60);
            ThreadTest.hammer(k, "HttpURLConnection, loopback", 25);
        }
    }

    @Test
    void anUnknownTitleIsNotFound() {
        try (Kinofiles k = over(backend.base)) {
            KinofilesException e =
                    assertThrows(KinofilesException.class, () -> k.filesByImdb("tt9999999"));
            assertEquals(ResultCode.NOT_FOUND, e.code());
            assertEquals(404, e.httpStatus());
            assertEquals(false, k.isPlayable("tt9999999", -1, -1));
        }
    }

    @Test
    void writesReachTheBackEnd() {
        try (Kinofiles k = over(backend.base)) {
            ArmedWrites w = k.armWrites();
            w.saveProgress("u7007", 0, "tt0111161", -1, -1, 14173392871L, 4260, 8520);
            List<WatchPosition> got = k.watchPositions("u7007", 0, "tt0111161");
            assertEquals(1, got.size());
            assertEquals(0.5, got.get(0).fraction(), 1e-9);
            assertEquals(14173392871L, got.get(0).fileSize());
            w.downloadMagnet("u7007", "magnet:?xt=urn:btih:0123456789abcdef", null, null, null,
                    null);
        }
    }

    @Test
    void theBodyBoundHoldsOverTheNetwork() throws IOException {
        final int bound = 32 << 20;
        for (int extra : new int[] {0, 1}) {
            byte[] pad = new byte[1 << 20];
            Arrays.fill(pad, (byte) ' ');
            try (RawServer s = new RawServer(out -> {
                    int size = bound + extra;
                    out.write(ascii("HTTP/1.1 200 OK\r\nContent-Length: " + size
                            + "\r\nConnection: close\r\n\r\n[]"));
                    for (int left = size - 2; left > 0; left -= pad.length) {
                        out.write(pad, 0, Math.min(left, pad.length));
                    }
                });
                 Kinofiles k = over(s.base())) {
                if (extra == 0) {
                    // Exactly the bound is kept and parsed: an empty array of files.
                    assertEquals(Collections.emptyList(), k.filesByImdb("tt0111161"));
                } else {
                    KinofilesException e = assertThrows(KinofilesException.class,
                            () -> k.filesByImdb("tt0111161"));
                    assertEquals(ResultCode.TRANSPORT, e.code(), e.getMessage());
                    assertTrue(e.libraryMessage().contains("body exceeds 32 MB bound"),
                            e.libraryMessage());
                }
            }
        }
    }

    @Test
    void aBodyThatBreaksOffIsATransportError() throws IOException {
        try (RawServer s = new RawServer(out -> {
                out.write(ascii("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n[{\"key\":\"a\"}"));
            });
             Kinofiles k = over(s.base())) {
            KinofilesException e =
                    assertThrows(KinofilesException.class, () -> k.filesByImdb("tt0111161"));
            assertEquals(ResultCode.TRANSPORT, e.code());
            assertTrue(e.libraryMessage().endsWith("the body broke off after 12 of 5000 bytes"),
                    e.libraryMessage());
        }
    }

    @Test
    void redirectsAreNotFollowed() throws IOException {
        try (RawServer s = new RawServer(out -> out.write(ascii("HTTP/1.1 302 Found\r\n"
                + "Location: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")));
             Kinofiles k = over(s.base())) {
            KinofilesException e =
                    assertThrows(KinofilesException.class, () -> k.filesByImdb("tt0111161"));
            assertEquals(ResultCode.HTTP, e.code());
            assertEquals(302, e.httpStatus());
            assertEquals(1, s.heads.size(), "one request, no second one to /elsewhere");
            assertTrue(s.heads.get(0).startsWith("GET /api/finder/getfiles?id=tt0111161 "));
        }
    }

    @Test
    void sendsWhatTheRequestSaysAndReportsHeadersAsSpelled() throws Exception {
        try (RawServer s = new RawServer(out -> out.write(ascii("HTTP/1.1 201 Created\r\n"
                + "X-Odd-Case:   padded  \r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")))) {
            HttpRequest rq = new HttpRequest("PUT", s.base() + "/put?q=1",
                    Arrays.asList(new java.util.AbstractMap.SimpleImmutableEntry<>(
                            "Content-Type", "text/plain")),
                    "h\u00e9".getBytes(StandardCharsets.UTF_8), "user", "pa:ss", 5000, 5000);
            Recorder got = new Recorder();
            new UrlConnectionTransport().exchange(rq, new HttpReceiver(got));
            assertEquals(201, got.status);
            assertTrue(got.headers.contains("X-Odd-Case: padded"), got.headers.toString());
            assertEquals("ok", got.body.toString("UTF-8"));
            String head = s.heads.get(0);
            assertTrue(head.startsWith("PUT /put?q=1 HTTP/1.1\r\n"), head);
            assertTrue(head.contains("\r\nContent-Type: text/plain\r\n"), head);
            assertTrue(head.contains("\r\nContent-Length: 3\r\n"), head);
            assertTrue(head.contains("\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n"), head);
        }
    }

    @Test
    void theWholeExchangeHasATimeLimit() throws IOException {
        // Headers at once, then one body byte every 100 ms: no single read waits long, so
        // only the limit of the whole exchange ends it.
        try (RawServer s = new RawServer(out -> {
                out.write(ascii("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"));
                for (int i = 0; i < 100; i++) {
                    out.write(' ');
                    out.flush();
                    Thread.sleep(100);
                }
            })) {
            HttpRequest rq = new HttpRequest("GET", s.base() + "/slow", Collections.emptyList(),
                    null, null, null, 600, 600);
            long began = System.nanoTime();
            Recorder got = new Recorder();
            HttpReceiver rx = new HttpReceiver(got);
            SocketTimeoutException e = assertThrows(SocketTimeoutException.class,
                    () -> new UrlConnectionTransport().exchange(rq, rx));
            long ms = (System.nanoTime() - began) / 1_000_000;
            assertTrue(e.getMessage().contains("600 ms"), e.getMessage());
            assertTrue(ms >= 550 && ms < 3000, "ended after " + ms + " ms");
            assertEquals(200, got.status);
            assertTrue(got.body.size() >= 3 && got.body.size() < 30, got.body.size() + " bytes");
        }
    }

    @Test
    void noProxyIsUsedWhateverTheSettings() {
        String host = System.getProperty("http.proxyHost");
        String port = System.getProperty("http.proxyPort");
        System.setProperty("http.proxyHost", "127.0.0.1");
        System.setProperty("http.proxyPort", "9"); // the discard port: nothing listens
        try (Kinofiles k = over(backend.base)) {
            assertEquals(1, k.filesByImdb("tt0111161").size());
        } finally {
            restore("http.proxyHost", host);
            restore("http.proxyPort", port);
        }
    }

    private static void restore(String name, String value) {
        if (value == null) {
            System.clearProperty(name);
        } else {
            System.setProperty(name, value);
        }
    }

    /** The transport's own Base64 and Content-Length reader, which Android 5 needs. */
    @Test
    void ownBase64AndContentLengthAgreeWithTheJdk() {
        java.util.Random r = new java.util.Random(7);
        for (int n = 0; n < 64; n++) {
            byte[] b = new byte[n];
            r.nextBytes(b);
            assertEquals(java.util.Base64.getEncoder().encodeToString(b),
                    UrlConnectionTransport.base64(b));
        }
        Object[][] cases = {{"0", 0L}, {" 42 ", 42L}, {"123456789012345678", 123456789012345678L},
                {"1234567890123456789", -1L}, {"-1", -1L}, {"1e3", -1L}, {"", -1L}, {null, -1L},
                {"+5", -1L}, {"\u0661", -1L}};
        for (Object[] c : cases) {
            assertEquals((long) (Long) c[1], UrlConnectionTransport.contentLength((String) c[0]),
                    String.valueOf(c[0]));
        }
    }

    // ---- compressed answers and retries ---------------------------------------------------

    private static HttpRequest get(String url, long limitMs) {
        return new HttpRequest("GET", url, Collections.emptyList(), null, null, null, limitMs,
                limitMs);
    }

    private static final String UNAVAILABLE =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    private static final String OK_EMPTY =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";

    @Test
    void aGetIsRetriedOn503UntilTheAnswerAndOnlyTheAnswerIsDelivered() throws Exception {
        List<String> heads = Collections.synchronizedList(new ArrayList<>());
        List<Integer> n = new ArrayList<>();
        try (RawServer s = new RawServer(out -> {
            n.add(1);
            out.write(ascii(n.size() <= 2 ? UNAVAILABLE : OK_EMPTY));
        })) {
            Recorder got = new Recorder();
            UrlConnectionTransport t =
                    UrlConnectionTransport.builder().maxRetries(3).retryBaseMillis(10).build();
            t.exchange(get(s.base() + "/x", 5000), new HttpReceiver(new HttpReceiver.Sink() {
                @Override
                public boolean status(int code) {
                    heads.add("status " + code);
                    return got.status(code);
                }

                @Override
                public boolean header(byte[] name, byte[] value) {
                    return got.header(name, value);
                }

                @Override
                public boolean body(byte[] data, int off, int len) {
                    return got.body(data, off, len);
                }
            }));
            assertEquals(200, got.status);
            assertEquals("[]", got.body.toString("UTF-8"));
            assertEquals(3, s.heads.size(), "three requests");
            assertEquals(Collections.singletonList("status 200"), heads, "one status delivered");
        }
    }

    @Test
    void aPostIsNeverRetriedAndNoRetriesIsTheDefault() throws Exception {
        try (RawServer s = new RawServer(out -> out.write(ascii(UNAVAILABLE)))) {
            Recorder got = new Recorder();
            HttpRequest post = new HttpRequest("POST", s.base() + "/x", Collections.emptyList(),
                    new byte[] {'['}, null, null, 5000, 5000);
            new UrlConnectionTransport(5, 10).exchange(post, new HttpReceiver(got));
            assertEquals(503, got.status);
            assertEquals(1, s.heads.size());
            Recorder plain = new Recorder();
            new UrlConnectionTransport().exchange(get(s.base() + "/y", 5000),
                    new HttpReceiver(plain));
            assertEquals(503, plain.status);
            assertEquals(2, s.heads.size());
        }
    }

    @Test
    void retryAfterSecondsIsWaited() throws Exception {
        List<Integer> n = new ArrayList<>();
        try (RawServer s = new RawServer(out -> {
            n.add(1);
            out.write(ascii(n.size() == 1 ? "HTTP/1.1 429 Too Many\r\nRetry-After: 1\r\n"
                    + "Content-Length: 0\r\nConnection: close\r\n\r\n" : OK_EMPTY));
        })) {
            Recorder got = new Recorder();
            long began = System.nanoTime();
            new UrlConnectionTransport(2, 10).exchange(get(s.base() + "/x", 5000),
                    new HttpReceiver(got));
            long ms = (System.nanoTime() - began) / 1_000_000;
            assertEquals(200, got.status);
            assertTrue(ms >= 1000 && ms < 3000, ms + " ms");
        }
    }

    @Test
    void aResetBeforeTheStatusIsRetriedOneAfterTheFirstBodyByteIsNot() throws Exception {
        // The JDK's connection tries a GET again once by itself when a fresh connection ends
        // before the status, so two resets in a row defeat a transport without retries.
        List<Integer> n = new ArrayList<>();
        try (RawServer s = new RawServer(out -> {
            n.add(1);
            if (n.size() > 2) out.write(ascii(OK_EMPTY));
        })) {
            assertThrows(IOException.class, () -> new UrlConnectionTransport().exchange(
                    get(s.base() + "/x", 5000), new HttpReceiver(new Recorder())));
            n.clear();
            Recorder got = new Recorder();
            new UrlConnectionTransport(2, 10).exchange(get(s.base() + "/x", 5000),
                    new HttpReceiver(got));
            assertEquals(200, got.status);
        }
        try (RawServer s = new RawServer(out -> out.write(ascii(
                "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[")))) {
            Recorder got = new Recorder();
            IOException e = assertThrows(IOException.class, () -> new UrlConnectionTransport(3,
                    10).exchange(get(s.base() + "/x", 5000), new HttpReceiver(got)));
            assertTrue(e.getMessage().contains("broke off"), e.getMessage());
            assertEquals(1, s.heads.size(), "retried after the answer had begun");
        }
    }

    @Test
    void theWholeExchangeLimitAndACancelEndARunOfRetries() throws Exception {
        try (RawServer s = new RawServer(out -> out.write(ascii(UNAVAILABLE)))) {
            Recorder got = new Recorder();
            long began = System.nanoTime();
            UrlConnectionTransport t = UrlConnectionTransport.builder().maxRetries(10)
                    .retryBaseMillis(200).build();
            t.exchange(get(s.base() + "/x", 700), new HttpReceiver(got));
            long ms = (System.nanoTime() - began) / 1_000_000;
            // The last answer that left no room for another attempt is the one delivered.
            assertEquals(503, got.status);
            assertTrue(ms < 1200, ms + " ms");
            assertTrue(s.heads.size() < 11, s.heads.size() + " requests");
        }
        try (RawServer s = new RawServer(out -> out.write(ascii("HTTP/1.1 503 No\r\n"
                + "Retry-After: 5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")))) {
            CallToken token = new CallToken(Thread.currentThread());
            Thread canceller = new Thread(() -> {
                try {
                    Thread.sleep(300);
                } catch (InterruptedException e) {
                    return;
                }
                token.cancel();
            });
            canceller.start();
            long began = System.nanoTime();
            Recorder got = new Recorder();
            assertThrows(java.io.InterruptedIOException.class,
                    () -> new UrlConnectionTransport(3, 10).exchange(get(s.base() + "/x", 20000),
                            new HttpReceiver(got, token)));
            long ms = (System.nanoTime() - began) / 1_000_000;
            assertTrue(ms < 800, ms + " ms");
            assertEquals(0, got.status, "a retried answer reached the receiver");
        }
    }

    static byte[] gzip(byte[] plain) throws IOException {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        try (java.util.zip.GZIPOutputStream z = new java.util.zip.GZIPOutputStream(b)) {
            z.write(plain);
        }
        return b.toByteArray();
    }

    @Test
    void gzipIsAskedForAndDecodedAndABombIsRefused() throws Exception {
        byte[] plain = ("[" + String.join(",", Collections.nCopies(2000,
                "{\"key\":\"k\",\"fileName\":\"f.mkv\"}")) + "]").getBytes(StandardCharsets.UTF_8);
        byte[] packed = gzip(plain);
        try (RawServer s = new RawServer(out -> {
            out.write(ascii("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                    + packed.length + "\r\nConnection: close\r\n\r\n"));
            out.write(packed);
        })) {
            Recorder got = new Recorder();
            new UrlConnectionTransport().exchange(get(s.base() + "/x", 5000),
                    new HttpReceiver(got));
            assertTrue(s.heads.get(0).contains("\r\nAccept-Encoding: gzip\r\n"), s.heads.get(0));
            assertTrue(Arrays.equals(plain, got.body.toByteArray()), "decoded body");
            assertTrue(got.headers.stream().noneMatch(h -> h.startsWith("Content-Encoding")
                    || h.startsWith("Content-Length")), got.headers.toString());
            // Through the library: the files of the decoded answer.
            try (Kinofiles k = over(s.base())) {
                assertEquals(2000, k.filesByImdb("tt0111161").size());
            }
        }
        byte[] bomb = gzip(new byte[64 << 20]); // 64 MiB of zeros in about 64 KiB
        try (RawServer s = new RawServer(out -> {
            out.write(ascii("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                    + bomb.length + "\r\nConnection: close\r\n\r\n"));
            out.write(bomb);
        })) {
            Recorder got = new Recorder();
            long began = System.nanoTime();
            IOException e = assertThrows(IOException.class, () -> new UrlConnectionTransport()
                    .exchange(get(s.base() + "/x", 5000), new HttpReceiver(got)));
            long ms = (System.nanoTime() - began) / 1_000_000;
            System.out.printf("gzip bomb of %d bytes refused after %d ms, %d bytes delivered:"
                    + " %s%n", bomb.length, ms, got.body.size(), e.getMessage());
            assertTrue(e.getMessage().contains("more than 200 times"), e.getMessage());
            assertTrue(got.body.size() < (4 << 20), got.body.size() + " bytes delivered");
        }
    }
}

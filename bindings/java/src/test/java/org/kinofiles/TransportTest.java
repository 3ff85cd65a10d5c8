package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.ref.WeakReference;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** The bridge between the library's transport contract and a Java HttpTransport. */
class TransportTest {
    private static final String BASE = "http://backend.test";

    /** One file whose name lies outside the BMP, as the back end would send it. */
    private static final String FILE_NAME = "Film \uD83C\uDFAC \u00e9t\u00e9.mkv";
    private static final byte[] ONE_FILE = ("[{\"key\":\"k1\",\"fileName\":\"" + FILE_NAME
            + "\",\"size\":5,\"entries\":[{\"url\":\"http://cdn/1\",\"isActive\":true}]}]")
            .getBytes(StandardCharsets.UTF_8);

    /** What a scripted transport does with one exchange. */
    interface Script {
        void run(HttpRequest rq, HttpReceiver rx) throws IOException;
    }

    /** Records every request and plays a script for it. */
    static final class Scripted implements HttpTransport {
        final List<HttpRequest> seen = new ArrayList<>();
        Script script;

        Scripted(Script script) {
            this.script = script;
        }

        @Override
        public void exchange(HttpRequest request, HttpReceiver receiver) throws IOException {
            seen.add(request);
            script.run(request, receiver);
        }
    }

    static Script answer(int status, byte[] body, int chunk) {
        return (rq, rx) -> {
            if (!rx.status(status)) return;
            if (!rx.header("Content-Type", "application/json")) return;
            for (int at = 0; at < body.length; at += chunk) {
                if (!rx.body(body, at, Math.min(chunk, body.length - at))) return;
            }
        };
    }

    private Kinofiles k;

    @BeforeEach
    void open() {
        k = Kinofiles.open();
        k.setBaseUrl(BASE);
    }

    @AfterEach
    void close() {
        k.close();
    }

    private KinofilesException fails(ResultCode code, Runnable call) {
        KinofilesException e = assertThrows(KinofilesException.class, call::run);
        assertEquals(code, e.code(), e.getMessage());
        return e;
    }

    @Test
    void theRequestCarriesWhatTheLibrarySends() {
        Scripted t = new Scripted(answer(200, ONE_FILE, 1 << 20));
        k.useTransport(t);
        k.filesByImdb("tt0111161", 2, 3);
        HttpRequest get = t.seen.get(0);
        assertEquals("GET", get.method());
        assertEquals(BASE + "/api/finder/getfiles?id=tt0111161&s=2&e=3", get.url());
        assertNull(get.body());
        assertNull(get.username());
        assertEquals(120000, get.timeoutMillis());
        assertEquals(15000, get.connectTimeoutMillis());

        k.filesByKeys(Arrays.asList("k1", "\u043a2"));
        HttpRequest post = t.seen.get(1);
        assertEquals("POST", post.method());
        assertEquals(BASE + "/api/finder/getfiles", post.url());
        assertEquals(1, post.headers().size());
        Map.Entry<String, String> ct = post.headers().get(0);
        assertEquals("Content-Type", ct.getKey());
        assertEquals("application/json", ct.getValue());
        assertTrue(post.bodyText().contains("\u043a2"), post.bodyText());
        assertThrows(UnsupportedOperationException.class, () -> post.headers().clear());
    }

    @Test
    void anAnswerInPiecesOfOneByteArrivesWholeAndUnchanged() {
        k.useTransport(new Scripted(answer(200, ONE_FILE, 1)));
        MediaFile f = k.filesByImdb("tt0111161").get(0);
        assertEquals(FILE_NAME, f.filename());
        assertEquals("http://cdn/1", f.entries().get(0).url());
        assertEquals(200, k.lastHttpStatus());
    }

    @Test
    void statusesAreAnswersAndFailuresAreTransportErrors() {
        Scripted t = new Scripted(answer(404, "{\"title\":\"Not Found\"}".getBytes(), 64));
        k.useTransport(t);
        KinofilesException e = fails(ResultCode.NOT_FOUND, () -> k.filesByImdb("tt0111161"));
        assertEquals(404, e.httpStatus());

        t.script = answer(503, new byte[0], 1);
        assertEquals("HTTP 503",
                fails(ResultCode.HTTP, () -> k.filesByImdb("tt0111161")).libraryMessage());

        // An exception of the transport is a transport error with its class and message.
        t.script = (rq, rx) -> {
            throw new IOException("connection reset by peer");
        };
        e = fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0111161"));
        assertTrue(e.libraryMessage().endsWith("java.io.IOException: connection reset by peer"),
                e.libraryMessage());
        t.script = (rq, rx) -> {
            throw new IllegalArgumentException();
        };
        e = fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0111161"));
        assertTrue(e.libraryMessage().endsWith("java.lang.IllegalArgumentException"),
                e.libraryMessage());
        // A failure after part of the body is still a failure, and the held table stays.
        t.script = answer(200, ONE_FILE, 1 << 20);
        List<MediaFile> held = k.filesByImdb("tt0111161");
        t.script = (rq, rx) -> {
            rx.status(200);
            rx.body(ONE_FILE, 0, 10);
            throw new IOException("the body broke off");
        };
        fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0944947"));
        k.clearCache();
        t.script = answer(200, ONE_FILE, 1 << 20);
        assertEquals(held, k.filesByImdb("tt0111161"));

        t.script = (rq, rx) -> {};
        e = fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0944947"));
        assertTrue(e.libraryMessage().endsWith("the transport reported no status"),
                e.libraryMessage());
    }

    @Test
    void theReceiverRefusesCallsOutOfOrderAndAfterTheExchange() {
        HttpReceiver[] kept = new HttpReceiver[1];
        Scripted t = new Scripted((rq, rx) -> {
            kept[0] = rx;
            rx.header("Early", "1");
        });
        k.useTransport(t);
        KinofilesException e = fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0111161"));
        assertTrue(e.libraryMessage().endsWith("IllegalStateException: header before the status"),
                e.libraryMessage());
        t.script = (rq, rx) -> {
            rx.status(200);
            rx.body(new byte[] {'['}, 0, 1);
            rx.header("Late", "1");
        };
        e = fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0111161"));
        assertTrue(e.libraryMessage().endsWith("header after body"), e.libraryMessage());
        t.script = (rq, rx) -> {
            rx.status(200);
            rx.header("Bad", "a\r\nInjected: 1");
        };
        fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0111161"));
        t.script = (rq, rx) -> {
            rx.status(200);
            rx.status(200);
        };
        fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0111161"));

        // A receiver kept past its exchange delivers nothing, whatever thread holds it.
        HttpReceiver old = kept[0];
        assertFalse(old.body(ONE_FILE));
        t.script = answer(200, ONE_FILE, 7);
        assertEquals(FILE_NAME, k.filesByImdb("tt0111161").get(0).filename());
    }

    @Test
    void theBodyBoundStopsTheTransport() {
        byte[] mb = new byte[1 << 20];
        Arrays.fill(mb, (byte) ' ');
        int[] sent = new int[1];
        boolean[] refused = new boolean[1];
        k.useTransport(new Scripted((rq, rx) -> {
            rx.status(200);
            for (int i = 0; i < 40; i++) {
                if (!rx.body(mb)) {
                    refused[0] = true;
                    return;
                }
                sent[0]++;
            }
        }));
        KinofilesException e = fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0111161"));
        assertTrue(e.libraryMessage().contains("body exceeds 32 MB bound"), e.libraryMessage());
        assertTrue(refused[0], "the receiver asked the transport to stop");
        assertEquals(32, sent[0], "the 33rd megabyte passes the bound");
    }

    @Test
    void aTransportCannotCallBackIntoTheFacade() {
        k.useTransport(new Scripted((rq, rx) -> k.filesByImdb("tt0944947")));
        KinofilesException e = fails(ResultCode.TRANSPORT, () -> k.filesByImdb("tt0111161"));
        assertTrue(e.libraryMessage().contains("called from inside a transport"),
                e.libraryMessage());
    }

    @Test
    void replacedTransportsAreLetGo() throws InterruptedException {
        Scripted first = new Scripted(answer(200, ONE_FILE, 1 << 20));
        WeakReference<Scripted> gone = new WeakReference<>(first);
        k.useTransport(first);
        k.filesByImdb("tt0111161");
        first = null;
        Scripted second = new Scripted(answer(200, ONE_FILE, 1 << 20));
        WeakReference<Scripted> second_gone = new WeakReference<>(second);
        k.useTransport(second);
        assertTrue(collected(gone), "the glue let go of the replaced transport");
        k.clearCache();
        k.filesByImdb("tt0111161");
        assertEquals(1, second.seen.size());
        second = null;
        k.useOfflineCorpus(Support.corpus());
        assertTrue(collected(second_gone), "installing the corpus lets go of the transport");

        Scripted third = new Scripted(answer(200, ONE_FILE, 1 << 20));
        WeakReference<Scripted> third_gone = new WeakReference<>(third);
        k.useTransport(third);
        third = null;
        k.close();
        assertTrue(collected(third_gone), "close lets go of the transport");
        assertNotNull(k);
    }

    private static boolean collected(WeakReference<?> ref) throws InterruptedException {
        for (int i = 0; i < 50 && ref.get() != null; i++) {
            System.gc();
            Thread.sleep(20);
        }
        return ref.get() == null;
    }
}

package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * The library runs a request on a thread the JVM does not know: the glue attaches it for
 * the exchange and detaches it afterwards.
 */
class NativeThreadTest {
    static {
        System.loadLibrary("kinofiles_jni_probe");
    }

    /** kinofiles_get_by_imdb(imdb, -1, -1) on a new native thread; its result. */
    private static native int lookUpOnAFreshThread(byte[] imdb);

    @Test
    void aForeignThreadIsAttachedForTheExchangeAndDetachedAfter() throws Exception {
        List<Thread> seen = new ArrayList<>();
        byte[] body = "[{\"key\":\"k\",\"fileName\":\"f.mkv\"}]".getBytes(StandardCharsets.UTF_8);
        try (Kinofiles k = Kinofiles.open()) {
            k.setBaseUrl("http://backend.test");
            k.useTransport((rq, rx) -> {
                seen.add(Thread.currentThread());
                if (rx.status(200)) rx.body(body);
            });
            int rounds = 20;
            for (int i = 0; i < rounds; i++) {
                k.clearCache();
                synchronized (Kinofiles.LOCK) {
                    assertEquals(0, lookUpOnAFreshThread(Native.cText("tt0111161")), "round " + i);
                }
            }
            assertEquals("f.mkv", k.filesByImdb("tt0111161").get(0).filename());
            assertEquals(rounds, seen.size());
            for (Thread t : seen) {
                assertNotEquals(Thread.currentThread(), t);
                // Detached when the exchange ended: the JVM counts the thread as gone.
                t.join(5000);
                assertTrue(!t.isAlive(), t + " is still attached");
            }
        }
    }
}

package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * No call waits behind the network for what is already held, and a call blocked on the network
 * ends when its thread is interrupted or the library is closed.
 */
class WaitTest {
    /** Answers at once, except for the slow title, which it answers after SLOW_MS. */
    static final String FAST = "tt0000001", SLOW = "tt0000002", STUCK = "tt0000003";
    static final long SLOW_MS = 2000;
    private static SlowServer server;
    private Kinofiles k;

    @BeforeAll
    static void start() throws IOException {
        server = new SlowServer();
    }

    @AfterAll
    static void stop() throws IOException {
        server.close();
    }

    @BeforeEach
    void open() {
        k = Kinofiles.open();
        k.setBaseUrl(server.base());
        k.useTransport(new UrlConnectionTransport());
    }

    @AfterEach
    void close() {
        k.close();
    }

    /** A loopback server: one file for every title, slow or never for two of them. */
    static final class SlowServer implements AutoCloseable {
        final ServerSocket socket;
        final Thread thread;

        SlowServer() throws IOException {
            socket = new ServerSocket(0, 50, InetAddress.getLoopbackAddress());
            thread = new Thread(() -> {
                while (!socket.isClosed()) {
                    try {
                        Socket s = socket.accept();
                        Thread t = new Thread(() -> serve(s));
                        t.setDaemon(true);
                        t.start();
                    } catch (IOException e) {
                        return;
                    }
                }
            });
            thread.setDaemon(true);
            thread.start();
        }

        String base() {
            return "http://127.0.0.1:" + socket.getLocalPort();
        }

        private static void serve(Socket s) {
            try (Socket c = s) {
                InputStream in = c.getInputStream();
                OutputStream out = c.getOutputStream();
                while (true) {
                    StringBuilder head = new StringBuilder();
                    int b;
                    while ((b = in.read()) != -1) {
                        head.append((char) b);
                        if (head.length() >= 4 && head.lastIndexOf("\r\n\r\n") == head.length() - 4)
                            break;
                    }
                    if (b == -1) return;
                    String h = head.toString();
                    if (h.contains(STUCK)) Thread.sleep(30_000);
                    if (h.contains(SLOW)) Thread.sleep(SLOW_MS);
                    String id = h.contains(SLOW) ? SLOW : FAST;
                    byte[] body = ("[{\"key\":\"k-" + id + "\",\"fileName\":\"" + id
                            + ".mkv\",\"imdbId\":\"" + id + "\",\"size\":5}]")
                            .getBytes(StandardCharsets.UTF_8);
                    out.write(("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            + "Content-Length: " + body.length + "\r\n\r\n")
                            .getBytes(StandardCharsets.US_ASCII));
                    out.write(body);
                    out.flush();
                }
            } catch (IOException | InterruptedException e) {
                // the peer went away
            }
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }
    }

    /** Runs a call on a thread of its own; what it threw (or null) goes to `failure`. */
    static Thread inBackground(Runnable call, AtomicReference<Throwable> failure,
            CountDownLatch done) {
        Thread t = new Thread(() -> {
            try {
                call.run();
            } catch (Throwable e) {
                failure.set(e);
            } finally {
                done.countDown();
            }
        });
        t.start();
        return t;
    }

    static long msSince(long began) {
        return (System.nanoTime() - began) / 1_000_000;
    }

    @Test
    void aHeldAnswerAndTheFrameCallsDoNotWaitForASlowLookup() throws Exception {
        assertEquals(1, k.filesByImdb(FAST).size()); // held from now on
        AtomicReference<Throwable> failure = new AtomicReference<>();
        CountDownLatch done = new CountDownLatch(1);
        long began = System.nanoTime();
        inBackground(() -> k.filesByImdb(SLOW), failure, done);
        Thread.sleep(200); // the slow lookup is on the network now
        long t0 = System.nanoTime();
        assertEquals(1, k.filesByImdb(FAST).size());
        long heldNs = System.nanoTime() - t0;
        t0 = System.nanoTime();
        assertTrue(!k.isClosed());
        assertEquals("1.0.0", Kinofiles.version());
        assertTrue(Kinofiles.stableHash("tt0944947") > 0);
        long frameNs = System.nanoTime() - t0;
        System.out.printf("held answer behind a %d ms lookup: %.1f us; isClosed+version+"
                + "stableHash: %.1f us%n", SLOW_MS, heldNs / 1e3, frameNs / 1e3);
        assertTrue(heldNs < 50_000_000L, "held answer took " + heldNs / 1_000_000 + " ms");
        assertTrue(frameNs < 50_000_000L, "frame calls took " + frameNs / 1_000_000 + " ms");
        assertTrue(done.await(10, TimeUnit.SECONDS));
        assertEquals(null, failure.get());
        assertTrue(msSince(began) >= SLOW_MS);
    }

    /** The exception a cancelled call ends with. */
    static void assertCancelled(Throwable t) {
        if (t == null) fail("the call was not cancelled");
        assertEquals("org.kinofiles.KinofilesCancelledException", t.getClass().getName(),
                String.valueOf(t));
    }

    @Test
    void anInterruptEndsACallOnTheNetworkAndOneWaitingForTheLock() throws Exception {
        AtomicReference<Throwable> onNet = new AtomicReference<>(), waiting =
                new AtomicReference<>();
        AtomicReference<Boolean> flagKept = new AtomicReference<>();
        CountDownLatch done = new CountDownLatch(2);
        Thread a = inBackground(() -> {
            try {
                k.filesByImdb(STUCK);
            } finally {
                flagKept.set(Thread.currentThread().isInterrupted());
            }
        }, onNet, done);
        Thread.sleep(200);
        Thread b = inBackground(() -> k.filesByImdb(FAST, 1, 1), waiting, done);
        Thread.sleep(100);
        long began = System.nanoTime();
        b.interrupt();
        a.interrupt();
        assertTrue(done.await(5, TimeUnit.SECONDS), "still blocked after 5 s");
        long ms = msSince(began);
        System.out.printf("interrupt ended a call on the network and one waiting: %d ms%n", ms);
        assertCancelled(onNet.get());
        assertCancelled(waiting.get());
        assertEquals(Boolean.TRUE, flagKept.get());
        assertTrue(ms < 300, "took " + ms + " ms");
        // The library still works.
        assertEquals(1, k.filesByImdb(FAST, 2, 2).size());
    }

    @Test
    void closeFromAnotherThreadCancelsTheCallInFlight() throws Exception {
        AtomicReference<Throwable> onNet = new AtomicReference<>();
        CountDownLatch done = new CountDownLatch(1);
        inBackground(() -> k.filesByImdb(STUCK), onNet, done);
        Thread.sleep(200);
        long began = System.nanoTime();
        k.close();
        long closeMs = msSince(began);
        assertTrue(done.await(5, TimeUnit.SECONDS));
        System.out.printf("close() from another thread: returned in %d ms, the call ended in"
                + " %d ms%n", closeMs, msSince(began));
        assertTrue(closeMs < 1000, "close took " + closeMs + " ms");
        assertCancelled(onNet.get());
        assertTrue(k.isClosed());
        assertThrows(IllegalStateException.class, () -> k.filesByImdb(FAST));
    }
}

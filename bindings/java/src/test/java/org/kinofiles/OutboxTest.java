package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The outbox from Java: stored writes, the flush and its stops, dead letters, failures, and
 * its calls serialised with the library's under the one lock.
 */
class OutboxTest {
    private Kinofiles kf;
    private File dir;
    private Outbox outbox;
    /** The statuses the transport answers with, in turn (the last one repeats). */
    private final List<Integer> statuses = new ArrayList<>();
    /** The episodes of the positions sent, in order. */
    private final List<Integer> sent = new ArrayList<>();

    @BeforeEach
    void open() throws IOException {
        dir = Files.createTempDirectory(
                new File(Support.property("kinofiles.outbox.db.dir")).toPath(), "outbox").toFile();
        kf = Kinofiles.open();
        kf.setBaseUrl("http://backend.test");
        kf.useTransport((rq, rx) -> {
            String url = rq.url();
            int at = url.indexOf("_1_") + 3;
            sent.add(Integer.parseInt(url.substring(at, url.indexOf('_', at))));
            int status = statuses.size() > 1 ? statuses.remove(0) : statuses.get(0);
            if (status == 0) throw new IOException("network is unreachable");
            rx.status(status);
        });
        statuses.add(200);
        kf.armWrites();
        outbox = kf.outbox(new File(dir, "outbox.db"));
    }

    @AfterEach
    void close() {
        outbox.close();
        kf.close();
        for (File f : dir.listFiles()) f.delete();
        dir.delete();
    }

    private Outbox.Delivery save(int episode, double position) {
        return outbox.saveProgress("u1", 0, "tt0944947", 1, episode, 777, position, 100);
    }

    private void storeFive() {
        outbox.setOffline(true);
        for (int e = 1; e <= 5; e++) assertEquals(Outbox.Delivery.QUEUED, save(e, e * 10));
        outbox.setOffline(false);
    }

    @Test
    void storedWritesAreCoalescedAndListedAsImmutableCopies() {
        outbox.setOffline(true);
        assertTrue(outbox.isOffline());
        assertEquals(Outbox.Delivery.QUEUED, save(1, 10));
        assertEquals(Outbox.Delivery.QUEUED, save(2, 20));
        assertEquals(Outbox.Delivery.QUEUED, save(1, 30));
        assertEquals(2, outbox.pending());
        List<OutboxEntry> w = outbox.waiting();
        assertEquals(2, w.size());
        OutboxEntry first = w.get(0);
        assertEquals("ORB_Position_u1_0_tt0944947_1_1_777", first.key());
        assertEquals("u1", first.userId());
        assertEquals("tt0944947", first.imdbId());
        assertEquals(1, first.episode());
        assertEquals(777, first.fileSize());
        assertEquals(30.0, first.positionSeconds());
        assertEquals(100.0, first.durationSeconds());
        assertEquals("", first.message());
        assertTrue(first.readable());
        assertTrue(first.calledAtMillis() > 1_700_000_000_000L);
        assertThrows(UnsupportedOperationException.class, () -> w.remove(0));
        assertTrue(sent.isEmpty());
    }

    @Test
    void sentAtOnceWhenTheBackEndTakesIt() {
        assertEquals(Outbox.Delivery.SENT, save(3, 50));
        assertEquals(0, outbox.pending());
        statuses.set(0, 503);
        assertEquals(Outbox.Delivery.QUEUED, save(3, 60));
        statuses.set(0, 0);
        assertEquals(Outbox.Delivery.QUEUED, save(4, 60));
        statuses.set(0, 400);
        KinofilesException e = assertThrows(KinofilesException.class, () -> save(5, 60));
        assertEquals(ResultCode.HTTP, e.code());
        assertEquals(400, e.httpStatus());
        assertEquals(2, outbox.pending());
    }

    @Test
    void flushStopsAtA503AndSendsTheRestNextTime() {
        storeFive();
        statuses.clear();
        statuses.add(200);
        statuses.add(503);
        statuses.add(200);
        assertEquals(1, outbox.flush(0));
        assertEquals(4, outbox.pending());
        assertEquals(4, outbox.flush(0));
        assertEquals(List.of(1, 2, 2, 3, 4, 5), sent);
        assertEquals(0, outbox.pending());
    }

    @Test
    void refusedWritesBecomeDeadLetters() {
        storeFive();
        statuses.clear();
        statuses.add(200);
        statuses.add(400);
        statuses.add(200);
        statuses.add(403);
        statuses.add(200);
        assertEquals(3, outbox.flush(0));
        List<OutboxEntry> dead = outbox.deadLetters();
        assertEquals(2, dead.size());
        assertEquals(400, dead.get(0).httpStatus());
        assertEquals(2, dead.get(0).episode());
        assertEquals("HTTP 400", dead.get(0).message());
        assertEquals(403, dead.get(1).httpStatus());
        outbox.dropDeadLetter(dead.get(0).id());
        KinofilesException e = assertThrows(KinofilesException.class,
                () -> outbox.dropDeadLetter(dead.get(0).id()));
        assertEquals(ResultCode.NOT_FOUND, e.code());
        outbox.dropAllDeadLetters();
        assertTrue(outbox.deadLetters().isEmpty());
    }

    @Test
    void failuresAreExceptionsAndStoreNothing() {
        KinofilesException bad = assertThrows(KinofilesException.class,
                () -> outbox.saveProgress("u1", 0, "", 1, 1, 1, 1, 2));
        assertEquals(ResultCode.INVALID_ARG, bad.code());
        assertEquals("userId and imdbId required", bad.libraryMessage());
        outbox.setOffline(true);
        assertEquals(Outbox.Delivery.QUEUED, save(1, 1));
        outbox.setOffline(false);
        kf.disarmWrites();
        KinofilesException disarmed = assertThrows(KinofilesException.class, () -> save(1, 1));
        assertEquals(ResultCode.NOT_ARMED, disarmed.code());
        assertEquals(ResultCode.NOT_ARMED,
                assertThrows(KinofilesException.class, () -> outbox.flush(0)).code());
        assertEquals(1, outbox.pending());
        assertTrue(sent.isEmpty());
    }

    @Test
    void fileThatIsNoOutboxAndClosedOutboxes() throws IOException {
        File text = new File(dir, "text.db");
        Files.write(text.toPath(), "not a database at all, only some text that is long enough."
                .repeat(3).getBytes(StandardCharsets.UTF_8));
        OutboxException e = assertThrows(OutboxException.class, () -> kf.outbox(text));
        assertEquals(OutboxException.Kind.FORMAT, e.kind());
        assertEquals(0, outbox.pending()); // the open one stays open

        Outbox other = kf.outbox(new File(dir, "other.db"));
        assertEquals(OutboxException.Kind.CLOSED,
                assertThrows(OutboxException.class, () -> outbox.pending()).kind());
        other.close();
        other.close();
        assertEquals(OutboxException.Kind.CLOSED,
                assertThrows(OutboxException.class, other::pending).kind());
        assertFalse(new File(dir, "nothing.db").exists());
    }

    /** What a thread's call ended with: its result, or what it threw. */
    private static final class Outcome {
        volatile Object result;
        volatile Throwable thrown;
        volatile boolean interruptedAfter;
    }

    private static Thread start(Outcome o, Supplier<Object> call) {
        Thread t = new Thread(() -> {
            try {
                o.result = call.get();
            } catch (Throwable e) {
                o.thrown = e;
            }
            o.interruptedAfter = Thread.currentThread().isInterrupted();
        });
        t.setDaemon(true);
        t.start();
        return t;
    }

    @Test
    void outboxCallsWaitForALibraryCallInFlightAndAnInterruptCancelsTheWait() throws Exception {
        outbox.setOffline(true);
        assertEquals(Outbox.Delivery.QUEUED, save(1, 10));
        outbox.setOffline(false);
        CountDownLatch inside = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        List<String> posts = new CopyOnWriteArrayList<>();
        kf.useTransport((rq, rx) -> {
            if (rq.method().equals("POST")) {
                posts.add(rq.url());
                rx.status(200);
                return;
            }
            inside.countDown(); // a lookup: slow, until the test lets it go
            try {
                release.await(20, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt(); // as a transport should
                throw new IOException("interrupted");
            }
            if (rx.status(200)) rx.body("[]".getBytes(StandardCharsets.UTF_8));
        });

        Outcome lookup = new Outcome();
        Thread a = start(lookup, () -> kf.filesByImdb("tt0944947"));
        assertTrue(inside.await(10, TimeUnit.SECONDS), "the lookup never reached its transport");

        Outcome flush = new Outcome();
        Thread b = start(flush, () -> outbox.flush(0));
        b.join(300);
        boolean flushWaited = b.isAlive();

        Outcome save = new Outcome();
        Thread c = start(save, () -> save(7, 70));
        c.join(300);
        c.interrupt();
        c.join(5000);
        boolean saveEndedWhileBusy = !c.isAlive() && a.isAlive();

        release.countDown();
        a.join(10_000);
        b.join(10_000);
        c.join(10_000);
        System.out.println("flush waited for the lookup: " + flushWaited + "; flush gave "
                + (flush.thrown != null ? flush.thrown : flush.result) + "; interrupted save gave "
                + (save.thrown != null ? save.thrown : save.result) + "; writes sent " + posts);
        assertAll(
                () -> assertTrue(flushWaited, "the flush ran while a lookup was in the library"),
                () -> assertEquals(1, flush.result, "the flush, once the lookup ended"),
                () -> assertTrue(save.thrown instanceof KinofilesCancelledException,
                        "the interrupted save: " + save.thrown + " / " + save.result),
                () -> assertTrue(saveEndedWhileBusy, "the cancelled save waited for the lookup"),
                () -> assertTrue(save.interruptedAfter, "the interrupt flag was lost"),
                () -> assertEquals(1, posts.size(), "writes sent: " + posts),
                () -> assertEquals(0, outbox.pending(), "the cancelled save stored a write"),
                () -> assertEquals(Collections.emptyList(), lookup.result));
    }

    @Test
    void aWriteCutOnTheNetworkByAnInterruptStaysStored() throws Exception {
        CountDownLatch inside = new CountDownLatch(1);
        kf.useTransport((rq, rx) -> {
            inside.countDown();
            try {
                Thread.sleep(20_000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt(); // as a transport should
                throw new IOException("interrupted");
            }
            rx.status(200);
        });
        Outcome save = new Outcome();
        Thread t = start(save, () -> save(2, 20));
        assertTrue(inside.await(10, TimeUnit.SECONDS));
        t.interrupt();
        t.join(10_000);
        assertEquals(Outbox.Delivery.QUEUED, save.result, "thrown: " + save.thrown);
        assertTrue(save.interruptedAfter);
        assertEquals(1, outbox.pending());

        Outcome flush = new Outcome();
        Thread f = start(flush, () -> outbox.flush(0));
        f.interrupt();
        f.join(10_000);
        assertTrue(flush.result != null || flush.thrown instanceof KinofilesCancelledException,
                "flush: " + flush.thrown);
        assertEquals(1, outbox.pending());
    }
}

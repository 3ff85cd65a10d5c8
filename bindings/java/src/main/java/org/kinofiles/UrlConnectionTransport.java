package org.kinofiles;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.Proxy;
import java.net.SocketTimeoutException;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.zip.GZIPInputStream;

/**
 * A transport over {@link HttpURLConnection}, which Android and the desktop both have.
 *
 * <ul>
 *   <li>Ends an exchange within about {@value #WATCH_MS} ms when the calling thread is
 *       interrupted or the call is cancelled ({@link HttpReceiver#isCancelled()}), whether it
 *       is connecting, waiting for the status or reading the body: the connection is cut and
 *       the exchange fails with an {@link InterruptedIOException}.
 *   <li>Follows no redirect: a 3xx answer is reported as it is.
 *   <li>Uses no proxy, whatever the system properties or the environment say
 *       ({@link Proxy#NO_PROXY}).
 *   <li>Honours both time limits of the request: the connect limit, and the limit of the whole
 *       exchange, which fails with a {@link SocketTimeoutException} once it is passed. The
 *       connection is cut at the limit; where the platform's connection does not give up a
 *       read at once, the exchange ends at the next piece of the answer, and no single wait
 *       lasts longer than the limit itself.
 *   <li>Sends user name and password, when given, as basic authentication.
 *   <li>Reports a body that ends before its announced Content-Length as a failure.
 *   <li>Asks for gzip and hands the library the decoded bytes. On a desktop JVM it decodes
 *       them itself ({@link GZIPInputStream}) and refuses an answer that decodes, beyond its
 *       first MiB, to more than {@value #MAX_RATIO} times the bytes that came over the wire (no
 *       real answer compresses that well; a "gzip bomb" does). On Android the platform's
 *       {@code HttpURLConnection} asks for gzip and decodes by itself, and hides the
 *       Content-Encoding it decoded: the transport leaves both to it there, and decodes only
 *       an answer that still says it is gzip, so nothing is decoded twice. The library's body
 *       bound counts decoded bytes.
 *   <li>Retries, when built with retries ({@link Builder#maxRetries}; none by default), a GET
 *       or HEAD that failed before any byte of its answer was seen (no connection, a reset, a
 *       stall before the status) or was answered 502, 503, 504 or 429; never a POST. It waits
 *       between attempts an exponential back-off with full jitter from the base (a random time
 *       up to base &times; 2<sup>attempt</sup>), or the time an answer's Retry-After asks for
 *       (seconds or an HTTP date) when that is no longer than the cap (else that answer is
 *       the one delivered). The request's whole-exchange limit covers every attempt and wait;
 *       an attempt that is retried never reaches the receiver, so the library sees one
 *       exchange; a cancel or interrupt ends the run.
 * </ul>
 */
public final class UrlConnectionTransport implements HttpTransport {
    private static final int PIECE = 16384;
    /** How often a watch looks at the exchange it watches, in ms. */
    static final long WATCH_MS = 20;
    /** The most a gzip answer may grow when decoded, past its first MiB. */
    public static final int MAX_RATIO = 200;
    private static final long FREE_DECODED = 1 << 20;
    /** Android's HttpURLConnection decodes gzip itself (ART names itself Dalvik). */
    private static final boolean PLATFORM_DECODES =
            "Dalvik".equals(System.getProperty("java.vm.name"));

    // Cuts connections whose exchange outlives its time limit; one daemon thread for all.
    private static final ScheduledThreadPoolExecutor TIMER = timer();
    private static final Random JITTER = new Random();

    private final int maxRetries;
    private final long retryBaseMillis;
    private final long retryCapMillis;

    /** A transport with the settings above and no retries. */
    public UrlConnectionTransport() {
        this(0, 0, 0);
    }

    /**
     * A transport that retries as described above.
     *
     * @param maxRetries attempts after the first, 0 to 10; 0 for none
     * @param retryBaseMillis the base of the back-off; 0 for 250 ms
     */
    public UrlConnectionTransport(int maxRetries, long retryBaseMillis) {
        this(maxRetries, retryBaseMillis, 0);
    }

    private UrlConnectionTransport(int maxRetries, long retryBaseMillis, long retryCapMillis) {
        if (maxRetries < 0 || maxRetries > 10) {
            throw new IllegalArgumentException("maxRetries " + maxRetries + " is not 0 to 10");
        }
        if (retryBaseMillis < 0 || retryCapMillis < 0) {
            throw new IllegalArgumentException("a negative time");
        }
        this.maxRetries = maxRetries;
        this.retryBaseMillis = retryBaseMillis == 0 ? 250 : retryBaseMillis;
        this.retryCapMillis = retryCapMillis == 0 ? 30_000 : retryCapMillis;
    }

    /** @return a builder of a transport, with no retries until told */
    public static Builder builder() {
        return new Builder();
    }

    /** Settings of a {@link UrlConnectionTransport}. */
    public static final class Builder {
        private int maxRetries;
        private long baseMillis;
        private long capMillis;

        Builder() {}

        /**
         * Attempts after the first for a GET or HEAD.
         *
         * @param n 0 to 10; 0 (the default) for none
         * @return this builder
         */
        public Builder maxRetries(int n) {
            maxRetries = n;
            return this;
        }

        /**
         * The base of the exponential back-off.
         *
         * @param ms milliseconds; 0 for the default 250
         * @return this builder
         */
        public Builder retryBaseMillis(long ms) {
            baseMillis = ms;
            return this;
        }

        /**
         * The longest wait between two attempts, for the back-off and for Retry-After.
         *
         * @param ms milliseconds; 0 for the default 30 000
         * @return this builder
         */
        public Builder retryCapMillis(long ms) {
            capMillis = ms;
            return this;
        }

        /** @return the transport */
        public UrlConnectionTransport build() {
            return new UrlConnectionTransport(maxRetries, baseMillis, capMillis);
        }
    }

    @Override
    public void exchange(HttpRequest request, HttpReceiver receiver) throws IOException {
        URL url = new URL(request.url());
        String scheme = url.getProtocol();
        if (!scheme.equals("http") && !scheme.equals("https")) {
            throw new IOException("not an http or https URL: " + request.url());
        }
        long limit = request.timeoutMillis();
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(limit);
        boolean idempotent = request.method().equals("GET") || request.method().equals("HEAD");
        for (int attempt = 0;; attempt++) {
            boolean mayRetry = idempotent && attempt < maxRetries;
            long wait = attempt(url, request, receiver, deadline, mayRetry, attempt);
            if (wait < 0) return;
            pause(wait, receiver, request);
        }
    }

    /**
     * One attempt: the answer delivered to rx (-1), or, when mayRetry and the attempt failed
     * before its answer or was answered with a status worth another try, the wait before the
     * next attempt.
     */
    private long attempt(URL url, HttpRequest request, HttpReceiver rx, long deadline,
            boolean mayRetry, int attempt) throws IOException {
        HttpURLConnection c = (HttpURLConnection) url.openConnection(Proxy.NO_PROXY);
        Watch watch = new Watch(c, rx, Thread.currentThread(), request.timeoutMillis() > 0,
                deadline);
        boolean whole = false;
        try {
            watch.start();
            int status;
            try {
                status = send(c, request, watch, deadline);
            } catch (IOException e) {
                IOException why = watch.explain(request, e);
                if (why != e || !mayRetry) throw why;
                long wait = backoff(attempt);
                if (!fits(wait, request, deadline)) throw e;
                return wait;
            }
            if (mayRetry && (status == 502 || status == 503 || status == 504 || status == 429)) {
                long wait = retryAfter(c);
                if (wait < 0) wait = backoff(attempt);
                if (wait <= retryCapMillis && fits(wait, request, deadline)) return wait;
            }
            receive(c, status, request, rx, watch);
            whole = true;
        } catch (IOException | RuntimeException e) {
            throw watch.explain(request, e);
        } finally {
            watch.stop();
            // A whole answer leaves the connection to be used again; any other is cut.
            if (!whole || rx.stopped()) c.disconnect();
        }
        IOException late = watch.explain(request, null);
        if (late != null) throw late;
        return -1;
    }

    /** A random wait up to base &times; 2^attempt, within the cap (full jitter). */
    private long backoff(int attempt) {
        long top = retryBaseMillis << Math.min(attempt, 20);
        if (top > retryCapMillis || top <= 0) top = retryCapMillis;
        return (long) (JITTER.nextDouble() * top);
    }

    /** Whether a wait of ms leaves the next attempt inside the whole-exchange limit. */
    private static boolean fits(long ms, HttpRequest rq, long deadline) {
        return rq.timeoutMillis() <= 0
                || deadline - System.nanoTime() - TimeUnit.MILLISECONDS.toNanos(ms) > 0;
    }

    /** The wait a Retry-After header asks for, in ms; -1 without one that reads. */
    static long retryAfter(HttpURLConnection c) {
        String v = c.getHeaderField("Retry-After");
        if (v == null) return -1;
        long seconds = contentLength(v); // the same: decimal digits only
        if (seconds >= 0) return seconds > Long.MAX_VALUE / 1000 ? Long.MAX_VALUE : seconds * 1000;
        long at = c.getHeaderFieldDate("Retry-After", -1);
        if (at == -1) return -1;
        return Math.max(0, at - System.currentTimeMillis());
    }

    /** Waits ms between two attempts, ended early (with a failure) by a cancel. */
    private static void pause(long ms, HttpReceiver rx, HttpRequest rq) throws IOException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(ms);
        while (true) {
            if (rx.isCancelled() || Thread.currentThread().isInterrupted()) {
                throw new InterruptedIOException("the exchange was cancelled by its caller");
            }
            long left = end - System.nanoTime();
            if (left <= 0) return;
            try {
                Thread.sleep(Math.min(WATCH_MS, TimeUnit.NANOSECONDS.toMillis(left) + 1));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new InterruptedIOException("the exchange was cancelled by its caller");
            }
        }
    }

    /**
     * Watches one exchange from the timer thread every {@link #WATCH_MS} ms and cuts its
     * connection once the time limit of the whole exchange has passed, the calling thread is
     * interrupted or the receiver's call is cancelled: a connect or read blocked in the
     * platform's connection then fails at once.
     */
    static final class Watch implements Runnable {
        private final HttpURLConnection c;
        private final HttpReceiver rx;
        private final Thread caller;
        private final long deadline; // System.nanoTime(), when limited
        private final boolean limited;
        private volatile int why; // 0, or what ended the exchange: EXPIRED or CANCELLED
        private ScheduledFuture<?> task;

        static final int EXPIRED = 1, CANCELLED = 2;

        Watch(HttpURLConnection c, HttpReceiver rx, Thread caller, boolean limited,
                long deadline) {
            this.c = c;
            this.rx = rx;
            this.caller = caller;
            this.limited = limited;
            this.deadline = deadline;
        }

        void start() {
            task = TIMER.scheduleWithFixedDelay(this, WATCH_MS, WATCH_MS, TimeUnit.MILLISECONDS);
        }

        void stop() {
            if (task != null) task.cancel(false);
        }

        /** Throws when the exchange must end; called between the steps of the caller. */
        void check(HttpRequest rq) throws IOException {
            poll();
            IOException e = explain(rq, null);
            if (e != null) throw e;
        }

        @Override
        public void run() {
            if (poll()) {
                stop();
                c.disconnect();
            }
        }

        private boolean poll() {
            if (why != 0) return true;
            if (caller.isInterrupted() || rx.isCancelled()) why = CANCELLED;
            else if (limited && System.nanoTime() - deadline > 0) why = EXPIRED;
            return why != 0;
        }

        /** What the exchange ended with, given the failure it saw (or null). */
        IOException explain(HttpRequest rq, Exception seen) {
            if (why == EXPIRED) return timedOut(rq, seen);
            if (why == CANCELLED) {
                InterruptedIOException e = new InterruptedIOException(
                        "the exchange was cancelled by its caller");
                if (seen != null) e.initCause(seen);
                return e;
            }
            if (seen instanceof IOException) return (IOException) seen;
            if (seen instanceof RuntimeException) throw (RuntimeException) seen;
            return null;
        }
    }

    /** Sends the request and returns the status of its answer. */
    private static int send(HttpURLConnection c, HttpRequest rq, Watch watch, long deadline)
            throws IOException {
        c.setInstanceFollowRedirects(false);
        c.setUseCaches(false);
        c.setAllowUserInteraction(false);
        c.setRequestMethod(rq.method());
        int limit = 0;
        if (rq.timeoutMillis() > 0) {
            // What is left of the whole exchange for this attempt, at least 1 ms.
            limit = millis(Math.max(1,
                    TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime())));
        }
        int connect = millis(rq.connectTimeoutMillis());
        if (limit > 0 && (connect == 0 || connect > limit)) connect = limit;
        c.setConnectTimeout(connect);
        c.setReadTimeout(limit);
        boolean asksEncoding = false;
        for (Map.Entry<String, String> h : rq.headers()) {
            c.addRequestProperty(h.getKey(), h.getValue());
            asksEncoding |= h.getKey().equalsIgnoreCase("Accept-Encoding");
        }
        if (!asksEncoding && !PLATFORM_DECODES) c.setRequestProperty("Accept-Encoding", "gzip");
        if (rq.username() != null) {
            String pair = rq.username() + ":" + (rq.password() == null ? "" : rq.password());
            c.setRequestProperty("Authorization",
                    "Basic " + base64(pair.getBytes(StandardCharsets.UTF_8)));
        }
        byte[] body = rq.body();
        if (body != null) {
            c.setDoOutput(true);
            c.setFixedLengthStreamingMode(body.length);
            try (OutputStream out = c.getOutputStream()) {
                out.write(body);
            }
        }
        int status = c.getResponseCode();
        if (status < 0) throw new IOException("the answer is not HTTP");
        watch.check(rq);
        return status;
    }

    /** Hands the answer to the receiver: status, headers, body (decoded when gzip). */
    private static void receive(HttpURLConnection c, int status, HttpRequest rq,
            HttpReceiver rx, Watch watch) throws IOException {
        if (!rx.status(status)) return;
        String encoding = c.getHeaderField("Content-Encoding");
        boolean gzip = encoding != null && encoding.trim().equalsIgnoreCase("gzip");
        // Field 0 is the status line (no key); the others come in the server's order and
        // spelling. The encoding and length of a body decoded here are not those it arrives in.
        for (int i = 1;; i++) {
            String name = c.getHeaderFieldKey(i);
            String value = c.getHeaderField(i);
            if (name == null && value == null) break;
            if (name == null || name.isEmpty()) continue;
            if (gzip && (name.equalsIgnoreCase("Content-Encoding")
                    || name.equalsIgnoreCase("Content-Length"))) {
                continue;
            }
            if (!rx.header(name, value == null ? "" : value.trim())) return;
        }

        InputStream raw = status >= 400 ? c.getErrorStream() : bodyStream(c);
        if (raw == null) return;
        long announced = announcedLength(c);
        Counted wire = gzip ? new Counted(raw) : null;
        long got = 0;
        try (InputStream stream = gzip ? new GZIPInputStream(wire, PIECE) : raw) {
            byte[] piece = new byte[PIECE];
            int n;
            while ((n = stream.read(piece)) != -1) {
                watch.check(rq);
                got += n;
                if (gzip && got > FREE_DECODED && got / MAX_RATIO > wire.count) {
                    throw new IOException("the gzip answer decodes to more than " + MAX_RATIO
                            + " times its " + wire.count + " bytes: refused (" + got
                            + " bytes decoded)");
                }
                if (n > 0 && !rx.body(piece, 0, n)) return;
            }
        }
        if (announced >= 0 && got < announced) {
            throw new IOException(
                    "the body broke off after " + got + " of " + announced + " bytes");
        }
    }

    /** Counts the bytes read through it: the encoded size of a gzip answer. */
    static final class Counted extends FilterInputStream {
        long count;

        Counted(InputStream in) {
            super(in);
        }

        @Override
        public int read() throws IOException {
            int b = super.read();
            if (b >= 0) count++;
            return b;
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            int n = super.read(b, off, len);
            if (n > 0) count += n;
            return n;
        }
    }

    // The body of a success; none for answers that carry none (HEAD, 204, 304).
    private static InputStream bodyStream(HttpURLConnection c) throws IOException {
        int s = c.getResponseCode();
        if (c.getRequestMethod().equals("HEAD") || s == 204 || s == 304 || s < 200) return null;
        return c.getInputStream();
    }

    // The Content-Length of a body sent without chunks, or -1.
    private static long announcedLength(HttpURLConnection c) {
        String te = c.getHeaderField("Transfer-Encoding");
        if (te != null && te.toLowerCase(Locale.ROOT).contains("chunked")) return -1;
        String enc = c.getHeaderField("Content-Encoding");
        if (enc != null && !enc.equalsIgnoreCase("identity")) return -1;
        return contentLength(c.getHeaderField("Content-Length"));
    }

    /** The value of a Content-Length header: its decimal digits, or -1 for any other text. */
    static long contentLength(String value) {
        if (value == null) return -1;
        String v = value.trim();
        if (v.isEmpty() || v.length() > 18) return -1; // 18 digits always fit a long
        long n = 0;
        for (int i = 0; i < v.length(); i++) {
            char d = v.charAt(i);
            if (d < '0' || d > '9') return -1;
            n = n * 10 + (d - '0');
        }
        return n;
    }

    private static final char[] BASE64 =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/".toCharArray();

    /** Standard Base64 with padding, as Basic credentials are written. */
    static String base64(byte[] b) {
        StringBuilder out = new StringBuilder((b.length + 2) / 3 * 4);
        for (int i = 0; i < b.length; i += 3) {
            int n = (b[i] & 0xff) << 16;
            if (i + 1 < b.length) n |= (b[i + 1] & 0xff) << 8;
            if (i + 2 < b.length) n |= b[i + 2] & 0xff;
            out.append(BASE64[n >>> 18]).append(BASE64[(n >>> 12) & 63]);
            out.append(i + 1 < b.length ? BASE64[(n >>> 6) & 63] : '=');
            out.append(i + 2 < b.length ? BASE64[n & 63] : '=');
        }
        return out.toString();
    }

    private static int millis(long ms) {
        return ms <= 0 ? 0 : ms > Integer.MAX_VALUE ? Integer.MAX_VALUE : (int) ms;
    }

    private static SocketTimeoutException timedOut(HttpRequest rq, Exception cause) {
        SocketTimeoutException e = new SocketTimeoutException(
                "the exchange took longer than " + rq.timeoutMillis() + " ms");
        if (cause != null) e.initCause(cause);
        return e;
    }

    private static ScheduledThreadPoolExecutor timer() {
        ScheduledThreadPoolExecutor t = new ScheduledThreadPoolExecutor(1, r -> {
            Thread th = new Thread(r, "kinofiles-http-timer");
            th.setDaemon(true);
            return th;
        });
        t.setRemoveOnCancelPolicy(true);
        return t;
    }
}

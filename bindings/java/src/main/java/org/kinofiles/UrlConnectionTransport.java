package org.kinofiles;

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
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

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
 * </ul>
 */
public final class UrlConnectionTransport implements HttpTransport {
    private static final int PIECE = 16384;
    /** How often a watch looks at the exchange it watches, in ms. */
    static final long WATCH_MS = 20;

    // Cuts connections whose exchange outlives its time limit; one daemon thread for all.
    private static final ScheduledThreadPoolExecutor TIMER = timer();

    /** A transport with the settings above. */
    public UrlConnectionTransport() {}

    @Override
    public void exchange(HttpRequest request, HttpReceiver receiver) throws IOException {
        URL url = new URL(request.url());
        String scheme = url.getProtocol();
        if (!scheme.equals("http") && !scheme.equals("https")) {
            throw new IOException("not an http or https URL: " + request.url());
        }
        HttpURLConnection c = (HttpURLConnection) url.openConnection(Proxy.NO_PROXY);
        Watch watch = new Watch(c, receiver, Thread.currentThread(), request.timeoutMillis());
        boolean whole = false;
        try {
            watch.start();
            perform(c, request, receiver, watch);
            whole = true;
        } catch (IOException | RuntimeException e) {
            throw watch.explain(request, e);
        } finally {
            watch.stop();
            // A whole answer leaves the connection to be used again; any other is cut.
            if (!whole || receiver.stopped()) c.disconnect();
        }
        IOException late = watch.explain(request, null);
        if (late != null) throw late;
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

        Watch(HttpURLConnection c, HttpReceiver rx, Thread caller, long limitMillis) {
            this.c = c;
            this.rx = rx;
            this.caller = caller;
            this.limited = limitMillis > 0;
            this.deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(limitMillis);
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

    private static void perform(HttpURLConnection c, HttpRequest rq, HttpReceiver rx,
            Watch watch) throws IOException {
        c.setInstanceFollowRedirects(false);
        c.setUseCaches(false);
        c.setAllowUserInteraction(false);
        c.setRequestMethod(rq.method());
        int limit = millis(rq.timeoutMillis());
        int connect = millis(rq.connectTimeoutMillis());
        if (limit > 0 && (connect == 0 || connect > limit)) connect = limit;
        c.setConnectTimeout(connect);
        c.setReadTimeout(limit);
        for (Map.Entry<String, String> h : rq.headers()) {
            c.addRequestProperty(h.getKey(), h.getValue());
        }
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
        if (!rx.status(status)) return;
        // Field 0 is the status line (no key); the others come in the server's order and
        // spelling.
        for (int i = 1;; i++) {
            String name = c.getHeaderFieldKey(i);
            String value = c.getHeaderField(i);
            if (name == null && value == null) break;
            if (name == null || name.isEmpty()) continue;
            if (!rx.header(name, value == null ? "" : value.trim())) return;
        }

        InputStream in = status >= 400 ? c.getErrorStream() : bodyStream(c);
        if (in == null) return;
        long announced = announcedLength(c);
        long got = 0;
        try (InputStream stream = in) {
            byte[] piece = new byte[PIECE];
            int n;
            while ((n = stream.read(piece)) != -1) {
                watch.check(rq);
                got += n;
                if (n > 0 && !rx.body(piece, 0, n)) return;
            }
        }
        if (announced >= 0 && got < announced) {
            throw new IOException(
                    "the body broke off after " + got + " of " + announced + " bytes");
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

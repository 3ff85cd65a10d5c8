package org.kinofiles;

import java.io.IOException;
import java.io.InputStream;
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
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * A transport over {@link HttpURLConnection}, which Android and the desktop both have.
 *
 * <ul>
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

    // Cuts connections whose exchange outlives its time limit; one daemon thread for all.
    private static final ScheduledThreadPoolExecutor TIMER = timer();

    public UrlConnectionTransport() {}

    @Override
    public void exchange(HttpRequest request, HttpReceiver receiver) throws IOException {
        URL url = new URL(request.url());
        String scheme = url.getProtocol();
        if (!scheme.equals("http") && !scheme.equals("https")) {
            throw new IOException("not an http or https URL: " + request.url());
        }
        HttpURLConnection c = (HttpURLConnection) url.openConnection(Proxy.NO_PROXY);
        AtomicBoolean expired = new AtomicBoolean();
        ScheduledFuture<?> cut = null;
        if (request.timeoutMillis() > 0) {
            cut = TIMER.schedule(() -> {
                expired.set(true);
                c.disconnect();
            }, request.timeoutMillis(), TimeUnit.MILLISECONDS);
        }
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(request.timeoutMillis());
        boolean whole = false;
        try {
            perform(c, request, receiver, request.timeoutMillis() > 0 ? deadline : 0);
            whole = true;
        } catch (IOException e) {
            if (expired.get()) throw timedOut(request, e);
            throw e;
        } finally {
            if (cut != null) cut.cancel(false);
            // A whole answer leaves the connection to be used again; any other is cut.
            if (!whole || receiver.stopped()) c.disconnect();
        }
        if (expired.get()) throw timedOut(request, null);
    }

    // deadline: System.nanoTime() by which the exchange must end, or 0 for none.
    private static void perform(HttpURLConnection c, HttpRequest rq, HttpReceiver rx,
            long deadline) throws IOException {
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
        late(rq, deadline);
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
                late(rq, deadline);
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

    private static void late(HttpRequest rq, long deadline) throws SocketTimeoutException {
        if (deadline != 0 && System.nanoTime() - deadline > 0) throw timedOut(rq, null);
    }

    private static SocketTimeoutException timedOut(HttpRequest rq, IOException cause) {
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

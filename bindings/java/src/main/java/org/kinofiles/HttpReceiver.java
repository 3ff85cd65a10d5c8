package org.kinofiles;

/**
 * Takes the answer of one exchange into the library: the status first, then the headers,
 * then the body. Every call returns true while the library wants more and false once it
 * wants nothing more (its body bound is reached, or the answer cannot be kept); the
 * transport then stops the transfer. Out of order calls are refused with
 * {@link IllegalStateException}. A receiver lives only during
 * {@link HttpTransport#exchange}: later calls check nothing, deliver nothing and return
 * false. Its calls are safe from any thread while the exchange runs.
 *
 * <p>Once the caller of the library gives up (its thread is interrupted, its
 * {@link KinofilesCall} is cancelled or the library is closed from another thread), every call
 * returns false and {@link #isCancelled()} turns true: a transport that blocks should look at
 * it now and then, or be woken by the interrupt, and end the exchange.
 */
public final class HttpReceiver {
    /** Where a receiver's answer goes: the library's callbacks, through the glue. */
    interface Sink {
        boolean status(int code);

        boolean header(byte[] name, byte[] value);

        boolean body(byte[] data, int off, int len);
    }

    /** The sink of one exchange of the library; handle is the glue's record of it. */
    static Sink toLibrary(long handle) {
        return new Sink() {
            @Override
            public boolean status(int code) {
                return Native.receiveStatus(handle, code);
            }

            @Override
            public boolean header(byte[] name, byte[] value) {
                return Native.receiveHeader(handle, name, value);
            }

            @Override
            public boolean body(byte[] data, int off, int len) {
                return Native.receiveBody(handle, data, off, len);
            }
        };
    }

    private static final int BEFORE_STATUS = 0, HEADERS = 1, BODY = 2;

    private final CallToken token; // null when no call of the facade started the exchange
    private Sink sink; // null once the exchange is over
    private int phase = BEFORE_STATUS;
    private boolean stopped;

    HttpReceiver(Sink sink) {
        this(sink, null);
    }

    HttpReceiver(Sink sink, CallToken token) {
        this.sink = sink;
        this.token = token;
    }

    /**
     * Whether the call that this exchange serves was cancelled: stop the transfer and return
     * (or throw) as soon as possible. Never waits.
     *
     * @return true once the caller gave up
     */
    public boolean isCancelled() {
        return token != null && token.isCancelled();
    }

    /**
     * Reports the status; must be the first call, and is made once.
     *
     * @param code the HTTP status, 100 to 999
     * @return true while the library wants more
     */
    public synchronized boolean status(int code) {
        if (sink == null) return false;
        if (phase != BEFORE_STATUS) throw new IllegalStateException("status reported twice");
        if (code < 100 || code > 999) throw new IllegalArgumentException("status " + code);
        phase = HEADERS;
        if (isCancelled()) stopped = true;
        return !stopped && keep(sink.status(code));
    }

    /**
     * Reports one response header as the server spelled it; the value without the blanks
     * around it. Names and values may not hold CR, LF or NUL.
     *
     * @param name the header name
     * @param value the header value
     * @return true while the library wants more
     */
    public synchronized boolean header(String name, String value) {
        if (sink == null) return false;
        if (phase != HEADERS) {
            throw new IllegalStateException(
                    phase == BEFORE_STATUS ? "header before the status" : "header after body");
        }
        if (name.isEmpty() || bad(name)) {
            throw new IllegalArgumentException("header name empty or holding CR, LF or NUL");
        }
        if (bad(value)) throw new IllegalArgumentException("header value holds CR, LF or NUL");
        Native.checkText("header name", name);
        Native.checkText("header value", value);
        if (isCancelled()) stopped = true;
        return !stopped && keep(sink.header(Native.cText(name), Native.cText(value.trim())));
    }

    /**
     * Reports {@code len} body bytes from {@code data[off]}; an empty piece is skipped.
     *
     * @param data the bytes
     * @param off where the piece starts
     * @param len how many bytes it has
     * @return true while the library wants more
     */
    public synchronized boolean body(byte[] data, int off, int len) {
        if (sink == null) return false;
        if (phase == BEFORE_STATUS) throw new IllegalStateException("body before the status");
        if (off < 0 || len < 0 || off > data.length - len) {
            throw new IndexOutOfBoundsException("off " + off + ", len " + len);
        }
        phase = BODY;
        if (isCancelled()) stopped = true;
        if (stopped) return false;
        return len == 0 || keep(sink.body(data, off, len));
    }

    /**
     * Reports the whole array as body bytes.
     *
     * @param data the bytes
     * @return true while the library wants more
     */
    public boolean body(byte[] data) {
        return body(data, 0, data.length);
    }

    /**
     * Whether the library asked to stop.
     *
     * @return true once a call returned false
     */
    public synchronized boolean stopped() {
        return stopped;
    }

    synchronized boolean statusSeen() {
        return phase != BEFORE_STATUS;
    }

    /** Ends the receiver's life; called when the exchange returns. */
    synchronized void finish() {
        sink = null;
    }

    private boolean keep(boolean more) {
        if (!more) stopped = true;
        return more;
    }

    private static boolean bad(String s) {
        return s.indexOf('\r') >= 0 || s.indexOf('\n') >= 0 || s.indexOf('\0') >= 0;
    }
}

package org.kinofiles;

import java.io.IOException;

/**
 * Performs one HTTP exchange for the library: the app's own network, installed with
 * {@link Kinofiles#useTransport(HttpTransport)}. {@link UrlConnectionTransport} is the one
 * over {@link java.net.HttpURLConnection}; an app can pass one over the client it already
 * uses.
 *
 * <p>The exchange runs on the thread that called the library and inside the facade's lock: it
 * must not call the facade (that is refused), nor wait for a thread that does.
 */
public interface HttpTransport {
    /**
     * Sends {@code request} and reports the answer to {@code receiver}, in this order: the
     * status once, then each response header, then the body bytes. Any HTTP answer, a 404 or a
     * 500 too, is an answer: return normally. When a receiver call returns false the receiver
     * wants nothing more; stop the transfer and return. The receiver may be used only until
     * this method returns.
     *
     * @param request what to send
     * @param receiver where the answer goes
     * @throws IOException or any other exception when there is no usable answer; the library
     *     reports it as a transport error with the exception's text
     */
    void exchange(HttpRequest request, HttpReceiver receiver) throws IOException;
}
